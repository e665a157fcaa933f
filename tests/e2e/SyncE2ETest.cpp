// Two real programs on the two-monitor X display: files opened through the
// context menu and the file dialog, "Sincronizza slave" clicked, and the
// slave's position read from what it shows: with both paused, the slave's
// mirror must show the very frame the master's mirror shows (every frame of
// the test video looks different), and the slave must answer a later
// message with the line count of a record handled without error.
#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "ProgramDriver.h"
#include "SyncTestSupport.h"
#include "TestSupport.h"
#include "sync/SyncFormat.h"

using namespace zentara;
using namespace zentara::test;

namespace {

// "Sincronizza slave", clicked where the master's button is.
void clickSync(Program &master)
{
    ASSERT_TRUE(master.clickWidget(QStringLiteral("push button"), QStringLiteral("Sincronizza slave")));
}

// The seek bar (DSTrackBar1) in the player window.
QRect seekBar(Program &p)
{
    const std::optional<QRect> r = p.widgetRect(QStringLiteral("slider"));
    EXPECT_TRUE(r.has_value()) << "no seek bar";
    return r.value_or(QRect());
}

QImage seekBarPicture(const Program &p, const QRect &bar)
{
    return grabWindow(p.player()).copy(bar);
}

// A left click on the seek bar's groove at x (0..width-1): the thumb moves a
// page towards it, and the release seeks there.
void clickSeekBar(const Program &p, const QRect &bar, int x)
{
    clickAt(p.player(), bar.left() + x, bar.center().y());
}

// The mirror's picture once it has stopped changing (a paused graph).
QImage settledMirror(const Program &p)
{
    return settledPicture(p.mirror(), 10000);
}

// Keeps the two pictures of a failed comparison next to the test video.
std::string saveForInspection(int round, const QImage &master, const QImage &slave)
{
    const QString dir = e2eMediaDir();
    master.save(QStringLiteral("%1/round%2-master.png").arg(dir).arg(round));
    slave.save(QStringLiteral("%1/round%2-slave.png").arg(dir).arg(round));
    return " (pictures in " + dir.toStdString() + ")";
}

bool showsAFrame(const QImage &mirror)
{
    QImage black(mirror.size(), QImage::Format_RGB32);
    black.fill(Qt::black);
    return differingPixels(mirror, black) > mirror.width() * mirror.height() / 4;
}

} // namespace

class SyncE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        video = distinctFramesVideo();
        ASSERT_FALSE(video.isEmpty()) << "could not generate the test video";
    }

    // Puts the two programs' windows side by side so that none hides another.
    static void separate(const Program &slave, const Program &master)
    {
        moveWindow(slave.player(), 0, 0);
        moveWindow(master.player(), 512, 400);
        moveWindow(slave.mirror(), 1024, 0);
        moveWindow(master.mirror(), 1536, 400);
    }

    // The slave, once its receiver listens, then the master, side by side.
    void startBoth()
    {
        slaveProgram = std::make_unique<Program>(QStringLiteral("ZentaraSlave"));
        ASSERT_TRUE(slaveProgram->started()) << slaveProgram->output().toStdString();
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(runtime.socketPath()); })) << "the receiver listens";
        masterProgram = std::make_unique<Program>(QStringLiteral("ZentaraMaster"));
        ASSERT_TRUE(masterProgram->started()) << masterProgram->output().toStdString();
        separate(*slaveProgram, *masterProgram);
    }

    RuntimeDir runtime; // the programs inherit it: their own endpoint directory
    QString video;
    std::unique_ptr<Program> slaveProgram, masterProgram; // startBoth(); the master goes first
};

TEST_F(SyncE2E, TheSlaveLandsOnTheMastersFrame)
{
    ASSERT_NO_FATAL_FAILURE(startBoth());
    Program &slave = *slaveProgram, &master = *masterProgram;

    ASSERT_TRUE(slave.openVideo(video, false)) << slave.output().toStdString();
    ASSERT_TRUE(master.openVideo(video, true)) << master.output().toStdString();

    // Each round: the master plays until its seek bar has moved, is paused,
    // and is moved a page along its seek bar (forwards, then back), which
    // puts it exactly on a whole second.
    const QRect bar = seekBar(master);
    ASSERT_GT(bar.width(), 10);
    for (int round = 1; round <= 2; ++round) {
        const QImage barBefore = seekBarPicture(master, bar);
        ASSERT_TRUE(waitFor([&] { return differingPixels(seekBarPicture(master, bar), barBefore, 0) > 0; }, 15000))
            << "the master plays and its seek bar follows";
        ASSERT_TRUE(master.menuPause());
        // The click reaches another process: on a starved machine the paused
        // picture from before it looks settled until the master has seeked,
        // so wait for the picture to change first.
        const QImage pausedAt = settledMirror(master);
        clickSeekBar(master, bar, round == 1 ? bar.width() - 4 : 3); // a page forwards, a page back
        ASSERT_TRUE(waitFor([&] { return differingPixels(grabWindow(master.mirror()), pausedAt, 0) > 0; }, 60000))
            << "round " << round << ": the master moves a page along its seek bar";
        const QImage masterFrame = settledMirror(master);
        ASSERT_TRUE(showsAFrame(masterFrame));
        const QImage slaveBefore = settledMirror(slave);
        ASSERT_TRUE(showsAFrame(slaveBefore));
        ASSERT_GT(differingPixels(slaveBefore, masterFrame), 500) << "the slave starts elsewhere";

        clickSync(master);
        QImage slaveAfter;
        EXPECT_TRUE(waitFor([&] {
            slaveAfter = grabWindow(slave.mirror());
            return differingPixels(slaveAfter, masterFrame) == 0;
        })) << "round " << round << ": " << differingPixels(slaveAfter, masterFrame) << " pixels differ"
            << saveForInspection(round, masterFrame, slaveAfter);

        // The slave handled the record without error: its log holds 5 lines
        // per sync and 1 per message of kind 3, which this test sends itself.
        EXPECT_EQ(sendAndWait(3, QByteArray()), 6 * round);
        if (round == 1) {
            ASSERT_TRUE(master.menuPlay());
        }
    }
    EXPECT_FALSE(slave.output().contains(QLatin1String("zentara.player: error:"))) << slave.output().toStdString();
}

