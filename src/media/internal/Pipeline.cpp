#include "Pipeline.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <limits>

#include <QFileInfo>
#include <QUrl>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gst/pbutils/pbutils.h>
#include <gst/video/gstvideosink.h>

#include "AudioOutput.h"
#include "Elements.h"
#include "ErrorTable.h"
#include "FrameSink.h"
#include "FrameSpans.h"
#include "LastFrame.h"
#include "MissingPlugins.h"
#include "Orientation.h"
#include "media/Log.h"

namespace zentara::detail {

namespace {

bool anyFrameShown(const std::vector<std::optional<gint64>> &shown)
{
    return std::any_of(shown.begin(), shown.end(), [](const std::optional<gint64> &t) { return t.has_value(); });
}

// playbin's GstPlayFlags value "native-video": no conversion or scaling in
// playsink. Each branch converts for itself; without this flag playsink
// would scale the tee's single input to one branch's size for all of them.
constexpr guint kPlayFlagNativeVideo = 0x00000040;

// Each branch's queue: never leaky (a leaky queue would drop frames while the
// sinks hold their preroll frame in PAUSED), and one frame deep: each branch
// works beside the others on the frame after the one its sink waits with,
// while the decoder runs only that far ahead of what is shown (the default
// queue holds a second of frames per branch). The sinks wait for the clock,
// so a deeper queue only holds frames longer: it loses no fewer frames to the
// mirror, even on a busy machine, and holds one frame more.
constexpr guint kBranchQueueFrames = 1;

// playsink puts a queue of its own ("vqueue", 3 frames) in front of the
// video sink it is given. The branches' queues already let the decoder run
// ahead of the sinks, so this one needs to hold only the frame it hands on.
constexpr guint kPlaysinkQueueFrames = 1;

// A frame that starts no more than this after the target holds the target:
// containers that keep their times to the millisecond round the start.
constexpr gint64 kLateTolerance = GST_MSECOND;
// How far before a key frame's pack a seek that knows it reads from, and
// how far back such a pack is read from before a lead is learnt.
constexpr gint64 kPackMargin = GST_MSECOND;
constexpr gint64 kMaxFirstPackLead = 2 * GST_SECOND;
// After the seek of a running graph, how long it waits for its video sinks
// to be on time, how often it looks, and how far behind the clock a sink may
// be and count as on time (less than a frame at 60 frames per second).
constexpr std::chrono::milliseconds kOnTimeBound{1000};
constexpr GstClockTime kOnTimePoll = 4 * GST_MSECOND;
constexpr gint64 kOnTimeSlack = 10 * GST_MSECOND;

// How long a pause waits for the sinks to hold their frame.
constexpr std::chrono::milliseconds kSettleBound{5000};

bool isRegularOrMissing(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return true; // GStreamer says what is wrong with a missing file
    return S_ISREG(st.st_mode);
}

// Waits for an ongoing state change of `element`, at most `bound`.
GstStateChangeReturn waitForState(GstElement *element, std::chrono::milliseconds bound)
{
    return gst_element_get_state(element, nullptr, nullptr,
                                 static_cast<GstClockTime>(bound.count()) * GST_MSECOND);
}

// The sink elements in `element` (itself, or any depth inside a bin).
void collectSinks(GstElement *element, std::vector<GstRef<GstElement>> &sinks)
{
    if (!GST_IS_BIN(element)) {
        if (GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SINK))
            sinks.push_back(GstRef<GstElement>::ref(element));
        return;
    }
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK: {
            auto *child = GST_ELEMENT(g_value_get_object(&item));
            if (!GST_IS_BIN(child) && GST_OBJECT_FLAG_IS_SET(child, GST_ELEMENT_FLAG_SINK))
                sinks.push_back(GstRef<GstElement>::ref(child));
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            sinks.clear();
            gst_iterator_resync(it);
            break;
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

// Whether the graph holds an element made by `factory`.
bool holds(GstElement *bin, const char *factory)
{
    return bool(findInBin(bin, [factory](GstElement *element) {
        GstElementFactory *f = gst_element_get_factory(element); // no reference
        return f && std::strcmp(GST_OBJECT_NAME(f), factory) == 0;
    }));
}

// Where the frame a sink holds (its "last-sample") stands, in stream time:
// the middle of its time span. An accurate seek shows the frame whose span
// holds the target, and spans meet only roughly (a container that keeps its
// times to the millisecond lets one frame's end overlap the next one's
// start): the middle of the frame is inside its own span only.
std::optional<gint64> heldFramePosition(GstElement *sink, bool middle = true)
{
    GstSample *raw = nullptr;
    g_object_get(sink, "last-sample", &raw, nullptr);
    std::unique_ptr<GstSample, GstMiniObjectUnref> sample(raw); // adopt: transfer full
    GstBuffer *buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
    const GstSegment *segment = sample ? gst_sample_get_segment(sample.get()) : nullptr;
    if (!buffer || !segment || segment->format != GST_FORMAT_TIME || !GST_BUFFER_PTS_IS_VALID(buffer))
        return std::nullopt;
    GstClockTime at = GST_BUFFER_PTS(buffer);
    if (middle && GST_BUFFER_DURATION_IS_VALID(buffer))
        at += GST_BUFFER_DURATION(buffer) / 2;
    guint64 t = 0;
    // A frame that starts before its segment (the first after an accurate
    // seek) stands at the segment's start.
    if (gst_segment_to_stream_time_full(segment, GST_FORMAT_TIME, at, &t) <= 0)
        return std::nullopt;
    return static_cast<gint64>(t);
}

} // namespace

namespace {

// Starts GStreamer and loads the plugins that opening a common file needs
// (the graph's own elements, type finding, demuxers, parsers, decoders).
// Loading libav alone (its libraries' relocations) is a noticeable part of a
// first open. The quick ones first: a plugin being loaded keeps any other
// from loading meanwhile.
void loadPlaybackPlugins()
{
    ensureGstInitialized();
    for (const char *name : {"coreelements", "playback", "videoconvertscale", "ximagesink", "videofilter",
                             "typefindfunctions", "isomp4", "matroska", "videoparsersbad", "audioparsers", "libav"}) {
        if (GstPlugin *plugin = gst_plugin_load_by_name(name)) // transfer full; none when not installed
            gst_object_unref(plugin);
    }
}

} // namespace

void startPluginPreload()
{
    static const std::shared_future<void> plugins = std::async(std::launch::async, loadPlaybackPlugins).share();
}

namespace {

// The CPUs this process may run on, when that is fewer than the machine
// has (taskset, a cgroup's cpuset); 0 when it may use them all.
int restrictedCpuCount()
{
    static const int count = [] { // once per process
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0)
            return 0;
        const int allowed = CPU_COUNT(&set);
        return allowed < sysconf(_SC_NPROCESSORS_CONF) ? allowed : 0;
    }();
    return count;
}

bool isAudioParserOrDecoder(GstElementFactory *factory)
{
    const gchar *klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    return klass && std::strstr(klass, "Audio") && (std::strstr(klass, "Parser") || std::strstr(klass, "Decoder"));
}

// Whichever thread adds an element to the graph (the UI thread, or a
// streaming thread while the file opens); touches only the new element.
// Demuxers and video decoders get the probes that keep exact seeks exact
// (StreamProbes.h), `aim` being the graph's SeekAim.
// libav's decoders start one frame thread per configured CPU, not per CPU
// the process may use: on a machine of 16 that is 16 threads, each with
// frames of its own, for a player pinned to two cores. A restricted
// process gets as many decoding threads as it has CPUs.
struct GraphProbes {
    std::shared_ptr<SeekAim> aim;
    std::shared_ptr<Orientation> orientation; // none without branches
};

// (jpegdec, which MJPEG video plays through, calls itself an image decoder.)
bool isVideoDecoder(GstElementFactory *factory)
{
    const gchar *klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    return klass && (std::strstr(klass, "Video") || std::strstr(klass, "Image")) && std::strstr(klass, "Decoder");
}

void onDeepElementAdded(GstBin *, GstBin *, GstElement *element, gpointer data)
{
    const auto *probes = static_cast<const GraphProbes *>(data);
    installStreamProbes(element, probes->aim);
    GstElementFactory *factory = gst_element_get_factory(element); // no reference
    if (factory && probes->orientation && isVideoDecoder(factory))
        Orientation::watchDecoder(element, probes->orientation);
    // The file has sound: the look for a device runs beside the video's
    // first frame rather than when the audio output prerolls.
    if (factory && isAudioParserOrDecoder(factory))
        startAudioProbe();
    // playsink sets its queue's size before adding it, so this one holds.
    if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "queue") == 0
        && g_strcmp0(GST_OBJECT_NAME(element), "vqueue") == 0)
        g_object_set(element, "max-size-buffers", kPlaysinkQueueFrames, nullptr);
    const int cpus = restrictedCpuCount();
    if (cpus <= 0 || !factory || !g_str_has_prefix(GST_OBJECT_NAME(factory), "avdec_"))
        return;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads"))
        g_object_set(element, "max-threads", cpus, nullptr);
}

} // namespace

