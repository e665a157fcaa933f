#pragma once
// The video area's scaler under ximagesink: each 4:2:0 frame (I420 or YV12)
// is scaled down or up to its place in the window, keeping its display aspect
// ratio with black borders, and converted to the window's 32-bit RGB (BGRx or
// RGBx) in the same pass, with libyuv. It does the job of
// "videoscale add-borders=true ! videoconvert" at a fraction of the cost: the
// planes are scaled once, bilinear as videoscale's default (a frame much
// larger than its place is read only at the rows it samples), and only the
// small picture is converted. The output size comes from downstream caps
// (the window size).
#include <gst/gst.h>

namespace zentara::detail {

// The factory name of the element, registered with GStreamer (for this
// process only) on the first call.
const char *letterboxScalerFactory();

} // namespace zentara::detail
