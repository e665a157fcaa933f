#include "FrameToDib.h"
#include "YuvRowToBgr24.h"
#include "YuvMatrix.h"

#include <libyuv/convert_argb.h>

#include <algorithm>

namespace zentara::detail {

bool convertsFromYuv(GstVideoFormat format)
{
    switch (format) {
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_YV12:
    case GST_VIDEO_FORMAT_NV12:
    case GST_VIDEO_FORMAT_NV21:
    case GST_VIDEO_FORMAT_Y42B:
    case GST_VIDEO_FORMAT_Y444:
        return true;
    default:
        return false;
    }
}

namespace {

// Rows [first, first + count) of the frame's columns [left, left + width)
// into 24-bit rows at `dst` (the band's first row, `dstStride` bytes a row);
// left is even for the formats whose chroma samples each serve two columns.
bool convertRows(const GstVideoFrame &frame, int left, int width, std::uint8_t *dst, int dstStride, int first,
                 int count)
{
    const GstVideoInfo &info = frame.info;
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
    const bool pairedRows = format != GST_VIDEO_FORMAT_Y42B && format != GST_VIDEO_FORMAT_Y444;
    if (pairedRows && first % 2 && count > 1) {
        // An odd row first (a tile's sampled rows): alone, then the pairs.
        return convertRows(frame, left, width, dst, dstStride, first, 1)
               && convertRows(frame, left, width, dst + dstStride, dstStride, first + 1, count - 1);
    }
    const libyuv::YuvConstants *k = yuvConstants(info.colorimetry);

    auto *frameRef = const_cast<GstVideoFrame *>(&frame); // the accessor macros take non-const
    const GstVideoFormat f = GST_VIDEO_INFO_FORMAT(&info);
    const int ys = GST_VIDEO_FRAME_COMP_STRIDE(frameRef, 0);
    const auto *y = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(frameRef, 0)) + std::ptrdiff_t(first) * ys
                    + left;
    // The chroma row of the band's first row, and column of its first column.
    const int chromaFirst = (f == GST_VIDEO_FORMAT_Y42B || f == GST_VIDEO_FORMAT_Y444) ? first : first / 2;
    const int chromaLeft = f == GST_VIDEO_FORMAT_Y444 ? left : left / 2;
    switch (f) {
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_YV12:
    case GST_VIDEO_FORMAT_Y42B:
    case GST_VIDEO_FORMAT_Y444: {
        // Components, not planes: YV12 keeps V before U.
        const int us = GST_VIDEO_FRAME_COMP_STRIDE(frameRef, 1);
        const int vs = GST_VIDEO_FRAME_COMP_STRIDE(frameRef, 2);
        const auto *u = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(frameRef, 1))
                        + std::ptrdiff_t(chromaFirst) * us + chromaLeft;
        const auto *v = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(frameRef, 2))
                        + std::ptrdiff_t(chromaFirst) * vs + chromaLeft;
        if (f == GST_VIDEO_FORMAT_Y444)
            return libyuv::I444ToRGB24Matrix(y, ys, u, us, v, vs, dst, dstStride, k, width, count) == 0;
        // The rows' first pixels in one pass each; libyuv takes what is left
        // (fewer than 16 columns; none at the usual widths).
        const bool sharedChroma = f != GST_VIDEO_FORMAT_Y42B;
        int done = 0;
        if (hasBgr24Row() && width > 0 && count > 0) {
            for (int row = 0; row < count; ++row) {
                const std::ptrdiff_t c = sharedChroma ? row / 2 : row;
                done = i422ToBgr24Row(y + std::ptrdiff_t(row) * ys, u + c * us, v + c * vs,
                                      dst + std::ptrdiff_t(row) * dstStride, k, width);
            }
            if (done == width)
                return true;
        }
        y += done, u += done / 2, v += done / 2, dst += std::ptrdiff_t(done) * 3;
        if (f == GST_VIDEO_FORMAT_Y42B)
            return libyuv::I422ToRGB24Matrix(y, ys, u, us, v, vs, dst, dstStride, k, width - done, count) == 0;
        return libyuv::I420ToRGB24Matrix(y, ys, u, us, v, vs, dst, dstStride, k, width - done, count) == 0;
    }
    case GST_VIDEO_FORMAT_NV12:
    case GST_VIDEO_FORMAT_NV21: {
        const int uvs = GST_VIDEO_FRAME_PLANE_STRIDE(frameRef, 1);
        const auto *uv = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(frameRef, 1))
                         + std::ptrdiff_t(chromaFirst) * uvs + 2 * (left / 2);
        return f == GST_VIDEO_FORMAT_NV12
                   ? libyuv::NV12ToRGB24Matrix(y, ys, uv, uvs, dst, dstStride, k, width, count) == 0
                   : libyuv::NV21ToRGB24Matrix(y, ys, uv, uvs, dst, dstStride, k, width, count) == 0;
    }
    default:
        return false;
    }
}

// Rows a band: an even count (the 4:2:0 chroma rows), few enough that a 4K
// band stays in a core's own cache until it has been announced.
constexpr int kBandRows = 16;

} // namespace

QRect convertibleRegion(GstVideoFormat format, QRect region)
{
    if (region.isEmpty())
        return region;
    int left = region.left(), top = region.top();
    if (format != GST_VIDEO_FORMAT_Y444)
        left &= ~1; // a chroma sample serves two columns
    if (format != GST_VIDEO_FORMAT_Y444 && format != GST_VIDEO_FORMAT_Y42B)
        top &= ~1; // and two rows
    return QRect(QPoint(left, top), region.bottomRight());
}