Pipeline::Pipeline(const QList<GraphComponent *> &components)
{
    ensureGstInitialized();
    m_playbin = makeElement("playbin", "FilterGraph");
    m_bus = GstRef<GstBus>::adopt(gst_pipeline_get_bus(GST_PIPELINE(m_playbin.get())));

    guint flags = 0;
    g_object_get(m_playbin.get(), "flags", &flags, nullptr);
    g_object_set(m_playbin.get(), "flags", flags | kPlayFlagNativeVideo, nullptr);
    // playbin takes references of its own to both sinks; ours go at the end
    // of this scope.
    GstRef<GstElement> videoSink = buildVideoSink(components);
    g_signal_connect_data(m_playbin.get(), "deep-element-added", G_CALLBACK(onDeepElementAdded),
                          new GraphProbes{m_aim, m_orientation},
                          [](gpointer p, GClosure *) { delete static_cast<GraphProbes *>(p); }, GConnectFlags(0));

    GstRef<GstElement> audioSink = makeAudioOutput();
    g_object_set(m_playbin.get(), "video-sink", videoSink.get(), "audio-sink", audioSink.get(), nullptr);
}

Pipeline::~Pipeline()
{
    shutdown();
}

GstRef<GstElement> Pipeline::buildVideoSink(const QList<GraphComponent *> &components)
{
    for (GraphComponent *c : components) {
        GstRef<GstElement> e = GstRef<GstElement>::refSink(c->createGraphElement());
        if (!e)
            continue;
        if (const char *name = c->graphElementName())
            gst_object_set_name(GST_OBJECT(e.get()), name);
        m_branches.push_back({c, std::move(e)});
    }

    // Every frame first gets the time span it is on screen (FrameSpans.h).
    GstRef<GstElement> bin = GstRef<GstElement>::refSink(gst_bin_new("VideoBranches"));
    GstRef<GstElement> spans = makeElement(frameSpansFactory(), "FrameSpans");
    {
        GstRef<GstPad> head = GstRef<GstPad>::adopt(gst_element_get_static_pad(spans.get(), "sink"));
        m_firstFrame->install(head.get());
    }
    const auto ghostSink = [&] {
        GstRef<GstPad> spansSink = GstRef<GstPad>::adopt(gst_element_get_static_pad(spans.get(), "sink"));
        gst_element_add_pad(bin.get(), gst_ghost_pad_new("sink", spansSink.get()));
    };

    if (m_branches.empty()) {
        GstRef<GstElement> sink = makeElement("fakesink", "VideoOutput");
        g_object_set(sink.get(), "sync", TRUE, nullptr);
        m_videoSinks.push_back(GstRef<GstElement>::ref(sink.get()));
        addAndLink(GST_BIN(bin.get()), {spans.get(), sink.get()});
        ghostSink();
        return bin;
    }

    GstRef<GstElement> tee = makeElement("tee", "VideoTee");
    g_object_set(tee.get(), "allow-not-linked", TRUE, nullptr);
    addAndLink(GST_BIN(bin.get()), {spans.get(), tee.get()});
    // Turned as the file asks before the branches get it (Orientation.h).
    m_orientation = std::make_shared<Orientation>(GST_BIN(bin.get()), spans.get(), tee.get());

    for (const Branch &b : m_branches)
        collectSinks(b.element.get(), m_videoSinks);
    // A pause reads the frame each sink holds (settleOnShownFrame): each keeps
    // a reference to its last frame, one frame more than it would hold.
    for (const GstRef<GstElement> &sink : m_videoSinks) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink.get()), "enable-last-sample"))
            g_object_set(sink.get(), "enable-last-sample", TRUE, nullptr);
    }

    for (const Branch &b : m_branches) {
        const QByteArray queueName = QByteArray(GST_OBJECT_NAME(b.element.get())) + "Queue";
        GstRef<GstElement> queue = makeElement("queue", queueName.constData());
        g_object_set(queue.get(), "max-size-buffers", kBranchQueueFrames, "max-size-bytes", 0u, "max-size-time",
                     guint64(0), nullptr);
        addAndLink(GST_BIN(bin.get()), {queue.get(), b.element.get()});
        linkChain({tee.get(), queue.get()});
    }
    ghostSink();
    return bin;
}

