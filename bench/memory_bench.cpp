// memory_bench CACHE_DIR: what the player holds in memory, printed with its
// goals.
//
// Each measurement runs in a process of its own (this program again, with
// --child), holding a real player window of the slave with its mirror on
// monitor 1, opening files through "Apri Video" (the file dialog and the two
// boxes answered by the program) and playing each to its end:
//  1. Giving memory back: a 3 s 4096x2160 H.264 clip alternated with a small
//     one, four times; the resident size at the end of each small file
//     against the one before the first large file was opened (goal within
//     1.2x), and at the end of each large file.
//  2. Peak resident size playing 10 s of 1080p30 H.264 with the mirror (goal
//     <= 300 MiB), beside gst-launch-1.0 playing the same file alone into
//     ximagesink, its decoder given the same thread count.
//  3. The receiver's log against one 64 MiB string of CR LF, the most the
//     sync channel takes: UI-thread CPU time of its handling, what the
//     process keeps of it afterwards (goals <= 100 ms, <= 10 MiB), and how
//     long a sync sent right behind it waits (goal <= 150 ms) against the
//     same sync alone.
// It prints figures with their goals; it does not pass or fail.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "Goal.h"
#include "media/Memory.h"
#include "media/TFilterGraph.h"
#include "player/Application.h"
#include "player/ErrorDisplay.h"
#include "player/TForm1.h"
#include "player/TFormPlaySnap.h"
#include "player/UserDialogs.h"
#include "sync/SyncClient.h"
#include "sync/SyncEnvelope.h"
#include "sync/SyncFormat.h"
#include "sync/TReceiverMainForm.h"

using namespace zentara;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 4;

class BenchDialogs final : public UserDialogs {
public:
    QString file;
    void showMessage(const QString &) override {}
    bool confirm(const QString &) override { return false; }
    void showError(const QString &text, const QString &) override
    {
        qWarning("memory_bench: error box: %s", qPrintable(text));
    }
    QString getOpenFileName(QWidget *) override { return file; }
};

