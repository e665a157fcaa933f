// follow_bench CACHE_DIR [PART...]: how closely followers show the master's
// frames. PARTs (transition, local, namespace, cpu, flood, sound) run only
// those.
//
// Real programs: one ZentaraMaster --publish and N ZentaraSlave --follow,
// each logging, for every frame its player window shows, the frame's time and
// the CLOCK_MONOTONIC instant it is due (ZENTARA_FRAME_LOG). All processes of
// a run share that clock, also across network namespaces, so the logs compare
// directly: a follower's skew for a frame is its instant minus the master's.
// The master is driven through its menu and seek bar, as a user would.
//
// Prints, with the goals beside:
//   - 8 followers on this machine: skew median, p99, worst after the first 5 s
//     (goal median <= 0.1 ms, p99 <= 1 ms);
//   - the time until every follower is locked again (skew <= 1 ms from then
//     on) after pause/play, a seek while playing, and a late join
//     (goal <= 1 s);
//   - 4 followers in network namespaces behind 5 ms +- 2 ms, 1 % loss
//     (root only; goal median <= 0.5 ms, p99 <= 2 ms);
//   - the master's CPU time while playing with 8 followers against none, the
//     median of 3 interleaved runs each (goal <= 1.05x);
//   - how long a peer with the key takes to join (its connection to its
//     first timeline) through a flood of 1000 idle connections from ten
//     other addresses, each reopened as the master closes it, and through a
//     churn of 50 slow connections a second (goal <= 1 s, the worst of 10);
//   - how far a follower's sound is from the master's: clips of clicks, the
//     master's on the left and the follower's on the right, played into one
//     stereo null sink of a PulseAudio server of the benchmark's own and
//     recorded from its monitor (one recording, one time base); each click
//     of the follower against the master's after Play, a seek and a pause,
//     with free cores and with both on one busy core (goal p95 <= 2 ms).
//   - every action of the master as the room sees it: four followers' and
//     the master's mirrors side by side on the second monitor, read from
//     whole-screen grabs (one GetImage of all of them, every 4 ms) of a
//     20 fps numbered clip while the master is driven by its menu and keys
//     (play, 5 seeks of +5 s, 20 pauses and plays, a seek to the start while
//     playing and one while paused): per action the worst frames apart of
//     any follower from the master during it (goal <= 1; where one screen
//     changes to a new position a moment after another, the numbers far
//     apart, no longer than an ordinary frame change shows on the screens
//     apart, read the same way, and one grab), the longest a follower stayed
//     ahead of the master (goal < one frame: none frozen ahead of it), and
//     the time from the key or the menu item until every screen shows the
//     action's result (goal <= a seek's cost + 100 ms, the cost measured the
//     same way on a master that does not publish, as a user sees it); 20 of
//     20 paused walls on one frame (every screen, every grab of the pause's
//     last half second); a late joiner, its mirror read beside the
//     master's from its windows on: no grab showing a frame neither its
//     first nor within one of the master's, and in step within 1 s of
//     opening its file. All of it once on this machine and once with the
//     followers and the late joiner in network namespaces behind 5 +- 2 ms
//     links (root only), their windows on this X server through its socket
//     in the file system.
// It prints figures with their goals; it does not pass or fail.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <cstdio>
#include <memory>
#include <vector>

#include "FollowAttack.h"
#include "FollowSoundSupport.h"
#include "FollowBenchTools.h"
#include "Goal.h"
#include "../tests/follow/FollowTestSupport.h"
#include "../tests/follow/NamespaceRig.h"
#include "ProgramDriver.h"
#include "NumberedClip.h"
#include "TestSupport.h"
#include "WallFrames.h"
#include "follow/FollowKey.h"

using namespace zentara::test;

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

QString makeVideo(const QString &cache)
{
    // 60 s of 640x360.
    return makeBallVideo(cache, QStringLiteral("follow_360p.webm"), QSize(640, 360), 1800);
}