void Pipeline::shutdown()
{
    if (!m_playbin)
        return;
    gst_element_set_state(m_playbin.get(), GST_STATE_NULL);
    m_branches.clear();
    m_videoSinks.clear();
    m_orientation.reset(); // its probes see no stream now
    m_shownFrame.reset();
    m_origin = 0;
    m_bus.reset();
    m_playbin.reset();
    m_hasFile = false;
    m_state = PlayState::Stopped;
    m_stop.reset();
}

void Pipeline::dumpGraph(const char *reason) const
{
    if (!m_playbin)
        return;
    // A no-op unless GST_DEBUG_DUMP_DOT_DIR names a directory; the file is
    // <timestamp>-zentara-<reason>.dot there.
    const QByteArray name = QByteArray("zentara-") + reason;
    GST_DEBUG_BIN_TO_DOT_FILE_WITH_TS(GST_BIN(m_playbin.get()), GST_DEBUG_GRAPH_SHOW_ALL, name.constData());
    if (const char *dir = g_getenv("GST_DEBUG_DUMP_DOT_DIR"))
        qCInfo(lcMedia).noquote() << "the graph is written to" << QString::fromLocal8Bit(dir) + QStringLiteral("/*-")
                                         + QString::fromLatin1(name) + QStringLiteral(".dot");
}

int Pipeline::busFd() const
{
    if (!m_bus)
        return -1;
    GPollFD fd{};
    gst_bus_get_pollfd(m_bus.get(), &fd);
    return fd.fd;
}

MessagePtr Pipeline::popMessage()
{
    return MessagePtr(m_bus ? gst_bus_pop(m_bus.get()) : nullptr);
}

HRESULT Pipeline::render(const QString &path, std::chrono::milliseconds bound, const Dispatch &dispatch)
{
    if (!m_playbin)
        return S_FALSE;
    clear();

    // A named pipe or device would block the opening thread (this one) inside
    // the state change, with no bound; refuse them as GStreamer refuses a
    // directory.
    if (!isRegularOrMissing(path)) {
        CharPtr text(gst_error_get_message(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ));
        throw graphError(hresultForError(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ),
                         QString::fromUtf8(text.get()), QStringLiteral("\"%1\" is not a regular file").arg(path));
    }

    const QByteArray uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded();
    g_object_set(m_playbin.get(), "uri", uri.constData(), nullptr);

    std::vector<MissingPlugin> missing; // what the file needed and GStreamer lacks
    const auto openedAt = std::chrono::steady_clock::now();
    try {
        const GstStateChangeReturn ret = gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED);
        bool done = ret == GST_STATE_CHANGE_SUCCESS || ret == GST_STATE_CHANGE_NO_PREROLL;
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                throw graphError(E_RENDER_TIMEOUT,
                                 QStringLiteral("The file did not open within %1 seconds.")
                                     .arg(bound.count() / 1000.0),
                                 QString::fromUtf8(uri));
            }
            // A state change that failed at once has posted its error
            // already: read what is there, wait for nothing more.
            const bool failed = ret == GST_STATE_CHANGE_FAILURE;
            MessagePtr msg(gst_bus_timed_pop(m_bus.get(), failed ? 0 : static_cast<GstClockTime>(left.count())));
            if (!msg && failed) {
                throw graphError(E_STATE_CHANGE_FAILED, QStringLiteral("The file could not be opened."),
                                 QString::fromUtf8(uri));
            }
            if (!msg)
                continue;
            switch (GST_MESSAGE_TYPE(msg.get())) {
            case GST_MESSAGE_ERROR:
                if (!missing.empty())
                    throw missingPluginError(missing, graphError(msg.get()));
                throw graphError(msg.get());
            case GST_MESSAGE_ASYNC_DONE:
                done = GST_MESSAGE_SRC(msg.get()) == GST_OBJECT(m_playbin.get());
                break;
            case GST_MESSAGE_ELEMENT:
                if (std::optional<MissingPlugin> m = missingPluginOf(msg.get())) {
                    qCWarning(lcMedia).noquote() << "missing:" << m->text();
                    missing.push_back(std::move(*m));
                }
                dispatch(msg.get());
                break;
            default:
                dispatch(msg.get());
                break;
            }
        }
        // A video that cannot be decoded is no success, whatever else plays.
        const bool videoMissing = std::any_of(missing.begin(), missing.end(), [](const MissingPlugin &m) { return m.video; });
        if (videoMissing && !anyFrameShown(shownFrames()))
            throw missingPluginError(missing);
    } catch (...) {
        dumpGraph("render-failed");
        gst_element_set_state(m_playbin.get(), GST_STATE_NULL);
        g_object_set(m_playbin.get(), "uri", nullptr, nullptr);
        throw;
    }

    // The defaults are applied again after every render: full volume, rate 1.
    g_object_set(m_playbin.get(), "volume", 1.0, "mute", FALSE, nullptr);
    m_hasFile = true;
    m_state = PlayState::Stopped;
    m_stop.reset();
    m_shownFrame.reset();
    m_seekLead = 0;
    m_runningSeekCost.reset();
    m_startSeekCost.reset();
    // What prerolling the file took: a first measure of what a seek of it
    // costs (see seekAim).
    m_prerollCost =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - openedAt).count();
    m_origin = firstFrameTime();
    m_openDuration = duration();
    m_path = path;
    m_lastFrame.reset();
    m_lastFrameSought = false;
    m_videoEndsEarly = false;
    m_hasVideo = anyFrameShown(shownFrames());
    return missing.empty() ? S_OK : VFW_S_PARTIAL_RENDER;
}