// A field of /proc/self/status in KiB (VmRSS, VmHWM).
long statusKiB(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Starts a new peak: VmHWM falls back to the current resident size.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double cpuSeconds(const rusage &u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool makeInput(const QString &path, const QString &caps, int frames)
{
    if (QFileInfo(path).size() > 0)
        return true;
    std::printf("making %s ...\n", qPrintable(path));
    std::fflush(stdout);
    const QString pipeline = QStringLiteral("-q videotestsrc num-buffers=%1 pattern=smpte ! %2 ! "
                                            "timeoverlay font-desc=\"Sans 40\" ! videoconvert ! %2 ! x264enc bframes=2 "
                                            "key-int-max=30 speed-preset=veryfast ! h264parse ! mp4mux ! "
                                            "filesink location=\"%3\"")
                                 .arg(frames)
                                 .arg(caps, path + QStringLiteral(".part"));
    QProcess p;
    p.start(QStringLiteral("gst-launch-1.0"), QProcess::splitCommand(pipeline));
    if (!p.waitForFinished(900'000) || p.exitCode() != 0)
        return false;
    return QFile::rename(path + QStringLiteral(".part"), path);
}

// --- The child: a slave's player window with its mirror ----------------------

struct Player {
    Player() : player(ProgramKind::Slave), mirror(&player)
    {
        UserDialogs::install(&dialogs);
        player.setMirror(&mirror);
        QObject::connect(player.FilterGraph, &TFilterGraph::endOfStream, [this] { ended = true; });
        player.show();
        if (!QTest::qWaitForWindowExposed(&player))
            qWarning("memory_bench: the player window is not exposed");
        const QList<QScreen *> screens = QGuiApplication::screens();
        if (screens.size() > 1)
            mirror.setGeometry(screens.at(1)->geometry());
        if (!QTest::qWaitForWindowExposed(&mirror))
            qWarning("memory_bench: the mirror window is not exposed");
    }
    // "Apri Video", then Play, until the end of the file.
    bool play(const QString &file)
    {
        dialogs.file = file;
        ended = false;
        runHandler([&] { player.OpenPlayClick(&player); });
        if (!player.FilterGraph->hasFileRendered())
            return false;
        runHandler([&] { player.Play1Click(nullptr); });
        const bool ok = QTest::qWaitFor([&] { return ended; }, 120'000);
        QTest::qWait(200); // what the end of the file gives back, it has given
        return ok;
    }

    BenchDialogs dialogs;
    TFormPlaySnap player;
    TForm1 mirror;
    bool ended = false;
};

int childCycle(const QString &large, const QString &small)
{
    Player p;
    if (!p.play(small))
        return 1;
    std::printf("before %ld\n", statusKiB("VmRSS:"));
    for (int i = 0; i < kRounds; ++i) {
        if (!p.play(large))
            return 1;
        std::printf("large %ld\n", statusKiB("VmRSS:"));
        if (!p.play(small))
            return 1;
        std::printf("small %ld\n", statusKiB("VmRSS:"));
    }
    return 0;
}

int childPeak(const QString &file)
{
    Player p;
    resetPeak();
    const long base = statusKiB("VmRSS:");
    if (!p.play(file))
        return 1;
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak %ld %ld %.2f\n", statusKiB("VmHWM:"), base, cpuSeconds(usage));
    return 0;
}

int childLog(const QString &file)
{
    Player p;
    TReceiverMainForm receiver(&p.player);
    if (!receiver.isListening() || !p.play(file))
        return 1;
    runHandler([&] { p.player.Pausa1Click(nullptr); }); // a seek shows one frame, then nothing moves
    const QByteArray record = serialiseRecord(makeRecord({QStringLiteral("Hello Receiver"), 1973, 46000.0, 0}));

    // The same sync alone, a few times, from a thread of its own (this
    // thread serves it).
    auto timedSync = [&] {
        return std::async(std::launch::async, [&] {
            const Clock::time_point t0 = Clock::now();
            sendSyncMessage(1, cdkRecord, record);
            return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        });
    };
    auto ready = [](const auto &future) { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    std::vector<double> alone;
    for (int i = 0; i < 5; ++i) {
        std::future<double> f = timedSync();
        if (!QTest::qWaitFor([&] { return ready(f); }, 60'000))
            return 1;
        alone.push_back(f.get());
    }
    std::sort(alone.begin(), alone.end());

    // The peer: a short string, handled the same way (its seek included).
    double smallCpu = 0;
    {
        const double before = threadCpuMs();
        std::future<SyncSendResult> f =
            std::async(std::launch::async, [] { return sendSyncMessage(2, cdkString, QByteArray("x", 2)); });
        if (!QTest::qWaitFor([&] { return ready(f); }, 60'000))
            return 1;
        smallCpu = threadCpuMs() - before;
    }

    QTest::qWait(300);
    const long rssBefore = statusKiB("VmRSS:");
    QByteArray lineBreaks(kMaxSyncPayload, '\n');
    for (qsizetype i = 0; i < lineBreaks.size(); i += 2)
        lineBreaks[i] = '\r';
    const double cpuBefore = threadCpuMs();
    std::future<SyncSendResult> huge =
        std::async(std::launch::async, [&] { return sendSyncMessage(2, cdkString, lineBreaks); });
    // The sync goes once the string is on its way.
    QTest::qWait(1);
    std::future<double> behind = timedSync();
    if (!QTest::qWaitFor([&] { return ready(huge) && ready(behind); }, 120'000))
        return 1;
    const double cpu = threadCpuMs() - cpuBefore;
    const double behindMs = behind.get();
    const SyncSendResult hugeResult = huge.get();
    lineBreaks = QByteArray();
    QTest::qWait(500);
    const long rssAfter = statusKiB("VmRSS:");
    std::printf("log %.1f %ld %.1f %.1f %d %.1f\n", cpu, rssAfter - rssBefore, behindMs, alone[alone.size() / 2],
                hugeResult.result, smallCpu);
    return 0;
}

// --- The parent ------------------------------------------------------------

// Runs this program as a child; its standard output's lines.
QList<QByteArray> runChild(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child")} + args);
    if (!p.waitForFinished(900'000) || p.exitCode() != 0) {
        std::printf("  (the child %s failed)\n", qPrintable(args.join(QLatin1Char(' '))));
        return {};
    }
    return p.readAllStandardOutput().split('\n');
}

struct PeerRun {
    long peakKiB = -1;
    double cpu = 0;
};

// The peer: gst-launch-1.0 playing `file` alone in an ximagesink window, with
// the chain playbin builds for these files written out, so that its decoder
// gets as many frame threads as this process may use CPUs, as the player's
// does (gst-play-1.0 cannot set that: libav's own default is one thread per
// configured CPU, 16 on the bench machine, and those threads' frames alone
// are some 170 MB at 1080p). Its peak resident size and CPU time.
PeerRun peerPlay(const QString &file)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int threads = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    const std::string location = "location=" + file.toStdString();
    const std::string maxThreads = "max-threads=" + std::to_string(threads);
    std::vector<const char *> argv = {"gst-launch-1.0", "-q", "filesrc", location.c_str(), "!", "qtdemux", "!",
                                      "multiqueue", "!", "h264parse", "!", "avdec_h264", maxThreads.c_str(), "!",
                                      "videoconvert", "!", "videoscale", "!", "ximagesink", nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execvp(argv[0], const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return {usage.ru_maxrss, cpuSeconds(usage)};
}

double mib(long kib)
{
    return double(kib) / 1024.0;
}

} // namespace

int main(int argc, char **argv)
{
    limitAllocatorArenas(); // as the programs do
    ZentaraApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--child")) {
        const QString mode = args.value(1);
        if (mode == QLatin1String("cycle"))
            return childCycle(args.value(2), args.value(3));
        if (mode == QLatin1String("peak"))
            return childPeak(args.value(2));
        if (mode == QLatin1String("log"))
            return childLog(args.value(2));
        return 2;
    }
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: memory_bench CACHE_DIR\n");
        return 2;
    }
    const QDir cache(args.value(0));
    QDir().mkpath(cache.path());
    // 4:2:0, as cameras and encoders make it.
    const QString large = cache.filePath(QStringLiteral("memory_4096x2160_3s.mp4"));
    const QString small = cache.filePath(QStringLiteral("memory_320x240_3s.mp4"));
    const QString hd = cache.filePath(QStringLiteral("memory_1080p30_10s.mp4"));
    if (!makeInput(large, QStringLiteral("video/x-raw,format=I420,width=4096,height=2160,framerate=30/1"), 90)
        || !makeInput(small, QStringLiteral("video/x-raw,format=I420,width=320,height=240,framerate=30/1"), 90)
        || !makeInput(hd, QStringLiteral("video/x-raw,format=I420,width=1920,height=1080,framerate=30/1"), 300)) {
        std::printf("  could not make the inputs\n");
        return 1;
    }
    std::printf("memory_bench: each figure from a process of its own: a slave's player window with its mirror\n");

    // 1.
    long before = -1;
    std::vector<long> atLarge, atSmall;
    for (const QByteArray &line : runChild({QStringLiteral("cycle"), large, small})) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 2)
            continue;
        if (f[0] == "before")
            before = f[1].toLong();
        else if (f[0] == "large")
            atLarge.push_back(f[1].toLong());
        else if (f[0] == "small")
            atSmall.push_back(f[1].toLong());
    }
    if (before > 0 && !atSmall.empty()) {
        QStringList larges, smalls;
        for (long k : atLarge)
            larges << QString::number(mib(k), 'f', 0);
        for (long k : atSmall)
            smalls << QString::number(mib(k), 'f', 0);
        const long worst = *std::max_element(atSmall.begin(), atSmall.end());
        std::printf("  resident size, a 4096x2160 clip alternated with a 320x240 one, at the end of each: %.0f MiB "
                    "before the first large one was opened; at the end of each large one (its graph still open) "
                    "%s MiB; once it was closed, at the end of the small one after it, %s MiB: worst %.2fx of "
                    "before (goal <= 1.2x)  %s\n",
                    mib(before), qPrintable(larges.join(QLatin1String(", "))),
                    qPrintable(smalls.join(QLatin1String(", "))), double(worst) / double(before),
                    goalMark(double(worst) / double(before) <= 1.2));
    }

    // 2.
    for (const QByteArray &line : runChild({QStringLiteral("peak"), hd})) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 4 || f[0] != "peak")
            continue;
        const PeerRun peer = peerPlay(hd);
        std::printf("  peak resident size playing 10 s of 1080p30 H.264 with the mirror: %.0f MiB (%.0f MiB "
                    "before the file was opened; %.1f s of CPU for the whole process) (goal <= 300 MiB); "
                    "gst-launch-1.0 (the same decoding threads) ! ximagesink alone: %.0f MiB (%.1f s of CPU); ratio %.2f  %s\n",
                    mib(f[1].toLong()), mib(f[2].toLong()), f[3].toDouble(), mib(peer.peakKiB), peer.cpu,
                    peer.peakKiB > 0 ? double(f[1].toLong()) / double(peer.peakKiB) : 0.0,
                    goalMark(mib(f[1].toLong()) <= 300));
    }

    // 3.
    for (const QByteArray &line : runChild({QStringLiteral("log"), small})) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 7 || f[0] != "log")
            continue;
        std::printf("  a 64 MiB string of CR LF to the receiver: %.1f ms of UI-thread CPU time (goal <= 100 ms; "
                    "a 1-character string: %.1f ms), %.1f MiB kept afterwards (goal <= 10 MiB), answered %s  %s\n",
                    f[1].toDouble(), f[6].toDouble(), mib(f[2].toLong()), f[5].constData(),
                    goalMark(f[1].toDouble() <= 100 && mib(f[2].toLong()) <= 10));
        std::printf("  a sync sent right behind it waits %.1f ms; the same sync alone %.1f ms (goal <= 150 ms)  %s\n",
                    f[3].toDouble(), f[4].toDouble(), goalMark(f[3].toDouble() <= 150));
    }
    return 0;
}
