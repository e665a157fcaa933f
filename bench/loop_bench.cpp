// loop_bench CACHE_DIR: the seams of an unattended show, read from the frame
// logs (ZENTARA_FRAME_LOG) of real programs on frame-numbered clips at
// 1080p, 25 frames per second. Prints, with the goals beside:
//   - the wrap of a loop, H.264 MP4 and VP9 WebM, alone: the interval from
//     the last frame to the first against a normal interval (goal: equal
//     within 2 ms), frames lost or repeated (goal: 0);
//   - the switch between two playlist entries, likewise;
//   - a 1 s loop and a list of a 1 s and a 1.6 s entry, each with 4
//     followers on this machine and with 4 in network namespaces behind
//     5 ms +- 2 ms links with 1 % loss (tests/follow/NamespaceRig; root,
//     else skipped): the followers' skew at 20 wraps or switches each
//     against their steady skew, the 99th percentile of their frames away
//     from the seams (goal: within 2 ms of it);
//   - the master of each show but the namespaced list killed (kill -9) and
//     started again: the time until it shows the followers' frames again
//     (goal <= 3 s), and the followers' frames out of their place meanwhile,
//     a frame 0 that follows no entry's last frame among them (goal: 0).
// It prints figures with their goals; it does not pass or fail.
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "FollowTestSupport.h"
#include "Goal.h"
#include "NamespaceRig.h"
#include "NumberedClip.h"
#include "ProgramDriver.h"
#include "TestSupport.h"

using namespace zentara::test;