void Pipeline::setVolume(double level, bool muted)
{
    if (m_playbin)
        g_object_set(m_playbin.get(), "volume", level, "mute", muted ? TRUE : FALSE, nullptr);
}

void Pipeline::clear()
{
    if (!m_playbin)
        return;
    gst_element_set_state(m_playbin.get(), GST_STATE_NULL);
    g_object_set(m_playbin.get(), "uri", nullptr, nullptr);
    m_hasFile = false;
    m_state = PlayState::Stopped;
    m_stop.reset();
    m_shownFrame.reset();
    m_seekLead = 0;
    m_hasVideo = false;
    m_origin = 0;
    m_openDuration.reset();
    m_lastFrame.reset();
    m_lastFrameSought = false;
    m_videoEndsEarly = false;
}

void Pipeline::setStateOrRaise(GstState state)
{
    if (gst_element_set_state(m_playbin.get(), state) != GST_STATE_CHANGE_FAILURE)
        return;
    dumpGraph("state-change-failed");
    // The failing element posted why on the bus; take that error (and any
    // that followed it) from the bus so the failure is reported once, here.
    if (MessagePtr msg{gst_bus_pop_filtered(m_bus.get(), GST_MESSAGE_ERROR)}) {
        while (MessagePtr more{gst_bus_pop_filtered(m_bus.get(), GST_MESSAGE_ERROR)}) {
        }
        throw graphError(msg.get());
    }
    throw graphError(E_STATE_CHANGE_FAILED,
                     QStringLiteral("The graph could not change to the %1 state.")
                         .arg(QString::fromUtf8(gst_element_state_get_name(state))));
}

void Pipeline::setPlayState(PlayState state, bool settle)
{
    if (!m_playbin || !m_hasFile)
        return; // an empty graph has nothing to run
    const bool leavingRunning = m_state == PlayState::Running && state != PlayState::Running;
    if (state == PlayState::Running)
        m_shownFrame.reset();
    setStateOrRaise(state == PlayState::Running ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    m_state = state;
    if (leavingRunning && settle)
        settleOnShownFrame();
}

void Pipeline::showPreroll(bool show)
{
    for (const GstRef<GstElement> &sink : m_videoSinks) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink.get()), "show-preroll-frame"))
            g_object_set(sink.get(), "show-preroll-frame", gboolean(show), nullptr);
    }
}

bool Pipeline::prerollShown() const
{
    for (const GstRef<GstElement> &sink : m_videoSinks) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink.get()), "show-preroll-frame")) {
            gboolean shown = TRUE;
            g_object_get(sink.get(), "show-preroll-frame", &shown, nullptr);
            return shown;
        }
    }
    return true;
}

void Pipeline::showHeldPrerolls()
{
    for (const GstRef<GstElement> &sink : m_videoSinks) {
        if (isFrameSink(sink.get())) {
            showHeldPreroll(sink.get());
            continue;
        }
        if (!GST_IS_VIDEO_SINK(sink.get()))
            continue;
        // A video sink keeps the frame it prerolled as its last sample: it
        // draws it as it draws every frame (the sink stands paused, its
        // streaming thread waiting in the preroll).
        GstSample *sample = nullptr;
        g_object_get(sink.get(), "last-sample", &sample, nullptr);
        std::unique_ptr<GstSample, GstMiniObjectUnref> owned(sample);
        GstBuffer *buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
        GstVideoSinkClass *klass = GST_VIDEO_SINK_GET_CLASS(sink.get());
        if (buffer && klass->show_frame)
            klass->show_frame(GST_VIDEO_SINK(sink.get()), buffer);
    }
}

gint64 Pipeline::firstFrameTime() const
{
    // The file has just prerolled at its start: what the sinks hold is the
    // first frame.
    std::optional<gint64> first;
    for (const GstRef<GstElement> &sink : m_videoSinks) {
        const std::optional<gint64> t = heldFramePosition(sink.get(), false);
        if (t && (!first || *t < *first))
            first = t;
    }
    if (first && *first > 0)
        qCDebug(lcMedia) << "the first frame is at" << *first << "ns of the stream time: position 0 from now on";
    return first.value_or(0);
}

std::vector<std::optional<gint64>> Pipeline::shownFrames() const
{
    std::vector<std::optional<gint64>> times;
    for (const GstRef<GstElement> &sink : m_videoSinks)
        times.push_back(heldFramePosition(sink.get()));
    return times;
}

