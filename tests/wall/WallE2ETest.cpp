// Walls of real programs on one X display, read from the screen in one
// GetImage so that every tile is seen at the same instant: four followers of
// a master, each showing its tile of a 2x2 wall with bezels, and one program
// showing a 3x1 wall on three monitors from one decode. Every tile, stitched
// back with the bezels taken out, is the master's frame stretched over the
// wall, pixel for pixel; the same comparison refuses a tile one frame column
// off and the bezels taken out twice.
#include <gtest/gtest.h>

#include <QDir>
#include <map>

#include "FollowTestSupport.h"
#include "ProgramDriver.h"
#include "TestSupport.h"
#include "WallTestSupport.h"

using namespace zentara;
using namespace zentara::test;

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
// The conversion is the mirror's own, and X keeps the 24 bits as they are:
// what differs at all is a fault.
constexpr int kTolerance = 2;
// The monitors of scripts/with-xvfb: 1024x768 side by side, monitor 0 first.
const QSize kMonitor(1024, 768);

QRect monitorRect(int m)
{
    return QRect(QPoint(m * kMonitor.width(), 0), kMonitor);
}

struct Tile {
    QPoint at;   // in the wall
    int monitor; // where it shows
};

class Wall {
public:
    Wall(QString video, WallLayout layout, QList<Tile> tiles)
        : m_video(std::move(video)), m_layout(layout), m_tiles(std::move(tiles))
    {
    }

    // Waits until the screen shows, on every tile's monitor, its tile of the
    // frame the log's program showed last; false (saying what differed) when
    // it did not within the bound.
    bool showsLastFrameOf(const QString &frameLog, std::string &failure)
    {
        std::int64_t position = -1;
        QImage screen;
        std::map<int, int> differing;
        const bool ok = waitFor([&] {
            position = lastShownPosition(frameLog);
            if (position < 0)
                return false;
            screen = grabScreen();
            differing.clear();
            const QImage wall = wallPicture(position);
            if (wall.isNull())
                return false;
            for (const Tile &t : m_tiles)
                differing[t.monitor] = differingPixels(screen.copy(monitorRect(t.monitor)),
                                                       tileOfWall(wall, m_layout, kMonitor, t.at), kTolerance);
            return std::all_of(differing.begin(), differing.end(), [](const auto &d) { return d.second == 0; });
        }, 20000);
        if (ok) {
            m_screen = screen;
            m_position = position;
            return true;
        }
        const QString dir = e2eMediaDir();
        screen.save(dir + QStringLiteral("/wall-screen.png"));
        if (position >= 0 && !wallPicture(position).isNull())
            wallPicture(position).save(dir + QStringLiteral("/wall-expected.png"));
        failure = "frame at " + std::to_string(position) + " ns; differing pixels by monitor:";
        for (const auto &[m, n] : differing)
            failure += " " + std::to_string(m) + ": " + std::to_string(n);
        failure += " (pictures in " + dir.toStdString() + ")";
        return false;
    }

    // The last screen that matched against walls that are not it: the frame
    // one column on, and the bezels taken out twice. Each must differ on
    // every tile, or the comparison would not see these faults.
    void expectFaultsSeen() const
    {
        ASSERT_FALSE(m_screen.isNull());
        const QImage frame = decodeFrame(m_video, m_position);
        const QImage shifted = frameOverWall(frame.copy(1, 0, frame.width(), frame.height()), m_layout, kMonitor);
        WallLayout twice = m_layout;
        twice.bezelH *= 2;
        twice.bezelV *= 2;
        const QImage doubled = frameOverWall(frame, twice, kMonitor);
        const QImage right = frameOverWall(frame, m_layout, kMonitor);
        int bezelsSeen = 0;
        for (const Tile &t : m_tiles) {
            const QImage shown = m_screen.copy(monitorRect(t.monitor));
            EXPECT_GT(differingPixels(shown, tileOfWall(shifted, m_layout, kMonitor, t.at), kTolerance), 100)
                << "a tile one column off passes on monitor " << t.monitor;
            // Where doubled bezels move the tile's picture at all (not on the
            // top left tile, nor on a middle one of a fitted row, whose
            // picture moves with it).
            const QImage wrong = tileOfWall(doubled, twice, kMonitor, t.at);
            if (differingPixels(wrong, tileOfWall(right, m_layout, kMonitor, t.at), kTolerance) == 0)
                continue;
            ++bezelsSeen;
            EXPECT_GT(differingPixels(shown, wrong, kTolerance), 100)
                << "bezels taken out twice pass on monitor " << t.monitor;
        }
        EXPECT_GT(bezelsSeen, 0) << "no tile shows where the bezels go";
    }

private:
    QImage wallPicture(std::int64_t position)
    {
        auto it = m_walls.find(position);
        if (it == m_walls.end()) {
            const QImage frame = decodeFrame(m_video, position);
            it = m_walls.emplace(position, frame.isNull() ? QImage() : frameOverWall(frame, m_layout, kMonitor)).first;
        }
        return it->second;
    }