void printSkew(const char *what, const std::vector<Skew> &skews, double medianGoal, double p99Goal)
{
    std::vector<double> medians, p99s, worsts;
    std::size_t frames = 0;
    for (const Skew &s : skews) {
        medians.push_back(s.medianMs);
        p99s.push_back(s.p99Ms);
        worsts.push_back(s.worstMs);
        frames += s.frames;
    }
    if (medians.empty() || frames == 0) {
        std::printf("follow %-34s no frames to compare\n", what);
        return;
    }
    std::printf("follow %-34s skew median %.3f ms (worst follower %.3f)  goal <= %.1f ms  %s\n", what,
                medians[medians.size() / 2], *std::max_element(medians.begin(), medians.end()), medianGoal,
                goalMark(medians[medians.size() / 2] <= medianGoal));
    std::printf("follow %-34s skew p99    %.3f ms (worst follower %.3f)  goal <= %.1f ms;  worst %.3f ms, %zu frames  %s\n",
                what, p99s[p99s.size() / 2], *std::max_element(p99s.begin(), p99s.end()), p99Goal,
                *std::max_element(worsts.begin(), worsts.end()), frames, goalMark(p99s[p99s.size() / 2] <= p99Goal));
}

// From `action` on: how long until the follower shows every frame within
// 1 ms of the master, to the end of the master's log. Frames the follower
// has not shown since the action (skipped by its seek, or not yet shown
// when the logs were read) do not count.
double lockSeconds(const QString &masterLog, const QString &followerLog, std::int64_t action)
{
    const FrameSections m = readFrameLog(masterLog);
    const FrameSections f = readFrameLog(followerLog);
    if (m.empty() || f.empty())
        return -1;
    std::vector<std::pair<std::int64_t, bool>> frames; // instant, in step
    for (const auto &[pos, mono] : m.back()) {
        if (mono < action)
            continue;
        const auto it = f.back().find(pos);
        if (it == f.back().end() || it->second < action)
            continue;
        frames.emplace_back(mono, std::abs(it->second - mono) <= 1'000'000);
    }
    std::sort(frames.begin(), frames.end());
    std::int64_t lockedFrom = -1;
    for (const auto &[mono, ok] : frames) {
        if (!ok)
            lockedFrom = -1;
        else if (lockedFrom < 0)
            lockedFrom = mono;
    }
    return lockedFrom < 0 ? -1 : double(lockedFrom - action) / 1e9;
}

// The follower's own words about its locks, for the figures' context.
void printLockNotes(Program &p)
{
    for (const QString &line : p.output().split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("locking again")) || line.contains(QStringLiteral("joining took")))
            std::printf("    %s\n", qPrintable(line.trimmed()));
    }
}

struct Run {
    FollowRig rig;
    quint16 port = freePort();
    std::unique_ptr<Program> master;
    std::vector<std::unique_ptr<Program>> followers;

    QStringList videos; // what every program plays: a file, or a list

    bool start(const QString &video, int followerCount, const QString &host = QStringLiteral("127.0.0.1"),
               const NamespaceRig *net = nullptr)
    {
        return start(QStringList{video}, followerCount, host, net);
    }
    bool start(const QStringList &list, int followerCount, const QString &host = QStringLiteral("127.0.0.1"),
               const NamespaceRig *net = nullptr)
    {
        videos = list;
        if (net) {
            master = std::make_unique<Program>(
                QStringLiteral("ZentaraMaster"),
                QStringList{QStringLiteral("--publish"), net->masterAddress() + QStringLiteral(":%1").arg(port),
                            QStringLiteral("--key-file"), rig.keyFile}
                    + videos,
                rig.environment(QStringLiteral("m")), net->masterWrapper());
            // The file opens as "Apri Video" would: OK, and No to playing it.
            if (master->started())
                master->answerOpenBoxes(false);
        } else {
            master = rig.master(QStringLiteral("m"), port, videos, host);
        }
        if (!master->started() || !waitForFrames(rig.frameLog(QStringLiteral("m")), 1))
            return false;
        for (int i = 0; i < followerCount; ++i) {
            if (!addFollower(net ? net->masterAddress() : host, net))
                return false;
        }
        return true;
    }
    bool addFollower(const QString &host, const NamespaceRig *net = nullptr)
    {
        const int i = int(followers.size());
        followers.push_back(rig.follower(QStringLiteral("f%1").arg(i), host, port, videos,
                                         net ? net->followerWrapper(i) : QStringList{}));
        return followers.back()->started() && waitForFrames(rig.frameLog(QStringLiteral("f%1").arg(i)), 1);
    }
    QString log(int i) const { return rig.frameLog(i < 0 ? QStringLiteral("m") : QStringLiteral("f%1").arg(i)); }
    std::vector<Skew> skews(std::int64_t from, std::int64_t until) const
    {
        std::vector<Skew> out;
        for (int i = 0; i < int(followers.size()); ++i)
            out.push_back(lastSectionSkew(log(-1), log(i), from, until));
        return out;
    }
    bool play()
    {
        raise(master->player());
        return master->menuPlay();
    }
};

