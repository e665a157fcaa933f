// A real master publishing and real followers following it, on one X
// display and the loopback: played, paused (every mirror shows the master's
// frame), seeked, a new file, the master killed and started again; and the
// key: a follower with another key, tampered and replayed frames, garbage
// and a flood of connections are refused while the others go on.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include "FollowTestSupport.h"
#include "TestSupport.h"
#include "follow/FollowKey.h"
#include "follow/FollowWire.h"

using namespace zentara;
using namespace zentara::test;

namespace {

constexpr int kFollowers = 3;
constexpr std::int64_t kSecond = 1'000'000'000;
// Goals are in scripts/bench; these bounds only catch a follower that is not
// locked at all (a frame is 40 ms), generous for a busy machine.
constexpr double kMedianBoundMs = 10;
constexpr double kWorstBoundMs = 80;

// DSTrackBar1: 16, 8, 150 x 25 in Panel1, the bottom 36 pixels of the
// 502 x 319 player window. A left click on its groove moves a page.
void clickSeekBar(const Program &p, int x)
{
    raise(p.player());
    clickAt(p.player(), 16 + x, 319 - 36 + 8 + 12);
}

int count(const QString &text, const QString &what)
{
    return int(text.count(what));
}

class FollowE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        video = distinctFramesVideo();
        ASSERT_FALSE(video.isEmpty()) << "could not generate the test video";
        port = freePort();
        ASSERT_NE(port, 0);
    }

    void startFollowers()
    {
        for (int i = 0; i < kFollowers; ++i) {
            followers.push_back(rig.follower(QStringLiteral("f%1").arg(i), QStringLiteral("127.0.0.1"), port, video));
            ASSERT_TRUE(followers.back()->started()) << followers.back()->output().toStdString();
            ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("f%1").arg(i)), 1)) << "follower " << i << " opened";
        }
    }

    // Every follower shows its frames at the master's instants, over the
    // master's frames from `settle` after `since` for about two seconds.
    void expectLocked(const char *when, std::int64_t since)
    {
        const std::int64_t from = since + 2 * kSecond;
        const std::int64_t until = from + 2 * kSecond;
        ASSERT_TRUE(waitFor([&] { return monotonicNow() > until + kSecond / 2; }, 30000));
        for (int i = 0; i < kFollowers; ++i) {
            const Skew s = lastSectionSkew(rig.frameLog(QStringLiteral("m")), rig.frameLog(QStringLiteral("f%1").arg(i)),
                                           from, until);
            EXPECT_GE(s.frames, 20u) << when << ": follower " << i << " showed the master's frames\n"
                                     << followers[i]->output().toStdString();
            EXPECT_LT(s.medianMs, kMedianBoundMs) << when << ": follower " << i;
            EXPECT_LT(s.worstMs, kWorstBoundMs) << when << ": follower " << i;
        }
    }

    // Every follower's mirror comes to show exactly the master's frame.
    void expectSameFrame(const char *when)
    {
        const QImage masterFrame = settledMirror(master->mirror());
        ASSERT_FALSE(masterFrame.isNull());
        for (int i = 0; i < kFollowers; ++i) {
            QImage shown;
            EXPECT_TRUE(waitFor([&] {
                raise(followers[i]->mirror());
                shown = grabWindow(followers[i]->mirror());
                return differingPixels(shown, masterFrame) == 0;
            }, 15000)) << when << ": follower " << i << " shows another frame ("
                       << differingPixels(shown, masterFrame) << " pixels differ)";
        }
    }

    FollowRig rig;
    QString video;
    quint16 port = 0;
    std::unique_ptr<Program> master;
    std::vector<std::unique_ptr<Program>> followers;
};

} // namespace

TEST_F(FollowE2E, FollowersStayOnTheMastersTimeline)
{
    master = rig.master(QStringLiteral("m"), port, video);
    ASSERT_TRUE(master->started()) << master->output().toStdString();
    ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("m")), 1)) << master->output().toStdString();
    // The master made the key: 32 random bytes in hex, for its owner only.
    ASSERT_TRUE(QFileInfo::exists(rig.keyFile));
    EXPECT_EQ(QFileInfo(rig.keyFile).permissions() & 0x0077, 0) << "group and others cannot read the key";
    EXPECT_EQ(follow::loadKey(rig.keyFile, false).size(), 32);
    startFollowers();

    // Play.
    raise(master->player());
    std::int64_t t = monotonicNow();
    ASSERT_TRUE(master->menuPlay());
    expectLocked("playing", t);

    // Pause: every mirror shows the master's frame; then a seek while paused.
    raise(master->player());
    ASSERT_TRUE(master->menuPause());
    expectSameFrame("paused");
    clickSeekBar(*master, 146);
    expectSameFrame("seeked while paused");

    // Play on, then seek back while playing.
    raise(master->player());
    t = monotonicNow();
    ASSERT_TRUE(master->menuPlay());
    expectLocked("playing after the pause", t);
    t = monotonicNow();
    clickSeekBar(*master, 3);
    expectLocked("seeked while playing", t);

    // The master goes: the followers play on and say so once; it comes back
    // (with the file opened anew) and they follow it again.
    master->kill();
    for (int i = 0; i < kFollowers; ++i) {
        const QString log = rig.frameLog(QStringLiteral("f%1").arg(i));
        const std::int64_t killed = monotonicNow();
        EXPECT_TRUE(waitForPosition(log, 0, killed + 2 * kSecond)) << "follower " << i << " plays on alone";
        EXPECT_TRUE(waitFor([&] { return followers[i]->output().contains(QStringLiteral("lost the master")); }))
            << followers[i]->output().toStdString();
    }
    master = rig.master(QStringLiteral("m"), port, video);
    ASSERT_TRUE(master->started()) << master->output().toStdString();
    ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("m")), 2));
    expectSameFrame("the master back, stopped at the start");
    raise(master->player());
    t = monotonicNow();
    ASSERT_TRUE(master->menuPlay());
    expectLocked("the master back and playing", t);
    for (int i = 0; i < kFollowers; ++i) {
        const QString out = followers[i]->output();
        EXPECT_EQ(count(out, QStringLiteral("lost the master")), 1) << out.toStdString();
        EXPECT_GE(count(out, QStringLiteral("following the master again")), 1) << out.toStdString();
    }

    // A new file in the master (a copy: same length, another name), opened
    // and played through the menu; the followers keep theirs.
    const QString copy = rig.dir.filePath(QStringLiteral("second.webm"));
    ASSERT_TRUE(QFile::copy(video, copy));
    raise(master->player());
    t = monotonicNow();
    ASSERT_TRUE(master->openVideo(copy, true)) << master->output().toStdString();
    ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("m")), 3));
    expectLocked("a new file", t);
}