TEST_F(SyncE2E, WithNoSlaveTheClickDoesNothingVisible)
{
    Program master(QStringLiteral("ZentaraMaster"));
    ASSERT_TRUE(master.started());
    ASSERT_TRUE(master.openVideo(video, false)) << master.output().toStdString();
    const std::set<XWindow> before = knownWindows(master.pid());
    clickSync(master);
    const XWindow shown = waitForNewWindow(master.pid(), before, QStringLiteral(".*"), 1500);
    EXPECT_EQ(shown, 0u) << "no box, no window; shown: \"" << xdotool({QStringLiteral("getwindowname"), QString::number(shown)}).toStdString() << "\"";
    EXPECT_TRUE(master.menuOpens(5000)) << "the master is not blocked";
    EXPECT_TRUE(master.running());
}

TEST_F(SyncE2E, TheMasterGoesOnWhenTheSlaveDiesWhileHandling)
{
    ASSERT_NO_FATAL_FAILURE(startBoth());
    Program &slave = *slaveProgram, &master = *masterProgram;
    ASSERT_TRUE(master.openVideo(video, false)) << master.output().toStdString();

    // The slave has no video: its seek fails and its error box holds the
    // handling, and with it the master's send.
    const std::set<XWindow> slaveBefore = visibleWindows(slave.pid());
    clickSync(master);
    ASSERT_NE(waitForNewWindow(slave.pid(), slaveBefore, QStringLiteral("^Zentara$")), 0u) << "the slave's error box";
    const std::set<XWindow> masterBefore = visibleWindows(master.pid());
    master.rightClickVideoArea(); // asks the busy master nothing
    EXPECT_EQ(waitForNewWindow(master.pid(), masterBefore, QStringLiteral(".*"), 1500), 0u)
        << "the master waits for the slave: its menu does not open yet";

    slave.kill();
    EXPECT_NE(waitForNewWindow(master.pid(), masterBefore, QStringLiteral(".*"), 15000), 0u)
        << "the send returned: the menu of the right click opens";
    EXPECT_TRUE(master.running());
    EXPECT_FALSE(master.output().contains(QLatin1String("zentara.player: error:"))) << master.output().toStdString();
}

// The flow a user takes: both programs play the same clip; the master is
// paused through its context menu while it plays, the slave is paused
// elsewhere, and "Sincronizza slave" is clicked. Both mirrors then show the
// very same picture, to the pixel: right after Play, in the middle, and just
// before the end of the clip.
TEST_F(SyncE2E, AfterPausaFromPlayingTheSlaveShowsTheMastersPicture)
{
    ASSERT_NO_FATAL_FAILURE(startBoth());
    Program &slave = *slaveProgram, &master = *masterProgram;

    ASSERT_TRUE(slave.openVideo(video, true)) << slave.output().toStdString();
    ASSERT_TRUE(master.openVideo(video, true)) << master.output().toStdString();

    auto syncAndCompare = [&](const char *moment) {
        const QImage masterFrame = settledMirror(master);
        ASSERT_TRUE(showsAFrame(masterFrame)) << moment;
        const QImage slaveBefore = settledMirror(slave);
        ASSERT_GT(differingPixels(slaveBefore, masterFrame), 500) << moment << ": the slave starts elsewhere";
        clickSync(master);
        QImage slaveAfter;
        EXPECT_TRUE(waitFor([&] {
            slaveAfter = grabWindow(slave.mirror());
            return differingPixels(slaveAfter, masterFrame, 0) == 0;
        })) << moment << ": " << differingPixels(slaveAfter, masterFrame, 0) << " pixels differ"
            << saveForInspection(10 + std::string(moment).size(), masterFrame, slaveAfter);
    };
    // Both play on; the slave is paused first, the master a little later,
    // while it plays.
    auto playThenPause = [&](int masterPlaysMs) {
        ASSERT_TRUE(slave.menuPlay());
        ASSERT_TRUE(master.menuPlay());
        QTest::qWait(masterPlaysMs / 2);
        ASSERT_TRUE(slave.menuPause());
        QTest::qWait(masterPlaysMs / 2);
        ASSERT_TRUE(master.menuPause());
    };

    // Right after Play: the master's open has just started it.
    ASSERT_TRUE(master.menuPause());
    ASSERT_TRUE(slave.menuPause());
    syncAndCompare("right after Play");

    playThenPause(1500);
    syncAndCompare("mid-clip");

    // Three pages along the seek bar (10 s each) put the master past 30 s
    // of the 40 s clip; it plays on to some 39 s, just before the end (on a
    // slow machine it may reach the end: the last frame is a fine moment too).
    ASSERT_TRUE(slave.menuPlay());
    ASSERT_TRUE(master.menuPlay());
    const QRect bar = seekBar(master);
    for (int page = 0; page < 3; ++page)
        clickSeekBar(master, bar, bar.width() - 4);
    QTest::qWait(4500);
    ASSERT_TRUE(slave.menuPause());
    QTest::qWait(1500);
    ASSERT_TRUE(master.menuPause());
    syncAndCompare("just before the end");

    EXPECT_FALSE(slave.output().contains(QLatin1String("zentara.player: error:"))) << slave.output().toStdString();
}
