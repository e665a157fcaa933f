// Followers on other "machines": each in its own network namespace, its link
// delayed 5 ms ± 2 ms each way with 1 % of the packets lost; one joins late,
// one is stopped for five seconds and let go again.
// Skipped, saying why, where namespaces cannot be made (not root, no VDE).
#include <gtest/gtest.h>
#include <signal.h>

#include "FollowTestSupport.h"
#include "NamespaceRig.h"
#include "TestSupport.h"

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
    const QString video = distinctFramesVideo();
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
    ASSERT_TRUE(startFollower(kFollowers - 1)) << followers.back()->output().toStdString();
    const std::int64_t joined = monotonicNow();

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
    const std::int64_t relockedFrom = continued + 2 * kSecond;
    ASSERT_TRUE(waitFor([&] { return monotonicNow() > relockedFrom + 2 * kSecond + kSecond / 2; }, 30000));
    const Skew s = lastSectionSkew(rig.frameLog(QStringLiteral("m")), rig.frameLog(QStringLiteral("f0")), relockedFrom,
                                   relockedFrom + 2 * kSecond, continued);
    std::cout << "after SIGSTOP and SIGCONT: " << s.frames << " frames, skew median " << s.medianMs << " ms, worst "
              << s.worstMs << " ms\n";
    EXPECT_GE(s.frames, 20u) << "it plays again\n" << followers[0]->output().toStdString();
    EXPECT_LT(s.medianMs, 10) << followers[0]->output().toStdString();
}