void localRun(const QString &video)
{
    Run run;
    if (!run.start(video, 8)) {
        std::printf("follow local: could not start the programs\n");
        return;
    }
    const std::int64_t t0 = monotonicNow();
    run.play();
    sleepFor(15 * kSecond);
    printSkew("8 local followers, 5..15 s:", run.skews(t0 + 5 * kSecond, t0 + 15 * kSecond), 0.1, 1.0);

    auto lockAfter = [&](const char *what, std::int64_t action) {
        sleepFor(5 * kSecond);
        double worst = 0;
        bool all = true;
        for (int i = 0; i < int(run.followers.size()); ++i) {
            const double s = lockSeconds(run.log(-1), run.log(i), action);
            all = all && s >= 0;
            worst = std::max(worst, s);
        }
        if (all)
            std::printf("follow %-34s locked again after %.3f s (slowest follower)  goal <= 1 s  %s\n", what, worst,
                        goalMark(worst <= 1));
        else
            std::printf("follow %-34s a follower did not lock again within 5 s  goal <= 1 s  %s\n", what,
                        goalMark(false));
    };

    raise(run.master->player());
    run.master->menuPause();
    sleepFor(kSecond);
    std::int64_t action = monotonicNow();
    run.play();
    lockAfter("pause, then play:", action);

    action = monotonicNow();
    raise(run.master->player());
    clickAt(run.master->player(), 16 + 3, 319 - 36 + 8 + 12); // a page back on the seek bar
    lockAfter("seek while playing:", action);

    // A late follower: from the moment it has its file open (it then
    // connects, waits for the clock, and seeks once).
    if (run.addFollower(QStringLiteral("127.0.0.1"))) {
        action = monotonicNow();
        sleepFor(5 * kSecond);
        const double s = lockSeconds(run.log(-1), run.log(int(run.followers.size()) - 1), action);
        const int relocks = int(run.followers.back()->output().count(QStringLiteral("locking again")));
        std::printf("follow %-34s locked %.3f s after opening its file, %d extra seeks  goal <= 1 s, one seek  %s\n",
                    "late join (9th follower):", s, relocks, goalMark(s >= 0 && s <= 1 && relocks == 0));
        printLockNotes(*run.followers.back());
    }
}

// --- Transitions on the wall ------------------------------------------------

const QRect kSecondMonitor(1024, 0, 1024, 768);
constexpr std::int64_t kMs = 1'000'000;

// The frame the master's area showed last before `at`.
std::optional<int> shownBefore(const std::vector<WallSample> &samples, std::int64_t at)
{
    std::optional<int> shown;
    for (const WallSample &s : samples)
        if (s.at < at && !s.frames.empty() && s.frames[0])
            shown = s.frames[0];
    return shown;
}

// Within a second from `target` on: a seek's result. (A second: a +5 s
// seek moves the numbers, which wrap at 128, by 100, 28 back, which a
// wider window would take for frames near the one before the seek.)
bool nearTarget(int shown, int target)
{
    const int d = framesAhead(shown, target);
    return d >= 0 && d < 20;
}

