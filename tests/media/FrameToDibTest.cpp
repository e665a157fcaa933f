// The bitmap's rows from the planar YUV formats against libyuv's own frame
// conversion, byte for byte: widths that are and are not a multiple of the
// fast path's 16 pixels, an odd height, limited and full range, BT.601 and
// BT.709, in one piece and in bands.
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "media/internal/FrameToDib.h"
#include "media/internal/SampledRow.h"
#include "media/internal/YuvMatrix.h"

namespace zentara::detail {
namespace {

// Fills planar YUV frames with seeded random bytes and checks two converters byte for byte against
// libyuv. The first suite converts a GStreamer frame directly with libyuv, then through
// yuvFrameToDib twice, once plain and once with a callback that follows the finished bands. The
// second converts one whole row and picks pixels from it, to compare with what SampledRow makes
// from the planes alone. The reference sides take their coefficients from yuvConstants, so a
// mismatch points at the pixel arithmetic or at the bytes read and written.
struct Case {
    GstVideoFormat format;
    int width, height;
    const char *colorimetry;
};

// GoogleTest prints the parameter of a failing case through this; without it the struct would
// appear as raw bytes.
std::ostream &operator<<(std::ostream &out, const Case &c)
{
    return out << gst_video_format_to_string(c.format) << " " << c.width << "x" << c.height << " " << c.colorimetry;
}

class FrameToDib : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_P(FrameToDib, RowsAreLibyuvsInOnePieceAndInBands)
{
    const Case c = GetParam();
    GstVideoInfo info;
    ASSERT_TRUE(gst_video_info_set_format(&info, c.format, c.width, c.height));
    // Has to follow gst_video_info_set_format, which resets the info and fills in a default
    // colorimetry.
    ASSERT_TRUE(gst_video_colorimetry_from_string(&info.colorimetry, c.colorimetry));
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_WRITE));
    // Seeded from the size, so a failing case gets the same bytes on every run. The bytes cover 0
    // to 255, also outside limited range, which exercises the clamping.
    std::mt19937 random(c.width * 131 + c.height);
    for (gsize i = 0; i < map.size; ++i)
        map.data[i] = std::uint8_t(random());
    gst_buffer_unmap(buffer, &map);

    GstVideoFrame frame;
    ASSERT_TRUE(gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ));
    const int stride = int(dibStride(c.width, 24));
    // The 0xee filling makes a byte that the conversion leaves unwritten differ from the expected
    // row, unless 0xee happens to be right there.
    std::vector<std::uint8_t> expected(std::size_t(stride) * c.height), whole(expected.size(), 0xee),
        banded(expected.size(), 0xee);
    // Goes by component, not by plane: 1 is U and 2 is V even for YV12, which stores V first. One
    // libyuv call therefore serves both 4:2:0 orders.
    const auto plane = [&](int component) {
        return static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(&frame, component));
    };
    const int ys = GST_VIDEO_FRAME_COMP_STRIDE(&frame, 0), us = GST_VIDEO_FRAME_COMP_STRIDE(&frame, 1),
              vs = GST_VIDEO_FRAME_COMP_STRIDE(&frame, 2);
    const libyuv::YuvConstants *k = yuvConstants(info.colorimetry);
    // Y42B has a chroma row for each luma row; the 4:2:0 formats share one between two.
    const int status = c.format == GST_VIDEO_FORMAT_Y42B
        ? libyuv::I422ToRGB24Matrix(plane(0), ys, plane(1), us, plane(2), vs, expected.data(), stride, k, c.width,
            c.height)
        : libyuv::I420ToRGB24Matrix(plane(0), ys, plane(1), us, plane(2), vs, expected.data(), stride, k, c.width,
            c.height);
    ASSERT_EQ(status, 0);
    // Padding must come out as zeros too: a row 333 wide has 999 bytes of pixels in a stride of
    // 1000, so one byte is cleared.
    for (int row = 0; row < c.height; ++row) // the padding
        std::memset(expected.data() + std::size_t(row) * stride + c.width * 3, 0, std::size_t(stride - c.width * 3));

    ASSERT_TRUE(yuvFrameToDib(frame, whole.data()));
    int bands = 0, next = 0;
    // Each band must start where the one before ended, so rows are reported in order with no gap
    // or overlap; the check after the call that next equals the height proves the last rows were
    // reported.
    const ConvertedRows converted = [&](int first, int count) {
        EXPECT_EQ(first, next);
        next = first + count;
        ++bands;
    };
    ASSERT_TRUE(yuvFrameToDib(frame, banded.data(), &converted));
    gst_video_frame_unmap(&frame);
    gst_buffer_unref(buffer);

    EXPECT_EQ(next, c.height);
    EXPECT_GE(bands, 1);
    // Searches for the first difference rather than comparing the vectors, so a failure names a
    // place: with a stride of 1000, offset 1003 is row 1, byte 3.
    for (const std::vector<std::uint8_t> *got : {&whole, &banded}) {
        std::size_t at = 0;
        while (at < expected.size() && (*got)[at] == expected[at])
            ++at;
        EXPECT_EQ(at, expected.size()) << (got == &whole ? "in one piece" : "in bands") << ": first difference at row "
                                       << at / stride << ", byte " << at % stride;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FrameToDib,
    ::testing::Values(Case {GST_VIDEO_FORMAT_I420, 1920, 1080, "bt709"},
        Case {GST_VIDEO_FORMAT_I420, 640, 480, "bt601"},
        Case {GST_VIDEO_FORMAT_I420, 1918, 37, "bt709"}, // 14 columns past the last 16
        Case {GST_VIDEO_FORMAT_YV12, 333, 35, "bt601"},  // odd width and height, V before U
        Case {GST_VIDEO_FORMAT_I420, 8, 6, "bt601"},     // narrower than one fast step
        Case {GST_VIDEO_FORMAT_I420, 64, 48, "1:4:0:0"}, // full range, BT.601 (JPEG)
        Case {GST_VIDEO_FORMAT_Y42B, 1280, 45, "bt709"}, Case {GST_VIDEO_FORMAT_Y42B, 17, 3, "bt601"}));

