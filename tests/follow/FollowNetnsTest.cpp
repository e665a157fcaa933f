// Followers on other "machines": each in its own network namespace, its link
// delayed 5 ms ± 2 ms each way with 1 % of the packets lost; one joins late,
// watched on the screen (its windows reach this X server through its socket
// in the file system, which no network namespace hides), one is stopped for
// five seconds and let go again.
// Skipped, saying why, where namespaces cannot be made (not root, no VDE).
#include <gtest/gtest.h>
#include <algorithm>
#include <optional>
#include <signal.h>

#include "FollowTestSupport.h"
#include "NamespaceRig.h"
#include "NumberedClip.h"
#include "TestSupport.h"
#include "WallFrames.h"

using namespace zentara;
using namespace zentara::test;

namespace {
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr int kFollowers = 4;
}

TEST(FollowNetns, FollowersBehindAJitteryLinkStayLocked)
{
    NamespaceRig net(kFollowers, 5, 2, 1);
    if (!net.failure().isEmpty())
        GTEST_SKIP() << "no namespaces here: " << net.failure().toStdString();
    // Thirty seconds at 20 frames a second, numbered: the late joiner's
    // mirror is read beside the master's.
    const QString video = numberedClip({QStringLiteral("transitions20.webm"), 600, 20, QSize(160, 120),
                                        QStringLiteral("vp8enc deadline=1 keyframe-max-dist=20 ! webmmux")});
    ASSERT_FALSE(video.isEmpty());
    FollowRig rig;
    const quint16 port = 47113; // the master's namespace is its own: any port is free there

    auto master = std::make_unique<Program>(
        QStringLiteral("ZentaraMaster"),
        QStringList{QStringLiteral("--publish"), net.masterAddress() + QStringLiteral(":%1").arg(port),
                    QStringLiteral("--key-file"), rig.keyFile, video},
        rig.environment(QStringLiteral("m")), net.masterWrapper());
    ASSERT_TRUE(master->started()) << master->output().toStdString();
    ASSERT_TRUE(master->answerOpenBoxes(false)) << master->output().toStdString();
    ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("m")), 1));

    std::vector<std::unique_ptr<Program>> followers;
    auto startFollower = [&](int i) {
        followers.push_back(rig.follower(QStringLiteral("f%1").arg(i), net.masterAddress(), port, video, {},
                                         net.followerWrapper(i)));
        return followers.back()->started() && waitForFrames(rig.frameLog(QStringLiteral("f%1").arg(i)), 1);
    };
    for (int i = 0; i < kFollowers - 1; ++i)
        ASSERT_TRUE(startFollower(i)) << followers.back()->output().toStdString();

    xdotool({QStringLiteral("windowraise"), QString::number(master->player())});
    ASSERT_TRUE(master->menuPlay());
    // The last follower joins the running timeline.
    ASSERT_TRUE(waitForPosition(rig.frameLog(QStringLiteral("m")), 2 * kSecond, 0, 30000)) << "the master plays";
    // From the moment its windows are up, before it has its file open: its
    // mirror shows nothing, its own first frame, or the master's frame
    // within one, never a stale one; and from some grab on the master's.
    followers.push_back(rig.follower(QStringLiteral("f%1").arg(kFollowers - 1), net.masterAddress(), port, video, {},
                                     net.followerWrapper(kFollowers - 1)));
    ASSERT_TRUE(followers.back()->started()) << followers.back()->output().toStdString();
    const QRect monitor(1024, 0, 1024, 768);
    WallRecorder wall({placeInCell(master->mirror(), 0, 2, 2, monitor),
                       placeInCell(followers.back()->mirror(), 1, 2, 2, monitor)});
    wall.start();
    ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("f%1").arg(kFollowers - 1)), 1));
    const std::int64_t joined = monotonicNow();
    ASSERT_TRUE(waitFor([&] { return monotonicNow() > joined + 3 * kSecond; }, 30000));
    const std::vector<WallSample> grabs = wall.stop();
    int stale = 0, read = 0;
    std::optional<std::int64_t> lockedAt;
    for (const WallSample &g : grabs) {
        if (!g.frames[0])
            continue;
        ++read;
        const bool near = g.frames[1] && std::abs(framesAhead(*g.frames[1], *g.frames[0])) <= 1;
        if (g.frames[1] && *g.frames[1] != 0 && !near)
            ++stale;
        if (!near)
            lockedAt.reset();
        else if (!lockedAt)
            lockedAt = g.at;
    }
    std::cout << "late joiner: " << read << " grabs, " << stale << " stale, in step "
              << (lockedAt ? double(*lockedAt - joined) / 1e9 : -1.0) << " s after opening its file\n";
    EXPECT_GE(read, 100);
    EXPECT_EQ(stale, 0) << "the late joiner showed a frame neither its first nor the master's\n"
                        << followers.back()->output().toStdString();
    EXPECT_TRUE(lockedAt) << "the late joiner never showed the master's frame to the end\n"
                          << followers.back()->output().toStdString();

    // Over two seconds, from two seconds after the late join.
    const std::int64_t from = joined + 2 * kSecond;
    const std::int64_t until = from + 2 * kSecond;
    ASSERT_TRUE(waitFor([&] { return monotonicNow() > until + kSecond / 2; }, 30000));
    for (int i = 0; i < kFollowers; ++i) {
        const Skew s = lastSectionSkew(rig.frameLog(QStringLiteral("m")), rig.frameLog(QStringLiteral("f%1").arg(i)),
                                       from, until);
        std::cout << "follower " << i << ": " << s.frames << " frames, skew median " << s.medianMs << " ms, worst "
                  << s.worstMs << " ms\n";
        EXPECT_GE(s.frames, 20u) << "follower " << i << "\n" << followers[i]->output().toStdString();
        EXPECT_LT(s.medianMs, 10) << "follower " << i << "\n" << followers[i]->output().toStdString();
        // Once or twice a frame of a loaded machine comes out late; a follower
        // off its lock is off for many frames.
        EXPECT_LE(s.framesBeyond(80), 2u) << "follower " << i << ", worst " << s.worstMs << " ms";
    }

    // A follower stopped for five seconds (SIGSTOP, as a machine that hangs)
    // and let go again: it finds the master's timeline at once, not frozen
    // on the frame it stopped at.
    ASSERT_EQ(kill(pid_t(followers[0]->pid()), SIGSTOP), 0);
    const std::int64_t stopped = monotonicNow();
    waitFor([&] { return monotonicNow() > stopped + 5 * kSecond; }, 10000);
    ASSERT_EQ(kill(pid_t(followers[0]->pid()), SIGCONT), 0);
    const std::int64_t continued = monotonicNow();
    // Its first frame due after it went on: a starved machine may take a few
    // seconds to get there, a frozen follower never does.
    std::optional<std::int64_t> playsAgain;
    ASSERT_TRUE(waitFor([&] {
        const FrameSections f = readFrameLog(rig.frameLog(QStringLiteral("f0")));
        if (!f.empty()) {
            for (const auto &[pos, mono] : f.back()) {
                if (mono >= continued && (!playsAgain || mono < *playsAgain))
                    playsAgain = mono;
            }
        }
        return playsAgain.has_value();
    }, 15000)) << "it plays again\n" << followers[0]->output().toStdString();
    std::cout << "after SIGCONT: its first frame " << double(*playsAgain - continued) / 1e9 << " s later\n";
    const std::int64_t relockedFrom = std::max(continued + 2 * kSecond, *playsAgain + kSecond);
    ASSERT_TRUE(waitFor([&] { return monotonicNow() > relockedFrom + 2 * kSecond + kSecond / 2; }, 30000));
    const Skew s = lastSectionSkew(rig.frameLog(QStringLiteral("m")), rig.frameLog(QStringLiteral("f0")), relockedFrom,
                                   relockedFrom + 2 * kSecond, continued);
    std::cout << "after SIGSTOP and SIGCONT: " << s.frames << " frames, skew median " << s.medianMs << " ms, worst "
              << s.worstMs << " ms\n";
    EXPECT_GE(s.frames, 20u) << "it plays again\n" << followers[0]->output().toStdString();
    EXPECT_LT(s.medianMs, 10) << followers[0]->output().toStdString();
}