// What a master that does not publish takes, as a user sees it, from the
// key to its mirror showing the result (medians of three): a +5 s seek, and
// a new file (N and P between the two entries of `list`, both numbered from
// 0, while playing).
std::optional<double> plainSeekCostMs(const QStringList &list, double *openMs)
{
    FollowRig rig;
    Program plain(QStringLiteral("ZentaraMaster"), list, rig.environment(QStringLiteral("plain")));
    if (!plain.started() || !plain.answerOpenBoxes(false))
        return std::nullopt;
    WallRecorder wall({placeInCell(plain.mirror(), 0, 3, 2, kSecondMonitor)});
    raise(plain.player());
    if (!plain.menuPlay())
        return std::nullopt;
    sleepFor(kSecond);
    std::vector<double> costs;
    for (int i = 0; i < 3; ++i) {
        raise(plain.player());
        focus(plain.player());
        wall.start();
        sleepFor(200 * kMs);
        const std::int64_t t = monotonicNow();
        pressKeys({QStringLiteral("Right")});
        sleepFor(1500 * kMs);
        const std::vector<WallSample> samples = wall.stop();
        const std::optional<int> before = shownBefore(samples, t);
        if (!before)
            continue;
        for (const WallSample &s : samples) {
            if (s.at > t && s.frames[0] && nearTarget(*s.frames[0], (*before + 100) % 128)) {
                costs.push_back(double(s.at - t) / 1e6);
                break;
            }
        }
    }
    std::vector<double> opens;
    for (int i = 0; i < 3; ++i) {
        for (const char *key : {"n", "p"}) {
            raise(plain.player());
            focus(plain.player());
            sleepFor(kSecond); // well into the entry: its frame 0 is long gone
            wall.start();
            sleepFor(200 * kMs);
            const std::int64_t t = monotonicNow();
            pressKeys({QString::fromLatin1(key)});
            sleepFor(1500 * kMs);
            for (const WallSample &s : wall.stop()) {
                if (s.at > t && s.frames[0] == 0) {
                    opens.push_back(double(s.at - t) / 1e6);
                    break;
                }
            }
        }
    }
    if (costs.empty() || opens.empty())
        return std::nullopt;
    std::sort(costs.begin(), costs.end());
    std::sort(opens.begin(), opens.end());
    *openMs = opens[opens.size() / 2];
    return costs[costs.size() / 2];
}

struct TransitionFigures {
    int count = 0;
    int worstApart = 0;
    double longestApartMs = 0; // more than a frame apart (in the numbers) at a stretch
    double longestOneApartMs = 0; // one frame apart at a stretch: an ordinary frame change's spread
    double grabGapMs = 0;      // between two grabs (the median)
    double longestAheadMs = 0; // a follower ahead of the master at a stretch
    int unread = 0;            // grabs with a picture caught as it was drawn
    double worstSettleMs = 0;
    int unsettled = 0;
};

// A follower that joins the playing master late, watched from the moment
// its file is open: every grab of its mirror shows its first frame, none,
// or a frame within one of the master's; and the time until it is within
// one frame of the master in every grab from then on.
void lateJoin(const char *label, Run &run, const QString &host, const NamespaceRig *net)
{
    raise(run.master->player());
    if (!run.master->menuPlay()) {
        std::printf("follow %s late join: could not play\n", label);
        return;
    }
    sleepFor(kSecond);
    const int i = int(run.followers.size());
    run.followers.push_back(run.rig.follower(QStringLiteral("f%1").arg(i), host, run.port, run.videos,
                                             net ? net->followerWrapper(i) : QStringList{}));
    Program &joiner = *run.followers.back();
    if (!joiner.started()) {
        std::printf("follow %s late join: the follower did not start\n", label);
        return;
    }
    WallRecorder wall({placeInCell(run.master->mirror(), 0, 3, 2, kSecondMonitor),
                       placeInCell(joiner.mirror(), 5, 3, 2, kSecondMonitor)});
    wall.start();
    const bool opened = waitForFrames(run.log(i), 1, 30000);
    const std::int64_t from = monotonicNow();
    sleepFor(3 * kSecond);
    const std::vector<WallSample> samples = wall.stop();
    if (!opened) {
        std::printf("follow %s late join: the follower opened no file\n", label);
        return;
    }
    int stale = 0, grabs = 0;
    std::optional<std::int64_t> lockedAt;
    for (const WallSample &s : samples) {
        if (!s.frames[0])
            continue;
        ++grabs;
        const bool near = s.frames[1] && std::abs(framesAhead(*s.frames[1], *s.frames[0])) <= 1;
        if (s.frames[1] && *s.frames[1] != 0 && !near)
            ++stale;
        if (!near)
            lockedAt.reset();
        else if (!lockedAt)
            lockedAt = s.at;
    }
    const double lockedS = lockedAt ? double(std::max<std::int64_t>(0, *lockedAt - from)) / 1e9 : -1;
    std::printf("follow %-38s locked %.3f s after opening its file, %d of %d grabs stale  goal <= 1 s, 0  %s\n",
                (std::string(label) + " late join:").c_str(), lockedS, stale, grabs,
                goalMark(lockedAt && lockedS <= 1 && stale == 0));
    printLockNotes(joiner);
}

