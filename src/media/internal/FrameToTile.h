#pragma once
// One screen's tile of a decoded frame (TileGeometry.h): only the frame
// region the tile samples is converted to 24-bit rows, and each band of them
// is stretched and turned into the window's picture while still in the
// cache. Streaming thread; no shared state.
#include <gst/video/video.h>

#include <QtGlobal>
#include <cstdint>

#include "media/TileStretch.h"

namespace zentara::detail {

// The stretch of `plan` for frames of this format: the converted region is
// the plan's source grown to whole chroma pairs.
TileStretch tileStretchFor(GstVideoFormat format, const TilePlan &plan);

// Converts the rows of stretch.converted() that the tile shows (all of them
// unless it is shrunk in height; the others are left as they were) of the
// mapped YUV frame into rows at `rows` (`rowStride` bytes a row) and, with
// `out`, the tile into the window's 32-bit pixels there (`outStride` bytes a
// row), bars black. False for a format it does not convert or a region
// outside the frame.
bool yuvFrameToTile(const GstVideoFrame &frame, const TileStretch &stretch, std::uint8_t *rows, std::size_t rowStride,
                    uchar *out, qsizetype outStride);

} // namespace zentara::detail