void Pipeline::settleOnShownFrame()
{
    // The sinks preroll on the frame that was next in line: there is one
    // already queued, so this wait is short.
    if (waitForState(m_playbin.get(), kSettleBound) != GST_STATE_CHANGE_SUCCESS)
        return; // the position stays what the clock says
    std::optional<gint64> latest;
    bool agree = true;
    bool first = true;
    for (const std::optional<gint64> &t : shownFrames()) {
        if (!first && t != latest)
            agree = false;
        if (t && (!latest || *t > *latest))
            latest = t;
        first = false;
    }
    qCDebug(lcMedia) << "paused on the frame at" << latest.value_or(-1) << "ns; sinks agree:" << agree;
    if (!latest)
        return;
    if (!agree) {
        qCDebug(lcMedia) << "video sinks paused on different frames; showing" << *latest << "ns in all";
        seek(*latest - m_origin, std::nullopt, kSettleBound);
    }
    m_shownFrame = std::max<gint64>(0, *latest - m_origin);
}

std::optional<gint64> Pipeline::position() const
{
    if (m_shownFrame && m_state != PlayState::Running)
        return m_shownFrame;
    gint64 ns = -1;
    if (!m_playbin || !m_hasFile || !gst_element_query_position(m_playbin.get(), GST_FORMAT_TIME, &ns) || ns < 0)
        return std::nullopt;
    return std::max<gint64>(0, ns - m_origin);
}

std::optional<gint64> Pipeline::duration() const
{
    // A span, not an end point: it needs no shift to count from the first
    // frame (tsdemux measures it between clock references, qtdemux from the
    // first sample).
    gint64 ns = -1;
    if (!m_playbin || !m_hasFile || !gst_element_query_duration(m_playbin.get(), GST_FORMAT_TIME, &ns) || ns < 0)
        return std::nullopt;
    return ns;
}

std::optional<gint64> Pipeline::stop() const
{
    if (!m_playbin || !m_hasFile)
        return std::nullopt;
    return m_stop ? m_stop : duration();
}

HRESULT Pipeline::seek(std::optional<gint64> start, std::optional<gint64> stop, std::chrono::milliseconds bound)
{
    if (!m_playbin || !m_hasFile)
        return E_NO_FILE;
    m_seekFailure.reset();
    const bool running = m_state == PlayState::Running;
    // Before any running seek in the middle of the media, what a seek of it
    // costs is told by the open's preroll and the rewind of the first Play:
    // the lesser, as one of them may have met a busy machine.
    const std::optional<gint64> knownCost = m_startSeekCost && m_prerollCost
                                                ? std::min(*m_startSeekCost, *m_prerollCost)
                                                : (m_startSeekCost ? m_startSeekCost : m_prerollCost);
    std::optional<gint64> end = duration();
    if (m_openDuration && (!end || *m_openDuration < *end))
        end = m_openDuration;
    const std::optional<gint64> current = start ? std::nullopt : position();
    // A paused seek at or past the end shows the video's last frame, which
    // the duration does not tell: it is looked for once.
    if (!running && start && end && *start >= *end)
        findLastFrame(*end);
    // It counts once it is known to lie past where the media says it ends,
    // or once a seek showed that the video ends before the target. (Where
    // the demuxer alone does not know the presentation times, AVI's MPEG-4
    // Part 2, the reading finds an earlier frame.)
    const auto lastFrame = [&]() -> std::optional<gint64> {
        if (m_lastFrame && (m_videoEndsEarly || (end && *m_lastFrame >= *end - kBeforeTheEnd)))
            return m_lastFrame;
        return std::nullopt;
    };
    SeekPlan plan =
        planSeek({start, stop, current, end, m_origin, running, m_runningSeekCost, knownCost, lastFrame()});
    if (plan.nothing)
        return S_OK;
    m_shownFrame.reset(); // the seek's target is the position now

    // A running graph keeps its clock through the seek: see keepClockThroughSeek.
    const auto askedAt = std::chrono::steady_clock::now();
    const bool clockKept = plan.keepClock && keepClockThroughSeek(plan.ahead);
    bool sent = false;
    m_openEnd = plan.openEnd;
    // A running seek that lands late is sent again (settleRunningSeek): the
    // late frame, ahead of where the graph plays, is not to be drawn
    // meanwhile. So where seeks land late (MPEG-PS, whose demuxer starts
    // reading where it is asked), a running seek's prerolls are not drawn:
    // the first frame is drawn when it is due, the window keeping the frame
    // before until then.
    const bool hidesPreroll = running && plan.start && prerollShown() && holds(m_playbin.get(), "mpegpsdemux");
    if (hidesPreroll)
        showPreroll(false);
    GstStateChangeReturn prerolled =
        settleSeek(plan.start, plan.stop, running, plan.frameDue, plan.minLead, bound, &sent);
    // No frame starts at the end: the last one ends there.
    if (plan.endRetry && prerolled == GST_STATE_CHANGE_SUCCESS && landing() == Landing::NoFrame)
        prerolled = settleSeek(plan.endRetry, plan.stop, running, true, 0, bound, &sent);
    if (!running && m_hasVideo && !m_videoEndsEarly && prerolled == GST_STATE_CHANGE_SUCCESS
        && landing() == Landing::NoFrame) {
        // No frame at the target: the video ended before it (the sound goes
        // on, or the media has no duration).
        findLastFrame(end.value_or(0));
        m_videoEndsEarly = true;
        if (m_lastFrame) {
            plan = planSeek({start, stop, current, end, m_origin, running, m_runningSeekCost, knownCost, lastFrame()});
            m_openEnd = plan.openEnd;
            prerolled = settleSeek(plan.start, plan.stop, running, true, plan.minLead, bound, &sent);
        }
    }
    m_openEnd = false;
    if (hidesPreroll)
        showPreroll(true);
    if (sent && plan.keptStop)
        m_stop = plan.keptStop;
    if (clockKept)
        releaseClock(askedAt + bound);
    if ((plan.countsCost || plan.countsStartCost) && prerolled == GST_STATE_CHANGE_SUCCESS) {
        const gint64 cost =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - askedAt).count();
        qCDebug(lcMedia) << "the running seek to" << plan.target.value_or(0) << "ns, aimed" << plan.ahead
                         << "ns ahead, prerolled in" << cost << "ns";
        if (plan.countsCost)
            m_runningSeekCost = smoothedSeekCost(m_runningSeekCost, cost);
        else
            m_startSeekCost = smoothedSeekCost(std::nullopt, cost);
    }
    if (clockKept && prerolled == GST_STATE_CHANGE_SUCCESS)
        waitUntilOnTime(*plan.start, std::chrono::steady_clock::now() + kOnTimeBound);
    if (!sent || prerolled == GST_STATE_CHANGE_FAILURE) {
        m_seekFailure = seekError(plan.target.value_or(0));
        qCWarning(lcMedia).noquote() << "seek failed:" << m_seekFailure->message() << m_seekFailure->details();
        return m_seekFailure->code();
    }
    m_seekFailure.reset();
    return S_OK;
}