// Every action of the master as the room sees it, with `label` before its
// figures; the followers on this machine or behind `net`'s links.
void transitionShow(const char *label, const QStringList &list, const QString &clip, int shortFrames, double costMs,
                    double openMs, const NamespaceRig *net)
{
    Run run;
    constexpr int kFollowers = 4;
    const QString host = net ? net->masterAddress() : QStringLiteral("127.0.0.1");
    if (!run.start(list, kFollowers, host, net)) {
        std::printf("follow %s transitions: could not start the programs\n", label);
        return;
    }
    std::vector<QRect> areas{placeInCell(run.master->mirror(), 0, 3, 2, kSecondMonitor)};
    for (int i = 0; i < kFollowers; ++i)
        areas.push_back(placeInCell(run.followers[i]->mirror(), i + 1, 3, 2, kSecondMonitor));
    WallRecorder wall(areas);

    std::map<std::string, TransitionFigures> figures;
    std::vector<std::string> order;
    int pausedOnOneFrame = 0, pauses = 0;
    // One action, watched from before it for 1.5 s after.
    // A key's action is counted from the key, a menu's from the click on
    // its item (the menu itself takes a while to open and to walk).
    auto watch = [&](const std::string &what, const std::function<void()> &act, bool paused,
                     const std::function<bool(int)> &done, bool menu = false) {
        raise(run.master->player());
        focus(run.master->player());
        wall.start();
        sleepFor(100 * kMs);
        const std::int64_t from = monotonicNow();
        if (act)
            act();
        std::int64_t acted = monotonicNow();
        sleepFor(1500 * kMs);
        const std::vector<WallSample> samples = wall.stop();
        const std::int64_t until = monotonicNow();
        ActionFigures f = actionFigures(samples, from, until, done, paused);
        // What comes by itself (the end) settles from the master showing
        // it, not from whenever the watch began.
        if (!act) {
            for (const WallSample &s : samples) {
                if (s.at >= from && s.frames[0] && done(*s.frames[0])) {
                    acted = s.at;
                    break;
                }
            }
        }
        if ((menu || !act) && f.settledNs)
            f.settledNs = std::max<std::int64_t>(0, *f.settledNs - (acted - from));
        // How long a follower stayed ahead of the master at a stretch: a
        // follower frozen ahead of it, or playing ahead.
        double aheadMs = 0;
        for (std::size_t i = 1; i < areas.size(); ++i) {
            std::optional<std::int64_t> since;
            for (const WallSample &s : samples) {
                if (s.at < from)
                    continue;
                const bool ahead = s.frames[0] && s.frames[i] && framesAhead(*s.frames[i], *s.frames[0]) > 0;
                if (!ahead)
                    since.reset();
                else if (!since)
                    since = s.at;
                else
                    aheadMs = std::max(aheadMs, double(s.at - *since) / 1e6);
            }
        }
        if (!figures.count(what))
            order.push_back(what);
        TransitionFigures &t = figures[what];
        ++t.count;
        t.worstApart = std::max(t.worstApart, f.worstApart());
        t.longestApartMs = std::max(t.longestApartMs, double(f.longestApartNs) / 1e6);
        t.longestOneApartMs = std::max(t.longestOneApartMs, double(f.longestOneApartNs) / 1e6);
        t.grabGapMs = std::max(t.grabGapMs, double(f.grabGapNs) / 1e6);
        t.longestAheadMs = std::max(t.longestAheadMs, aheadMs);
        t.unread += f.unread;
        if (f.settledNs)
            t.worstSettleMs = std::max(t.worstSettleMs, double(*f.settledNs) / 1e6);
        else
            ++t.unsettled;
        if (paused) {
            // Its last half second: one frame on every screen, the same
            // in every grab.
            ++pauses;
            bool one = !samples.empty() && samples.back().frames[0].has_value();
            for (const WallSample &s : samples) {
                if (s.at < until - 500 * kMs)
                    continue;
                for (const auto &frame : s.frames)
                    one = one && frame == samples.back().frames[0];
            }
            pausedOnOneFrame += one ? 1 : 0;
        }
        return samples.empty() ? std::optional<int>() : samples.back().frames[0];
    };
    auto key = [](const char *name) { return [name] { pressKeys({QString::fromLatin1(name)}); }; };
    auto any = [](int) { return true; };

    std::optional<int> shown =
        watch("play (the menu)", [&] { run.play(); }, false, [](int f) { return f != 0; }, true);
    for (int i = 0; i < 5 && shown; ++i) {
        const int target = (*shown + 100) % 128;
        shown = watch("seek +5 s (the key)", key("Right"), false, [target](int f) { return nearTarget(f, target); });
    }
    // Back to the start, and the pauses from there: the minute's clip
    // does not end before they do.
    watch("seek to the start, playing (the key)", key("Home"), false, [](int f) { return nearTarget(f, 0); });
    for (int i = 0; i < 20; ++i) {
        const std::optional<int> pausedAt = watch("pause (the key)", key("space"), true, any);
        watch("play (the key)", key("space"), false, [pausedAt](int f) { return !pausedAt || f != *pausedAt; });
    }
    watch("pause (the menu)", [&] { raise(run.master->player()); run.master->menuPause(); }, true, any, true);
    sleepFor(500 * kMs);
    watch("seek to the start, paused (the key)", key("Home"), true, [](int f) { return f == 0; });

    // Stops, from the menu, each played on from by the key.
    for (int i = 0; i < 5; ++i) {
        watch("play after a stop (the key)", key("space"), false, [](int f) { return f != 0; });
        watch("stop (the menu)", [&] { raise(run.master->player()); run.master->menuStop(); }, true, any, true);
    }
    watch("play after a stop (the key)", key("space"), false, any);
    // New files while playing, the short entry's end, and a new file after
    // the end; then "Apri Video" of the first entry, played.
    std::set<std::string> newFiles;
    for (int i = 0; i < 3; ++i) {
        newFiles.insert("new file, playing (N)");
        watch("new file, playing (N)", key("n"), false, [](int f) { return nearTarget(f, 0); });
        watch("the end (from the master's last frame)", nullptr, true, [shortFrames](int f) { return f == shortFrames - 1; });
        newFiles.insert("new file after the end (P)");
        // Ended, the list still counts as playing: the entry plays.
        watch("new file after the end (P)", key("p"), false, [](int f) { return nearTarget(f, 0); });
    }
    for (int i = 0; i < 2; ++i) {
        newFiles.insert("new file (Apri Video, played)");
        watch("new file (Apri Video, played)", [&] { raise(run.master->player()); run.master->openVideo(clip, true); },
              false, [](int f) { return nearTarget(f, 0); }, true);
    }

    // How far apart in time the screens change at an ordinary frame
    // change while playing (the median over the actions of the longest
    // stretch of grabs one frame apart): a change of position may show
    // on them no further apart than that, and one grab.
    std::vector<double> ordinary;
    double grabGapMs = 0;
    for (const auto &[what, t] : figures) {
        for (int i = 0; i < t.count && t.longestOneApartMs > 0; ++i)
            ordinary.push_back(t.longestOneApartMs);
        grabGapMs = std::max(grabGapMs, t.grabGapMs);
    }
    std::sort(ordinary.begin(), ordinary.end());
    const double ordinaryMs = ordinary.empty() ? 0 : ordinary[ordinary.size() / 2];
    const double seamGoalMs = std::max(ordinaryMs, grabGapMs) + grabGapMs;
    std::printf("follow %s transitions: an ordinary frame change shows on the screens %.1f ms apart (one grab: "
                "%.1f ms)\n",
                label, ordinaryMs, grabGapMs);
    for (const std::string &what : order) {
        const TransitionFigures &t = figures[what];
        // A new file's goal counts from what it costs a master alone.
        const double settleGoal = (newFiles.count(what) ? openMs : costMs) + 100;
        // One frame apart at most in the pictures, or, where one screen
        // changes to the new position a moment after another, no further
        // apart in time than at an ordinary frame change; ahead for less
        // than a frame: no follower frozen ahead.
        const bool apartMet = t.worstApart <= 1 || t.longestApartMs <= seamGoalMs;
        const bool met = apartMet && t.longestAheadMs < 50 && t.unsettled == 0 && t.worstSettleMs <= settleGoal;
        std::printf("follow %s %-38s x%-2d worst %d frames apart (more than one for %.0f ms at most), ahead of the "
                    "master %.0f ms at most, settled in %.0f ms%s, %d grabs unread  goal <= 1 frame or <= %.0f ms, "
                    "< 50 ms, <= %.0f ms  %s\n",
                    label, (what + ":").c_str(), t.count, t.worstApart, t.longestApartMs, t.longestAheadMs,
                    t.worstSettleMs, t.unsettled ? qPrintable(QStringLiteral(" (%1 never)").arg(t.unsettled)) : "",
                    t.unread, seamGoalMs, settleGoal, goalMark(met));
    }
    std::printf("follow %s %-38s %d of %d on one frame everywhere  goal 20 of 20  %s\n", label, "paused walls:",
                pausedOnOneFrame, pauses, goalMark(pausedOnOneFrame == pauses && pauses >= 20));
    lateJoin(label, run, host, net);
}

