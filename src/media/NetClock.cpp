// GLib's headers first: Qt's "signals" keyword breaks GIO's.
#include <gst/net/net.h>

#include "NetClock.h"

#include <QFile>
#include <mutex>
#include <time.h>

#include "Errors.h"
#include "Log.h"
#include "TFilterGraph.h"
#include "internal/ErrorTable.h"
#include "internal/GstPtr.h"
#include "internal/Pipeline.h"
#include "internal/Time.h"
#include "UiThread.h"

namespace zentara {

using detail::GstRef;
using detail::Pipeline;

struct SharedClock::Impl {
    GstRef<GstClock> clock;                // the clock every graph of this process uses
    GstRef<GstNetTimeProvider> provider;   // a publisher only
    quint16 port = 0;
};

SharedClock::SharedClock(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
SharedClock::~SharedClock() = default;

std::shared_ptr<SharedClock> SharedClock::publish(const QString &address, quint16 port)
{
    detail::ensureGstInitialized();
    auto impl = std::make_unique<Impl>();
    // The system clock is monotonic by default: the same clock on the
    // machine whichever process (or restarted master) serves it.
    impl->clock = GstRef<GstClock>::adopt(gst_system_clock_obtain());
    const QByteArray addr = address.toUtf8();
    impl->provider = GstRef<GstNetTimeProvider>::adopt(gst_net_time_provider_new(
        impl->clock.get(), addr.isEmpty() ? nullptr : addr.constData(), port));
    if (!impl->provider) {
        throw Exception(QStringLiteral("The clock could not be served on %1:%2.")
                            .arg(addr.isEmpty() ? QStringLiteral("*") : address)
                            .arg(port),
                        QStringLiteral("GstNetTimeProvider could not bind the UDP port"));
    }
    int served = 0;
    g_object_get(impl->provider.get(), "port", &served, nullptr);
    impl->port = static_cast<quint16>(served);
    return std::shared_ptr<SharedClock>(new SharedClock(std::move(impl)));
}

std::shared_ptr<SharedClock> SharedClock::follow(const QString &host, quint16 port)
{
    detail::ensureGstInitialized();
    auto impl = std::make_unique<Impl>();
    const QByteArray h = host.toUtf8();
    // A new clock is floating: take it over.
    impl->clock = GstRef<GstClock>::refSink(gst_net_client_clock_new("FollowedClock", h.constData(), port, 0));
    if (!impl->clock)
        throw Exception(QStringLiteral("The clock at %1:%2 could not be followed.").arg(host).arg(port));
    impl->port = port;
    return std::shared_ptr<SharedClock>(new SharedClock(std::move(impl)));
}

ClockTime SharedClock::now() const
{
    return ClockTime(gst_clock_get_time(d->clock.get()));
}

bool SharedClock::synced() const
{
    return d->provider || gst_clock_is_synced(d->clock.get());
}

quint16 SharedClock::servedPort() const
{
    return d->port;
}

// --- The graph on a shared timeline ------------------------------------------

ClockTime timelineOrigin(const PlayAnchor &anchor)
{
    return anchor.clock - ClockTime(detail::toNanoseconds(anchor.position));
}


void TFilterGraph::useSharedClock(const SharedClock &clock)
{
    ZENTARA_ASSERT_UI_THREAD();
    if (!m_pipeline || !m_pipeline->alive())
        return;
    GstElement *pipeline = m_pipeline->playbin();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock.impl()->clock.get());
    // A follower's graph holds the clock from now on: its first play (the
    // lock onto the master's timeline) is then no change of clock, which
    // would make the seek bar rewind the graph to the start (clockChanged).
    if (!clock.impl()->provider)
        gst_element_set_clock(pipeline, clock.impl()->clock.get());
}

std::optional<PlayAnchor> TFilterGraph::playAnchor() const
{
    ZENTARA_ASSERT_UI_THREAD();
    if (!m_pipeline || !m_pipeline->hasFile() || m_pipeline->playState() != PlayState::Running)
        return std::nullopt;
    GstElement *pipeline = m_pipeline->playbin();
    GstState state = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    if (gst_element_get_state(pipeline, &state, &pending, 0) != GST_STATE_CHANGE_SUCCESS
        || state != GST_STATE_PLAYING) {
        return std::nullopt; // still prerolling: its position means nothing yet
    }
    GstRef<GstClock> clock = GstRef<GstClock>::adopt(gst_element_get_clock(pipeline));
    if (!clock)
        return std::nullopt;
    // The sinks answer from the clock: the position belongs to the instant of
    // the query, taken as the middle of a reading of the clock before and one
    // after it. A reading interrupted in between (the thread preempted) is
    // taken again; one that stays that loose is no reading.
    constexpr GstClockTime kLoosest = 500 * GST_USECOND;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const GstClockTime before = gst_clock_get_time(clock.get());
        const std::optional<gint64> position = m_pipeline->position();
        const GstClockTime after = gst_clock_get_time(clock.get());
        if (!position || !GST_CLOCK_TIME_IS_VALID(before))
            return std::nullopt;
        if (after - before > kLoosest)
            continue;
        const auto instant = static_cast<gint64>(before + (after - before) / 2);
        PlayAnchor anchor;
        anchor.position = *detail::toPosition(*position);
        // What the Position's 100 ns unit drops from the position moves the
        // instant back by as much, so the pair stays exact.
        anchor.clock = ClockTime(instant - (*position - detail::toNanoseconds(anchor.position)));
        return anchor;
    }
    return std::nullopt;
}

