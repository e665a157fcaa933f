// mirror_bench CACHE_DIR: the mirror's cost, printed with its goals.
//
//  1. Throughput of the mirror path with the clock off (decode -> queue -> grabber ->
//     CopyFrameToBitmap into the mirror's picture) against the same decode
//     into `queue ! videoconvert ! video/x-raw,format=BGR ! fakesink sync=false`,
//     on a 10 s 1080p30 H.264 file: both convert on a thread of their own
//     beside the decoder. Goal >= 0.95. The same without the queues, both
//     converting on the decoder's output thread.
//  2. The frame handler's median time per 1080p frame against a plain memcpy
//     of the same bytes at the same place. Goal <= 1.5x.
//  3. A 60 s 1080p30 H.264 file played in real time by the player window with
//     the mirror filling monitor 1: frames that did not reach the mirror
//     (goal 0) and the mirror's paints per second.
//  4. CPU seconds of that playback against gst-play-1.0 playing the file
//     alone. Goal <= 1.3x.
//  5. Full screen: the 10 s file in real time with the mirror in full screen
//     on monitor 1 (as double-click, F11 or "Schermo intero" put it) against
//     the mirror at its design size, interleaved, three runs each: frames
//     that did not reach the mirror (goal 0) and paints per second (goal:
//     full screen paints as many as the window, ratio >= 0.95).
// Needs an X display (scripts/bench runs it under Xvfb). The input files are
// made once into CACHE_DIR with gst-launch-1.0.
#include <gst/gst.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Goal.h"
#include "media/TFilterGraph.h"
#include "media/TSampleGrabber.h"
#include "media/internal/GstPtr.h"
#include "player/Application.h"
#include "player/TForm1.h"
#include "player/TFormPlaySnap.h"

using namespace zentara;
using detail::GstRef;
using detail::MessagePtr;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kShortFrames = 300;  // 10 s at 30 fps
constexpr int kLongFrames = 1800;  // 60 s at 30 fps
constexpr std::size_t kFrameBytes = 1920u * 1080u * 3u;

QString makeFile(const QString &dir, const char *name, int frames)
{
    const QString path = QDir(dir).filePath(QString::fromLatin1(name));
    if (QFileInfo(path).size() > 0)
        return path;
    std::printf("making %s (%d frames of 1080p H.264)...\n", qPrintable(path), frames);
    std::fflush(stdout);
    const QString pipeline =
        QStringLiteral("videotestsrc num-buffers=%1 pattern=smpte horizontal-speed=4"
                       " ! video/x-raw,format=I420,width=1920,height=1080,framerate=30/1"
                       " ! x264enc speed-preset=veryfast bitrate=8000 key-int-max=60"
                       " ! video/x-h264,profile=high ! h264parse ! mp4mux ! filesink location=%2.part")
            .arg(frames)
            .arg(path);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("gst-launch-1.0"), QStringList{QStringLiteral("-q")} + QProcess::splitCommand(pipeline));
    if (!p.waitForFinished(15 * 60 * 1000) || p.exitCode() != 0) {
        std::fprintf(stderr, "mirror_bench: could not make %s\n", qPrintable(path));
        std::exit(2);
    }
    QFile::rename(path + QStringLiteral(".part"), path);
    return path;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs a parsed pipeline to its end; returns the seconds from PLAYING to EOS.