    QString m_video;
    WallLayout m_layout;
    QList<Tile> m_tiles;
    std::map<std::int64_t, QImage> m_walls;
    QImage m_screen;
    std::int64_t m_position = -1;
};

// Plays from the start for a moment and pauses, through the menu.
void playAndPause(Program &p, const QString &frameLog)
{
    raise(p.player());
    const std::int64_t since = monotonicNow();
    ASSERT_TRUE(p.menuPlay()) << p.output().toStdString();
    ASSERT_TRUE(waitForPosition(frameLog, kSecond, since)) << p.output().toStdString();
    raise(p.player());
    ASSERT_TRUE(p.menuPause()) << p.output().toStdString();
}

} // namespace

TEST(WallE2E, FourFollowersShowTheirTilesOfTheMastersFrame)
{
    const QString video = wallVideo();
    ASSERT_FALSE(video.isEmpty()) << "could not generate the test video";
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    FollowRig rig;
    const WallLayout layout{2, 2, 40, 30, WallLayout::Aspect::Fill};
    const std::unique_ptr<Program> master = rig.master(QStringLiteral("m"), port, video);
    ASSERT_TRUE(master->started()) << master->output().toStdString();
    ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("m")), 1)) << master->output().toStdString();

    QList<Tile> tiles;
    std::vector<std::unique_ptr<Program>> followers;
    for (int i = 0; i < 4; ++i) {
        const Tile t{QPoint(i % 2, i / 2), i + 1};
        tiles << t;
        const QString name = QStringLiteral("f%1").arg(i);
        followers.push_back(std::make_unique<Program>(
            QStringLiteral("ZentaraSlave"),
            QStringList{QStringLiteral("--follow"), QStringLiteral("127.0.0.1:%1").arg(port),
                        QStringLiteral("--key-file"), rig.keyFile, QStringLiteral("--wall"), QStringLiteral("2x2"),
                        QStringLiteral("--tile"), QStringLiteral("%1,%2").arg(t.at.x()).arg(t.at.y()),
                        QStringLiteral("--bezel"), QStringLiteral("40,30"), QStringLiteral("--wall-monitors"),
                        QString::number(t.monitor), video},
            rig.environment(name)));
        ASSERT_TRUE(followers.back()->started()) << followers.back()->output().toStdString();
        ASSERT_TRUE(waitForFrames(rig.frameLog(name), 1)) << followers.back()->output().toStdString();
    }
    // The followers' tiles over the master's mirror, which is on monitor 1 too.
    for (const auto &f : followers)
        raise(f->mirror());

    playAndPause(*master, rig.frameLog(QStringLiteral("m")));
    Wall wall(video, layout, tiles);
    std::string failure;
    EXPECT_TRUE(wall.showsLastFrameOf(rig.frameLog(QStringLiteral("m")), failure)) << failure;
    wall.expectFaultsSeen();
}

TEST(WallE2E, OneProgramShowsA3x1WallFromOneDecode)
{
    const QString video = wallVideo();
    ASSERT_FALSE(video.isEmpty()) << "could not generate the test video";
    FollowRig rig; // for the frame log and a configuration of its own
    const WallLayout layout{3, 1, 50, 0, WallLayout::Aspect::Fit};
    Program slave(QStringLiteral("ZentaraSlave"),
                  {QStringLiteral("--wall"), QStringLiteral("3x1"), QStringLiteral("--bezel"), QStringLiteral("50,0"),
                   QStringLiteral("--wall-aspect"), QStringLiteral("fit"), video},
                  rig.environment(QStringLiteral("s")));
    ASSERT_TRUE(slave.started()) << slave.output().toStdString();
    ASSERT_TRUE(slave.answerOpenBoxes(false)) << slave.output().toStdString();
    ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("s")), 1)) << slave.output().toStdString();

    playAndPause(slave, rig.frameLog(QStringLiteral("s")));
    // Monitors 1 to 3, left to right, are the wall's columns.
    Wall wall(video, layout, {{{0, 0}, 1}, {{1, 0}, 2}, {{2, 0}, 3}});
    std::string failure;
    EXPECT_TRUE(wall.showsLastFrameOf(rig.frameLog(QStringLiteral("s")), failure)) << failure;
    wall.expectFaultsSeen();
}
