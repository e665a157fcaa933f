// The frame-to-bitmap conversion as a pure unit: format header and bytes in,
// picture out.
#include <QImage>
#include <cstring>
#include <gtest/gtest.h>

#include "MirrorSupport.h"
#include "media/Bitmap.h"

using namespace zentara;
using test::dibStride24;
using test::videoType;

namespace {

// With None the test passes a null address while the length still claims a full frame, so the
// address alone decides the result.
enum class Buffer { Frame, None };

// When converts is false the test returns before it looks at copied, so those rows simply carry 0
// there.
struct CopyCase {
    const char *name;
    ConnectedMediaType type;
    std::int32_t length;   // what the caller says the buffer holds
    bool withBitmap;
    Buffer buffer;
    bool converts;         // the expected result
    std::size_t copied;    // bytes expected from the buffer (when it converts)
};

// Takes the type by value and edits that copy, so a table row can start from videoType and alter
// single fields inline. The plain function pointer accepts only lambdas without captures.
ConnectedMediaType with(ConnectedMediaType t, void (*change)(ConnectedMediaType &))
{
    change(t);
    return t;
}

// Bytes of a whole 24-bit image, padding included. The sign of the height only gives the row
// order, hence abs: 321 x -241 is 964 * 241 = 232324.
std::int32_t size24(int w, int h)
{
    return dibStride24(w) * std::abs(h);
}

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of a dump of the struct's bytes.
std::ostream &operator<<(std::ostream &os, const CopyCase &c)
{
    return os << c.name;
}

class CopyFrameToBitmapTable : public ::testing::TestWithParam<CopyCase> {};

// The buffer holds the frame's bytes followed by more, so that a copy of too
// many bytes shows.
std::vector<std::uint8_t> sourceBytes(const ConnectedMediaType &type, std::size_t atLeast)
{
    // Clamped to 1 so that the rows with width -320 or height 0 still get a real buffer, and the
    // refusal must come from the header.
    const int w = std::max(1, type.header.width), h = std::max(1, std::abs(type.header.height));
    std::vector<std::uint8_t> bytes = test::knownFrame(7, w, h, type.header.height > 0);
    // At least the claimed length is really there, so even the 1 << 20 row stays within the
    // vector. The filler is nonzero to differ from the black expected after a short copy.
    bytes.resize(std::max(bytes.size(), atLeast) + 4096, 0x77);
    return bytes;
}

} // namespace