bool Pipeline::sendSeek(std::optional<gint64> start, std::optional<gint64> stop, gint64 lead)
{
    const gint64 aimed = start ? std::max<gint64>(0, *start - lead) : 0;
    const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    GstEvent *event = gst_event_new_seek(1.0, GST_FORMAT_TIME, flags, start ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE,
                                         aimed, stop ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE, stop.value_or(0));
    m_aim->set(gst_event_get_seqnum(event), start ? *start - aimed : 0, start.value_or(-1), m_openEnd);
    qCDebug(lcMedia) << "seeking to" << start.value_or(-1) << "ns, reading from" << aimed << "ns, stop"
                     << stop.value_or(-1);
    return gst_element_send_event(m_playbin.get(), event); // takes the event
}

GstStateChangeReturn Pipeline::settleSeek(std::optional<gint64> start, std::optional<gint64> stop, bool running,
                                          bool frameDue, gint64 minLead, std::chrono::milliseconds bound, bool *sent)
{
    gint64 lead = start ? std::max(m_seekLead, minLead) : 0;
    // The pack a key frame at or before the target starts in, once known (a
    // program stream's: ProgramStreamPacks.h): read from there, a little
    // before it (the demuxer converts the time to its clock's ticks), when
    // that is nearer than the lead learnt; before one is learnt, when it
    // lies no further back than the retries of a late seek would reach.
    if (start && !minLead) {
        if (const std::optional<gint64> from = m_aim->readFor(*start)) {
            const gint64 packLead = *start - *from + kPackMargin;
            if (lead ? packLead < lead : packLead <= kMaxFirstPackLead)
                lead = packLead;
        }
    }
    // The first frame is read from the media's very start: nothing comes
    // before it to decode, and a demuxer that starts reading where it is
    // asked (MPEG-PS) would begin past it.
    if (start && *start == m_origin)
        lead = std::max(lead, *start);
    *sent = sendSeek(start, stop, lead);
    // The flushing seek makes the pipeline preroll again at the new position;
    // waiting for that lets the next query read it.
    GstStateChangeReturn prerolled = *sent ? waitForSeek(running, bound) : GST_STATE_CHANGE_FAILURE;
    if (lead && prerolled == GST_STATE_CHANGE_SUCCESS && !m_aim->applied() && !m_openEnd) {
        lead = 0; // nothing here moves the segment to the target (see below)
        *sent = sendSeek(start, stop, 0);
        prerolled = *sent ? waitForSeek(running, bound) : GST_STATE_CHANGE_FAILURE;
    }
    if (!start)
        return prerolled;
    if (running)
        return settleRunningSeek(start, stop, lead, bound, prerolled, sent);
    // A paused seek that lands late, or shows no frame where one is due, is
    // aimed earlier (nextLead); the lead that did it is kept for the media's
    // later seeks, running ones too.
    for (;;) {
        if (prerolled != GST_STATE_CHANGE_SUCCESS)
            return prerolled;
        gint64 late = 0;
        const Landing landed = landing(&late);
        const std::optional<gint64> next = nextLead(landed, lead, *start, frameDue, late);
        if (!next)
            return prerolled;
        qCDebug(lcMedia) << "the seek to" << *start << "ns, read from" << lead << "ns before it, showed"
                         << (landed == Landing::Late ? "a frame" : "no frame") << late << "ns after it; aiming" << *next
                         << "ns before it";
        lead = *next;
        *sent = sendSeek(start, stop, lead);
        prerolled = *sent ? waitForSeek(running, bound) : GST_STATE_CHANGE_FAILURE;
        if (prerolled == GST_STATE_CHANGE_SUCCESS && !m_aim->applied() && !m_openEnd) {
            // No demuxer here moves its segment to the target: aimed earlier,
            // the graph would show an earlier frame. Straight, then.
            *sent = sendSeek(start, stop, 0);
            return *sent ? waitForSeek(running, bound) : GST_STATE_CHANGE_FAILURE;
        }
        // Kept only when it brought the target's frame: a video that ends
        // before its target shows none however early the reading starts.
        if (prerolled == GST_STATE_CHANGE_SUCCESS && landing() == Landing::OnTarget)
            m_seekLead = std::max(m_seekLead, lead); // (a key frame's pack may have been nearer)
    }
}

