#pragma once
// GStreamer hands buffers from one streaming thread to another under locks
// of its own, which ThreadSanitizer does not see (they are futexes in code
// it does not instrument). Where our code writes a buffer's fields on one
// thread and our code reads them on another, the hand-over is told to it:
// handedOver() after the write, takenOver() before the read. Nothing in
// other builds.
#include <gst/gst.h>

#if defined(__SANITIZE_THREAD__)
#define ZENTARA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZENTARA_TSAN 1
#endif
#endif

#ifdef ZENTARA_TSAN
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace zentara::detail {

inline void handedOver([[maybe_unused]] GstBuffer *buffer)
{
#ifdef ZENTARA_TSAN
    __tsan_release(buffer);
#endif
}

inline void takenOver([[maybe_unused]] GstBuffer *buffer)
{
#ifdef ZENTARA_TSAN
    __tsan_acquire(buffer);
#endif
}

} // namespace zentara::detail