TEST_P(CopyFrameToBitmapTable, ConvertsOrLeavesThePictureAsItWas)
{
    const CopyCase &c = GetParam();
    // A negative length cast to size_t would become a huge request, so it counts as 0 here.
    std::vector<std::uint8_t> bytes = sourceBytes(c.type, c.length > 0 ? std::size_t(c.length) : 0);

    TBitmap bitmap;
    int changes = 0;
    bitmap.setOnChange([&] { ++changes; });
    // A starting picture whose size and colour differ from the frames', so that a refused
    // conversion can be shown to have left it in place.
    QImage before(5, 3, QImage::Format_BGR888);
    before.fill(Qt::cyan);
    bitmap.setImage(before, false);
    // Only notifications from the conversion itself count, not one from setting the starting
    // picture.
    changes = 0;
    // QImage gives a new key when its pixels are modified or another image takes its place, so an
    // equal key later means neither happened.
    const qint64 beforeKey = bitmap.image().cacheKey();

    const bool result = copyFrameToBitmap(c.type, c.withBitmap ? &bitmap : nullptr,
                                          c.buffer == Buffer::Frame ? bytes.data() : nullptr, c.length);
    ASSERT_EQ(result, c.converts);
    if (!c.converts) {
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(bitmap.image().cacheKey(), beforeKey);
        EXPECT_EQ(bitmap.image().pixel(0, 0), QColor(Qt::cyan).rgb());
        return;
    }

    EXPECT_EQ(changes, 1);
    const QImage image = bitmap.image();
    const int w = c.type.header.width, h = std::abs(c.type.header.height);
    ASSERT_EQ(image.size(), QSize(w, h));
    EXPECT_EQ(bitmap.bottomUp(), c.type.header.height > 0);
    // 32-bit rows need no padding, while 24-bit rows round up to 4 bytes: width 322 has 966 bytes
    // of pixels in a row of 968.
    const std::size_t stride = c.type.header.bitCount == 32 ? std::size_t(w) * 4 : std::size_t(dibStride24(w));
    ASSERT_EQ(std::size_t(image.bytesPerLine()), stride);

    // The first `copied` bytes are the buffer's, the rest black.
    const std::size_t total = std::size_t(image.sizeInBytes());
    // Must come before the subtraction below, which is unsigned and would wrap around if copied
    // exceeded total.
    ASSERT_LE(c.copied, total);
    EXPECT_EQ(std::memcmp(image.constBits(), bytes.data(), c.copied), 0);
    const std::vector<std::uint8_t> zeros(total - c.copied, 0);
    // For the 1001-byte row the image has 230400 bytes, so 229399 must be zero. A full copy leaves
    // nothing to compare.
    if (!zeros.empty())
        EXPECT_EQ(std::memcmp(image.constBits() + c.copied, zeros.data(), zeros.size()), 0);

    // A full 24-bit frame reads back pixel for pixel, in the picture's row order.
    if (c.type.header.bitCount == 24 && c.copied == total) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // knownPixel counts y from the top of the scene, but a bottom-up picture stores
                // that row last: with h = 241, y = 0 is found in row 240.
                const int row = bitmap.bottomUp() ? h - 1 - y : y;
                ASSERT_EQ(image.pixel(x, row), test::knownPixel(7, x, y).rgb()) << x << "," << y;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyFrameToBitmapTable,
    ::testing::Values(
        CopyCase{"exact_320x240", videoType(320, -240), size24(320, 240), true, Buffer::Frame, true,
                 std::size_t(size24(320, 240))},
        CopyCase{"longer_buffer_copies_the_image_size", videoType(320, -240), size24(320, 240) + 5000, true,
                 Buffer::Frame, true, std::size_t(size24(320, 240))},
        CopyCase{"shorter_buffer_copies_its_length", videoType(320, -240), 1001, true, Buffer::Frame, true, 1001},
        CopyCase{"odd_width_321_has_rows_of_964", videoType(321, -241), size24(321, 241), true, Buffer::Frame,
                 true, std::size_t(size24(321, 241))},
        CopyCase{"width_322_has_rows_of_968", videoType(322, -3), size24(322, 3), true, Buffer::Frame, true,
                 std::size_t(size24(322, 3))},
        CopyCase{"one_pixel", videoType(1, -1), 4, true, Buffer::Frame, true, 4},
        CopyCase{"bottom_up_rows", videoType(321, 241), size24(321, 241), true, Buffer::Frame, true,
                 std::size_t(size24(321, 241))},
        CopyCase{"video_info_2", with(videoType(64, -48), [](ConnectedMediaType &t) {
                     t.format = ConnectedMediaType::Format::VideoInfo2;
                 }),
                 size24(64, 48), true, Buffer::Frame, true, std::size_t(size24(64, 48))},
        CopyCase{"thirty_two_bits", with(videoType(10, -4), [](ConnectedMediaType &t) {
                     // Rows are 10 * 4 = 40 bytes, four of them 160. The source is still built as
                     // 24-bit data plus filler, which suffices because this row is compared only
                     // as raw bytes.
                     t.header.bitCount = 32;
                     t.header.imageSize = 160;
                 }),
                 160, true, Buffer::Frame, true, 160},
        CopyCase{"header_claiming_more_than_the_image", with(videoType(16, -16), [](ConnectedMediaType &t) {
                     // Header and length both claim far more than the picture holds; the copy must
                     // stop at 48 * 16 = 768 bytes.
                     t.header.imageSize = 1u << 30;
                 }),
                 1 << 20, true, Buffer::Frame, true, std::size_t(size24(16, 16))},
        CopyCase{"zero_length", videoType(320, -240), 0, true, Buffer::Frame, false, 0},
        CopyCase{"negative_length", videoType(320, -240), -5, true, Buffer::Frame, false, 0},
        CopyCase{"no_bitmap", videoType(320, -240), size24(320, 240), false, Buffer::Frame, false, 0},
        CopyCase{"no_buffer_address", videoType(320, -240), size24(320, 240), true, Buffer::None, false, 0},
        CopyCase{"unconnected", with(videoType(320, -240), [](ConnectedMediaType &t) { t.connected = false; }),
                 size24(320, 240), true, Buffer::Frame, false, 0},
        CopyCase{"audio_type", with(videoType(320, -240), [](ConnectedMediaType &t) {
                     t.major = ConnectedMediaType::Major::Audio;
                 }),
                 size24(320, 240), true, Buffer::Frame, false, 0},
        CopyCase{"no_video_header", with(videoType(320, -240), [](ConnectedMediaType &t) {
                     t.format = ConnectedMediaType::Format::None;
                 }),
                 size24(320, 240), true, Buffer::Frame, false, 0},
        CopyCase{"bit_count_16_is_not_represented", with(videoType(320, -240), [](ConnectedMediaType &t) {
                     // Everything else matches the accepted 320 x 240 row, so only the bit count
                     // can cause the refusal.
                     t.header.bitCount = 16;
                 }),
                 size24(320, 240), true, Buffer::Frame, false, 0},
        CopyCase{"zero_height", videoType(320, 0), 100, true, Buffer::Frame, false, 0},
        CopyCase{"negative_width", videoType(-320, -240), 100, true, Buffer::Frame, false, 0}),
    [](const ::testing::TestParamInfo<CopyCase> &info) { return std::string(info.param.name); });