namespace {

constexpr qint64 kInterval = 40'000'000;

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

int seams(const std::vector<Frame> &log)
{
    int n = 0;
    for (std::size_t i = 6; i < log.size(); ++i)
        n += log[i].position < log[i - 1].position;
    return n;
}

std::unique_ptr<Program> start(const QString &name, const QStringList &args, const QString &log,
                               const QStringList &wrapper = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZENTARA_FRAME_LOG"), log);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    return std::make_unique<Program>(name, args, env, wrapper, false);
}

// The seams (a pass's last frame to the next one's first) of one log against
// its normal intervals; frames lost or repeated anywhere after the start.
void printSeams(const char *what, const std::vector<Frame> &log, qint64 passFrames)
{
    std::vector<qint64> normal, seam;
    int misplaced = 0;
    for (std::size_t i = 6; i < log.size(); ++i) {
        const qint64 d = log[i].due - log[i - 1].due;
        const bool wrap = log[i].position < log[i - 1].position;
        (wrap ? seam : normal).push_back(d);
        const qint64 expected = wrap ? 0 : log[i - 1].position + kInterval;
        if (log[i].position != expected || (wrap && log[i - 1].position != (passFrames - 1) * kInterval))
            ++misplaced;
    }
    if (normal.empty() || seam.empty()) {
        std::printf("loop %-36s no seam in the log\n", what);
        return;
    }
    std::sort(normal.begin(), normal.end());
    const double n = normal[normal.size() / 2] / 1e6;
    double worst = 0;
    for (qint64 s : seam)
        worst = std::max(worst, std::abs(s / 1e6 - n));
    std::printf("loop %-36s seam %.3f ms (worst of %zu, |diff| %.3f ms) vs normal %.3f ms  goal: within 2 ms; "
                "%d frames lost or repeated  goal 0  %s\n",
                what, seam.front() / 1e6, seam.size(), worst, n, misplaced, goalMark(worst <= 2 && misplaced == 0));
}

void aloneRun(const char *what, const QStringList &files, qint64 passFrames, const QString &dir)
{
    const QString log = dir + QStringLiteral("/alone.frames");
    QFile::remove(log);
    auto slave = start(QStringLiteral("ZentaraSlave"), QStringList{QStringLiteral("--play"), QStringLiteral("--loop")} + files, log);
    waitFor([&] { return seams(frames(log)) >= 3; }, 120000);
    slave.reset();
    printSeams(what, frames(log), passFrames);
}

std::optional<qint64> skewOf(const Frame &f, const std::vector<Frame> &master)
{
    std::optional<qint64> best;
    for (const Frame &m : master)
        if (m.position == f.position && (!best || std::abs(f.due - m.due) < std::abs(*best)))
            best = f.due - m.due;
    return best && std::abs(*best) < 500'000'000 ? best : std::nullopt;
}

// A show with 4 followers on this machine or, with `net`, each in a network
// namespace of its own behind a delaying link: the followers' skew at the
// seams (a loop's wrap, a list's switch) against their steady skew; with
// `restart`, the master killed (kill -9) and started again.
void followRun(const char *what, const QStringList &files, const std::set<qint64> &lastPositions, int seamsWanted,
               const QString &dir, const NamespaceRig *net, bool restart)
{
    const quint16 port = freePort();
    const QString host = net ? net->masterAddress() : QStringLiteral("127.0.0.1");
    const QString endpoint = host + QStringLiteral(":%1").arg(port);
    const QString key = dir + QStringLiteral("/follow.key");
    const QStringList masterArgs = QStringList{QStringLiteral("--play"), QStringLiteral("--loop"), QStringLiteral("--publish"),
                                               endpoint, QStringLiteral("--key-file"), key} + files;
    const QString masterLog = dir + QStringLiteral("/master.frames");
    QFile::remove(masterLog);
    auto master = start(QStringLiteral("ZentaraMaster"), masterArgs, masterLog, net ? net->masterWrapper() : QStringList{});
    waitFor([&] { return QFile::exists(key); }, 30000);
    std::vector<std::unique_ptr<Program>> followers;
    std::vector<QString> logs;
    for (int i = 0; i < 4; ++i) {
        logs.push_back(dir + QStringLiteral("/f%1.frames").arg(i));
        QFile::remove(logs.back());
        followers.push_back(start(QStringLiteral("ZentaraSlave"),
                                  QStringList{QStringLiteral("--loop"), QStringLiteral("--follow"), endpoint,
                                              QStringLiteral("--key-file"), key} + files,
                                  logs.back(), net ? net->followerWrapper(i) : QStringList{}));
    }
    const qint64 from = monotonicNow() + 5'000'000'000;
    waitFor([&] {
        return std::all_of(logs.begin(), logs.end(), [&](const QString &l) {
            const std::vector<Frame> f = frames(l);
            int n = 0;
            for (std::size_t k = 1; k < f.size(); ++k)
                n += f[k].due >= from && f[k].position < f[k - 1].position;
            return n >= seamsWanted;
        });
    }, 60000 + seamsWanted * 10000);
    const std::vector<Frame> m = frames(masterLog);
    double worstExcess = -1;
    double steadyMedian = 0, steadyP99 = 0, steadyWorst = 0;
    int seamsSeen = 0;
    for (const QString &l : logs) {
        const std::vector<Frame> f = frames(l);
        // The frames away from the seams, and those on both sides of one.
        std::vector<qint64> steady;
        for (std::size_t k = 1; k + 1 < f.size(); ++k) {
            const bool atSeam = f[k].position < f[k - 1].position || f[k + 1].position < f[k].position;
            if (f[k].due >= from && !atSeam)
                if (const auto s = skewOf(f[k], m))
                    steady.push_back(std::abs(*s));
        }
        if (steady.empty())
            continue;
        std::sort(steady.begin(), steady.end());
        const qint64 median = steady[steady.size() / 2];
        // What the steady skew reaches: behind a jittery link the median
        // alone says little of a frame.
        const qint64 p99 = steady[steady.size() * 99 / 100];
        steadyMedian = std::max(steadyMedian, median / 1e6);
        steadyP99 = std::max(steadyP99, p99 / 1e6);
        steadyWorst = std::max(steadyWorst, steady.back() / 1e6);
        for (std::size_t k = 1; k < f.size(); ++k) {
            if (f[k].due < from || f[k].position >= f[k - 1].position)
                continue;
            ++seamsSeen;
            for (const Frame &x : {f[k - 1], f[k]}) {
                const auto s = skewOf(x, m);
                worstExcess = std::max(worstExcess, s ? (std::abs(*s) - p99) / 1e6 : 1e3);
            }
        }
    }
    std::printf("loop %-36s skew at %d seams exceeds the steady skew's p99 (%.3f ms away from the seams; median "
                "%.3f, worst %.3f ms) by at most %.3f ms  goal <= 2 ms  %s\n",
                what, seamsSeen, steadyP99, steadyMedian, steadyWorst, worstExcess,
                goalMark(seamsSeen >= 4 * seamsWanted && worstExcess <= 2));
    if (!restart)
        return;

    // kill -9 and the same command again.
    const qint64 killed = monotonicNow();
    master->kill();
    const QString master2Log = dir + QStringLiteral("/master2.frames");
    QFile::remove(master2Log);
    master = start(QStringLiteral("ZentaraMaster"), masterArgs, master2Log, net ? net->masterWrapper() : QStringList{});
    std::optional<qint64> backAt;
    waitFor([&] {
        const std::vector<Frame> m2 = frames(master2Log);
        const std::vector<Frame> f0 = frames(logs[0]);
        for (const Frame &x : m2) {
            for (const Frame &y : f0)
                if (y.position == x.position && std::abs(y.due - x.due) < 2'000'000) {
                    backAt = x.due;
                    return true;
                }
        }
        return false;
    }, 30000);
    // Every follower's frames until 2 s after that: each the next one, or a
    // first frame after an entry's last.
    const qint64 until = backAt.value_or(killed + 3'000'000'000) + 2'000'000'000;
    waitFor([&] {
        return std::all_of(logs.begin(), logs.end(), [&](const QString &l) {
            const std::vector<Frame> f = frames(l);
            return !f.empty() && f.back().due >= until;
        });
    }, 30000);
    int misplaced = 0;
    for (const QString &l : logs) {
        const std::vector<Frame> f = frames(l);
        for (std::size_t k = 1; k < f.size(); ++k) {
            if (f[k].due < killed - 500'000'000 || f[k].due > until)
                continue;
            const bool next = f[k].position == f[k - 1].position + kInterval;
            const bool seam = f[k].position == 0 && lastPositions.count(f[k - 1].position);
            misplaced += !next && !seam;
        }
    }
    master.reset();
    followers.clear();
    const double back = backAt ? (*backAt - killed) / 1e9 : -1;
    std::printf("loop %-36s back in step %.3f s after kill -9  goal <= 3 s; follower frames out of place %d  goal 0  %s\n",
                (std::string(what) + " master restart:").c_str(), back, misplaced,
                goalMark(backAt && back <= 3 && misplaced == 0));
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) {
        std::fprintf(stderr, "usage: loop_bench CACHE_DIR\n");
        return 2;
    }
    qputenv("ZENTARA_BIN_DIR", QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../src/programs"))
                                   .absolutePath()
                                   .toLocal8Bit());
    const QString cache = QString::fromLocal8Bit(argv[1]);
    qputenv("ZENTARA_E2E_MEDIA", cache.toLocal8Bit());
    constexpr int kPass = 125; // 5 s
    ClipSpec h264{QStringLiteral("loop_1080p_h264.mp4"), kPass, 25, QSize(1920, 1080),
                  QStringLiteral("x264enc speed-preset=veryfast key-int-max=50 ! video/x-h264,profile=main ! h264parse ! mp4mux")};
    ClipSpec vp9{QStringLiteral("loop_1080p_vp9.webm"), kPass, 25, QSize(1920, 1080),
                 QStringLiteral("vp9enc deadline=1 cpu-used=8 keyframe-max-dist=50 ! webmmux")};
    const QString h264Clip = numberedClip(h264), vp9Clip = numberedClip(vp9);
    if (h264Clip.isEmpty() || vp9Clip.isEmpty()) {
        std::fprintf(stderr, "loop_bench: could not make the clips\n");
        return 1;
    }
    const QString dir = cache + QStringLiteral("/loop-run");
    QDir().mkpath(dir);
    aloneRun("1080p H.264 MP4, alone:", {h264Clip}, kPass, dir);
    aloneRun("1080p VP9 WebM, alone:", {vp9Clip}, kPass, dir);
    // Two entries of a list (the same file twice): a switch per pass.
    aloneRun("playlist switch, 1080p VP9 WebM:", {vp9Clip, vp9Clip}, kPass, dir);
    // The shows with followers: a 1 s loop (20 wraps in 20 s), and a list
    // of a 1 s and a 1.6 s entry.
    ClipSpec shortH264 = h264;
    shortH264.name = QStringLiteral("loop_1080p_h264_25.mp4");
    shortH264.frames = 25;
    ClipSpec longerH264 = h264;
    longerH264.name = QStringLiteral("loop_1080p_h264_40.mp4");
    longerH264.frames = 40;
    const QString shortClip = numberedClip(shortH264), longerClip = numberedClip(longerH264);
    if (shortClip.isEmpty() || longerClip.isEmpty()) {
        std::fprintf(stderr, "loop_bench: could not make the clips\n");
        return 1;
    }
    const std::set<qint64> shortLast{24 * kInterval}, listLast{24 * kInterval, 39 * kInterval};
    followRun("wrap, 4 local followers:", {shortClip}, shortLast, 20, dir, nullptr, true);
    followRun("switch, 4 local followers:", {shortClip, longerClip}, listLast, 20, dir, nullptr, true);
    NamespaceRig net(4, 5, 2, 1);
    if (!net.failure().isEmpty()) {
        std::printf("loop namespaced followers: skipped (%s)\n", qPrintable(net.failure()));
    } else {
        followRun("wrap, 4 namespaced (5+-2 ms, 1% loss):", {shortClip}, shortLast, 20, dir, &net, true);
        followRun("switch, 4 namespaced:", {shortClip, longerClip}, listLast, 20, dir, &net, false);
    }
    return 0;
}
