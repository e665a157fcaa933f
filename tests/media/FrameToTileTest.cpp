// A tile's picture made from its region of the frame alone against the
// mirror's own path over the whole wall: the whole frame converted to rows,
// stretched over the wall's picture (bars black), the tile cut out of it and
// turned by Qt. Byte for byte, for 4:2:0, 4:2:2 and 4:4:4 frames, odd sizes
// with a tile edge inside a chroma pair, bezels, a fitted picture and every
// turn, shrunk (only the rows shown converted) and stretched up. The
// region's rows are exactly as large as the region, so a write outside it
// shows up under the address sanitizer.
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QTransform>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "media/Stretch.h"
#include "media/TileGeometry.h"
#include "media/internal/FrameToDib.h"
#include "media/internal/FrameToTile.h"

namespace zentara::detail {
namespace {

using Aspect = WallLayout::Aspect;

struct Case {
    GstVideoFormat format;
    QSize frame;
    WallLayout wall;
    QSize window;
    Rotation rotation;
    QRect picture; // the frame's place on the wall (as seen): the whole wall unless fitted
};

std::ostream &operator<<(std::ostream &out, const Case &c)
{
    return out << gst_video_format_to_string(c.format) << " " << c.frame.width() << "x" << c.frame.height() << " on "
               << c.wall.columns << "x" << c.wall.rows << " of " << c.window.width() << "x" << c.window.height()
               << " turned " << int(c.rotation);
}

class FrameToTile : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_P(FrameToTile, EveryTileIsItsPartOfTheWholeWall)
{
    const Case c = GetParam();
    GstVideoInfo info;
    ASSERT_TRUE(gst_video_info_set_format(&info, c.format, c.frame.width(), c.frame.height()));
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_WRITE));
    std::mt19937 random(c.frame.width() * 31 + c.window.width());
    for (gsize i = 0; i < map.size; ++i)
        map.data[i] = std::uint8_t(random());
    gst_buffer_unmap(buffer, &map);
    GstVideoFrame frame;
    ASSERT_TRUE(gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ));

    // The whole frame, as the mirror converts it, over the whole wall.
    QImage whole(c.frame, QImage::Format_BGR888);
    ASSERT_EQ(std::size_t(whole.bytesPerLine()), dibStride(c.frame.width(), 24));
    ASSERT_TRUE(yuvFrameToDib(frame, whole.bits()));
    const bool turned = c.rotation == Rotation::Right || c.rotation == Rotation::Left;
    const QSize seen = turned ? c.window.transposed() : c.window;
    const QSize wallPixels = wallSize(c.wall, seen);
    QImage wall(wallPixels, QImage::Format_RGB32);
    wall.fill(Qt::black);
    const QRect picture = c.picture.isNull() ? QRect(QPoint(0, 0), wallPixels) : c.picture;
    BgrStretch(c.frame.width(), c.frame.height(), picture.size())
        .picture(whole, false, wall.bits() + picture.y() * wall.bytesPerLine() + picture.x() * 4, wall.bytesPerLine());

    for (int r = 0; r < c.wall.rows; ++r) {
        for (int col = 0; col < c.wall.columns; ++col) {
            SCOPED_TRACE(testing::Message() << "tile " << col << "," << r);
            const TilePlan plan = planTile(c.frame, c.wall, {col, r}, c.window, c.rotation);
            const TileStretch stretch = tileStretchFor(c.format, plan);
            const QRect region = stretch.converted();
            // Only the tile's region, grown to whole chroma pairs at most.
            EXPECT_TRUE(region.contains(plan.source()));
            EXPECT_LE(region.width(), plan.source().width() + 1);
            EXPECT_LE(region.height(), plan.source().height() + 1);

            std::vector<std::uint8_t> rows(std::size_t(region.width()) * 3 * std::size_t(region.height()));
            QImage out(c.window, QImage::Format_RGB32);
            out.fill(0x12345678u); // any pixel left unwritten shows
            ASSERT_TRUE(yuvFrameToTile(frame, stretch, rows.data(), std::size_t(region.width()) * 3, out.bits(),
                                       out.bytesPerLine()));

            // Crop before conversion: the region's rows that the tile shows
            // are the whole frame's.
            for (int i = 0; i < plan.y.count; ++i) {
                const int y = stretch.sourceRow(i) - region.y();
                ASSERT_EQ(0, std::memcmp(rows.data() + std::size_t(y) * std::size_t(region.width()) * 3,
                                         whole.constScanLine(region.y() + y) + region.x() * 3,
                                         std::size_t(region.width()) * 3))
                    << "region row " << y;
            }

            // Without rows to keep, through a band of its own: the same picture.
            QImage banded(c.window, QImage::Format_RGB32);
            banded.fill(0x12345678u);
            ASSERT_TRUE(yuvFrameToTile(frame, stretch, nullptr, 0, banded.bits(), banded.bytesPerLine()));
            EXPECT_EQ(banded, out);

            const QRect onWall(QPoint(col * (seen.width() + c.wall.bezelH), r * (seen.height() + c.wall.bezelV)), seen);
            const QImage expected = wall.copy(onWall).transformed(QTransform().rotate(int(c.rotation)));
            ASSERT_EQ(expected.size(), out.size());
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x)
                    ASSERT_EQ(out.pixel(x, y), expected.pixel(x, y)) << "window pixel " << x << "," << y;
        }
    }
    gst_video_frame_unmap(&frame);
    gst_buffer_unref(buffer);
}

