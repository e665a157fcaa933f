#pragma once
// libyuv's conversion constants for a frame's colour matrix and range, shared
// by the grabber's rows and the video area's scaler.
#include <gst/video/video.h>
#include <libyuv/convert_argb.h>

namespace zentara::detail {

// The constants for a frame's matrix and range. With `vuOrder` they are the
// mirrored ones that libyuv takes with U and V swapped, which turns its ARGB
// output (B, G, R, A in memory) into ABGR (R, G, B, A).
const libyuv::YuvConstants *yuvConstants(const GstVideoColorimetry &c, bool vuOrder = false);

} // namespace zentara::detail