// A stretch row made from the planes alone is the whole row's conversion
// picked at the columns under each target pixel, byte for byte: stretched
// down as a mirror shows 1080p and 4K, down past a quarter, up, and to
// widths that end inside a block of 16.
struct SampledCase {
    GstVideoFormat format;
    int sourceWidth, targetWidth;
};

std::ostream &operator<<(std::ostream &out, const SampledCase &c)
{
    return out << gst_video_format_to_string(c.format) << " " << c.sourceWidth << " over " << c.targetWidth;
}

class Sampled : public ::testing::TestWithParam<SampledCase> {};

TEST_P(Sampled, PixelsAreThoseOfTheConvertedRow)
{
    const SampledCase c = GetParam();
    const int step = c.format == GST_VIDEO_FORMAT_Y444 ? 1 : 2;
    // Rounded up, so an odd last column still has its chroma sample: 33 columns at step 2 need 17.
    const int chromaWidth = (c.sourceWidth + step - 1) / step;
    std::mt19937 random(c.sourceWidth * 7 + c.targetWidth);
    std::vector<std::uint8_t> y(std::size_t(c.sourceWidth), 0), u(std::size_t(chromaWidth), 0), v(u.size(), 0);
    for (auto *plane : {&y, &u, &v})
        for (std::uint8_t &b : *plane)
            b = std::uint8_t(random());
    GstVideoColorimetry bt709;
    ASSERT_TRUE(gst_video_colorimetry_from_string(&bt709, "bt709"));
    const libyuv::YuvConstants *k = yuvConstants(bt709);
    std::vector<std::uint8_t> row(std::size_t(c.sourceWidth) * 4);
    const int w = c.sourceWidth;
    // With a single row, 4:2:0 and 4:2:2 are alike, since they differ only in how many rows share
    // chroma; I422 serves both.
    const int status = c.format == GST_VIDEO_FORMAT_Y444
        ? libyuv::I444ToARGBMatrix(y.data(), w, u.data(), w, v.data(), w, row.data(), w * 4, k, w, 1)
        : libyuv::I422ToARGBMatrix(y.data(), w, u.data(), chromaWidth, v.data(), chromaWidth, row.data(), w * 4, k, w, 1);
    ASSERT_EQ(status, 0);

    std::vector<int> columns;
    // The source column under the centre of target pixel x, floor((x + 0.5) * source / target),
    // doubled to stay in integers. For 33 over 7, x = 0 gives 33 / 14 = 2 and x = 6 gives 429 / 14
    // = 30; the result stays below sourceWidth.
    for (int x = 0; x < c.targetWidth; ++x)
        columns.push_back(int((2 * qint64(x) + 1) * c.sourceWidth / (2 * qint64(c.targetWidth))));
    const SampledRow sampled(c.sourceWidth, columns, step);
    if (!sampled.usable())
        GTEST_SKIP() << "this CPU converts without the single pass";
    std::vector<std::uint8_t> got(std::size_t(c.targetWidth) * 4 + 1, 0xee); // one byte past the row
    sampled.row(y.data(), u.data(), v.data(), got.data(), k);
    for (int x = 0; x < c.targetWidth; ++x) {
        // Compares all four bytes, so the fourth must match libyuv's alpha as well.
        ASSERT_EQ(0, std::memcmp(got.data() + x * 4, row.data() + columns[std::size_t(x)] * 4, 4))
            << "target pixel " << x << " (source column " << columns[std::size_t(x)] << ")";
    }
    EXPECT_EQ(got.back(), 0xee) << "written past the row";
}

// 4096 over 200 skips about 20 columns per pixel, while 720 over 1920 repeats columns. 1021 leaves
// 13 pixels after the last 16, and 7 never fills a block.
INSTANTIATE_TEST_SUITE_P(Stretches, Sampled,
    ::testing::Values(SampledCase {GST_VIDEO_FORMAT_I420, 1920, 1024}, SampledCase {GST_VIDEO_FORMAT_I420, 3840, 1024},
        SampledCase {GST_VIDEO_FORMAT_I420, 1920, 1366}, SampledCase {GST_VIDEO_FORMAT_I420, 4096, 200},
        SampledCase {GST_VIDEO_FORMAT_Y42B, 720, 1920}, SampledCase {GST_VIDEO_FORMAT_Y444, 1280, 1021},
        SampledCase {GST_VIDEO_FORMAT_I420, 33, 7}));

} // namespace
} // namespace zentara::detail