void transitionRuns()
{
    // A minute at 20 frames a second with a key frame a second.
    const QString clip = numberedClip({QStringLiteral("follow_numbered20.webm"), 1200, 20, QSize(160, 120),
                                       QStringLiteral("vp8enc deadline=1 keyframe-max-dist=20 ! webmmux")});
    if (clip.isEmpty()) {
        std::printf("follow transitions: could not make the numbered clip\n");
        return;
    }
    // A short second entry, numbered from 0 too: new files, and the end,
    // within seconds.
    constexpr int kShortFrames = 40;
    const QString shortClip = numberedClip({QStringLiteral("follow_numbered20_short.webm"), kShortFrames, 20,
                                            QSize(160, 120),
                                            QStringLiteral("vp8enc deadline=1 keyframe-max-dist=20 ! webmmux")});
    if (shortClip.isEmpty()) {
        std::printf("follow transitions: could not make the numbered clips\n");
        return;
    }
    const QStringList list{clip, shortClip};
    double openMs = 0;
    const std::optional<double> costMs = plainSeekCostMs(list, &openMs);
    if (!costMs) {
        std::printf("follow transitions: could not measure a plain master's seek and new file\n");
        return;
    }
    std::printf("follow transitions: a master alone, key to screen (medians of 3): a +5 s seek %.0f ms, a new file "
                "(N, P) %.0f ms\n",
                *costMs, openMs);
    transitionShow("local", list, clip, kShortFrames, *costMs, openMs, nullptr);
    // The same behind links of 5 +- 2 ms: the followers and the late
    // joiner in network namespaces of their own, their windows on this X
    // server through its socket in the file system. No loss: a lost segment
    // of a change waits for TCP's retransmission (200 ms and more), which
    // no lead covers; the steady figures below are taken with 1 % loss.
    NamespaceRig net(5, 5, 2, 0);
    if (!net.failure().isEmpty()) {
        std::printf("follow namespaced transitions: skipped (%s)\n", qPrintable(net.failure()));
        return;
    }
    transitionShow("namespaced", list, clip, kShortFrames, *costMs, openMs, &net);
}