double runToEnd(GstElement *pipeline)
{
    GstRef<GstBus> bus = GstRef<GstBus>::adopt(gst_element_get_bus(pipeline));
    const Clock::time_point start = Clock::now();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    MessagePtr m(gst_bus_timed_pop_filtered(bus.get(), 300 * GST_SECOND,
                                            GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    const double elapsed = seconds(Clock::now() - start);
    if (!m || GST_MESSAGE_TYPE(m.get()) != GST_MESSAGE_EOS)
        std::fprintf(stderr, "mirror_bench: the pipeline did not reach its end\n");
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return elapsed;
}

GstRef<GstElement> parse(const QString &description)
{
    GError *error = nullptr;
    GstRef<GstElement> p = GstRef<GstElement>::refSink(gst_parse_launch(description.toUtf8().constData(), &error));
    detail::ErrorPtr owned(error);
    if (!p || error) {
        std::fprintf(stderr, "mirror_bench: %s\n", error ? error->message : "cannot parse");
        std::exit(2);
    }
    return p;
}

// The baseline: decode and convert to BGR, nothing else, as fast as it goes;
// withQueue: the conversion on a thread of its own, as the mirror path's is.
double baselineFps(const QString &file, bool withQueue)
{
    GstRef<GstElement> p = parse(QStringLiteral("filesrc location=%1 ! decodebin ! %2 ! videoconvert"
                                                " ! video/x-raw,format=BGR ! fakesink sync=false")
                                     .arg(file, withQueue ? QStringLiteral("queue") : QStringLiteral("identity")));
    return kShortFrames / runToEnd(p.get());
}

// The mirror path: the same decode feeding the grabber's element (in the
// decoder's thread, as the baseline's converter runs), with the clock off.
struct MirrorPathRun {
    double fps = 0;
    std::vector<double> handlerSeconds;
    std::size_t frames = 0;
};

// withQueue: a queue before the grabber, as the graph's tee branch has it
// (conversion and copy then run beside the decoder); without it they run in
// the decoder's output thread, as the baseline's converter does.
MirrorPathRun mirrorPath(const QString &file, TImage *image, bool plainMemcpy, bool withQueue)
{
    TSampleGrabber grabber;
    GstRef<GstElement> p = parse(QStringLiteral("filesrc location=%1 ! decodebin ! %2 name=feed")
                                     .arg(file, withQueue ? QStringLiteral("queue") : QStringLiteral("identity")));
    GstElement *element = grabber.createGraphElement();
    gst_bin_add(GST_BIN(p.get()), element);
    GstRef<GstElement> feed = GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(p.get()), "feed"));
    gst_element_link(feed.get(), element);
    GstRef<GstElement> sink = GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(element), "SampleGrabberSink"));
    g_object_set(sink.get(), "sync", FALSE, nullptr); // the clock off

    MirrorPathRun run;
    run.handlerSeconds.reserve(kShortFrames + 8);
    std::vector<std::uint8_t> target(kFrameBytes + 4096, 1); // touched: no page faults in the copy
    grabber.setOnBuffer([&](QObject *, double, const std::uint8_t *buffer, std::int32_t length) {
        const Clock::time_point start = Clock::now();
        if (plainMemcpy) {
            std::memcpy(target.data(), buffer, std::min<std::size_t>(std::size_t(length), target.size()));
        } else {
            // What TFormPlaySnap::SampleGrabberBuffer does.
            TBitmap *canvas = image->Canvas();
            TCanvasLock lock(canvas);
            grabber.CopyFrameToBitmap(image->Bitmap(), buffer, length);
        }
        run.handlerSeconds.push_back(seconds(Clock::now() - start));
    });
    grabber.graphActivated(element);
    const double elapsed = runToEnd(p.get());
    grabber.graphDeactivating();
    run.frames = run.handlerSeconds.size();
    run.fps = double(run.frames) / elapsed;
    return run;
}

double cpuSeconds(const rusage &u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of gst-play-1.0 playing `file` alone, with the display sink
// the player's video area uses on this display.
double gstPlayCpuSeconds(const QString &file, const char *videoSink)
{
    const QByteArray path = file.toLocal8Bit();
    const QByteArray sinkArg = QByteArray("--videosink=") + videoSink;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execlp("gst-play-1.0", "gst-play-1.0", "--no-interactive", sinkArg.constData(), path.constData(),
               static_cast<char *>(nullptr));
        _exit(127); // gst-play-1.0 comes with gstreamer1.0-plugins-base-apps
    }
    int status = 0;
    rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "mirror_bench: gst-play-1.0 failed (status %d)\n", status);
    return cpuSeconds(usage);
}

struct RealTimeRun {
    std::size_t distinctFrames = 0;
    double paintsPerSecond = 0;
    double cpu = 0;
    double wall = 0;
    QSize mirrorSize;
};

enum class MirrorMode { FillMonitor1, FullScreen, DesignSize };

