#include "YuvMatrix.h"

namespace zentara::detail {

// BT.601 is what GStreamer assumes for an unknown matrix at SD sizes; FCC and
// SMPTE 240M are close enough to it and BT.709 to be drawn with them.
const libyuv::YuvConstants *yuvConstants(const GstVideoColorimetry &c, bool vuOrder)
{
    const bool full = c.range == GST_VIDEO_COLOR_RANGE_0_255;
    switch (c.matrix) {
    case GST_VIDEO_COLOR_MATRIX_BT709:
    case GST_VIDEO_COLOR_MATRIX_SMPTE240M:
        if (vuOrder)
            return full ? &libyuv::kYvuF709Constants : &libyuv::kYvuH709Constants;
        return full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    case GST_VIDEO_COLOR_MATRIX_BT2020:
        if (vuOrder)
            return full ? &libyuv::kYvuV2020Constants : &libyuv::kYvu2020Constants;
        return full ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
    default:
        if (vuOrder)
            return full ? &libyuv::kYvuJPEGConstants : &libyuv::kYvuI601Constants;
        return full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
    }
}

} // namespace zentara::detail
