// The mirror's stretch against nearest-neighbour sampling at pixel centres,
// pixel by pixel: stretching down by the ratios a 1024x768 mirror meets
// (480p to 4K), by more than the fast path takes, up, and odd sizes. The
// source rows are exactly as long as a bitmap's, so a read past a row's end
// shows up under the address sanitizer.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "media/Stretch.h"

namespace zentara {
namespace {

struct Case {
    int sourceWidth, sourceHeight, targetWidth, targetHeight;
};

std::ostream &operator<<(std::ostream &out, const Case &c)
{
    return out << c.sourceWidth << "x" << c.sourceHeight << " over " << c.targetWidth << "x" << c.targetHeight;
}

class Stretch : public ::testing::TestWithParam<Case> {};

TEST_P(Stretch, EachTargetPixelIsTheSourcePixelUnderItsCentre)
{
    const Case c = GetParam();
    const int stride = (c.sourceWidth * 3 + 3) & ~3;
    std::vector<uchar> source(std::size_t(stride) * std::size_t(c.sourceHeight));
    std::mt19937 random(c.sourceWidth * 7919 + c.targetWidth);
    for (uchar &b : source)
        b = uchar(random());

    const BgrStretch stretch(c.sourceWidth, c.sourceHeight, QSize(c.targetWidth, c.targetHeight));
    std::vector<quint32> row(std::size_t(c.targetWidth));
    int wrong = 0;
    for (int y = 0; y < c.targetHeight; ++y) {
        const int sy = int((y + 0.5) * c.sourceHeight / c.targetHeight);
        ASSERT_EQ(stretch.sourceRow(y), sy);
        const uchar *in = source.data() + std::size_t(sy) * std::size_t(stride);
        stretch.row(in, row.data());
        for (int x = 0; x < c.targetWidth; ++x) {
            const uchar *p = in + int((x + 0.5) * c.sourceWidth / c.targetWidth) * 3;
            const quint32 expected = 0xff000000u | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
            if (row[std::size_t(x)] != expected && ++wrong <= 5)
                ADD_FAILURE() << "target (" << x << ", " << y << "): " << std::hex << row[std::size_t(x)]
                              << " instead of " << expected;
        }
    }
    EXPECT_EQ(wrong, 0);

    // The whole picture, top-down and bottom-up, row by row the same.
    const QImage image(source.data(), c.sourceWidth, c.sourceHeight, stride, QImage::Format_BGR888);
    QImage top(c.targetWidth, c.targetHeight, QImage::Format_RGB32), bottom = top;
    stretch.picture(image, false, top.bits(), top.bytesPerLine());
    stretch.picture(image, true, bottom.bits(), bottom.bytesPerLine());
    for (int y = 0; y < c.targetHeight; ++y) {
        stretch.row(source.data() + std::size_t(stretch.sourceRow(y)) * std::size_t(stride), row.data());
        ASSERT_EQ(std::memcmp(top.constScanLine(y), row.data(), row.size() * 4), 0) << "row " << y;
        const int flipped = c.sourceHeight - 1 - stretch.sourceRow(y);
        stretch.row(source.data() + std::size_t(flipped) * std::size_t(stride), row.data());
        ASSERT_EQ(std::memcmp(bottom.constScanLine(y), row.data(), row.size() * 4), 0) << "bottom-up row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Ratios, Stretch,
                         ::testing::Values(Case{1920, 1080, 1024, 768}, Case{3840, 2160, 1024, 768},
                                           Case{1280, 720, 1024, 768}, Case{854, 480, 1024, 768},
                                           Case{4096, 8, 1024, 4}, // down by 4: the fast path's widest
                                           Case{4400, 6, 1024, 6}, // down by 4.3: past it
                                           Case{1921, 1081, 1023, 767}, Case{17, 3, 16, 5}, Case{3, 2, 40, 3},
                                           Case{1, 1, 9, 2}));

} // namespace
} // namespace zentara
