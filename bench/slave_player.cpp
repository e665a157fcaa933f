// slave_player FILE [--first-frame | OPTION...]: ZentaraSlave as the bench runs it: the
// program itself (its start-up, windows, extensions and command line), run as
// `ZentaraSlave --fullscreen-mirror FILE`, so that its mirror covers monitor 1
// as on a projector. The one difference is that the two boxes of "Apri Video"
// are answered by the bench at once (OK, Yes) instead of by a user. Other
// OPTIONs go to the program (`--wall 2x2 --tile 0,0`: its mirror shows that
// tile, as a follower of a wall does).
//
// Plays FILE to its end and prints, as "key value" lines:
//   mirror_frames   distinct frames that reached the mirror's frame handler
//   video_rendered  frames the video area's sink drew
//   video_dropped   frames the video area's sink dropped as late
//   mirror_paints   paints of the mirror
// With --first-frame it stops after the first frame instead and prints, in
// milliseconds from the program's exec (ZENTARA_BENCH_EXEC_US: the bench's
// wall clock, in microseconds, as it ran the program; without it, from the
// start of main):
//   first_video_ms  the first frame reaching the video area's sink
//   first_mirror_ms the first paint of the mirror with a frame
//   first_grab_ms   the first frame reaching the mirror's frame handler
//   windows_ms      the program's windows made (before they are shown)
// Whole-process CPU and memory are measured by the caller (scripts/bench).
#include <gst/base/gstbasesink.h>
#include <gst/gst.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "media/TFilterGraph.h"
#include "follow/FollowExtension.h"
#include "media/TSampleGrabber.h"
#include "mpris/Mpris.h"
#include "player/Application.h"
#include "player/TForm1.h"
#include "player/TFormPlaySnap.h"
#include "player/UserDialogs.h"
#include "sync/TReceiverMainForm.h"
#include "wall/WallExtension.h"

using namespace zentara;

namespace {

class BenchDialogs : public UserDialogs {
public:
    explicit BenchDialogs(QString path) : m_path(std::move(path)) {}
    void showMessage(const QString &) override {}
    bool confirm(const QString &) override { return true; }
    void showError(const QString &text, const QString &details) override
    {
        std::fprintf(stderr, "slave_player: error: %s %s\n", qPrintable(text), qPrintable(details));
        std::exit(3);
    }
    QString getOpenFileName(QWidget *) override { return m_path; }

private:
    QString m_path;
};

// The video area's sink, found as it is added to its bin (bench only: the
// program itself has no use for it).
std::mutex g_sinkLock;
GstElement *g_renderer = nullptr; // guarded by g_sinkLock; a reference
std::atomic<qint64> g_firstVideoNs{0}; // from g_startNs
qint64 g_startNs = 0;                  // set before any other thread runs

// The wall clock, as the bench's shell reads it.
qint64 realtimeNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

GstPadProbeReturn firstBuffer(GstPad *, GstPadProbeInfo *, gpointer)
{
    qint64 expected = 0;
    const qint64 now = realtimeNs() - g_startNs;
    g_firstVideoNs.compare_exchange_strong(expected, now);
    return GST_PAD_PROBE_REMOVE;
}

gboolean elementAdded(GSignalInvocationHint *, guint count, const GValue *values, gpointer)
{
    if (count < 2)
        return TRUE;
    auto *element = static_cast<GstElement *>(g_value_get_object(&values[1]));
    if (element && GST_IS_BASE_SINK(element) && g_strcmp0(GST_OBJECT_NAME(element), "Renderer") == 0) {
        std::lock_guard<std::mutex> lock(g_sinkLock);
        if (g_renderer)
            gst_object_unref(g_renderer);
        g_renderer = GST_ELEMENT(gst_object_ref(element));
        GstPad *pad = gst_element_get_static_pad(element, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, firstBuffer, nullptr, nullptr);
        gst_object_unref(pad);
    }
    return TRUE;
}

void rendererStats(guint64 &rendered, guint64 &dropped)
{
    std::lock_guard<std::mutex> lock(g_sinkLock);
    rendered = dropped = 0;
    if (!g_renderer)
        return;
    GstStructure *stats = nullptr;
    g_object_get(g_renderer, "stats", &stats, nullptr);
    if (stats) {
        gst_structure_get_uint64(stats, "rendered", &rendered);
        gst_structure_get_uint64(stats, "dropped", &dropped);
        gst_structure_free(stats);
    }
}

// Calls back at each paint event of the watched widget, as it starts.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(std::function<void()> f) : m_f(std::move(f)) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            m_f();
        return false;
    }

