// Transitions in follow mode as the room sees them: a master and followers
// on the loopback, each mirror in its own part of the second monitor, read
// from whole-screen grabs (one GetImage of all of them at once) while the
// master is driven as a user drives it (the menu, the keys, the seek bar).
// During every action no follower shows a frame more than one from the
// master's, and a paused wall shows one frame everywhere.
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
        port = freePort();
        master = rig.master(QStringLiteral("m"), port, clip);
        ASSERT_TRUE(master->started()) << master->output().toStdString();
        ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("m")), 1));
        for (int i = 0; i < kFollowers; ++i) {
            followers.push_back(rig.follower(QStringLiteral("f%1").arg(i), QStringLiteral("127.0.0.1"), port, clip));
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
        EXPECT_LE(f.worstApart(), 1) << what << ": a follower " << f.worstAhead << " frames ahead, "
                                     << f.worstBehind << " behind the master (" << f.grabs << " grabs)";
        EXPECT_TRUE(f.settledNs) << what << ": the wall did not settle";
        EXPECT_GE(f.grabs, 10) << what;
        std::printf("%s: %d grabs, %d unread, worst %d ahead %d behind, settled after %.0f ms\n", what, f.grabs,
                    f.unread, f.worstAhead, f.worstBehind, f.settledNs ? double(*f.settledNs) / 1e6 : -1.0);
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
}

} // namespace