// The player window plays the file in real time; the mirror fills monitor 1
// (by its geometry, or in full screen), or keeps its design size.
RealTimeRun playInRealTime(const QString &file, int frames = kLongFrames, MirrorMode mode = MirrorMode::FillMonitor1)
{
    TFormPlaySnap player(ProgramKind::Master);
    TForm1 mirror(&player);
    player.setMirror(&mirror);
    std::mutex lock;
    std::set<qint64> frameTimes; // guarded by lock: microseconds
    player.SampleGrabber->setOnBuffer([&](QObject *s, double t, const std::uint8_t *b, std::int32_t n) {
        {
            std::lock_guard<std::mutex> g(lock);
            frameTimes.insert(qint64(t * 1e6 + 0.5));
        }
        player.SampleGrabberBuffer(s, t, b, n);
    });
    bool ended = false;
    QObject::connect(player.FilterGraph, &TFilterGraph::endOfStream, [&] { ended = true; });

    player.show();
    if (!QTest::qWaitForWindowExposed(&player))
        std::fprintf(stderr, "mirror_bench: the player window is not exposed\n");
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screens.size() > 1 && mode == MirrorMode::FillMonitor1)
        mirror.setGeometry(screens.at(1)->geometry());
    if (screens.size() > 1 && mode != MirrorMode::FillMonitor1)
        mirror.move(screens.at(1)->geometry().topLeft() + QPoint(0, 229));
    if (mode == MirrorMode::FullScreen) {
        mirror.setFullScreen(true);
        if (screens.size() > 1
            && !QTest::qWaitFor([&] { return mirror.Image->size() == screens.at(1)->geometry().size(); }, 10000))
            std::fprintf(stderr, "mirror_bench: the full-screen mirror does not cover monitor 1\n");
    }
    if (!QTest::qWaitForWindowExposed(&mirror))
        std::fprintf(stderr, "mirror_bench: the mirror window is not exposed\n");

    player.FilterGraph->setActive(false);
    player.FilterGraph->setActive(true);
    player.FilterGraph->RenderFile(file);

    RealTimeRun run;
    rusage before {}, after {};
    getrusage(RUSAGE_SELF, &before);
    const quint64 paintsBefore = mirror.Image->paintCount();
    const Clock::time_point start = Clock::now();
    player.FilterGraph->Play();
    if (!QTest::qWaitFor([&] { return ended; }, (frames / 30 + 60) * 1000))
        std::fprintf(stderr, "mirror_bench: playback did not end in time\n");
    run.wall = seconds(Clock::now() - start);
    getrusage(RUSAGE_SELF, &after);
    run.paintsPerSecond = double(mirror.Image->paintCount() - paintsBefore) / run.wall;
    run.cpu = cpuSeconds(after) - cpuSeconds(before);
    run.mirrorSize = mirror.size();
    player.FilterGraph->setActive(false);
    std::lock_guard<std::mutex> g(lock);
    run.distinctFrames = frameTimes.size();
    return run;
}

