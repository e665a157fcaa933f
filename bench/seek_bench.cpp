// seek_bench CACHE_DIR: how quickly and how exactly a seek lands.
//
// For 1080p H.264 files (B-frames, one key frame a second, and one every 250
// frames as encoders make them by default; in MP4, Matroska and MPEG-TS),
// a 1080p H.265 file and a 1080p VP8 file, made once with gst-launch-1.0 into
// CACHE_DIR, and then for every clip of the frame table (each container,
// codec and kind of timing of the frame tests: VFR, MPEG-PS, AVI, Ogg, the
// MPEG-TS wrap...) made at 1080p into CACHE_DIR/frame-clips, it seeks a
// paused graph 20 times to frame starts and prints
//   - the median (and worst) time from SetPositions to the first frame at the
//     new position reaching the frame grabber;
//   - the median time of the seek call, against the same flushing,
//     accurate seek of a bare playbin, interleaved (goal: ratio <= 1.25);
//     where that seek shows a later frame than the one asked for, or none
//     (MPEG-PS: it skips the decoding an exact seek does), also against bare
//     GStreamer's exact seek (ExactPeer), and the goal is read against that
//     one when it shows the frame asked for every time;
//   - the error in frames between the position asked and the frame shown
//     (goal 0): for the frame table's clips, by the number the frame shows,
//     against the times of a full decode of the file with ffmpeg.
// Then, on the same H.264 file, how quickly "Pausa" stops a playing graph on
// the frame it reports (20 pauses at different moments, interleaved with the
// same pause of a bare playbin, which shows the frame after the one it
// reports): the median time from the call until the paused state is reached.
// It prints figures with their goals; it does not pass or fail.
#include <QApplication>
#include <QUrl>
#include <gst/gst.h>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "FrameClips.h"
#include "FrameTable.h"
#include "Goal.h"
#include "media/HResult.h"
#include "media/TDSVideoWindowEx2.h"
#include "media/TFilterGraph.h"
#include "media/TSampleGrabber.h"

using namespace zentara;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSeeks = 20;
constexpr int kFps = 30;
constexpr int kSeconds = 8;

struct Input {
    const char *name;
    const char *encoder;
};

const Input kInputs[] = {
    {"seek_1080p_h264.mp4",
     "x264enc bframes=2 key-int-max=30 speed-preset=ultrafast ! video/x-h264,profile=main ! h264parse ! mp4mux"},
    // As encoders make files by default: a key frame every 250 frames, so
    // that an exact seek decodes up to 8 s of frames before the one it shows.
    {"seek_1080p_h264_gop250.mp4",
     "x264enc bframes=3 key-int-max=250 speed-preset=ultrafast ! video/x-h264,profile=high ! h264parse ! mp4mux"},
    {"seek_1080p_vp8.webm", "vp8enc deadline=1 cpu-used=16 threads=4 keyframe-max-dist=30 ! webmmux"},
    // The other containers and codecs whose frames FrameSpans and the
    // demuxers' mends keep exact.
    {"seek_1080p_h265.mp4", "x265enc key-int-max=30 speed-preset=ultrafast ! h265parse ! mp4mux"},
    {"seek_1080p_h264.mkv",
     "x264enc bframes=2 key-int-max=30 speed-preset=ultrafast ! video/x-h264,profile=main ! h264parse ! matroskamux"},
    {"seek_1080p_h264.ts",
     "x264enc bframes=2 key-int-max=30 speed-preset=ultrafast ! video/x-h264,profile=main ! h264parse ! mpegtsmux"},
};

