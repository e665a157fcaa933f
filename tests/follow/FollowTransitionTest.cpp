// Transitions in follow mode as the room sees them: a master and followers
// on the loopback, each mirror in its own part of the second monitor, read
// from whole-screen grabs (one GetImage of all of them at once) while the
// master is driven as a user drives it (the menu, the keys, the seek bar).
// During every action no follower shows a frame more than one from the
// master's, and a paused wall shows one frame everywhere.
#include <QProcess>
#include <gtest/gtest.h>

#include "FollowTestSupport.h"
#include "NumberedClip.h"
#include "TestSupport.h"
#include "WallFrames.h"

using namespace zentara::test;

namespace {

constexpr int kFollowers = 3;
constexpr std::int64_t kMs = 1'000'000;
// How long an action is watched: its lead and the lock after it, on a busy
// machine too.
constexpr std::int64_t kWatch = 2500 * kMs;
constexpr std::int64_t kFrame = 50 * kMs; // the clip's 20 frames a second

// A call to the master's remote control (MPRIS), sent as a desktop's media
// keys or any outside client send it; true once it was answered.
bool mpris(const QString &method, const QStringList &args = {})
{
    QProcess p;
    p.start(QStringLiteral("dbus-send"),
            QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                        QStringLiteral("--dest=org.mpris.MediaPlayer2.ZentaraMaster"),
                        QStringLiteral("/org/mpris/MediaPlayer2"), QStringLiteral("org.mpris.MediaPlayer2.Player.") + method}
                + args);
    return p.waitForFinished(15000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The second monitor, where the mirrors go side by side, two by two.
const QRect kMirrors(1024, 0, 1024, 768);

class FollowTransitions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Thirty seconds at 20 frames a second with a key frame a second:
        // seeks cost a few decodes, and a seek of 5 s (100 frames) is no
        // small step of the numbers, which wrap at 128.
        clip = numberedClip({QStringLiteral("transitions20.webm"), 600, 20, QSize(160, 120),
                             QStringLiteral("vp8enc deadline=1 keyframe-max-dist=20 ! webmmux")});
        ASSERT_FALSE(clip.isEmpty());
        // A short second entry, numbered from 0 too: a new file, and its
        // end, within a few seconds.
        shortClip = numberedClip({QStringLiteral("transitions20_short.webm"), 60, 20, QSize(160, 120),
                                  QStringLiteral("vp8enc deadline=1 keyframe-max-dist=20 ! webmmux")});
        ASSERT_FALSE(shortClip.isEmpty());
        const QStringList list{clip, shortClip};
        port = freePort();
        master = rig.master(QStringLiteral("m"), port, list);
        ASSERT_TRUE(master->started()) << master->output().toStdString();
        ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("m")), 1));
        for (int i = 0; i < kFollowers; ++i) {
            // The last follower plays the first clip alone: a new file is a
            // seek to its start there, and the list's end a pause on the
            // frame where the master's ended.
            followers.push_back(rig.follower(QStringLiteral("f%1").arg(i), QStringLiteral("127.0.0.1"), port,
                                             i + 1 < kFollowers ? list : QStringList{clip}));
            ASSERT_TRUE(followers.back()->started()) << followers.back()->output().toStdString();
            ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("f%1").arg(i)), 1));
        }
        std::vector<QRect> areas;
        for (int i = 0; i <= kFollowers; ++i) {
            const XWindow mirror = i == 0 ? master->mirror() : followers[i - 1]->mirror();
            areas.push_back(placeInCell(mirror, i, 2, 2, kMirrors));
        }
        wall = std::make_unique<WallRecorder>(areas);
        // Every mirror in its place, showing the first frame.
        ASSERT_TRUE(waitFor([&] {
            const WallSample s = wall->grab();
            for (const auto &f : s.frames)
                if (f != 0)
                    return false;
            return true;
        })) << "every mirror shows frame 0";
    }

    // Runs `action` while the wall is recorded, and checks the action's
    // figures over kWatch from its start.
    ActionFigures watch(const char *what, const std::function<void()> &action,
                        const std::function<bool(int)> &done, bool paused)
    {
        // The master's windows on top, its player focused: the menu and the
        // keys go to it.
        raise(master->player());
        focus(master->player());
        wall->start();
        const std::int64_t before = monotonicNow();
        action();
        // The user's act is done once the menu item or the key is: the
        // wall is watched from before it, settled counted from then.
        const std::int64_t from = monotonicNow();
        waitFor([&] { return monotonicNow() > from + kWatch; }, 30000);
        const std::vector<WallSample> samples = wall->stop();
        ActionFigures f = actionFigures(samples, before, from + kWatch, done, paused);
        if (f.settledNs)
            f.settledNs = std::max<std::int64_t>(0, *f.settledNs - (from - before));
        // One frame apart at most: in the pictures, or, where one screen
        // changes to the new position a little after another (the numbers
        // then far apart), in time. The screens change as closely together
        // there as at an ordinary frame change (a grab or two, some 5 ms):
        // less than half a frame, so that a screen a frame late fails.
        EXPECT_TRUE(f.worstApart() <= 1 || f.longestApartNs < kFrame / 2)
            << what << ": a follower " << f.worstAhead << " frames ahead, " << f.worstBehind
            << " behind the master, for " << double(f.longestApartNs) / 1e6 << " ms (" << f.grabs << " grabs)";
        // None frozen ahead of the master, not even by one frame, while
        // the others wait for a change (that lasts the change's lead):
        // ahead for a moment at most, as at an ordinary frame change.
        EXPECT_LT(f.longestAheadNs, kFrame / 2) << what << ": a follower ahead of the master for "
                                            << double(f.longestAheadNs) / 1e6 << " ms";
        EXPECT_TRUE(f.settledNs) << what << ": the wall did not settle";
        EXPECT_GE(f.grabs, 10) << what;
        std::printf("%s: %d grabs, %d unread, worst %d ahead %d behind (more than one for %.1f ms, one for %.1f ms), "
                    "settled after %.0f ms\n",
                    what, f.grabs, f.unread, f.worstAhead, f.worstBehind, double(f.longestApartNs) / 1e6,
                    double(f.longestOneApartNs) / 1e6,
                    f.settledNs ? double(*f.settledNs) / 1e6 : -1.0);
        last = samples.empty() || !samples.back().frames[0] ? -1 : *samples.back().frames[0];
        return f;
    }

    // Within a second from the target on (a +5 s seek moves the numbers,
    // which wrap at 128, 28 back: a wider window would take the frames
    // before the seek for its result).
    static std::function<bool(int)> near(int target)
    {
        return [target](int shown) { return framesAhead(shown, target) >= 0 && framesAhead(shown, target) < 20; };
    }

    FollowRig rig;
    QString clip;
    QString shortClip; // 3 s
    quint16 port = 0;
    std::unique_ptr<Program> master;
    std::vector<std::unique_ptr<Program>> followers;
    std::unique_ptr<WallRecorder> wall;
    int last = -1; // the master's frame at the end of the last action
};

