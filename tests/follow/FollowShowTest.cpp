// A looping show in follow mode, with real programs on the loopback: the
// followers wrap with the master on the same frame at the same instant, and
// play on untouched through the master's kill -9 and restart, which comes
// back on the very timeline they play (its loop's phase is anchored to the
// shared clock).
#include <QDir>
#include <csignal>
#include <gtest/gtest.h>

#include "FollowTestSupport.h"
#include "NumberedClip.h"
#include "TestSupport.h"

using namespace zentara::test;

namespace {

struct Frame {
    qint64 position = 0, due = 0;
};

std::vector<Frame> frames(const QString &log)
{
    std::vector<Frame> out;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    while (!file.atEnd()) {
        const QList<QByteArray> f = file.readLine().trimmed().split(' ');
        if (f.size() == 2 && !f[0].startsWith('#'))
            out.push_back({f[0].toLongLong(), f[1].toLongLong()});
    }
    return out;
}

constexpr qint64 kInterval = 40'000'000; // 25 frames per second
constexpr int kFrames = 50;              // a 2 s clip
constexpr qint64 kSlack = 2'000'000;

// Where the frame the master showed at about the same instant stands against
// the follower's: the master's due instant of the same position, nearest.
std::optional<qint64> skewOf(const Frame &f, const std::vector<Frame> &master)
{
    std::optional<qint64> best;
    for (const Frame &m : master)
        if (m.position == f.position && (!best || std::abs(f.due - m.due) < std::abs(*best)))
            best = f.due - m.due;
    if (best && std::abs(*best) > kInterval * kFrames / 2)
        return std::nullopt;
    return best;
}

int wraps(const std::vector<Frame> &log, qint64 fromMono)
{
    int n = 0;
    for (std::size_t i = 1; i < log.size(); ++i)
        if (log[i].due >= fromMono && log[i].position < log[i - 1].position)
            ++n;
    return n;
}

} // namespace