bool makeInput(const QString &path, const Input &input)
{
    if (QFileInfo(path).size() > 0)
        return true;
    std::printf("making %s ...\n", qPrintable(path));
    std::fflush(stdout);
    const QString pipeline =
        QStringLiteral("videotestsrc num-buffers=%1 pattern=ball ! "
                       "video/x-raw,format=I420,width=1920,height=1080,framerate=%2/1 ! %3 ! filesink location=%4")
            .arg(kSeconds * kFps)
            .arg(kFps)
            .arg(QString::fromLatin1(input.encoder), path + QStringLiteral(".part"));
    QProcess p;
    p.start(QStringLiteral("gst-launch-1.0"), QProcess::splitCommand(QStringLiteral("-q ") + pipeline));
    if (!p.waitForFinished(600'000) || p.exitCode() != 0) {
        std::fprintf(stderr, "gst-launch-1.0 failed: %s\n", p.readAllStandardError().constData());
        return false;
    }
    return QFile::rename(path + QStringLiteral(".part"), path);
}

// The first frame that reached the grabber since the last reset: when and at
// which stream time; and the last one's number (a frame-numbered clip).
struct FirstFrame {
    std::mutex lock;
    std::optional<double> streamTime;  // guarded by lock
    Clock::time_point arrived;         // guarded by lock
    std::optional<int> lastNumber;     // guarded by lock
    std::optional<double> lastTime;    // guarded by lock

    void reset()
    {
        std::lock_guard<std::mutex> l(lock);
        streamTime.reset();
        lastNumber.reset();
        lastTime.reset();
    }
    void frame(double t, std::optional<int> number) // streaming thread
    {
        std::lock_guard<std::mutex> l(lock);
        if (!streamTime) {
            streamTime = t;
            arrived = Clock::now();
        }
        lastNumber = number;
        lastTime = t;
    }
};

// The number a 24-bit DIB (bottom-up rows) shows, read from a small sample
// of it so that the streaming thread spends next to nothing on it.
std::optional<int> dibNumber(const std::uint8_t *bits, std::int32_t length, int width, int height)
{
    const int rows = std::abs(height);
    const int stride = (width * 3 + 3) & ~3;
    if (!bits || width <= 0 || rows == 0 || length < stride * rows)
        return std::nullopt;
    constexpr int kW = 64;
    constexpr int kH = 48;
    QImage small(kW, kH, QImage::Format_RGB888);
    for (int y = 0; y < kH; ++y) {
        const int sy = (y * rows + rows / 2) / kH;
        const std::uint8_t *row = bits + std::size_t(height > 0 ? rows - 1 - sy : sy) * stride;
        uchar *out = small.scanLine(y);
        for (int x = 0; x < kW; ++x) {
            const std::uint8_t *p = row + std::size_t((x * width + width / 2) / kW) * 3;
            out[3 * x] = p[2];
            out[3 * x + 1] = p[1];
            out[3 * x + 2] = p[0];
        }
    }
    return test::readFrameNumber(small);
}

// Where a file is sought to, and which frame each target shows: by the
// frame's number (a frame-numbered clip), or by its time at `fps`.
struct Targets {
    std::vector<Position> positions;
    std::vector<int> frames;
    bool numbered = false;
    int fps = kFps;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

// A bare playbin with the same sinks' work (a video sink and an appsink on a
// tee), paused by gst_element_set_state and waited for.
struct BarePlaybin {
    GstElement *playbin = nullptr;
    // `setup`: what is to be connected to the playbin before it opens the file.
    explicit BarePlaybin(const QString &path, const std::function<void(GstElement *)> &setup = {})
    {
        playbin = gst_element_factory_make("playbin", nullptr);
        if (setup)
            setup(playbin);
        GstElement *sink = gst_parse_bin_from_description(
            "tee name=t ! queue ! videoconvert ! ximagesink t. ! queue ! videoconvert ! video/x-raw,format=BGR ! "
            "appsink sync=true max-buffers=2 drop=true",
            TRUE, nullptr);
        const QByteArray uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded();
        g_object_set(playbin, "uri", uri.constData(), "video-sink", sink, "audio-sink",
                     gst_element_factory_make("fakesink", nullptr), nullptr);
        setState(GST_STATE_PAUSED);
    }
    ~BarePlaybin()
    {
        gst_element_set_state(playbin, GST_STATE_NULL);
        gst_object_unref(playbin);
    }
    void setState(GstState s)
    {
        gst_element_set_state(playbin, s);
        gst_element_get_state(playbin, nullptr, nullptr, 5 * GST_SECOND);
    }
    // After a seek that failed (MPEG-PS: one that found no frame before the
    // end leaves the decoder's error on the bus, and every later seek fails
    // at once), back to paused as a player would be, untimed.
    void recover()
    {
        GstBus *bus = gst_element_get_bus(playbin);
        while (GstMessage *m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR))
            gst_message_unref(m);
        gst_object_unref(bus);
        setState(GST_STATE_PAUSED);
    }
    // The number of the frame its appsink holds (a frame-numbered clip).
    std::optional<int> shownNumber() const
    {
        GstElement *sink = findAppsink();
        if (!sink)
            return std::nullopt;
        GstSample *sample = nullptr;
        g_object_get(sink, "last-sample", &sample, nullptr);
        gst_object_unref(sink);
        if (!sample)
            return std::nullopt;
        std::optional<int> number;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        const GstStructure *s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        int width = 0;
        int height = 0;
        GstMapInfo map;
        if (buffer && gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height)
            && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            number = dibNumber(map.data, std::int32_t(map.size), width, -height); // top-down rows
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return number;
    }

private:
    GstElement *findAppsink() const
    {
        GstElement *bin = nullptr;
        g_object_get(playbin, "video-sink", &bin, nullptr);
        if (!bin)
            return nullptr;
        GstElement *found = nullptr;
        GstIterator *it = gst_bin_iterate_sinks(GST_BIN(bin));
        GValue item = G_VALUE_INIT;
        while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            auto *e = GST_ELEMENT(g_value_get_object(&item));
            if (g_str_has_prefix(GST_OBJECT_NAME(gst_element_get_factory(e)), "appsink"))
                found = GST_ELEMENT(gst_object_ref(e));
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        gst_object_unref(bin);
        return found;
    }
};

// Bare GStreamer doing an exact seek's work where its own accurate seek
// starts reading past the key frame the target needs (MPEG-PS: the demuxer
// reads from the pack whose clock reference is the target, and the decoder
// starts at the next key frame, after the target): a bare playbin like the
// one above whose seek reads from an earlier time, found for each target
// beforehand as the latest one from which the target's frame shows, while a
// probe on the demuxer's pads starts the segment at the target, so that the
// decoder clips up to it as after any accurate seek. It knows where to read
// from as no player does: the least an exact seek can cost there.
struct ExactPeer {
    struct Aim {
        std::mutex lock;
        guint32 seqnum = GST_SEQNUM_INVALID; // guarded by lock
        gint64 target = -1;                  // guarded by lock; stream time
    };
    std::shared_ptr<Aim> aim = std::make_shared<Aim>(); // before `bare`, whose setup takes it
    BarePlaybin bare;
    std::vector<gint64> readFrom; // per target, stream time

    explicit ExactPeer(const QString &path)
        : bare(path, [this](GstElement *playbin) { watchDemuxers(playbin); })
    {
    }
    // A flushing, accurate seek reading from `from`, its segment at `target`:
    // whether the pipeline prerolled.
    bool seek(gint64 from, gint64 target)
    {
        GstEvent *event = gst_event_new_seek(1.0, GST_FORMAT_TIME,
                                             static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                             GST_SEEK_TYPE_SET, from, GST_SEEK_TYPE_NONE, 0);
        {
            std::lock_guard<std::mutex> l(aim->lock);
            aim->seqnum = gst_event_get_seqnum(event);
            aim->target = target;
        }
        gst_element_send_event(bare.playbin, event);
        if (gst_element_get_state(bare.playbin, nullptr, nullptr, 5 * GST_SECOND) != GST_STATE_CHANGE_FAILURE)
            return true;
        // (The decoder's error may come before the sinks are done with the
        // seek: opened again, as a player would after such an error.)
        bare.setState(GST_STATE_NULL);
        bare.recover();
        return false;
    }
    // The latest time to read from that shows `frame` at `target` (the
    // earlier ones all do: they decode more), to 10 ms; untimed. (Read from
    // the target itself, the demuxer starts at the pack of that time, after
    // the target's own picture.)
    gint64 findReadPoint(gint64 target, int frame)
    {
        const auto shows = [&](gint64 from) { return seek(from, target) && bare.shownNumber() == frame; };
        gint64 early = std::max<gint64>(0, target - 3 * GST_SECOND);
        gint64 late = target;
        if (!shows(early))
            return early; // not even from there: read from there all the same
        while (late - early > 10 * GST_MSECOND) {
            const gint64 mid = early + (late - early) / 2;
            (shows(mid) ? early : late) = mid;
        }
        return early;
    }

private:
    void watchDemuxers(GstElement *playbin)
    {
        g_signal_connect_data(playbin, "element-setup", G_CALLBACK(+[](GstElement *, GstElement *element, gpointer data) {
                                  GstElementFactory *factory = gst_element_get_factory(element);
                                  const gchar *klass =
                                      factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS)
                                              : nullptr;
                                  if (klass && std::strstr(klass, "Demux"))
                                      g_signal_connect(element, "pad-added", G_CALLBACK(onPad), data);
                              }),
                              new std::shared_ptr<Aim>(aim),
                              [](gpointer p, GClosure *) { delete static_cast<std::shared_ptr<Aim> *>(p); },
                              GConnectFlags(0));
    }
    static void onPad(GstElement *, GstPad *pad, gpointer data)
    {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onEvent,
                          new std::shared_ptr<Aim>(*static_cast<std::shared_ptr<Aim> *>(data)),
                          [](gpointer p) { delete static_cast<std::shared_ptr<Aim> *>(p); });
    }
    static GstPadProbeReturn onEvent(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT)
            return GST_PAD_PROBE_OK;
        Aim &aim = **static_cast<std::shared_ptr<Aim> *>(data);
        std::lock_guard<std::mutex> l(aim.lock);
        GstSegment s;
        gst_event_copy_segment(event, &s);
        if (gst_event_get_seqnum(event) != aim.seqnum || s.format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(s.time)
            || static_cast<gint64>(s.time) >= aim.target)
            return GST_PAD_PROBE_OK;
        const guint64 by = static_cast<guint64>(aim.target) - s.time;
        s.start += by;
        s.time += by;
        if (GST_CLOCK_TIME_IS_VALID(s.position))
            s.position += by;
        GstEvent *moved = gst_event_new_segment(&s);
        gst_event_set_seqnum(moved, aim.seqnum);
        gst_event_unref(event);
        GST_PAD_PROBE_INFO_DATA(info) = moved;
        return GST_PAD_PROBE_OK;
    }
};