std::optional<Position> TFilterGraph::shownFramePosition() const
{
    ZENTARA_ASSERT_UI_THREAD();
    if (!m_pipeline || !m_pipeline->hasFile())
        return std::nullopt;
    GstRef<GstElement> renderer =
        GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(m_pipeline->playbin()), "Renderer"));
    if (!renderer)
        return std::nullopt;
    GstSample *sample = nullptr;
    g_object_get(renderer.get(), "last-sample", &sample, nullptr);
    std::unique_ptr<GstSample, detail::GstMiniObjectUnref> owned(sample);
    GstBuffer *buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
    const GstSegment *segment = sample ? gst_sample_get_segment(sample) : nullptr;
    if (!buffer || !segment || !GST_BUFFER_PTS_IS_VALID(buffer))
        return std::nullopt;
    const guint64 stream = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (!GST_CLOCK_TIME_IS_VALID(stream))
        return std::nullopt;
    return detail::toPosition(static_cast<gint64>(stream));
}

HRESULT TFilterGraph::runOnTimeline(const PlayAnchor &anchor, const SharedClock &clock,
                                    std::chrono::milliseconds ahead)
{
    ZENTARA_ASSERT_UI_THREAD();
    if (!m_pipeline || !m_pipeline->hasFile())
        return E_NO_FILE;
    GstElement *pipeline = m_pipeline->playbin();
    // A paused pipeline has no clock yet (it gets it when it plays): read
    // the one it is going to use.
    const GstClockTime now = gst_clock_get_time(clock.impl()->clock.get());
    if (!GST_CLOCK_TIME_IS_VALID(now))
        return E_SEEK_FAILED;
    const gint64 anchorPos = detail::toNanoseconds(anchor.position);
    const gint64 anchorClock = anchor.clock.count();
    const gint64 aheadNs = std::chrono::duration_cast<std::chrono::nanoseconds>(ahead).count();
    // Where the timeline will be once the seek is done: the frame to preroll.
    const gint64 target = anchorPos + (static_cast<gint64>(now) + aheadNs - anchorClock);
    if (const std::optional<gint64> duration = m_pipeline->duration(); duration && target >= *duration)
        return S_FALSE;

    Pause();
    const HRESULT hr = m_pipeline->seek(std::max<gint64>(target, 0), std::nullopt, kSeekTimeout);
    if (hr < 0)
        return hr;
    // Running time 0 is now the target: it is shown when the timeline gets
    // there. A start time of NONE leaves the base time to us.
    gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(pipeline, static_cast<GstClockTime>(anchorClock + (std::max<gint64>(target, 0) - anchorPos)));
    Play();
    return S_OK;
}

// --- Frame log ------------------------------------------------------------------

namespace {

// One log file, written from the streaming thread of the display sink.
struct FrameLog {
    std::mutex lock;
    std::unique_ptr<FILE, int (*)(FILE *)> file{nullptr, &std::fclose}; // under lock
};

GstPadProbeReturn logFrame(GstPad *pad, GstPadProbeInfo *info, gpointer data) // GStreamer thread!
{
    auto *log = static_cast<std::shared_ptr<FrameLog> *>(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    GstRef<GstElement> sink = GstRef<GstElement>::adopt(gst_pad_get_parent_element(pad));
    if (!sink)
        return GST_PAD_PROBE_OK;
    GstEvent *segEvent = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (!segEvent)
        return GST_PAD_PROBE_OK;
    const GstSegment *segment = nullptr;
    gst_event_parse_segment(segEvent, &segment);
    const guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    const guint64 stream = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    gst_event_unref(segEvent);
    GstRef<GstClock> clock = GstRef<GstClock>::adopt(gst_element_get_clock(sink.get()));
    if (!clock || !GST_CLOCK_TIME_IS_VALID(running))
        return GST_PAD_PROBE_OK;
    // The instant the sink shows the frame (base time + running time), read
    // on the pipeline's clock and carried over to CLOCK_MONOTONIC through
    // one reading of both.
    const GstClockTime showAt = gst_element_get_base_time(sink.get()) + running;
    timespec ts{};
    const GstClockTime clockNow = gst_clock_get_time(clock.get());
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const gint64 monoNow = gint64(ts.tv_sec) * GST_SECOND + ts.tv_nsec;
    const gint64 monoShow = monoNow + (gint64(showAt) - gint64(clockNow));
    std::lock_guard guard((*log)->lock);
    if ((*log)->file)
        std::fprintf((*log)->file.get(), "%" G_GINT64_FORMAT " %" G_GINT64_FORMAT "\n", gint64(stream), monoShow);
    return GST_PAD_PROBE_OK;
}

} // namespace

void TFilterGraph::logFramesTo(const QString &path)
{
    ZENTARA_ASSERT_UI_THREAD();
    if (!m_pipeline || !m_pipeline->alive())
        return;
    GstRef<GstElement> renderer =
        GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(m_pipeline->playbin()), "Renderer"));
    if (!renderer) {
        qCWarning(lcMedia) << "frame log: the graph has no video window to log the frames of";
        return;
    }
    auto log = std::make_shared<FrameLog>();
    log->file.reset(std::fopen(QFile::encodeName(path).constData(), "a"));
    if (!log->file) {
        qCWarning(lcMedia) << "frame log: cannot open" << path;
        return;
    }
    setvbuf(log->file.get(), nullptr, _IOLBF, 0);
    std::fputs("# file\n", log->file.get()); // each graph's frames start a new section
    GstRef<GstPad> pad = GstRef<GstPad>::adopt(gst_element_get_static_pad(renderer.get(), "sink"));
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, logFrame, new std::shared_ptr<FrameLog>(log),
                      [](gpointer p) { delete static_cast<std::shared_ptr<FrameLog> *>(p); });
}

} // namespace zentara