TEST(FollowShow, FollowersWrapWithTheMasterAndPlayOnThroughItsKillAndRestart)
{
    const QString clip = numberedClip(ClipSpec{QStringLiteral("numbered_50.webm")});
    ASSERT_FALSE(clip.isEmpty());
    FollowRig rig;
    const quint16 port = freePort();
    const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(port);
    const QStringList masterArgs{QStringLiteral("--play"), QStringLiteral("--loop"), QStringLiteral("--publish"),
                                 endpoint, QStringLiteral("--key-file"), rig.keyFile, clip};
    auto master = std::make_unique<Program>(QStringLiteral("ZentaraMaster"), masterArgs, rig.environment(QStringLiteral("master")));
    ASSERT_TRUE(master->started()) << master->output().toStdString();
    std::vector<std::unique_ptr<Program>> followers;
    for (int i = 0; i < 2; ++i) {
        followers.push_back(std::make_unique<Program>(
            QStringLiteral("ZentaraSlave"),
            QStringList{QStringLiteral("--loop"), QStringLiteral("--follow"), endpoint, QStringLiteral("--key-file"),
                        rig.keyFile, clip},
            rig.environment(QStringLiteral("f%1").arg(i))));
        ASSERT_TRUE(followers.back()->started()) << followers.back()->output().toStdString();
    }
    const QString masterLog = rig.frameLog(QStringLiteral("master"));
    auto followerLog = [&](int i) { return rig.frameLog(QStringLiteral("f%1").arg(i)); };

    // Locked: from a second after both joined, three wraps each.
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(followers.begin(), followers.end(), [](const auto &f) {
            return f->output().contains(QLatin1String("following the master"));
        });
    }, kProgramBoundMs));
    const qint64 locked = monotonicNow() + 1'500'000'000;
    ASSERT_TRUE(waitFor([&] { return wraps(frames(followerLog(0)), locked) >= 3 && wraps(frames(followerLog(1)), locked) >= 3; },
                        kProgramBoundMs));
    // The master's log is read once it has reached the followers' last frame:
    // on a starved machine it can be written a little after theirs.
    qint64 lastDue = 0;
    for (int i = 0; i < 2; ++i)
        for (const Frame &x : frames(followerLog(i)))
            lastDue = std::max(lastDue, x.due);
    ASSERT_TRUE(waitFor([&] {
        const std::vector<Frame> now = frames(masterLog);
        return !now.empty() && now.back().due >= lastDue;
    }, kProgramBoundMs)) << "the master's frame log stopped";
    const std::vector<Frame> m = frames(masterLog);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("follower " + std::to_string(i));
        const std::vector<Frame> f = frames(followerLog(i));
        std::vector<qint64> steady;
        for (const Frame &x : f)
            if (x.due >= locked)
                if (const std::optional<qint64> s = skewOf(x, m))
                    steady.push_back(std::abs(*s));
        ASSERT_GT(steady.size(), std::size_t(2 * kFrames));
        std::sort(steady.begin(), steady.end());
        const qint64 median = steady[steady.size() / 2];
        int checked = 0;
        for (std::size_t k = 1; k < f.size(); ++k) {
            if (f[k].due < locked || f[k].due > lastDue || f[k].position >= f[k - 1].position)
                continue;
            ++checked;
            EXPECT_EQ(f[k].position, 0) << "the first frame after the last";
            EXPECT_NEAR(double(f[k].due - f[k - 1].due), double(kInterval), double(kSlack));
            const std::optional<qint64> before = skewOf(f[k - 1], m), after = skewOf(f[k], m);
            ASSERT_TRUE(before && after) << "the master showed the frames around the wrap";
            EXPECT_LE(std::abs(*before), median + kSlack) << "the skew at the wrap is the steady skew (" << median << " ns)";
            EXPECT_LE(std::abs(*after), median + kSlack) << "the skew at the wrap is the steady skew (" << median << " ns)";
        }
        EXPECT_GE(checked, 3);
    }

    // kill -9 and the same command again: back within 3 s, on the timeline
    // the followers never left (no frame of theirs out of its place).
    const qint64 killedAt = monotonicNow();
    master->kill();
    master = std::make_unique<Program>(QStringLiteral("ZentaraMaster"), masterArgs, rig.environment(QStringLiteral("master2")));
    ASSERT_TRUE(master->started()) << master->output().toStdString();
    const QString master2Log = rig.frameLog(QStringLiteral("master2"));
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(followers.begin(), followers.end(), [](const auto &f) {
            return f->output().contains(QLatin1String("following the master again"));
        });
    }, kProgramBoundMs));
    ASSERT_TRUE(waitFor([&] { return wraps(frames(master2Log), 0) >= 2; }, kProgramBoundMs));
    const std::vector<Frame> m2 = frames(master2Log);
    // Its first frame in its phase: the first one whose position fits the
    // followers' timeline.
    const std::vector<Frame> f0 = frames(followerLog(0));
    std::optional<qint64> backAt;
    for (const Frame &x : m2) {
        bool matches = false;
        for (const Frame &y : f0)
            matches = matches || (y.position == x.position && std::abs(y.due - x.due) < kSlack);
        if (matches) {
            backAt = x.due;
            break;
        }
    }
    ASSERT_TRUE(backAt) << "the restarted master never showed a frame when its followers did";
    EXPECT_LE(double(*backAt - killedAt) / 1e9, 3.0) << "back in the show within 3 s";
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("follower " + std::to_string(i));
        const std::vector<Frame> f = frames(followerLog(i));
        for (std::size_t k = 1; k < f.size(); ++k) {
            if (f[k].due < killedAt - 500'000'000)
                continue;
            ASSERT_EQ(f[k].position, (f[k - 1].position + kInterval) % (kInterval * kFrames))
                << "a follower jumped at " << (f[k].due - killedAt) / 1'000'000 << " ms after the kill";
            ASSERT_NEAR(double(f[k].due - f[k - 1].due), double(kInterval), double(kSlack));
        }
        for (const Frame &x : f)
            if (x.due > *backAt + 500'000'000)
                if (const std::optional<qint64> s = skewOf(x, m2))
                    EXPECT_LT(std::abs(*s), 10'000'000) << "in step with the restarted master";
    }

    // SIGTERM: the master ends with status 0 and its followers hear it go.
    ::kill(pid_t(master->pid()), SIGTERM);
    EXPECT_EQ(master->waitForExit(), 0) << master->output().toStdString();
    for (auto &f : followers)
        EXPECT_TRUE(waitFor([&] {
            return f->output().count(QLatin1String("lost the master")) >= 2;
        })) << f->output().toStdString();
}