GstStateChangeReturn Pipeline::settleRunningSeek(std::optional<gint64> start, std::optional<gint64> stop, gint64 lead,
                                                 std::chrono::milliseconds bound, GstStateChangeReturn prerolled,
                                                 bool *sent)
{
    // A running seek whose first frame starts after its target (the demuxer
    // began reading past the key frame the target needs: MPEG-PS) would show
    // that frame at once and hold it until its time, a second and more; it
    // is sent again, aimed earlier, as a paused seek would be. The clock
    // fixed for the seek stays: the segment starts at the same moment, and
    // the sinks hurry through what the retries made late.
    // A retry that does not bring the first frame closer is the last: the
    // frame the target needs is not there to be read (a decoder dropped it),
    // and every retry costs a seek.
    std::optional<gint64> before;
    for (;;) {
        if (prerolled != GST_STATE_CHANGE_SUCCESS || !m_hasVideo)
            return prerolled;
        const std::optional<gint64> late = m_firstFrame->lateBy();
        if (!late || *late <= kLateTolerance || (before && *late >= *before))
            return prerolled;
        before = late;
        const std::optional<gint64> next = nextLead(Landing::Late, lead, *start, true, *late);
        if (!next)
            return prerolled;
        lead = *next;
        qCDebug(lcMedia) << "the running seek to" << *start << "ns showed a frame" << *late << "ns later; aiming"
                         << lead << "ns before it";
        *sent = sendSeek(start, stop, lead);
        prerolled = *sent ? waitForSeek(true, bound) : GST_STATE_CHANGE_FAILURE;
        if (prerolled == GST_STATE_CHANGE_SUCCESS && !m_aim->applied()) {
            *sent = sendSeek(start, stop, 0); // as settleSeek: nothing here moves the segment
            return *sent ? waitForSeek(true, bound) : GST_STATE_CHANGE_FAILURE;
        }
        const std::optional<gint64> now = m_firstFrame->lateBy();
        if (prerolled == GST_STATE_CHANGE_SUCCESS && now && *now <= kLateTolerance)
            m_seekLead = std::max(m_seekLead, lead);
    }
}

