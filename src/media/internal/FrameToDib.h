#pragma once
// Turning one decoded frame into DIB rows (24-bit, blue, green, red, each row
// padded to 4 bytes, top-down) for the frame grabber. Streaming thread.
#include <gst/video/video.h>

#include <QRect>

#include <cstdint>
#include <functional>

namespace zentara::detail {

// The formats the grabber takes as they come from the decoder; anything else
// reaches it converted to BGR by videoconvert first.
inline constexpr const char *kGrabberFormats = "{ I420, YV12, NV12, NV21, Y42B, Y444, BGR }";

// The DIB row length for a width and bit count: padded to 4 bytes.
inline std::size_t dibStride(std::int32_t width, std::uint16_t bitCount)
{
    return ((static_cast<std::size_t>(width) * bitCount + 31) / 32) * 4;
}

// Whether frames of this format are converted here (the YUV formats of
// kGrabberFormats) rather than handed over as they are (BGR).
bool convertsFromYuv(GstVideoFormat format);

// Told of each band of rows [first, first + count) as soon as they are
// converted, while they are still in the cache.
using ConvertedRows = std::function<void(int first, int count)>;

// Converts a mapped YUV frame into DIB rows at `out` (dibStride(width, 24)
// bytes a row, padding zero) with the frame's own colour matrix and range;
// false for a format it does not convert. With `converted`, the frame is
// converted in bands of a few rows, each announced to it in turn (the bytes
// are the same).
bool yuvFrameToDib(const GstVideoFrame &frame, std::uint8_t *out, const ConvertedRows *converted = nullptr);

// The smallest region holding `region` that converts with the frame's own
// chroma pairs: its left edge on an even column for the formats with a
// chroma sample per two columns, its top edge on an even row for those with
// one per two rows. (Cropped at an odd edge, libyuv would pair the region's
// pixels with their neighbours' chroma.)
QRect convertibleRegion(GstVideoFormat format, QRect region);

// Converts only the frame's region `region` (a convertibleRegion, inside the
// frame) into 24-bit rows at `out`, `outStride` bytes a row (region.width() * 3
// of them written, nothing else): crop before conversion, the same bytes as
// those of the whole frame's rows. With `converted`, in bands as above, told
// their frame rows. False for a format it does not convert or a region that
// is not one.
bool yuvRegionToRows(const GstVideoFrame &frame, QRect region, std::uint8_t *out, std::size_t outStride,
                     const ConvertedRows *converted = nullptr);
// Only the frame rows [first, first + count) of the region, into rows at
// `out` (row `first` first); any first row.
bool yuvRegionRowsToRows(const GstVideoFrame &frame, QRect region, int first, int count, std::uint8_t *out,
                         std::size_t outStride);
// The same rows as 32-bit pixels 0xffRRGGBB (region.width() * 4 bytes a
// row), of the same colours: for a picture made from them that keeps no
// 24-bit rows. Only 4:2:0 planar frames (I420, YV12) on a CPU with the
// single pass; false for the others, which convert to 24-bit rows.
bool yuvRegionRowsToPixels(const GstVideoFrame &frame, QRect region, int first, int count, std::uint8_t *out,
                           std::size_t outStride);

} // namespace zentara::detail
