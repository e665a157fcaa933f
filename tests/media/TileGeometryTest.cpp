// Where each tile of a video wall samples the frame and where its picture
// lands on its window, worked out by hand for the walls people build: one
// screen, a row, a grid with bezels, odd frame sizes with a tile edge inside
// a chroma pair, a fitted picture with bars (and tiles wholly in them), and
// turned screens. Then the tiles of whole walls against the mirror's own
// stretch of the frame over the whole wall: stitched without their bezels,
// every pixel samples the frame pixel the wall's would.
#include <gtest/gtest.h>

#include <QImage>
#include <ostream>

#include "media/Stretch.h"
#include "media/TileGeometry.h"

namespace zentara {
namespace {

using Aspect = WallLayout::Aspect;

struct Case {
    const char *name;
    QSize frame;
    WallLayout wall;
    QPoint tile;
    QSize window;
    Rotation rotation;
    QRect source;  // frame pixels sampled
    QRect seen;    // where the picture lies, as seen
    QRect onWindow;
};

std::ostream &operator<<(std::ostream &out, const Case &c)
{
    return out << c.name;
}

class TilePlans : public ::testing::TestWithParam<Case> {};

TEST_P(TilePlans, SourceAndPlaceAreExactToThePixel)
{
    const Case &c = GetParam();
    const TilePlan plan = planTile(c.frame, c.wall, c.tile, c.window, c.rotation);
    EXPECT_EQ(plan.source(), c.source);
    EXPECT_EQ(plan.shownAsSeen(), c.seen);
    EXPECT_EQ(plan.shownOnWindow(), c.onWindow);
    EXPECT_EQ(plan.isEmpty(), c.source.isEmpty());
}

const WallLayout one{};
const WallLayout row2{2, 1, 0, 0, Aspect::Fill};
const WallLayout row2Bezel{2, 1, 100, 0, Aspect::Fill};
const WallLayout grid2{2, 2, 0, 0, Aspect::Fill};
const WallLayout grid2Bezel{2, 2, 20, 10, Aspect::Fill};
const WallLayout row3Fit{3, 1, 0, 0, Aspect::Fit};
const WallLayout row4Fit{4, 1, 0, 0, Aspect::Fit};
const WallLayout column2Fit{1, 2, 0, 40, Aspect::Fit};

INSTANTIATE_TEST_SUITE_P(
    Walls, TilePlans,
    ::testing::Values(
        Case{"one screen: the whole frame over the whole window", {320, 240}, one, {0, 0}, {640, 480}, Rotation::None,
             {0, 0, 320, 240}, {0, 0, 640, 480}, {0, 0, 640, 480}},
        // Wall 2048 wide: column x of tile 1 is wall column 1024 + x, whose
        // centre (2049/2) lies over frame column 2049 * 1920 / 4096 = 960.5.
        Case{"2x1, left", {1920, 1080}, row2, {0, 0}, {1024, 768}, Rotation::None, {0, 0, 960, 1080},
             {0, 0, 1024, 768}, {0, 0, 1024, 768}},
        Case{"2x1, right", {1920, 1080}, row2, {1, 0}, {1024, 768}, Rotation::None, {960, 0, 960, 1080},
             {0, 0, 1024, 768}, {0, 0, 1024, 768}},
        // Wall 2148 wide; tile 1 starts at wall column 1124: 2249 * 1920 /
        // 4296 = 1005.1. Tile 0 ends at 2047 * 1920 / 4296 = 914.9: the 90
        // columns between lie behind the bezels.
        Case{"2x1 with a bezel, left", {1920, 1080}, row2Bezel, {0, 0}, {1024, 768}, Rotation::None,
             {0, 0, 915, 1080}, {0, 0, 1024, 768}, {0, 0, 1024, 768}},
        Case{"2x1 with a bezel, right", {1920, 1080}, row2Bezel, {1, 0}, {1024, 768}, Rotation::None,
             {1005, 0, 915, 1080}, {0, 0, 1024, 768}, {0, 0, 1024, 768}},
        // 1279x719 over 1280x720: tile (1, 1) starts at 1281 * 1279 / 2560 =
        // 639.99 (an odd column: inside the chroma pair 638-639) and row
        // 721 * 719 / 1440 = 359.99; tile (0, 0) ends at 1279 * 1279 / 2560 =
        // 639.0 and row 719 * 719 / 1440 = 359.0: column 639 and row 359 are
        // on both.
        Case{"2x2 of an odd frame, a tile edge inside a chroma pair", {1279, 719}, grid2, {1, 1}, {640, 360},
             Rotation::None, {639, 359, 640, 360}, {0, 0, 640, 360}, {0, 0, 640, 360}},
        Case{"2x2 of an odd frame, top left", {1279, 719}, grid2, {0, 0}, {640, 360}, Rotation::None,
             {0, 0, 640, 360}, {0, 0, 640, 360}, {0, 0, 640, 360}},
        // Wall 1300x730: tile (1, 0) from wall column 660 (1321 * 1920 / 2600 =
        // 975.5) to 1299 (2599 * 1920 / 2600 = 1919.3), rows 0 to 359 (719 *
        // 1080 / 1460 = 531.9).
        Case{"2x2 with bezels, top right", {1920, 1080}, grid2Bezel, {1, 0}, {640, 360}, Rotation::None,
             {975, 0, 945, 532}, {0, 0, 640, 360}, {0, 0, 640, 360}},
        Case{"2x2 with bezels, bottom left", {1920, 1080}, grid2Bezel, {0, 1}, {640, 360}, Rotation::None,
             {0, 548, 945, 532}, {0, 0, 640, 360}, {0, 0, 640, 360}},
        // 16:9 on a 1920x480 wall: 853 wide (1920 * 480 / 1080 = 853.3) from
        // wall column 533; bars on the outer edges only. Shrunk by 2.25, the
        // first pixel's centre lies over frame pixel 1.125, the last tile's
        // last over 1705 * 1920 / 1706 = 1918.9.
        Case{"3x1 fitted, left: a bar before", {1920, 1080}, row3Fit, {0, 0}, {640, 480}, Rotation::None,
             {1, 1, 239, 1078}, {533, 0, 107, 480}, {533, 0, 107, 480}},
        Case{"3x1 fitted, middle: no bar", {1920, 1080}, row3Fit, {1, 0}, {640, 480}, Rotation::None,
             {241, 1, 1440, 1078}, {0, 0, 640, 480}, {0, 0, 640, 480}},
        Case{"3x1 fitted, right: a bar after", {1920, 1080}, row3Fit, {2, 0}, {640, 480}, Rotation::None,
             {1682, 1, 237, 1078}, {0, 0, 106, 480}, {0, 0, 106, 480}},
        // 10 columns wide from wall column 195: the outer tiles show nothing.
        Case{"4x1 fitted, a tile wholly in the bars", {100, 1000}, row4Fit, {0, 0}, {100, 100}, Rotation::None,
             {}, {}, {}},
        Case{"4x1 fitted, a tile with five columns", {100, 1000}, row4Fit, {1, 0}, {100, 100}, Rotation::None,
             {5, 5, 41, 991}, {95, 0, 5, 100}, {95, 0, 5, 100}},
        // 1x2 of 300x200 with 40 between: a 300x440 wall, the 4:3 frame fits
        // 300x225 from row 107; the lower tile starts at wall row 240, 133
        // rows into the picture (267 * 480 / 450 = 284.8).
        Case{"1x2 fitted with a bezel, bottom", {640, 480}, column2Fit, {0, 1}, {300, 200}, Rotation::None,
             {1, 284, 638, 195}, {0, 0, 300, 92}, {0, 0, 300, 92}},
        // Turned: the window 640x360 is seen as 360x640, so the frame's top
        // lies along the window's right edge.
        Case{"one screen turned right", {320, 240}, one, {0, 0}, {640, 360}, Rotation::Right, {0, 0, 320, 240},
             {0, 0, 360, 640}, {0, 0, 640, 360}},
        Case{"3x1 fitted, left, turned right", {1920, 1080}, row3Fit, {0, 0}, {480, 640}, Rotation::Right,
             {1, 1, 239, 1078}, {533, 0, 107, 480}, {0, 533, 480, 107}},
        Case{"3x1 fitted, left, turned left", {1920, 1080}, row3Fit, {0, 0}, {480, 640}, Rotation::Left,
             {1, 1, 239, 1078}, {533, 0, 107, 480}, {0, 0, 480, 107}},
        Case{"3x1 fitted, left, upside down", {1920, 1080}, row3Fit, {0, 0}, {640, 480}, Rotation::Half,
             {1, 1, 239, 1078}, {533, 0, 107, 480}, {0, 0, 107, 480}}));

TEST(TilePlan, TurnsPutTheSeenTopLeftPixelInTheirCorner)
{
    const WallLayout wall;
    const QSize window(40, 30);
    const struct {
        Rotation rotation;
        QPoint topLeft, topRight;
    } turns[] = {{Rotation::None, {0, 0}, {39, 0}},
                 {Rotation::Right, {39, 0}, {39, 29}},
                 {Rotation::Half, {39, 29}, {0, 29}},
                 {Rotation::Left, {0, 29}, {0, 0}}};
    for (const auto &t : turns) {
        const TilePlan plan = planTile({8, 8}, wall, {0, 0}, window, t.rotation);
        SCOPED_TRACE(int(t.rotation));
        EXPECT_EQ(plan.toWindow({0, 0}), t.topLeft);
        EXPECT_EQ(plan.toWindow({plan.seen.width() - 1, 0}), t.topRight);
    }
}

// The frame column (or row) each wall column samples when the mirror's
// stretch lays the frame over the whole wall: a row whose pixels carry
// their own column numbers, stretched.
std::vector<int> wallColumns(int frameWidth, int wallWidth)
{
    QImage row(frameWidth, 1, QImage::Format_BGR888);
    for (int x = 0; x < frameWidth; ++x) {
        uchar *p = row.scanLine(0) + 3 * x;
        p[0] = uchar(x), p[1] = uchar(x >> 8), p[2] = uchar(x >> 16);
    }
    BgrStretch stretch(frameWidth, 1, QSize(wallWidth, 1));
    std::vector<quint32> out(static_cast<std::size_t>(wallWidth));
    stretch.row(row.constScanLine(0), out.data());
    std::vector<int> columns;
    for (quint32 v : out)
        columns.push_back(int(v & 0xffffff));
    return columns;
}

TEST(TilePlan, StitchedTilesSampleTheFrameAsTheWholeWallWould)
{
    const struct {
        QSize frame;
        WallLayout wall;
        QSize window;
    } walls[] = {{{1920, 1080}, {2, 2, 0, 0, Aspect::Fill}, {1024, 768}},
                 {{1279, 719}, {3, 1, 37, 0, Aspect::Fill}, {641, 481}},
                 {{3840, 2160}, {4, 3, 12, 9, Aspect::Fill}, {333, 201}},
                 {{720, 576}, {3, 2, 50, 20, Aspect::Fill}, {1920, 1080}}};
    for (const auto &w : walls) {
        const QSize wall = wallSize(w.wall, w.window);
        const std::vector<int> columns = wallColumns(w.frame.width(), wall.width());
        const BgrStretch rows(w.frame.width(), w.frame.height(), wall);
        for (int r = 0; r < w.wall.rows; ++r) {
            for (int c = 0; c < w.wall.columns; ++c) {
                const TilePlan plan = planTile(w.frame, w.wall, {c, r}, w.window, Rotation::None);
                SCOPED_TRACE(testing::Message() << w.frame.width() << "x" << w.frame.height() << " tile " << c << ","
                                                << r);
                ASSERT_EQ(plan.x.count, w.window.width());
                ASSERT_EQ(plan.y.count, w.window.height());
                const int left = c * (w.window.width() + w.wall.bezelH);
                const int top = r * (w.window.height() + w.wall.bezelV);
                for (int x = 0; x < plan.x.count; ++x)
                    ASSERT_EQ(plan.x.sample(x), columns[std::size_t(left + x)]) << "column " << x;
                for (int y = 0; y < plan.y.count; ++y)
                    ASSERT_EQ(plan.y.sample(y), rows.sourceRow(top + y)) << "row " << y;
            }
        }
    }
}

} // namespace
} // namespace zentara