// The display sink gst-play-1.0 gets: the one the video area uses where GL
// runs in software, as under Xvfb (ZENTARA_BENCH_VIDEOSINK names another).
const char *displaySinkHere()
{
    static const QByteArray sink = qEnvironmentVariableIsEmpty("ZENTARA_BENCH_VIDEOSINK")
                                       ? QByteArray("ximagesink")
                                       : qgetenv("ZENTARA_BENCH_VIDEOSINK");
    return sink.constData();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: mirror_bench CACHE_DIR\n");
        return 2;
    }
    const QString cache = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(cache);
    ZentaraApplication app(argc, argv);
    detail::ensureGstInitialized();

    const QString shortFile = makeFile(cache, "mirror_1080p30_10s.mp4", kShortFrames);
    const QString longFile = makeFile(cache, "mirror_1080p30_60s.mp4", kLongFrames);

    // 1 and 2: best of three runs of each, alternated, on one hidden mirror.
    TForm1 mirror(nullptr);
    double baseline = 0, baselineInline = 0, path = 0, pathInline = 0;
    std::vector<double> handler, plain;
    for (int i = 0; i < 3; ++i) {
        baseline = std::max(baseline, baselineFps(shortFile, true));
        baselineInline = std::max(baselineInline, baselineFps(shortFile, false));
        MirrorPathRun run = mirrorPath(shortFile, mirror.Image, false, true);
        path = std::max(path, run.fps);
        handler.insert(handler.end(), run.handlerSeconds.begin(), run.handlerSeconds.end());
        pathInline = std::max(pathInline, mirrorPath(shortFile, mirror.Image, false, false).fps);
        MirrorPathRun copy = mirrorPath(shortFile, mirror.Image, true, true);
        plain.insert(plain.end(), copy.handlerSeconds.begin(), copy.handlerSeconds.end());
        if (run.frames != std::size_t(kShortFrames))
            std::fprintf(stderr, "mirror_bench: %zu of %d frames reached the grabber\n", run.frames, kShortFrames);
    }
    const double handlerMs = median(handler) * 1e3, plainMs = median(plain) * 1e3;

    // 3 and 4.
    const RealTimeRun rt = playInRealTime(longFile);
    const char *sink = displaySinkHere();
    const double alone = gstPlayCpuSeconds(longFile, sink);

    // 5: interleaved, the median of three each.
    std::vector<double> fullPaints, windowPaints;
    long fullMissing = 0, windowMissing = 0;
    QSize fullSize;
    for (int i = 0; i < 3; ++i) {
        const RealTimeRun full = playInRealTime(shortFile, kShortFrames, MirrorMode::FullScreen);
        const RealTimeRun window = playInRealTime(shortFile, kShortFrames, MirrorMode::DesignSize);
        fullPaints.push_back(full.paintsPerSecond);
        windowPaints.push_back(window.paintsPerSecond);
        fullMissing = std::max(fullMissing, long(kShortFrames) - long(full.distinctFrames));
        windowMissing = std::max(windowMissing, long(kShortFrames) - long(window.distinctFrames));
        fullSize = full.mirrorSize;
    }
    const double fullPps = median(fullPaints), windowPps = median(windowPaints);

    const long missing = long(kLongFrames) - long(rt.distinctFrames);
    std::printf("\nmirror_bench (%d cores)\n", int(sysconf(_SC_NPROCESSORS_ONLN)));
    std::printf("  mirror path throughput, clock off, queue before the grabber as in the graph: %.1f fps; "
                "baseline decodebin ! queue ! videoconvert ! BGR ! fakesink sync=false: %.1f fps; ratio %.3f "
                "(goal >= 0.95)  %s\n",
                path, baseline, path / baseline, goalMark(path / baseline >= 0.95));
    std::printf("    (both without the queue, in the decoder's output thread: %.1f fps against %.1f fps, ratio %.3f)\n",
                pathInline, baselineInline, pathInline / baselineInline);
    std::printf("  frame handler per 1080p frame (median): %.3f ms; plain memcpy of the same %zu bytes: %.3f ms; "
                "ratio %.2f (goal <= 1.5)  %s\n",
                handlerMs, kFrameBytes, plainMs, handlerMs / plainMs, goalMark(handlerMs / plainMs <= 1.5));
    std::printf("  real time, 60 s 1080p30, mirror %dx%d: %ld of %d frames did not reach the mirror (goal 0); "
                "mirror paints %.1f per second over %.1f s  %s\n",
                rt.mirrorSize.width(), rt.mirrorSize.height(), std::max(0L, missing), kLongFrames,
                rt.paintsPerSecond, rt.wall, goalMark(missing <= 0));
    std::printf("  CPU playing it: %.1f s with the player and the mirror; %.1f s gst-play-1.0 --videosink=%s "
                "alone; ratio %.2f (goal <= 1.3)  %s\n",
                rt.cpu, alone, sink, alone > 0 ? rt.cpu / alone : 0.0, goalMark(alone > 0 && rt.cpu / alone <= 1.3));
    std::printf("  full screen, 10 s 1080p30, mirror %dx%d: at most %ld of %d frames did not reach the mirror "
                "(goal 0; design size 502x319: %ld); paints per second, median of 3: %.1f full screen, %.1f design "
                "size; ratio %.2f (goal >= 0.95)  %s\n",
                fullSize.width(), fullSize.height(), std::max(0L, fullMissing), kShortFrames,
                std::max(0L, windowMissing), fullPps, windowPps, windowPps > 0 ? fullPps / windowPps : 0.0,
                goalMark(fullMissing <= 0 && windowPps > 0 && fullPps / windowPps >= 0.95));
    return 0;
}