const WallLayout grid2{2, 2, 0, 0, Aspect::Fill};
const WallLayout grid2Bezel{2, 2, 6, 3, Aspect::Fill};
const WallLayout row3Bezel{3, 1, 17, 0, Aspect::Fill};
const WallLayout row3Fit{3, 1, 0, 0, Aspect::Fit};
const WallLayout one{};

INSTANTIATE_TEST_SUITE_P(
    Walls, FrameToTile,
    ::testing::Values(
        // A tile edge at frame column 639 and row 359: inside the pairs.
        Case{GST_VIDEO_FORMAT_I420, {1279, 719}, grid2, {640, 360}, Rotation::None, {}},
        Case{GST_VIDEO_FORMAT_NV12, {1279, 719}, grid2, {640, 360}, Rotation::None, {}},
        Case{GST_VIDEO_FORMAT_Y42B, {333, 201}, grid2Bezel, {170, 101}, Rotation::None, {}},
        Case{GST_VIDEO_FORMAT_Y444, {333, 201}, grid2Bezel, {170, 101}, Rotation::None, {}},
        Case{GST_VIDEO_FORMAT_YV12, {320, 240}, row3Bezel, {160, 240}, Rotation::None, {}},
        // Stretched down (the fast path's shuffles) and up (copied rows).
        Case{GST_VIDEO_FORMAT_I420, {1920, 1080}, grid2, {1024, 768}, Rotation::None, {}},
        Case{GST_VIDEO_FORMAT_I420, {1920, 1080}, grid2, {400, 240}, Rotation::None, {}},
        Case{GST_VIDEO_FORMAT_I420, {160, 120}, grid2Bezel, {300, 200}, Rotation::None, {}},
        // 16:9 on 1920x480: 853 wide from column 533.
        Case{GST_VIDEO_FORMAT_I420, {1920, 1080}, row3Fit, {640, 480}, Rotation::None, {533, 0, 853, 480}},
        Case{GST_VIDEO_FORMAT_I420, {321, 181}, grid2Bezel, {120, 90}, Rotation::Right, {}},
        Case{GST_VIDEO_FORMAT_I420, {321, 181}, grid2Bezel, {120, 90}, Rotation::Half, {}},
        Case{GST_VIDEO_FORMAT_I420, {321, 181}, grid2Bezel, {120, 90}, Rotation::Left, {}},
        Case{GST_VIDEO_FORMAT_NV12, {160, 120}, one, {200, 300}, Rotation::Right, {}}));

} // namespace
} // namespace zentara::detail