void namespaceRun(const QString &video)
{
    NamespaceRig net(4, 5, 2, 1);
    if (!net.failure().isEmpty()) {
        std::printf("follow namespaces: skipped (%s)\n", qPrintable(net.failure()));
        return;
    }
    Run run;
    if (!run.start(video, 4, {}, &net)) {
        std::printf("follow namespaces: could not start the programs\n");
        return;
    }
    const std::int64_t t0 = monotonicNow();
    run.play();
    sleepFor(15 * kSecond);
    printSkew("4 namespaced, 5+-2 ms, 1% loss:", run.skews(t0 + 5 * kSecond, t0 + 15 * kSecond), 0.5, 2.0);
}

void cpuRuns(const QString &video)
{
    std::vector<double> alone, with8;
    for (int round = 0; round < 3; ++round) {
        for (int followers : {0, 8}) {
            Run run;
            if (!run.start(video, followers))
                continue;
            run.play();
            sleepFor(2 * kSecond);
            const double before = cpuSeconds(run.master->pid());
            sleepFor(10 * kSecond);
            const double used = cpuSeconds(run.master->pid()) - before;
            (followers ? with8 : alone).push_back(used);
        }
    }
    if (alone.empty() || with8.empty())
        return;
    std::sort(alone.begin(), alone.end());
    std::sort(with8.begin(), with8.end());
    const double a = alone[alone.size() / 2], b = with8[with8.size() / 2];
    std::printf("follow master CPU over 10 s of play: alone %.2f s, with 8 followers %.2f s: %.3fx  goal <= 1.05x  %s\n",
                a, b, b / a, goalMark(b / a <= 1.05));
}