void run(const QString &path, const Targets &targets)
{
    QWidget window;
    window.resize(640, 360);
    TFilterGraph graph(&window);
    FirstFrame first;
    TSampleGrabber grabber(&window);
    grabber.setFilterGraph(&graph);
    grabber.setOnBuffer([&](QObject *, double t, const std::uint8_t *bits, std::int32_t length) {
        std::optional<int> number;
        if (targets.numbered) {
            const VideoInfoHeader h = grabber.connectedMediaType().header;
            number = dibNumber(bits, length, h.width, h.height);
        }
        first.frame(t, number);
    });
    TDSVideoWindowEx2 video(&window);
    video.resize(640, 360);
    video.setFilterGraph(&graph);
    window.show();
    QApplication::processEvents();

    graph.setActive(true);
    first.reset();
    if (graph.RenderFile(path) != S_OK) {
        std::printf("  %s: did not render\n", qPrintable(path));
        return;
    }
    graph.Pause();
    // Positions count from the first frame, the grabber's times from the
    // stream's origin (MPEG-TS: its first clock reference, before the first
    // frame): the frame the open prerolled is position 0.
    double origin = 0;
    {
        std::lock_guard<std::mutex> l(first.lock);
        origin = first.streamTime.value_or(0.0);
    }
    // The same accurate seek of a bare playbin, interleaved: the call
    // against GStreamer's own flushing, accurate seek and preroll, to the
    // same stream time.
    BarePlaybin bare(path);
    const gint64 originNs = std::llround(origin * 1e9);
    std::vector<double> calls;
    std::vector<double> bareCalls;

    std::vector<double> times;
    int worstError = 0;
    int exact = 0;
    int bareExact = 0;
    int bareBlank = 0; // the bare playbin showed no frame (its seek failed: the figure is no comparison)
    std::vector<double> pairedCalls;     // the seeks after which the bare playbin showed a frame
    std::vector<double> pairedBareCalls;
    // Where the bare playbin's accurate seek shows a later frame than the
    // one asked for, or none, it skips the work an exact seek does: beside
    // it, bare GStreamer's exact seek (ExactPeer), its read points found
    // first, untimed.
    std::unique_ptr<ExactPeer> exactPeer;
    if (targets.numbered) {
        int lateOrBlank = 0;
        for (std::size_t i = 0; i < targets.positions.size(); ++i) {
            gst_element_seek_simple(bare.playbin, GST_FORMAT_TIME,
                                    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                    targets.positions[i] * 100 + originNs);
            if (gst_element_get_state(bare.playbin, nullptr, nullptr, 5 * GST_SECOND) == GST_STATE_CHANGE_FAILURE)
                bare.recover();
            const std::optional<int> shown = bare.shownNumber();
            lateOrBlank += !shown || *shown > targets.frames[i];
        }
        if (lateOrBlank) {
            exactPeer = std::make_unique<ExactPeer>(path);
            for (std::size_t i = 0; i < targets.positions.size(); ++i)
                exactPeer->readFrom.push_back(
                    exactPeer->findReadPoint(targets.positions[i] * 100 + originNs, targets.frames[i]));
        }
    }
    std::vector<double> exactCalls;
    int exactPeerExact = 0;
    for (std::size_t i = 0; i < targets.positions.size(); ++i) {
        const Position target = targets.positions[i];
        const int frame = targets.frames[i];
        first.reset();
        const Clock::time_point asked = Clock::now();
        if (!succeeded(graph.mediaSeeking().SetPositions(target, AM_SEEKING_AbsolutePositioning, 0,
                                                         AM_SEEKING_NoPositioning)))
            qWarning("the seek to %lld failed: this figure measures nothing", static_cast<long long>(target));
        calls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        // What the paused graph shows now: the last frame the grabber got (a
        // seek that landed late and was sent again handed over another first).
        std::optional<int> number;
        std::optional<double> last;
        {
            std::lock_guard<std::mutex> l(first.lock);
            number = first.lastNumber;
            last = first.lastTime;
        }
        const Clock::time_point bareAsked = Clock::now();
        gst_element_seek_simple(bare.playbin, GST_FORMAT_TIME,
                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                target * 100 + originNs);
        const GstStateChangeReturn bareDone = gst_element_get_state(bare.playbin, nullptr, nullptr, 5 * GST_SECOND);
        bareCalls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - bareAsked).count());
        if (bareDone == GST_STATE_CHANGE_FAILURE)
            bare.recover();
        if (targets.numbered) {
            const std::optional<int> bareShown = bare.shownNumber();
            bareExact += bareShown == frame;
            bareBlank += !bareShown;
            if (bareShown) {
                pairedCalls.push_back(calls.back());
                pairedBareCalls.push_back(bareCalls.back());
            }
        }
        if (exactPeer) {
            const Clock::time_point exactAsked = Clock::now();
            exactPeer->seek(exactPeer->readFrom[i], target * 100 + originNs);
            exactCalls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - exactAsked).count());
            exactPeerExact += exactPeer->bare.shownNumber() == frame;
        }
        const Clock::time_point deadline = asked + std::chrono::seconds(5);
        std::optional<double> shown;
        Clock::time_point arrived;
        while (Clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> l(first.lock);
                shown = first.streamTime;
                arrived = first.arrived;
                if (!last) {
                    number = first.lastNumber;
                    last = first.lastTime;
                }
            }
            if (shown)
                break;
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        if (!shown) {
            std::printf("  seek %zu to frame %d: no frame within 5 s\n", i, frame);
            continue;
        }
        times.push_back(std::chrono::duration<double, std::milli>(arrived - asked).count());
        const int error = targets.numbered ? (number ? *number - frame : 1000)
                                           : static_cast<int>(std::lround((*last - origin) * targets.fps)) - frame;
        if (error && targets.numbered)
            std::printf("  seek %zu to %lld (frame %d) showed frame %d, at %.6f s of the stream time\n", i,
                        static_cast<long long>(target), frame, number.value_or(-1), last.value_or(-1.0));
        worstError = std::max(worstError, std::abs(error));
        exact += error == 0;
    }
    graph.ClearGraph();
    graph.setActive(false);

    const QString name = QFileInfo(path).fileName();
    std::printf("  %-26s seek to first frame: median %7.1f ms, worst %7.1f ms   (goal: median < 250 ms)  %s\n",
                qPrintable(name), median(times), times.empty() ? 0.0 : *std::max_element(times.begin(), times.end()),
                goalMark(!times.empty() && median(times) < 250));
    const double ratio = median(bareCalls) > 0 ? median(calls) / median(bareCalls) : 0.0;
    // The goal is read against the exact seek of bare GStreamer where the
    // bare playbin's is not exact but late, and the exact one is.
    const bool againstExact = exactPeer && exactPeerExact == int(exactCalls.size()) && median(exactCalls) > 0;
    if (!againstExact) {
        std::printf("  %-26s paused seek: median %6.1f ms; a bare playbin's accurate seek %6.1f ms; ratio %.2f   "
                    "(goal: ratio <= 1.25)  %s\n",
                    qPrintable(name), median(calls), median(bareCalls), ratio,
                    goalMark(!calls.empty() && ratio <= 1.25));
    } else {
        std::printf("  %-26s paused seek: median %6.1f ms; a bare playbin's accurate seek %6.1f ms, ratio %.2f; no goal: "
                    "that seek shows a later frame than the one asked for (the goal is read on the next line)\n",
                    qPrintable(name), median(calls), median(bareCalls), ratio);
    }
    if (exactPeer) {
        const double exactRatio = median(calls) / std::max(1e-9, median(exactCalls));
        std::printf("  %-26s bare GStreamer's exact seek (read from the latest time that shows the target, the "
                    "segment at the target): median %6.1f ms, exact in %d of %zu; ratio %.2f   %s\n",
                    qPrintable(name), median(exactCalls), exactPeerExact, exactCalls.size(), exactRatio,
                    againstExact ? (exactRatio <= 1.25 ? "(goal: ratio <= 1.25)  [met]" : "(goal: ratio <= 1.25)  [MISSED]")
                                 : "(not exact: no goal)");
    }
    std::printf("  %-26s frame error: worst %d frame(s), %d of %zu exact       (goal: 0)  %s\n", qPrintable(name),
                worstError, exact, times.size(), goalMark(!times.empty() && worstError == 0));
    if (targets.numbered) {
        std::printf("  %-26s the bare playbin showed the frame asked for in %d of %zu, none in %d (no goal)\n",
                    qPrintable(name), bareExact, targets.positions.size(), bareBlank);
        if (bareBlank && !pairedBareCalls.empty() && median(pairedBareCalls) > 0)
            std::printf("  %-26s ratio over the seeks the bare playbin showed a frame after: %.2f (%zu; no goal)\n",
                        qPrintable(name), median(pairedCalls) / median(pairedBareCalls), pairedCalls.size());
    }
    std::fflush(stdout);
}