private:
    std::function<void()> m_f;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: slave_player FILE [--first-frame | OPTION...]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const bool firstFrameOnly = argc > 2 && qstrcmp(argv[2], "--first-frame") == 0;
    // The bench's clock starts as it runs the program (its exec); alone,
    // this program's clock starts here.
    const char *execUs = std::getenv("ZENTARA_BENCH_EXEC_US");
    g_startNs = execUs ? std::strtoll(execUs, nullptr, 10) * 1000 : realtimeNs();

    BenchDialogs dialogs(path);
    UserDialogs::install(&dialogs);

    std::mutex lock;
    std::set<qint64> frameTimes; // guarded by lock: microseconds
    qint64 firstGrabNs = 0;      // guarded by lock
    qint64 firstMirrorNs = 0;    // UI thread
    qint64 windowsNs = 0;        // UI thread
    // The first paint of the mirror once a frame has reached it (the paint
    // itself takes a few milliseconds more).
    PaintWatch watch([&] {
        if (firstMirrorNs)
            return;
        {
            std::lock_guard<std::mutex> g(lock);
            if (frameTimes.empty())
                return;
        }
        firstMirrorNs = realtimeNs() - g_startNs;
    });

    // The program itself, its file on the command line and its mirror over
    // monitor 1; the hooks go in as its windows are made.
    QByteArray fullscreen("--fullscreen-mirror");
    std::vector<char *> args{argv[0], fullscreen.data()};
    for (int i = firstFrameOnly ? argc : 2; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(argv[1]);
    int count = int(args.size());
    args.push_back(nullptr);
    return runProgram(ProgramKind::Slave, count, args.data(), [&](TFormPlaySnap *player) -> QWidget * {
        windowsNs = realtimeNs() - g_startNs;
        g_signal_add_emission_hook(g_signal_lookup("element-added", GST_TYPE_BIN), 0, elementAdded, nullptr, nullptr);
        player->SampleGrabber->setOnBuffer([&, player](QObject *s, double t, const std::uint8_t *b, std::int32_t n) {
            {
                std::lock_guard<std::mutex> g(lock);
                frameTimes.insert(qint64(t * 1e6 + 0.5));
                if (!firstGrabNs)
                    firstGrabNs = realtimeNs() - g_startNs;
            }
            player->SampleGrabberBuffer(s, t, b, n);
        }, TSampleGrabber::BufferUse::PassesToBitmap); // as the program's own handler
        player->mirror()->Image->installEventFilter(&watch);
        if (firstFrameOnly) {
            // Only the first-frame run watches: a 5 ms timer through the
            // whole playback woke the UI thread some 7 times a frame, which
            // the program itself never does.
            auto *poll = new QTimer(player);
            poll->setInterval(5);
            QObject::connect(poll, &QTimer::timeout, [&] {
                if (!firstMirrorNs || !g_firstVideoNs.load())
                    return;
                std::lock_guard<std::mutex> g(lock);
                std::printf("first_video_ms %.1f\nfirst_mirror_ms %.1f\nfirst_grab_ms %.1f\nwindows_ms %.1f\n",
                            g_firstVideoNs.load() / 1e6, firstMirrorNs / 1e6, firstGrabNs / 1e6, windowsNs / 1e6);
                std::fflush(stdout);
                std::_Exit(0);
            });
            poll->start();
        }
        QObject::connect(player->FilterGraph, &TFilterGraph::endOfStream, [&, player] {
            guint64 rendered = 0, dropped = 0;
            rendererStats(rendered, dropped);
            std::lock_guard<std::mutex> g(lock);
            std::printf("mirror_frames %zu\nvideo_rendered %llu\nvideo_dropped %llu\nmirror_paints %llu\n",
                        frameTimes.size(), static_cast<unsigned long long>(rendered),
                        static_cast<unsigned long long>(dropped),
                        static_cast<unsigned long long>(player->mirror()->Image->paintCount()));
            // Which frames (by their index at 30 per second) did not arrive.
            std::set<qint64> seen;
            for (qint64 us : frameTimes)
                seen.insert((us * 30 + 500000) / 1000000);
            std::printf("mirror_missing");
            int shown = 0;
            for (qint64 i = 0; i <= (seen.empty() ? 0 : *seen.rbegin()) && shown < 20; ++i) {
                if (!seen.count(i)) {
                    std::printf(" %lld", static_cast<long long>(i));
                    ++shown;
                }
            }
            std::printf("\n");
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
        return new TReceiverMainForm(player);
    }, {mprisExtension(ProgramKind::Slave), follow::extension(ProgramKind::Slave), wall::extension()});
}