void floodRuns(const QString &video)
{
    Run run;
    if (!run.start(video, 0)) {
        std::printf("follow flood: could not start the master\n");
        return;
    }
    run.play();
    const QByteArray key = zentara::follow::loadKey(run.rig.keyFile, false);
    struct Case {
        const char *what;
        bool flood;
    };
    for (const Case &c : {Case{"join through 1000 idle connections:", true}, Case{"join through 50 slow ones a second:", false}}) {
        Attack attack(run.port, attackerAddresses(10), 500'000);
        QTimer churn;
        churn.setInterval(20);
        QObject::connect(&churn, &QTimer::timeout, &attack, [&] {
            if (!c.flood)
                attack.open(true, 1500);
        });
        if (c.flood) {
            for (int i = 0; i < 1000; ++i)
                attack.open(false);
        }
        churn.start();
        sleepFor(2 * kSecond);
        std::vector<qint64> joins;
        for (int i = 0; i < 10; ++i)
            joins.push_back(joinMs(run.port, key));
        std::sort(joins.begin(), joins.end());
        const bool all = joins.front() >= 0;
        std::printf("follow %-34s median %lld ms, worst %lld ms (%d connections opened)  goal <= 1000 ms  %s\n",
                    c.what, (long long)joins[joins.size() / 2], (long long)joins.back(), attack.opened(),
                    goalMark(all && joins.back() <= 1000));
    }
}

void printSoundSync(const char *what, const QStringList &wrapper)
{
    const SoundSync sync = measureSoundSync(wrapper);
    if (!sync.failure.isEmpty()) {
        std::printf("follow sound %s: not measured (%s)\n", what, qPrintable(sync.failure));
        return;
    }
    std::vector<double> all = sync.all();
    if (all.size() < 20) {
        std::printf("follow sound %s: only %zu clicks paired  goal p95 <= 2 ms  %s\n", what, all.size(),
                    goalMark(false));
        return;
    }
    std::sort(all.begin(), all.end());
    const double p95 = p95Size(all);
    std::printf("follow sound %s, follower's clicks against the master's: p95 %.2f ms (after play %.2f, a seek %.2f, "
                "a pause %.2f), median %+.2f ms, worst %.2f ms, %zu clicks  goal p95 <= 2 ms  %s\n",
                what, p95, p95Size(sync.afterPlay), p95Size(sync.afterSeek), p95Size(sync.afterPause),
                all[all.size() / 2], std::max(-all.front(), all.back()), all.size(), goalMark(p95 <= 2));
}

void soundSyncRuns()
{
    printSoundSync("(free cores)", {});
    // As on a small PC: both programs on one core, with a busy loop beside.
    const QString core = QString::number(lastCore());
    QProcess busy;
    busy.start(QStringLiteral("taskset"),
               {QStringLiteral("-c"), core, QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
    busy.waitForStarted();
    printSoundSync("(one busy core)", {QStringLiteral("taskset"), QStringLiteral("-c"), core});
    busy.kill();
    busy.waitForFinished();
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) {
        std::fprintf(stderr, "usage: follow_bench CACHE_DIR [transition|local|namespace|cpu|flood|sound]...\n");
        return 2;
    }
    qputenv("ZENTARA_BIN_DIR", QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../src/programs"))
                                   .absolutePath()
                                   .toLocal8Bit());
    const QString video = makeVideo(QString::fromLocal8Bit(argv[1]));
    if (video.isEmpty()) {
        std::fprintf(stderr, "follow_bench: could not make the input video\n");
        return 1;
    }
    // The numbered clips go into the cache too.
    qputenv("ZENTARA_E2E_MEDIA", QByteArray(argv[1]));
    QStringList parts;
    for (int i = 2; i < argc; ++i)
        parts << QString::fromLocal8Bit(argv[i]);
    auto wanted = [&](const char *part) { return parts.isEmpty() || parts.contains(QLatin1String(part)); };
    if (wanted("transition"))
        transitionRuns();
    if (wanted("local"))
        localRun(video);
    if (wanted("namespace"))
        namespaceRun(video);
    if (wanted("cpu"))
        cpuRuns(video);
    if (wanted("flood"))
        floodRuns(video);
    if (wanted("sound"))
        soundSyncRuns();
    return 0;
}