// Frame-aligned targets spread over the file, most of them between key frames.
Targets evenTargets()
{
    Targets t;
    for (int i = 0; i < kSeeks; ++i) {
        const int frame = 15 + (i * 37) % (kSeconds * kFps - 30);
        t.positions.push_back(static_cast<Position>(frame) * 10'000'000 / kFps);
        t.frames.push_back(frame);
    }
    return t;
}

// A frame table clip at 1080p (the odd size one a pixel short of it each
// way; MPEG-2 at the DVD's 720x576, as it is met, and as mpeg2enc's levels
// allow), at least kSeconds long; made in `dir` once, and its frames' times
// read from a full decode.
void runTableClip(test::ClipSpec recipe, const QString &dir)
{
    const bool odd = recipe.width % 2 || recipe.height % 2;
    const bool mpeg2 = std::strstr(recipe.pipeline, "mpeg2") != nullptr;
    recipe.width = mpeg2 ? 720 : odd ? 1919 : 1920;
    recipe.height = mpeg2 ? 576 : odd ? 1079 : 1080;
    // The program stream at a DVD's rates: the frame test's fixed quality
    // over its grain makes 38 Mbit/s at this size, four times what a DVD
    // holds, and a seek's cost there is the packets it reads.
    if (std::strcmp(recipe.file, "mpeg2_bframes.mpg") == 0)
        recipe.pipeline = "-c:v mpeg2video -bf 2 -g 12 -b:v 6M -maxrate 9M -bufsize 1835k -f vob";
    recipe.frames = std::max(recipe.frames, kSeconds * recipe.fpsN / recipe.fpsD);
    QString error;
    if (QFileInfo(QDir(dir).filePath(QString::fromUtf8(recipe.file))).size() == 0) {
        std::printf("making %s ...\n", qPrintable(QDir(dir).filePath(QString::fromUtf8(recipe.file))));
        std::fflush(stdout);
    }
    const QString path = test::makeClip(recipe, dir, &error);
    if (path.isEmpty()) {
        std::printf("  %s: not made: %s\n", recipe.file, qPrintable(error));
        return;
    }
    const test::DecodedTimes truth = test::decodeAll(path, false);
    const int n = int(truth.starts.size());
    if (!truth.error.isEmpty() || n < 4) {
        std::printf("  %s: no truth: %s\n", recipe.file, qPrintable(truth.error));
        return;
    }
    // Frame starts spread over the file, between and at key frames.
    Targets t;
    t.numbered = true;
    for (int i = 0; i < kSeeks; ++i) {
        const int k = 1 + (i * 37) % (n - 2);
        t.positions.push_back(truth.starts[k]);
        t.frames.push_back(truth.numbers[k]);
    }
    run(path, t);
}

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void waitMs(int ms)
{
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void runPauseLatency(const QString &path)
{
    QWidget window;
    window.resize(640, 360);
    TFilterGraph graph(&window);
    TSampleGrabber grabber(&window);
    grabber.setFilterGraph(&graph);
    grabber.setOnBuffer([](QObject *, double, const std::uint8_t *, std::int32_t) {});
    TDSVideoWindowEx2 video(&window);
    video.resize(640, 360);
    video.setFilterGraph(&graph);
    window.show();
    QApplication::processEvents();
    graph.setActive(true);
    if (graph.RenderFile(path) != S_OK) {
        std::printf("  %s: did not render\n", qPrintable(path));
        return;
    }
    BarePlaybin bare(path);

    std::vector<double> ours;
    std::vector<double> peer;
    for (int i = 0; i < kSeeks; ++i) {
        const int playMs = 150 + (i * 53) % 400; // a different moment each time
        const Position back = static_cast<Position>((i * 7) % (kSeconds - 2)) * 10'000'000;
        if (!succeeded(graph.mediaSeeking().SetPositions(back, AM_SEEKING_AbsolutePositioning, 0,
                                                         AM_SEEKING_NoPositioning)))
            qWarning("the seek to %lld failed: this figure measures nothing", static_cast<long long>(back));
        graph.Play();
        waitMs(playMs);
        Clock::time_point t0 = Clock::now();
        graph.Pause();
        ours.push_back(msSince(t0));

        gst_element_seek_simple(bare.playbin, GST_FORMAT_TIME,
                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), back * 100);
        gst_element_get_state(bare.playbin, nullptr, nullptr, 5 * GST_SECOND);
        bare.setState(GST_STATE_PLAYING);
        waitMs(playMs);
        t0 = Clock::now();
        bare.setState(GST_STATE_PAUSED);
        peer.push_back(msSince(t0));
    }
    graph.ClearGraph();
    graph.setActive(false);
    const double m = median(ours);
    const double b = median(peer);
    std::printf("  %-22s Pausa to paused: median %6.2f ms, worst %6.2f ms; bare playbin %6.2f ms; ratio %.2f   "
                "(goal: median < 50 ms, on the frame reported)  %s\n",
                qPrintable(QFileInfo(path).fileName()), m, *std::max_element(ours.begin(), ours.end()), b,
                b > 0 ? m / b : 0.0, goalMark(m < 50));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: seek_bench CACHE_DIR [NAME_PART]\n");
        return 2;
    }
    QApplication app(argc, argv);
    gst_init(nullptr, nullptr); // the clips are made before any graph starts GStreamer
    const QDir cache(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(cache.path());

    std::printf("seek_bench: %d seeks of a paused 1080p graph per file\n", kSeeks);
    // A second argument: only the files whose names hold it.
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    for (const Input &input : kInputs) {
        const QString path = cache.filePath(QString::fromLatin1(input.name));
        if (!only.isEmpty() && !path.contains(only))
            continue;
        if (makeInput(path, input))
            run(path, evenTargets());
    }
    std::printf("seek_bench: %d seeks of a paused graph per clip of the frame table, at 1080p\n", kSeeks);
    const QString clips = cache.filePath(QStringLiteral("frame-clips"));
    for (const test::ClipSpec &recipe : test::frameClips()) {
        if (only.isEmpty() || QString::fromUtf8(recipe.file).contains(only))
            runTableClip(recipe, clips);
    }
    std::printf("seek_bench: %d pauses of a playing 1080p graph at different moments\n", kSeeks);
    const QString h264 = cache.filePath(QString::fromLatin1(kInputs[0].name));
    if (only.isEmpty() && QFileInfo(h264).size() > 0)
        runPauseLatency(h264);
    return 0;
}