TEST_F(FollowTransitions, EveryActionLandsOnEveryScreenAtOnce)
{
    auto moving = [](int shown) { return shown != 0; };
    watch("play (the menu)", [&] { ASSERT_TRUE(master->menuPlay()); }, moving, false);

    // Five seconds on, by the key: 100 frames.
    const int before = last;
    watch("seek +5 s (the key)", [&] { pressKeys({QStringLiteral("Right")}); }, near((before + 100) % 128), false);

    auto still = [&](int) { return true; };
    for (int i = 0; i < 3; ++i) {
        watch("pause (the key)", [&] { pressKeys({QStringLiteral("space")}); }, still, true);
        const int paused = last;
        watch("play (the key)", [&] { pressKeys({QStringLiteral("space")}); },
              [paused](int shown) { return shown != paused; }, false);
    }

    watch("seek to the start (the key)", [&] { pressKeys({QStringLiteral("Home")}); }, near(0), false);
    watch("pause (the menu)", [&] { ASSERT_TRUE(master->menuPause()); }, still, true);
    // A seek while paused: every screen shows the new frame at once.
    const int paused = last;
    watch("seek +5 s while paused (the key)", [&] { pressKeys({QStringLiteral("Right")}); },
          [paused](int shown) { return shown == (paused + 100) % 128; }, true);

    // The desktop's remote control goes through the same changes: play,
    // a seek of 5 s and a pause, each on every screen at once.
    const int resumed = last;
    watch("play (MPRIS PlayPause)", [&] { ASSERT_TRUE(mpris(QStringLiteral("PlayPause"))); },
          [resumed](int shown) { return shown != resumed; }, false);
    const int playing = last;
    watch("seek +5 s (MPRIS Seek)", [&] { ASSERT_TRUE(mpris(QStringLiteral("Seek"), {QStringLiteral("int64:5000000")})); },
          near((playing + 100) % 128), false);
    watch("pause (MPRIS PlayPause)", [&] { ASSERT_TRUE(mpris(QStringLiteral("PlayPause"))); }, still, true);

    // Stop holds one frame on every screen, as a pause does.
    const int before2 = last;
    watch("play (the key), before a stop", [&] { pressKeys({QStringLiteral("space")}); },
          [before2](int shown) { return shown != before2; }, false);
    watch("stop (the menu)", [&] { ASSERT_TRUE(master->menuStop()); }, still, true);
    const int stopped = last;
    watch("play after the stop (the key)", [&] { pressKeys({QStringLiteral("space")}); },
          [stopped](int shown) { return shown != stopped; }, false);

    // A new file while playing: every screen holds its frame while the
    // programs open the next entry, and all show its first frame at once.
    watch("the next entry, playing (N)", [&] { pressKeys({QStringLiteral("n")}); }, near(0), false);
    // Its end (3 s, 60 frames): the same last frame everywhere, and it stays.
    watch("the end of the list", [] {}, [](int shown) { return shown == 59; }, true);
    EXPECT_EQ(last, 59) << "the master shows the last frame";
    // A new file after the end: from its first frame, on every screen at once.
    watch("the previous entry, after the end (P)", [&] { pressKeys({QStringLiteral("p")}); }, near(0), false);
}

} // namespace