// Per frame the conversion fills a recycled buffer, but never one that a
// paint still holds: a held picture keeps its pixels while frames go on.
TEST(CopyFrameToBitmapBuffers, AHeldPictureKeepsItsPixelsWhileLaterFramesArrive)
{
    const ConnectedMediaType type = videoType(64, -32);
    TBitmap bitmap;
    // The source vector dies when the lambda returns, so the picture must have pixels of its own.
    // A failed ASSERT leaves only the lambda, not the test.
    auto copy = [&](int frame) {
        const std::vector<std::uint8_t> bytes = test::knownFrame(frame, 64, 32);
        ASSERT_TRUE(copyFrameToBitmap(type, &bitmap, bytes.data(), std::int32_t(bytes.size())));
    };
    // The temporary QImage shares the bitmap's pixels and constBits does not detach, so the
    // address identifies the buffer in use. The temporary is gone at once and does not count as a
    // holder.
    auto bitsOf = [&] { return bitmap.image().constBits(); };

    copy(1);
    const uchar *first = bitsOf();
    copy(2);
    const uchar *second = bitsOf();
    // The new frame goes into a second buffer rather than over the current picture; frame 3 then
    // returns to the first, so two buffers alternate.
    EXPECT_NE(first, second);
    copy(3);
    EXPECT_EQ(bitsOf(), first) << "the spare buffer is used again when nobody holds it";

    // A paint holds frame 3; two more frames must not touch its buffer.
    TBitmap::Snapshot painting = bitmap.snapshot();
    const std::vector<std::uint8_t> frame3 = test::knownFrame(3, 64, 32);
    copy(4);
    copy(5);
    // Two frames are needed here: with two alternating buffers, the second is the one that would
    // land on the held picture.
    EXPECT_EQ(std::memcmp(painting.image.constBits(), frame3.data(), frame3.size()), 0);
    EXPECT_NE(bitsOf(), painting.image.constBits());
    const std::vector<std::uint8_t> frame5 = test::knownFrame(5, 64, 32);
    EXPECT_EQ(std::memcmp(bitmap.image().constBits(), frame5.data(), frame5.size()), 0);
    // Gives the held image back to the bitmap and leaves the caller's QImage null.
    bitmap.releaseCopy(painting.image);
    EXPECT_TRUE(painting.image.isNull());

    // A new size gets an image of its own size.
    const ConnectedMediaType small = videoType(8, -8);
    const std::vector<std::uint8_t> bytes = test::knownFrame(6, 8, 8);
    ASSERT_TRUE(copyFrameToBitmap(small, &bitmap, bytes.data(), std::int32_t(bytes.size())));
    EXPECT_EQ(bitmap.image().size(), QSize(8, 8));
    // The last pixel of the last row would be wrong if the old frame's row length or size were
    // still in use.
    EXPECT_EQ(bitmap.image().pixel(7, 7), test::knownPixel(6, 7, 7).rgb());
}