bool yuvRegionRowsToRows(const GstVideoFrame &frame, QRect region, int first, int count, std::uint8_t *out,
                         std::size_t outStride)
{
    const GstVideoInfo &info = frame.info;
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
    if (!convertsFromYuv(format) || region.isEmpty() || convertibleRegion(format, region) != region
        || !QRect(0, 0, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)).contains(region)
        || first < region.top() || count < 1 || first + count - 1 > region.bottom())
        return false;
    return convertRows(frame, region.left(), region.width(), out, int(outStride), first, count);
}

namespace {

// How far ahead a region's rows are asked for: far enough for the bytes to
// come before they are needed, near enough to stay in the core's cache.
constexpr int kPrefetchRows = 4;

} // namespace

bool yuvRegionRowsToPixels(const GstVideoFrame &frame, QRect region, int first, int count, std::uint8_t *out,
                           std::size_t outStride)
{
    const GstVideoInfo &info = frame.info;
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
    if ((format != GST_VIDEO_FORMAT_I420 && format != GST_VIDEO_FORMAT_YV12) || !hasBgr24Row() || region.isEmpty()
        || convertibleRegion(format, region) != region
        || !QRect(0, 0, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)).contains(region)
        || first < region.top() || count < 1 || first + count - 1 > region.bottom())
        return false;
    const libyuv::YuvConstants *k = yuvConstants(info.colorimetry);
    auto *frameRef = const_cast<GstVideoFrame *>(&frame); // the accessor macros take non-const
    const int ys = GST_VIDEO_FRAME_COMP_STRIDE(frameRef, 0);
    const int us = GST_VIDEO_FRAME_COMP_STRIDE(frameRef, 1);
    const int vs = GST_VIDEO_FRAME_COMP_STRIDE(frameRef, 2);
    const auto *y0 = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(frameRef, 0));
    const auto *u0 = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(frameRef, 1));
    const auto *v0 = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(frameRef, 2));
    const int left = region.left(), width = region.width();
    for (int row = first; row < first + count; ++row) {
        const std::uint8_t *y = y0 + std::ptrdiff_t(row) * ys + left;
        const std::uint8_t *u = u0 + std::ptrdiff_t(row / 2) * us + left / 2;
        const std::uint8_t *v = v0 + std::ptrdiff_t(row / 2) * vs + left / 2;
        std::uint8_t *dst = out + std::size_t(row - first) * outStride;
        // A region's rows are pieces of the frame's, a stride apart: the
        // CPU's own prefetch, which follows whole runs of memory, misses the
        // start of each. Asked for a few rows ahead (shown or not), the
        // region's bytes arrive while this row converts.
        if (const int ahead = row + kPrefetchRows; ahead <= region.bottom()) {
            const std::uint8_t *nextY = y0 + std::ptrdiff_t(ahead) * ys + left;
            const std::uint8_t *nextU = u0 + std::ptrdiff_t(ahead / 2) * us + left / 2;
            const std::uint8_t *nextV = v0 + std::ptrdiff_t(ahead / 2) * vs + left / 2;
            for (int b = 0; b < width; b += 64)
                __builtin_prefetch(nextY + b);
            for (int b = 0; b < (width + 1) / 2; b += 64) {
                __builtin_prefetch(nextU + b);
                __builtin_prefetch(nextV + b);
            }
        }
        const int done = i422ToBgra32Row(y, u, v, dst, k, width);
        // The last few columns (fewer than 16) by libyuv, one row with its
        // own chroma row.
        if (done < width
            && libyuv::I420ToARGBMatrix(y + done, ys, u + done / 2, us, v + done / 2, vs, dst + std::ptrdiff_t(done) * 4,
                                        int(outStride), k, width - done, 1)
                   != 0)
            return false;
    }
    return true;
}

bool yuvRegionToRows(const GstVideoFrame &frame, QRect region, std::uint8_t *out, std::size_t outStride,
                     const ConvertedRows *converted)
{
    const GstVideoInfo &info = frame.info;
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
    if (!convertsFromYuv(format) || region.isEmpty() || convertibleRegion(format, region) != region
        || !QRect(0, 0, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)).contains(region))
        return false;
    const int band = converted ? kBandRows : region.height();
    for (int first = region.top(); first <= region.bottom(); first += band) {
        const int count = std::min(band, region.bottom() + 1 - first);
        std::uint8_t *dst = out + std::size_t(first - region.top()) * outStride;
        if (!convertRows(frame, region.left(), region.width(), dst, int(outStride), first, count))
            return false;
        if (converted)
            (*converted)(first, count);
    }
    return true;
}

bool yuvFrameToDib(const GstVideoFrame &frame, std::uint8_t *out, const ConvertedRows *converted)
{
    const GstVideoInfo &info = frame.info;
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    if (!convertsFromYuv(GST_VIDEO_INFO_FORMAT(&info)))
        return false;
    const std::size_t stride = dibStride(width, 24);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    // The row padding, at most 3 bytes a row, zeroed with each band.
    const ConvertedRows padded = [&](int first, int count) {
        if (rowBytes != stride) {
            for (int row = first; row < first + count; ++row)
                std::fill(out + row * stride + rowBytes, out + (row + 1) * stride, std::uint8_t(0));
        }
        if (converted)
            (*converted)(first, count);
    };
    if (!converted) {
        if (!yuvRegionToRows(frame, QRect(0, 0, width, height), out, stride, nullptr))
            return false;
        padded(0, height);
        return true;
    }
    return yuvRegionToRows(frame, QRect(0, 0, width, height), out, stride, &padded);
}

} // namespace zentara::detail