GstStateChangeReturn Pipeline::waitForSeek(bool running, std::chrono::milliseconds bound)
{
    if (running)
        return waitForState(m_playbin.get(), bound);
    // The pipeline's own state is not enough here. A decoder that reaches the
    // end without a frame posts an error first and hands the end on after
    // it; the error marks the state change of every bin above the decoder
    // failed: their state returns at once (also before the sinks have the
    // end), and until the pipeline is set PAUSED again they no longer follow
    // the sinks' prerolls. The sinks' own states do not depend on it: once
    // each holds its frame or the end, whatever error the seek caused is on
    // the bus.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const auto left = [&] {
        return std::max(std::chrono::milliseconds{0}, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    if (waitForState(m_playbin.get(), bound) == GST_STATE_CHANGE_ASYNC)
        return GST_STATE_CHANGE_ASYNC;
    std::vector<GstRef<GstElement>> sinks;
    collectSinks(m_playbin.get(), sinks);
    for (const GstRef<GstElement> &sink : sinks) {
        if (waitForState(sink.get(), left()) == GST_STATE_CHANGE_ASYNC)
            return GST_STATE_CHANGE_ASYNC;
    }
    if (landing() == Landing::NoFrame)
        forgetUndecodedEnd();
    return waitForState(m_playbin.get(), left());
}

void Pipeline::forgetUndecodedEnd()
{
    // A video decoder that reaches the end of the stream without a frame
    // posts an error ("No valid frames decoded before end of stream"), and
    // the pipeline then fails its next state change. Here that is the seek's
    // own doing, not the media's: the error is taken off the bus (any other
    // goes back on it, in order) and the paused state taken again.
    std::vector<MessagePtr> others;
    bool forgot = false;
    while (MessagePtr msg{gst_bus_pop_filtered(m_bus.get(), GST_MESSAGE_ERROR)}) {
        GError *raw = nullptr;
        gst_message_parse_error(msg.get(), &raw, nullptr);
        const ErrorPtr error(raw);
        if (error && error->domain == GST_STREAM_ERROR && error->code == GST_STREAM_ERROR_DECODE) {
            qCDebug(lcMedia) << "the seek left the decoder without a frame:" << error->message;
            forgot = true;
        } else {
            others.push_back(std::move(msg));
        }
    }
    for (MessagePtr &msg : others)
        gst_bus_post(m_bus.get(), msg.release()); // takes the message
    if (forgot && gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_ASYNC)
        waitForState(m_playbin.get(), kSettleBound);
}

Landing Pipeline::landing(gint64 *late) const
{
    if (!m_hasVideo)
        return Landing::OnTarget; // nothing to show
    bool held = false;
    gint64 latest = 0;
    for (const GstRef<GstElement> &sink : m_videoSinks) {
        GstSample *raw = nullptr;
        g_object_get(sink.get(), "last-sample", &raw, nullptr);
        std::unique_ptr<GstSample, GstMiniObjectUnref> sample(raw); // adopt: transfer full
        GstBuffer *buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
        const GstSegment *segment = sample ? gst_sample_get_segment(sample.get()) : nullptr;
        if (!buffer || !segment || segment->format != GST_FORMAT_TIME || !GST_BUFFER_PTS_IS_VALID(buffer))
            continue;
        held = true;
        // The segment starts at the target (stream time), in the buffers' own
        // timeline.
        if (GST_BUFFER_PTS(buffer) > segment->start + kLateTolerance)
            latest = std::max(latest, static_cast<gint64>(GST_BUFFER_PTS(buffer) - segment->start));
    }
    if (late)
        *late = latest;
    if (latest)
        return Landing::Late;
    return held ? Landing::OnTarget : Landing::NoFrame;
}

EDirectShowException Pipeline::seekError(gint64 target)
{
    if (m_bus) {
        if (MessagePtr msg{gst_bus_pop_filtered(m_bus.get(), GST_MESSAGE_ERROR)})
            return graphError(msg.get());
    }
    QString why = QStringLiteral("the media cannot seek (no element answers the seeking query)");
    QueryPtr query(gst_query_new_seeking(GST_FORMAT_TIME));
    if (gst_element_query(m_playbin.get(), query.get())) {
        gboolean seekable = FALSE;
        gint64 from = -1;
        gint64 to = -1;
        gst_query_parse_seeking(query.get(), nullptr, &seekable, &from, &to);
        why = seekable ? QStringLiteral("the media can seek from %1 ns to %2 ns").arg(from).arg(to)
                       : QStringLiteral("the media cannot seek");
    }
    CharPtr text(gst_error_get_message(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_SEEK));
    return graphError(hresultForError(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_SEEK), QString::fromUtf8(text.get()),
                      QStringLiteral("%1: seek to %2 ns refused: %3")
                          .arg(QString::fromUtf8(GST_OBJECT_NAME(m_playbin.get())))
                          .arg(target)
                          .arg(why));
}

EDirectShowException Pipeline::failure(HRESULT hr) const
{
    if (m_seekFailure && m_seekFailure->code() == hr)
        return *m_seekFailure;
    if (hr == E_NO_FILE)
        return graphError(hr, QStringLiteral("The graph holds no file to seek in."));
    return graphError(hr, QStringLiteral("The seek failed."));
}

void Pipeline::findLastFrame(gint64 end)
{
    if (m_lastFrameSought || !m_hasVideo)
        return;
    m_lastFrameSought = true;
    // Read from a little before the end (the demuxer starts at the key frame
    // before it); from the start when that finds nothing or there is no end.
    constexpr gint64 kBeforeEnd = 3 * GST_SECOND;
    const gint64 from = end > kBeforeEnd ? end + m_origin - kBeforeEnd : 0;
    std::optional<gint64> t = lastVideoFrameTime(m_path, from, kSettleBound);
    if (!t && from > 0)
        t = lastVideoFrameTime(m_path, 0, kSettleBound);
    if (t)
        m_lastFrame = std::max<gint64>(0, *t - m_origin);
}

bool Pipeline::keepClockThroughSeek(gint64 ahead)
{
    // A flushing seek of a playing pipeline prerolls the new position (some
    // 200 ms for 1080p H.264) and then plays on by itself, choosing a new
    // base time at that moment: it starts the target *then*, late by the
    // seek's duration against anyone who asked for the target when it did
    // (a master playing on while its slave seeks). Instead the base time is
    // fixed here, before the seek: the running time of the new segment
    // starts (at the target) when the seek was asked for, plus `ahead` when
    // the seek is aimed that far past the target. When the pipeline plays on
    // it keeps this base time; the sinks hurry through what is already late
    // (or wait for what is early) and the media plays at target + time since
    // the request, in step with the clock. A start time of NONE is how an
    // application tells the pipeline to leave the base time to it.
    GstElement *pipeline = m_playbin.get();
    GstRef<GstClock> clock = GstRef<GstClock>::adopt(gst_element_get_clock(pipeline));
    if (!clock)
        return false;
    const GstClockTime now = gst_clock_get_time(clock.get());
    if (!GST_CLOCK_TIME_IS_VALID(now))
        return false;
    gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(pipeline, now + static_cast<GstClockTime>(ahead));
    return true;
}

void Pipeline::waitUntilOnTime(gint64 segmentStart, std::chrono::steady_clock::time_point deadline)
{
    // The new segment's running time starts at the base time fixed before
    // the seek: at clock time t the media is due at segmentStart + (t - base
    // time). A sink's position answers that, or the end of the last frame it
    // was given when that is earlier: the frames that prerolled too late
    // (the decoder started at the key frame before the target) are still
    // being hurried through. A seek aimed too far ahead prerolls early and
    // its first frame waits for its time. Either way the graph is on the
    // media's timeline once the first frame's time has come and every video
    // sink has been given the frame due now.
    GstElement *pipeline = m_playbin.get();
    GstRef<GstClock> clock = GstRef<GstClock>::adopt(gst_element_get_clock(pipeline));
    if (!clock)
        return;
    const GstClockTime base = gst_element_get_base_time(pipeline);
    // Nothing is due past the end: the graph is on time when it gets there.
    const std::optional<gint64> length = duration();
    const gint64 end = length && *length > 0 ? *length + m_origin : std::numeric_limits<gint64>::max();
    const GstClockTime began = gst_clock_get_time(clock.get());
    gint64 behind = 0;
    for (;;) {
        const GstClockTime now = gst_clock_get_time(clock.get());
        bool onTime = now >= base;
        if (onTime) {
            const gint64 due = std::min(end, segmentStart + static_cast<gint64>(now - base)) - kOnTimeSlack;
            for (const GstRef<GstElement> &sink : m_videoSinks) {
                gint64 at = -1;
                if (gst_element_query_position(sink.get(), GST_FORMAT_TIME, &at) && at < due) {
                    onTime = false;
                    behind = std::max(behind, due - at);
                }
            }
        }
        if (onTime || std::chrono::steady_clock::now() >= deadline) {
            qCDebug(lcMedia) << "the running seek is on time:" << onTime << "after waiting"
                             << (now - began) / GST_MSECOND << "ms; early by"
                             << (base > began ? (base - began) / GST_MSECOND : 0) << "ms, behind by at most"
                             << behind / GST_MSECOND << "ms";
            return;
        }
        // Waiting on the pipeline's clock: until the first frame's time, or
        // the next look at the sinks.
        const GstClockTime wakeAt = now < base ? base : now + kOnTimePoll;
        ClockIdPtr id(gst_clock_new_single_shot_id(clock.get(), wakeAt));
        gst_clock_id_wait(id.get(), nullptr);
    }
}

void Pipeline::releaseClock(std::chrono::steady_clock::time_point deadline)
{
    // Once the pipeline plays again with that base time, it chooses base
    // times itself again (any start time but NONE: the next pause records
    // the real one). Until then it must not, or it would pick "now".
    GstElement *pipeline = m_playbin.get();
    for (;;) {
        GstState current = GST_STATE_VOID_PENDING;
        GstState pending = GST_STATE_VOID_PENDING;
        const GstStateChangeReturn ret = gst_element_get_state(pipeline, &current, &pending, 10 * GST_MSECOND);
        if (ret == GST_STATE_CHANGE_FAILURE || (current == GST_STATE_PLAYING && pending == GST_STATE_VOID_PENDING)
            || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
    }
    gst_element_set_start_time(pipeline, 0);
}

} // namespace zentara::detail
