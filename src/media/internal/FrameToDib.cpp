#include "FrameToDib.h"

#include <libyuv/convert_argb.h>

#include <algorithm>

namespace zentara::detail {

namespace {

// libyuv's constants for the frame's matrix and range. BT.601 is what
// GStreamer assumes for an unknown matrix at SD sizes; FCC and SMPTE 240M
// are close enough to it and BT.709 to be drawn with them.
const libyuv::YuvConstants *yuvConstants(const GstVideoColorimetry &c)
{
    const bool full = c.range == GST_VIDEO_COLOR_RANGE_0_255;
    switch (c.matrix) {
    case GST_VIDEO_COLOR_MATRIX_BT709:
    case GST_VIDEO_COLOR_MATRIX_SMPTE240M:
        return full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    case GST_VIDEO_COLOR_MATRIX_BT2020:
        return full ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
    default:
        return full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
    }
}

} // namespace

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

bool yuvFrameToDib(const GstVideoFrame &frame, std::uint8_t *out)
{
    const GstVideoInfo &info = frame.info;
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    const std::size_t stride = dibStride(width, 24);
    std::uint8_t *dst = out;
    const int dstStride = static_cast<int>(stride);
    const libyuv::YuvConstants *k = yuvConstants(info.colorimetry);

    auto *frameRef = const_cast<GstVideoFrame *>(&frame); // the accessor macros take non-const
    const auto *y = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(frameRef, 0));
    const int ys = GST_VIDEO_FRAME_COMP_STRIDE(frameRef, 0);
    int result = -1;
    switch (GST_VIDEO_INFO_FORMAT(&info)) {
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_YV12:
    case GST_VIDEO_FORMAT_Y42B:
    case GST_VIDEO_FORMAT_Y444: {
        // Components, not planes: YV12 keeps V before U.
        const auto *u = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(frameRef, 1));
        const auto *v = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(frameRef, 2));
        const int us = GST_VIDEO_FRAME_COMP_STRIDE(frameRef, 1);
        const int vs = GST_VIDEO_FRAME_COMP_STRIDE(frameRef, 2);
        const GstVideoFormat f = GST_VIDEO_INFO_FORMAT(&info);
        if (f == GST_VIDEO_FORMAT_Y42B)
            result = libyuv::I422ToRGB24Matrix(y, ys, u, us, v, vs, dst, dstStride, k, width, height);
        else if (f == GST_VIDEO_FORMAT_Y444)
            result = libyuv::I444ToRGB24Matrix(y, ys, u, us, v, vs, dst, dstStride, k, width, height);
        else
            result = libyuv::I420ToRGB24Matrix(y, ys, u, us, v, vs, dst, dstStride, k, width, height);
        break;
    }
    case GST_VIDEO_FORMAT_NV12:
    case GST_VIDEO_FORMAT_NV21: {
        const auto *uv = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(frameRef, 1));
        const int uvs = GST_VIDEO_FRAME_PLANE_STRIDE(frameRef, 1);
        result = GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_NV12
                     ? libyuv::NV12ToRGB24Matrix(y, ys, uv, uvs, dst, dstStride, k, width, height)
                     : libyuv::NV21ToRGB24Matrix(y, ys, uv, uvs, dst, dstStride, k, width, height);
        break;
    }
    default:
        return false;
    }
    if (result != 0)
        return false;
    // The row padding: at most 3 bytes a row.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    if (rowBytes != stride) {
        for (int row = 0; row < height; ++row)
            std::fill(dst + row * stride + rowBytes, dst + (row + 1) * stride, std::uint8_t(0));
    }
    return true;
}

} // namespace zentara::detail
