// A looping show in follow mode, with real programs on the loopback: the
// followers wrap with the master on the same frame at the same instant, and
// play on untouched through the master's kill -9 and restart, which comes
// back on the very timeline they play (its loop's phase is anchored to the
// shared clock).
#include <QDir>
#include <csignal>
#include <iostream>
#include <set>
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
        // The wrap's skew is the steady skew: within its spread (a starved
        // machine widens both), where a wrap a frame off would be 40 ms out.
        const qint64 spread = steady[steady.size() * 99 / 100];
        int checked = 0;
        for (std::size_t k = 1; k < f.size(); ++k) {
            if (f[k].due < locked || f[k].due > lastDue || f[k].position >= f[k - 1].position)
                continue;
            ++checked;
            EXPECT_EQ(f[k].position, 0) << "the first frame after the last";
            EXPECT_NEAR(double(f[k].due - f[k - 1].due), double(kInterval), double(kSlack));
            const std::optional<qint64> before = skewOf(f[k - 1], m), after = skewOf(f[k], m);
            ASSERT_TRUE(before && after) << "the master showed the frames around the wrap";
            EXPECT_LE(std::abs(*before), spread + kSlack) << "the skew at the wrap is the steady skew (p99 " << spread << " ns)";
            EXPECT_LE(std::abs(*after), spread + kSlack) << "the skew at the wrap is the steady skew (p99 " << spread << " ns)";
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

namespace {

// The master's frame shown within `within` of the follower's frame `f`, of
// the same position: the one it showed at that instant.
std::optional<std::size_t> sameFrame(const Frame &f, const std::vector<Frame> &master, qint64 within)
{
    for (std::size_t j = 0; j < master.size(); ++j)
        if (master[j].position == f.position && std::abs(master[j].due - f.due) <= within)
            return j;
    return std::nullopt;
}

} // namespace

// A list of three clips of different lengths, looped: a follower plays the
// entry the master plays, also one that joins in the middle of the list, and
// goes to the next with it on the same frame; one killed and started again
// is back in step within 3 s.
TEST(FollowShow, FollowersOfAListPlayTheMastersEntryAndSwitchWithIt)
{
    QStringList clips;
    for (int frames : {20, 30, 40}) {
        clips << numberedClip(ClipSpec{QStringLiteral("entry_%1.webm").arg(frames), frames});
        ASSERT_FALSE(clips.back().isEmpty());
    }
    FollowRig rig;
    const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(freePort());
    const QStringList masterArgs = QStringList{QStringLiteral("--play"), QStringLiteral("--loop"), QStringLiteral("--publish"),
                                               endpoint, QStringLiteral("--key-file"), rig.keyFile} + clips;
    const QStringList followerArgs = QStringList{QStringLiteral("--loop"), QStringLiteral("--follow"), endpoint,
                                                 QStringLiteral("--key-file"), rig.keyFile} + clips;
    auto master = std::make_unique<Program>(QStringLiteral("ZentaraMaster"), masterArgs, rig.environment(QStringLiteral("master")));
    ASSERT_TRUE(master->started()) << master->output().toStdString();
    const QString masterLog = rig.frameLog(QStringLiteral("master"));
    std::vector<std::unique_ptr<Program>> followers;
    std::vector<QString> logs;
    // On a failure: the frame logs kept, and what the programs said.
    struct Report {
        FollowRig &rig;
        std::unique_ptr<Program> &master;
        std::vector<std::unique_ptr<Program>> &followers;
        ~Report()
        {
            if (!::testing::Test::HasFailure())
                return;
            rig.dir.setAutoRemove(false);
            std::cerr << "frame logs kept in " << rig.dir.path().toStdString() << "\nmaster:\n"
                      << master->output().toStdString();
            for (auto &f : followers)
                std::cerr << "follower:\n" << f->output().toStdString();
        }
    } report{rig, master, followers};
    auto startFollower = [&](const QString &name) {
        followers.push_back(std::make_unique<Program>(QStringLiteral("ZentaraSlave"), followerArgs, rig.environment(name)));
        logs.push_back(rig.frameLog(name));
        return followers.back()->started();
    };
    ASSERT_TRUE(startFollower(QStringLiteral("f0"))) << followers.back()->output().toStdString();
    // The second one joins while the master plays its second or third entry.
    ASSERT_TRUE(waitFor([&] { return wraps(frames(masterLog), 0) >= 1; }, kProgramBoundMs));
    ASSERT_TRUE(startFollower(QStringLiteral("f1"))) << followers.back()->output().toStdString();
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(followers.begin(), followers.end(), [](const auto &f) {
            return f->output().contains(QLatin1String("following the master"));
        });
    }, kProgramBoundMs));

    // From the first second a follower plays in step with the master (one
    // that joins at the very end of an entry shows that end and then opens
    // the next one: that switch is a seek).
    auto inStepSince = [&](const QString &log, std::size_t run) -> std::optional<qint64> {
        const std::vector<Frame> m = frames(masterLog);
        const std::vector<Frame> f = frames(log);
        std::size_t inStep = 0;
        for (std::size_t k = 0; k < f.size(); ++k) {
            inStep = sameFrame(f[k], m, kSlack) ? inStep + 1 : 0;
            if (inStep == run)
                return f[k + 1 - run].due;
        }
        return std::nullopt;
    };
    qint64 locked = 0;
    for (const QString &log : logs) {
        std::optional<qint64> since;
        ASSERT_TRUE(waitFor([&] { return (since = inStepSince(log, 25)).has_value(); }, kProgramBoundMs));
        locked = std::max(locked, *since);
    }

    // Every switch a follower makes, the master makes on the same frame.
    auto checkSwitches = [&](const QString &log, qint64 from, const QString &of) {
        ASSERT_TRUE(waitFor([&] { return wraps(frames(log), from) >= 4; }, kProgramBoundMs));
        const std::vector<Frame> f = frames(log);
        ASSERT_TRUE(waitFor([&] {
            const std::vector<Frame> m = frames(of);
            return !m.empty() && m.back().due >= f.back().due;
        }, kProgramBoundMs)) << "the master's frame log stopped";
        const std::vector<Frame> m = frames(of);
        std::set<qint64> lastFrames;
        for (std::size_t k = 1; k < f.size(); ++k) {
            // From the first frame in step on (the log's line before it may
            // be a seek's preroll, logged when it arrived, not when shown).
            if (f[k - 1].due < from || f[k].position >= f[k - 1].position)
                continue;
            EXPECT_EQ(f[k].position, 0) << "the first frame of an entry";
            EXPECT_NEAR(double(f[k].due - f[k - 1].due), double(kInterval), double(kSlack));
            const std::optional<std::size_t> j = sameFrame(f[k - 1], m, kSlack);
            ASSERT_TRUE(j && *j + 1 < m.size()) << "the master showed the last frame of the entry at "
                                                << (f[k - 1].due - from) / 1'000'000 << " ms";
            EXPECT_EQ(m[*j + 1].position, 0) << "the master switched on the same frame";
            EXPECT_NEAR(double(m[*j + 1].due), double(f[k].due), double(kSlack));
            lastFrames.insert(f[k - 1].position);
        }
        EXPECT_GE(lastFrames.size(), std::size_t(2)) << "switches between entries of different lengths";
    };
    for (std::size_t i = 0; i < followers.size(); ++i) {
        SCOPED_TRACE("follower " + std::to_string(i));
        checkSwitches(logs[i], locked, masterLog);
    }

    // kill -9 and the same command again: back in step within 3 s, in the
    // entry the master plays.
    const qint64 killedAt = monotonicNow();
    followers[1]->kill();
    ASSERT_TRUE(startFollower(QStringLiteral("f1again"))) << followers.back()->output().toStdString();
    const QString againLog = logs.back();
    std::optional<qint64> backAt;
    ASSERT_TRUE(waitFor([&] { return (backAt = inStepSince(againLog, 10)).has_value(); }, kProgramBoundMs))
        << followers.back()->output().toStdString();
    EXPECT_LE(double(*backAt - killedAt) / 1e9, 3.0) << "back in the show within 3 s";
    {
        SCOPED_TRACE("the follower started again");
        checkSwitches(againLog, *backAt, masterLog);
    }

    // The master killed and started again comes back in the entry and at
    // the position of the list's phase, which its followers kept playing:
    // none of them jumps.
    const qint64 masterKilledAt = monotonicNow();
    master->kill();
    master = std::make_unique<Program>(QStringLiteral("ZentaraMaster"), masterArgs, rig.environment(QStringLiteral("master2")));
    ASSERT_TRUE(master->started()) << master->output().toStdString();
    const QString master2Log = rig.frameLog(QStringLiteral("master2"));
    ASSERT_TRUE(waitFor([&] {
        return followers[0]->output().contains(QLatin1String("following the master again"))
            && followers[2]->output().contains(QLatin1String("following the master again"));
    }, kProgramBoundMs));
    ASSERT_TRUE(waitFor([&] { return wraps(frames(master2Log), 0) >= 3; }, kProgramBoundMs));
    for (std::size_t i : {std::size_t(0), std::size_t(2)}) {
        SCOPED_TRACE("follower " + std::to_string(i));
        const std::vector<Frame> f = frames(logs[i]);
        for (std::size_t k = 1; k < f.size(); ++k) {
            if (f[k].due < masterKilledAt - 500'000'000)
                continue;
            ASSERT_TRUE(f[k].position == f[k - 1].position + kInterval || f[k].position == 0)
                << "a follower jumped at " << (f[k].due - masterKilledAt) / 1'000'000 << " ms after the kill";
            ASSERT_NEAR(double(f[k].due - f[k - 1].due), double(kInterval), double(kSlack));
        }
        checkSwitches(logs[i], masterKilledAt + 3'000'000'000, master2Log);
    }
}
