// GLib's headers first: Qt's "signals" keyword breaks GIO's.
#include <gst/net/net.h>

#include "NetClock.h"

#include <QFile>
#include <algorithm>
#include <deque>
#include <vector>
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
    GstRef<GstClock> heard;                // a follower only: the GstNetClientClock
    quint16 port = 0;
    // A follower: readings of the heard clock, (internal time of `clock`,
    // heard time), oldest first: taken but not checked yet, and adopted over
    // the last half minute. UI thread.
    std::vector<std::pair<GstClockTime, GstClockTime>> pending;
    std::deque<std::pair<GstClockTime, GstClockTime>> adopted;
    bool calibrated = false;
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
    impl->heard = GstRef<GstClock>::refSink(gst_net_client_clock_new("HeardClock", h.constData(), port, 0));
    if (!impl->heard)
        throw Exception(QStringLiteral("The clock at %1:%2 could not be followed.").arg(host).arg(port));
    // The graphs' clock: this machine's monotonic clock, calibrated onto the
    // heard one reading by adopted reading.
    impl->clock = GstRef<GstClock>::refSink(GST_CLOCK(g_object_new(
        GST_TYPE_SYSTEM_CLOCK, "name", "FollowedClock", "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr)));
    impl->port = port;
    return std::shared_ptr<SharedClock>(new SharedClock(std::move(impl)));
}

ClockTime SharedClock::now() const
{
    return ClockTime(static_cast<std::int64_t>(std::min<GstClockTime>(gst_clock_get_time(d->clock.get()), G_MAXINT64)));
}

bool SharedClock::synced() const
{
    return d->provider || d->calibrated;
}

quint16 SharedClock::servedPort() const
{
    return d->port;
}

std::optional<ClockTime> SharedClock::heard() const
{
    if (!d->heard || !gst_clock_is_synced(d->heard.get()))
        return std::nullopt;
    const GstClockTime t = gst_clock_get_time(d->heard.get());
    if (!GST_CLOCK_TIME_IS_VALID(t) || t > GstClockTime(G_MAXINT64))
        return std::nullopt;
    return ClockTime(static_cast<std::int64_t>(t));
}

void SharedClock::sample()
{
    if (!d->heard || !gst_clock_is_synced(d->heard.get()))
        return;
    const GstClockTime internal = gst_clock_get_internal_time(d->clock.get());
    const GstClockTime heard = gst_clock_get_time(d->heard.get());
    if (!GST_CLOCK_TIME_IS_VALID(internal) || !GST_CLOCK_TIME_IS_VALID(heard) || heard > GstClockTime(G_MAXINT64))
        return;
    if (d->pending.size() < 1024)
        d->pending.emplace_back(internal, heard);
}

void SharedClock::discard()
{
    d->pending.clear();
}

void SharedClock::adopt()
{
    if (!d->heard)
        return;
    sample();
    auto &adopted = d->adopted;
    for (const auto &reading : d->pending) {
        if (adopted.empty() || reading.first > adopted.back().first)
            adopted.push_back(reading);
    }
    d->pending.clear();
    if (adopted.empty())
        return;
    const GstClockTime now = adopted.back().first;
    constexpr GstClockTime kRateBaseline = 30 * GST_SECOND;
    constexpr GstClockTime kRateShortest = 5 * GST_SECOND;
    constexpr GstClockTime kEnds = GST_SECOND;         // averaged at each end of the baseline
    constexpr GstClockTime kOffsetWindow = 2 * GST_SECOND;
    while (adopted.size() > 1 && now - adopted.front().first > kRateBaseline)
        adopted.pop_front();

    // The rate: the heard clock's advance over this machine's between the
    // means of the first and the last second of the baseline.
    double rate = 1.0;
    if (now - adopted.front().first >= kRateShortest) {
        auto mean = [&](bool first) {
            double internal = 0, heard = 0;
            int n = 0;
            for (const auto &[i, h] : adopted) {
                if (first ? i - adopted.front().first <= kEnds : now - i <= kEnds) {
                    internal += double(i - adopted.front().first);
                    heard += double(h - adopted.front().second);
                    ++n;
                }
            }
            return std::pair{internal / n, heard / n};
        };
        const auto [i0, h0] = mean(true);
        const auto [i1, h1] = mean(false);
        if (i1 > i0)
            rate = (h1 - h0) / (i1 - i0);
        // Clocks of two machines differ by parts per million: a wider rate
        // means the readings were not of one clock; take none.
        if (rate > 1.0005 || rate < 0.9995)
            rate = 1.0;
    }
    // The offset: the median over the last seconds of what each reading
    // says the heard clock reads now.
    std::vector<gint64> says;
    for (auto it = adopted.rbegin(); it != adopted.rend() && now - it->first <= kOffsetWindow; ++it)
        says.push_back(gint64(it->second) + gint64(double(now - it->first) * rate));
    std::nth_element(says.begin(), says.begin() + says.size() / 2, says.end());
    const GstClockTime external = GstClockTime(std::max<gint64>(0, says[says.size() / 2]));
    constexpr GstClockTime kDenom = 1'000'000'000;
    gst_clock_set_calibration(d->clock.get(), now, external, GstClockTime(double(kDenom) * rate + 0.5), kDenom);
    d->calibrated = true;
}

// --- The graph on a shared timeline ------------------------------------------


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
    // Paused first, and the target worked out after: a pause of a graph that
    // was stopped for a while (a process stopped, a machine that hung) can
    // take long, and a target aimed from before it would be in the past by
    // then, every frame late and dropped. Not settled on a frame: the
    // flushing seek prerolls the sinks anew; waiting for the old frame can
    // take seconds where a branch of the video starved meanwhile.
    m_pipeline->setPlayState(PlayState::Paused, false);
    // A paused pipeline has no clock yet (it gets it when it plays): read
    // the one it is going to use.
    const ClockTime now = clock.now();
    // Where the timeline will be once the seek is done: the frame to preroll.
    const Position target = std::max<Position>(0, positionAt(anchor, clockmath::add(now, ClockTime(ahead))));
    const gint64 targetNs = detail::toNanoseconds(target);
    if (const std::optional<gint64> duration = m_pipeline->duration(); duration && targetNs >= *duration)
        return S_FALSE;
    // The instant the target is shown on the timeline.
    const ClockTime base = clockmath::add(timelineOrigin(anchor), ClockTime(targetNs));
    if (base.count() < 0)
        return E_SEEK_FAILED;

    const HRESULT hr = m_pipeline->seek(targetNs, std::nullopt, kSeekTimeout);
    if (hr < 0)
        return hr;
    // Running time 0 is now the target: it is shown when the timeline gets
    // there. A start time of NONE leaves the base time to us.
    gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(pipeline, static_cast<GstClockTime>(base.count()));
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
    auto signedTime = [](GstClockTime t) { return static_cast<gint64>(std::min<GstClockTime>(t, G_MAXINT64)); };
    const gint64 showAt = clockmath::add(signedTime(gst_element_get_base_time(sink.get())), signedTime(running));
    timespec ts{};
    const gint64 clockNow = signedTime(gst_clock_get_time(clock.get()));
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const gint64 monoNow = gint64(ts.tv_sec) * GST_SECOND + ts.tv_nsec;
    const gint64 monoShow = clockmath::add(monoNow, clockmath::sub(showAt, clockNow));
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
