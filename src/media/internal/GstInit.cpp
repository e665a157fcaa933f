/*
 * Starts GStreamer and its pbutils library once; concurrent first callers wait until both finish.
 */
#include "GstPtr.h"

#include <gst/pbutils/pbutils.h>

#include <mutex>

namespace zentara::detail {

void ensureGstInitialized()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        gst_pb_utils_init();
    });
}

} // namespace zentara::detail
