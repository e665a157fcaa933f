// The graph on a timeline shared with other graphs: its clock, where it runs
// on it, the frame it shows, and a run from a given point of that timeline.
// First: gst/net/net.h includes GIO, whose "signals" Qt's moc keyword would rename.
#include "internal/SharedClockImpl.h"

#include <QFile>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <mutex>
#include <time.h>

#include "Log.h"
#include "NetClock.h"
#include "TFilterGraph.h"
#include "UiThread.h"
#include "internal/ErrorTable.h"
#include "internal/GstPtr.h"
#include "internal/Pipeline.h"
#include "internal/SoundAlignment.h"
#include "internal/Time.h"

namespace zentara {

using detail::GstRef;
using detail::Pipeline;

namespace {

// The player window's video sink, as the window's graph element names it.
GstRef<GstElement> videoRenderer(const detail::Pipeline &pipeline)
{
    return GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline.playbin()), "Renderer"));
}

// The stream time of the frame the player window shows, if it shows one.
std::optional<gint64> shownStreamTime(const detail::Pipeline &pipeline)
{
    GstRef<GstElement> renderer = videoRenderer(pipeline);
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
    return static_cast<gint64>(stream);
}

// An audio sink whose graph runs on a clock other than its own slaves its
// ring buffer to that clock; GStreamer's default way ("skew") measures the
// drift between the two as it goes and, on a loaded machine, after a seek
// or a pause, can take a wrong measurement for a skew of hours and from then
// on drop every sample: the sound is gone while the video plays on. Not
// slaved, the sink still starts its samples at their instants on the
// graph's clock after each seek and pause; the UI thread keeps them there
// (SoundAligner). Audio decoders give the sink exact times to align.
void unslave(GstElement *element)
{
    detail::keepSoundTimesExact(element);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "slave-method"))
        gst_util_set_object_arg(G_OBJECT(element), "slave-method", "none");
}

void onElementAdded(GstBin *, GstBin *, GstElement *element, gpointer) // any thread
{
    unslave(element);
}

void unslaveAudioSinks(GstElement *pipeline)
{
    static const char kMark[] = "zentara-audio-unslaved";
    if (g_object_get_data(G_OBJECT(pipeline), kMark))
        return;
    g_object_set_data(G_OBJECT(pipeline), kMark, GINT_TO_POINTER(1));
    // The audio sink is made when a stream first plays through it: later.
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(onElementAdded), nullptr);
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    gst_iterator_foreach(
        it, [](const GValue *value, gpointer) { unslave(GST_ELEMENT(g_value_get_object(value))); }, nullptr);
    gst_iterator_free(it);
}

} // namespace

void TFilterGraph::useSharedClock(const SharedClock &clock)
{
    ZENTARA_ASSERT_UI_THREAD();
    if (!m_pipeline || !m_pipeline->alive())
        return;
    GstElement *pipeline = m_pipeline->playbin();
    unslaveAudioSinks(pipeline);
    // The sound is kept on the timeline from here, for this graph and the
    // next ones (each is put on the clock as it comes).
    if (!findChild<QTimer *>(QStringLiteral("soundAlignment"))) {
        auto *timer = new QTimer(this);
        timer->setObjectName(QStringLiteral("soundAlignment"));
        auto aligner = std::make_shared<detail::SoundAligner>();
        connect(timer, &QTimer::timeout, this, [this, aligner] {
            if (m_pipeline && m_pipeline->alive() && m_pipeline->hasFile() && m_pipeline->playState() == PlayState::Running)
                aligner->check(m_pipeline->playbin());
        });
        timer->start(detail::SoundAligner::kCheckMs);
    }
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock.impl()->clock.get());
    // A follower's graph holds the clock from now on: its first play (the
    // lock onto the master's timeline) is then no change of clock, which
    // would make the seek bar rewind the graph to the start (clockChanged).
    if (!clock.impl()->server)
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
    const std::optional<gint64> stream = shownStreamTime(*m_pipeline);
    if (!stream)
        return std::nullopt;
    return detail::toPosition(*stream);
}

namespace {

// Hides the sinks' preroll for as long as it lives: the window keeps the
// frame it shows through a pause and a seek.
class HiddenPreroll {
public:
    explicit HiddenPreroll(detail::Pipeline &pipeline) : m_pipeline(pipeline) { m_pipeline.showPreroll(false); }
    ~HiddenPreroll() { m_pipeline.showPreroll(true); }
    HiddenPreroll(const HiddenPreroll &) = delete;
    HiddenPreroll &operator=(const HiddenPreroll &) = delete;

private:
    detail::Pipeline &m_pipeline;
};

// Waits on the UI thread until `clock` reads `at`: a single-shot wait on
// the GStreamer clock itself, exact to its resolution.
void waitUntil(const SharedClock &clock, ClockTime at)
{
    GstClock *c = clock.impl()->clock.get();
    if (!c || at.count() <= 0)
        return;
    GstClockID id = gst_clock_new_single_shot_id(c, static_cast<GstClockTime>(at.count()));
    gst_clock_id_wait(id, nullptr);
    gst_clock_id_unref(id);
}

} // namespace

std::optional<Position> TFilterGraph::frameDuration() const
{
    ZENTARA_ASSERT_UI_THREAD();
    if (!m_pipeline || !m_pipeline->hasFile())
        return std::nullopt;
    GstRef<GstElement> renderer = videoRenderer(*m_pipeline);
    if (!renderer)
        return std::nullopt;
    GstRef<GstPad> pad = GstRef<GstPad>::adopt(gst_element_get_static_pad(renderer.get(), "sink"));
    std::unique_ptr<GstCaps, detail::GstMiniObjectUnref> caps(pad ? gst_pad_get_current_caps(pad.get()) : nullptr);
    const GstStructure *s = caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    gint num = 0, den = 0;
    if (!s || !gst_structure_get_fraction(s, "framerate", &num, &den) || num <= 0 || den <= 0)
        return std::nullopt;
    return detail::toPosition(static_cast<gint64>(gst_util_uint64_scale_int(GST_SECOND, den, num)));
}

HRESULT TFilterGraph::runOnTimeline(const PlayAnchor &anchor, const SharedClock &clock,
                                    std::chrono::milliseconds ahead, ClockTime *due, std::optional<Position> stopAt)
{
    ZENTARA_ASSERT_UI_THREAD();
    if (!m_pipeline || !m_pipeline->hasFile())
        return E_NO_FILE;
    cancelScheduledPause();
    GstElement *pipeline = m_pipeline->playbin();
    std::optional<HiddenPreroll> hidden(std::in_place, *m_pipeline);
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
    // Where the timeline will be once the seek is done: the frame to
    // preroll. An anchor further ahead is a change scheduled for its
    // instant: its own frame, shown then.
    const ClockTime at = std::max(clockmath::add(now, ClockTime(ahead)), anchor.clock);
    const Position target = std::max<Position>(0, positionAt(anchor, at));
    const gint64 targetNs = detail::toNanoseconds(target);
    if (const std::optional<gint64> duration = m_pipeline->duration(); duration && targetNs >= *duration)
        return S_FALSE;
    // The instant the target is shown on the timeline.
    const ClockTime base = clockmath::add(timelineOrigin(anchor), ClockTime(targetNs));
    if (base.count() < 0)
        return E_SEEK_FAILED;

    std::optional<gint64> stopNs;
    if (stopAt)
        stopNs = detail::toNanoseconds(std::max(*stopAt, target));
    const HRESULT hr = m_pipeline->seek(targetNs, stopNs, kSeekTimeout);
    if (hr < 0)
        return hr;
    // The preroll is done and was not drawn: the sinks draw again what they
    // preroll from now on, the target itself when it is due.
    hidden.reset();
    // Running time 0 is now the target: it is shown when the timeline gets
    // there. A start time of NONE leaves the base time to us.
    gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(pipeline, static_cast<GstClockTime>(base.count()));
    if (due)
        *due = base;
    startPlaying();
    logHeldFrame(base, clock); // the preroll, drawn when it is due
    return S_OK;
}

HRESULT TFilterGraph::pauseOnTimeline(Position position, const SharedClock &clock, ClockTime at, bool stop)
{
    ZENTARA_ASSERT_UI_THREAD();
    if (!m_pipeline || !m_pipeline->hasFile())
        return E_NO_FILE;
    cancelScheduledPause();
    // A pause due further ahead than any change is scheduled is none of
    // this graph's: it pauses at once rather than play on for long.
    constexpr ClockTime kLongestWait = std::chrono::seconds(2);
    const ClockTime ahead = clockmath::sub(at, clock.now());
    if (ahead <= ClockTime(0) || ahead > kLongestWait)
        return pauseNow(position, clock, at, stop);
    bool prerolled = false;
    if (m_pipeline->playState() != PlayState::Running) {
        // Paused already: the frame is prerolled now, and drawn then.
        HRESULT hr = S_OK;
        {
            HiddenPreroll hidden(*m_pipeline);
            m_pipeline->setPlayState(PlayState::Paused, false); // a stopped one is paused from now on
            hr = m_pipeline->seek(detail::toNanoseconds(std::max<Position>(0, position)), std::nullopt, kSeekTimeout);
        }
        if (hr < 0)
            return hr;
        prerolled = true;
    }
    armPendingPause(PendingPause{position, at, &clock, prerolled, stop});
    return S_OK;
}

void TFilterGraph::armPendingPause(const PendingPause &pause)
{
    m_pendingPause = pause;
    if (!m_pauseTimer) {
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, &TFilterGraph::onPauseDue);
        m_pauseTimer = timer;
    }
    // A little early: the last milliseconds are waited on the clock itself.
    // Counted from now: a preroll took its time.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clockmath::sub(pause.at, pause.clock->now())).count() - 3;
    static_cast<QTimer *>(m_pauseTimer)->start(int(std::max<qint64>(0, ms)));
}

void TFilterGraph::cancelScheduledPause()
{
    m_pendingPause.reset();
    if (m_pauseTimer)
        static_cast<QTimer *>(m_pauseTimer)->stop();
}

void TFilterGraph::onPauseDue()
{
    if (!m_pendingPause)
        return;
    const PendingPause pause = *m_pendingPause;
    const ClockTime ahead = clockmath::sub(pause.at, pause.clock->now());
    if (ahead > std::chrono::milliseconds(5)) {
        static_cast<QTimer *>(m_pauseTimer)->start(int(std::chrono::duration_cast<std::chrono::milliseconds>(ahead).count() - 3));
        return;
    }
    waitUntil(*pause.clock, pause.at);
    m_pendingPause.reset();
    if (pause.prerolled) {
        if (m_pipeline)
            m_pipeline->showHeldPrerolls();
        logHeldFrame(pause.at, *pause.clock);
        if (pause.stop && m_pipeline) {
            emit stopStarting();
            m_pipeline->setPlayState(PlayState::Stopped, false);
        }
        emit positionSettled();
        return;
    }
    const HRESULT hr = pauseNow(pause.position, *pause.clock, pause.at, pause.stop);
    if (hr < 0)
        qCWarning(lcMedia) << "the pause due at its instant could not show its frame: code" << Qt::hex << quint32(hr);
}

HRESULT TFilterGraph::pauseNow(Position position, const SharedClock &clock, ClockTime at, bool stop)
{
    if (!m_pipeline || !m_pipeline->hasFile())
        return E_NO_FILE;
    if (stop)
        emit stopStarting();
    else
        emit pauseStarting();
    {
        // The frame the sinks preroll when they pause is the one after the
        // last they drew: not drawn, the window keeps the frame it shows.
        HiddenPreroll hidden(*m_pipeline);
        m_pipeline->setPlayState(stop ? PlayState::Stopped : PlayState::Paused, false);
    }
    // The frame of the instant itself, where the pause came a little late.
    const HRESULT hr = m_pipeline->seek(detail::toNanoseconds(std::max<Position>(0, position)), std::nullopt, kSeekTimeout);
    // The frame log had the frame due next as it reached the display, before
    // the pause held it back: the frame shown stays in its place.
    const ClockTime next = clockmath::add(at, ClockTime(clockmath::positionToNs(frameDuration().value_or(0))));
    if (hr >= 0)
        logHeldFrame(std::max(clock.now(), clockmath::add(next, ClockTime(1))), clock);
    emit positionSettled();
    return hr;
}

// --- Scheduled changes --------------------------------------------------------

void TFilterGraph::scheduleChanges(const SharedClock *clock, Lead lead)
{
    ZENTARA_ASSERT_UI_THREAD();
    m_scheduleClock = clock;
    m_scheduleLead = clock ? std::move(lead) : Lead();
}

bool TFilterGraph::schedules() const
{
    return m_scheduleClock != nullptr;
}

std::chrono::milliseconds TFilterGraph::scheduleLead(LeadFor what) const
{
    // This graph's own preroll is done before the instant is chosen: the
    // lead is the followers' alone.
    return m_scheduleLead ? m_scheduleLead(what) : std::chrono::milliseconds(0);
}

void TFilterGraph::freezeWhereOthersWill(const SharedClock &clock)
{
    // A running graph that pauses for a seek's preroll holds the frame it
    // shows; the others hold the one they show when the word reaches them,
    // this graph's own preroll and the way later. Were the next frame due
    // in that moment, they would stand a frame ahead of this one until the
    // change is shown: this graph then shows that frame first. The wait is
    // that moment at most, less than a frame.
    if (m_pipeline->playState() != PlayState::Running)
        return;
    const std::optional<PlayAnchor> anchor = playAnchor();
    const std::optional<Position> shown = shownFramePosition();
    const std::optional<Position> frame = frameDuration();
    if (!anchor || !shown || !frame || *frame <= 0)
        return;
    const ClockTime next =
        clockmath::add(anchor->clock, ClockTime(clockmath::positionToNs(*shown + *frame - anchor->position)));
    const ClockTime left = clockmath::sub(next, clock.now());
    const ClockTime word = ClockTime(m_ownPreroll) + ClockTime(scheduleLead(LeadFor::Word));
    if (left <= ClockTime(0) || left > word || left > ClockTime(clockmath::positionToNs(*frame)))
        return;
    // A moment past its instant: the sink has drawn it by then.
    waitUntil(clock, clockmath::add(next, ClockTime(std::chrono::milliseconds(2))));
}

HRESULT TFilterGraph::runScheduled(Position target)
{
    // Its own frame prerolled first, not drawn, and the instant chosen once
    // that is done: far enough ahead for the followers, so that this graph
    // is never the late one, however long its own seek took.
    const SharedClock &clock = *m_scheduleClock;
    cancelScheduledPause();
    GstElement *pipeline = m_pipeline->playbin();
    target = std::max<Position>(0, target);
    const gint64 targetNs = detail::toNanoseconds(target);
    if (const std::optional<gint64> duration = m_pipeline->duration(); duration && targetNs >= *duration)
        return S_FALSE;
    freezeWhereOthersWill(clock);
    {
        const ClockTime started = clock.now();
        HiddenPreroll hidden(*m_pipeline);
        m_pipeline->setPlayState(PlayState::Paused, false);
        const HRESULT hr = m_pipeline->seek(targetNs, std::nullopt, kSeekTimeout);
        if (hr < 0)
            return hr;
        m_ownPreroll = std::max<std::chrono::nanoseconds>(clockmath::sub(clock.now(), started), m_ownPreroll * 7 / 8);
    }
    const ClockTime at =
        clockmath::add(clock.now(), ClockTime(std::max(scheduleLead(LeadFor::Run), std::chrono::milliseconds(5))));
    m_firstFrameHeld = false; // the lead was the new file's
    emit changeScheduled(true, PlayAnchor{target, at});
    // Running time 0 is the target: it is shown at the instant.
    gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(pipeline, static_cast<GstClockTime>(at.count()));
    startPlaying();
    logHeldFrame(at, clock);
    return S_OK;
}

void TFilterGraph::playScheduled()
{
    const SharedClock &clock = *m_scheduleClock;
    const std::optional<gint64> ns = m_pipeline->position();
    Position from = ns ? *detail::toPosition(*ns) : 0;
    // A paused graph stands within the frame it shows: the play starts
    // with the next one, at the instant, rather than showing the paused
    // frame again for the rest of its time. Every screen moves then. (A
    // new file's first frame, not drawn yet, is shown first.)
    const std::optional<Position> shown =
        m_firstFrameHeld ? std::optional<Position>() : shownFramePosition();
    const std::optional<Position> frame = frameDuration();
    const std::optional<gint64> duration = m_pipeline->duration();
    if (shown && frame && *frame > 0 && from >= *shown && from < *shown + *frame
        && !(duration && detail::toNanoseconds(*shown + *frame) >= *duration))
        from = *shown + *frame;
    // The graph holds the shared clock before it plays: its first play is
    // then no change of clock, whose rewind to the start (clockChanged)
    // would be a second change after the one announced.
    GstElement *pipeline = m_pipeline->playbin();
    if (GstRef<GstClock> held = GstRef<GstClock>::adopt(gst_element_get_clock(pipeline)); !held)
        gst_element_set_clock(pipeline, clock.impl()->clock.get());
    if (runScheduled(from) != S_OK) {
        // Past the end, or a seek that failed: played as it is.
        qCInfo(lcMedia) << "the scheduled play could not preroll its frame: playing at once";
        startPlaying();
    }
}

HRESULT TFilterGraph::seekScheduled(Position target)
{
    HRESULT hr = runScheduled(target);
    if (hr == S_FALSE) {
        // Past the end: the seek as it always was (it shows the end).
        hr = m_pipeline->seek(detail::toNanoseconds(target), std::nullopt, kSeekTimeout);
        startPlaying();
    }
    return hr;
}

HRESULT TFilterGraph::seekPausedScheduled(Position target)
{
    // Every screen shows the new frame at one instant: this graph's own
    // preroll first, not drawn, then an instant far enough ahead for the
    // followers' seeks.
    const SharedClock &clock = *m_scheduleClock;
    cancelScheduledPause();
    target = std::max<Position>(0, target);
    if (const std::optional<gint64> duration = m_pipeline->duration())
        target = std::min(target, *detail::toPosition(*duration));
    {
        HiddenPreroll hidden(*m_pipeline);
        const HRESULT hr = m_pipeline->seek(detail::toNanoseconds(target), std::nullopt, kSeekTimeout);
        if (hr < 0)
            return hr;
    }
    const ClockTime at =
        clockmath::add(clock.now(), ClockTime(std::max(scheduleLead(LeadFor::Run), std::chrono::milliseconds(5))));
    m_firstFrameHeld = false;
    emit changeScheduled(false, PlayAnchor{target, at});
    armPendingPause(PendingPause{target, at, &clock, true});
    return S_OK;
}

void TFilterGraph::showFirstFrameScheduled()
{
    // A new file opened and not played: its first frame, prerolled and not
    // drawn, is shown at an instant far enough ahead for the others to
    // open theirs (the lead knows the file is new: firstFrameHeld()).
    const SharedClock &clock = *m_scheduleClock;
    cancelScheduledPause();
    const std::optional<gint64> ns = m_pipeline->position();
    const Position first = shownFramePosition().value_or(ns ? *detail::toPosition(*ns) : 0);
    const ClockTime at =
        clockmath::add(clock.now(), ClockTime(std::max(scheduleLead(LeadFor::Run), std::chrono::milliseconds(5))));
    // The render leaves the graph stopped on its first frame; one paused
    // in the meantime stays paused.
    const bool stop = m_pipeline->playState() == PlayState::Stopped;
    m_firstFrameHeld = false;
    if (stop)
        emit stopScheduled(PlayAnchor{first, at});
    else
        emit changeScheduled(false, PlayAnchor{first, at});
    armPendingPause(PendingPause{first, at, &clock, true, stop});
}

void TFilterGraph::holdFrameForChange()
{
    ZENTARA_ASSERT_UI_THREAD();
    if (!m_pipeline || !m_pipeline->hasFile())
        return;
    const bool running = m_pipeline->playState() == PlayState::Running;
    if (schedules() && running && !m_pendingPause)
        schedulePause();
    // A pause due at an instant (this graph's, or one a master scheduled
    // for a follower) is waited for: the graph is changed right after, and
    // the pause must be shown before, on every screen on the same frame.
    if (running && m_pendingPause && !m_pendingPause->prerolled) {
        const PendingPause pause = *m_pendingPause;
        cancelScheduledPause();
        waitUntil(*pause.clock, pause.at);
        {
            HiddenPreroll hidden(*m_pipeline);
            m_pipeline->setPlayState(PlayState::Paused, false);
        }
        emit positionSettled();
    }
    if (schedules())
        emit heldForChange();
}

void TFilterGraph::schedulePause(bool stop)
{
    const SharedClock &clock = *m_scheduleClock;
    const std::optional<PlayAnchor> anchor = playAnchor();
    if (!anchor) {
        // Between states: no timeline to pause on, paused at once.
        if (stop)
            emit stopStarting();
        else
            emit pauseStarting();
        m_pipeline->setPlayState(stop ? PlayState::Stopped : PlayState::Paused);
        emit positionSettled();
        return;
    }
    ClockTime at = clockmath::add(clock.now(), ClockTime(scheduleLead(LeadFor::Pause)));
    Position position = std::max<Position>(0, positionAt(*anchor, at));
    // The middle of the frame due then: every graph, pausing a little early
    // or late, shows that frame and no neighbour of it.
    const std::optional<Position> frame = frameDuration();
    const std::optional<Position> shown = shownFramePosition();
    if (frame && *frame > 0 && shown && position >= *shown) {
        position = *shown + (position - *shown) / *frame * *frame + *frame / 2;
        at = clockmath::add(anchor->clock, ClockTime(clockmath::positionToNs(position - anchor->position)));
    }
    if (const std::optional<gint64> duration = m_pipeline->duration())
        position = std::min(position, *detail::toPosition(*duration));
    if (stop)
        emit stopScheduled(PlayAnchor{position, at});
    else
        emit changeScheduled(false, PlayAnchor{position, at});
    const HRESULT hr = pauseOnTimeline(position, clock, at, stop);
    if (hr < 0)
        qCWarning(lcMedia) << "the scheduled pause could not show its frame: code" << Qt::hex << quint32(hr);
}

// --- Frame log ------------------------------------------------------------------

// One log file, written from the streaming thread of the display sink (and
// from the UI thread for a frame drawn later than it arrived).
struct detail::FrameLog {
    std::mutex lock;
    std::unique_ptr<FILE, int (*)(FILE *)> file{nullptr, &std::fclose}; // under lock
};

namespace {

using detail::FrameLog;

gint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return gint64(ts.tv_sec) * GST_SECOND + ts.tv_nsec;
}

GstPadProbeReturn logFrame(GstPad *pad, GstPadProbeInfo *info, gpointer data) // GStreamer thread!
{
    auto *log = static_cast<std::shared_ptr<FrameLog> *>(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    GstRef<GstElement> sink = GstRef<GstElement>::adopt(gst_pad_get_parent_element(pad));
    if (!sink)
        return GST_PAD_PROBE_OK;
    // A preroll the sink does not draw is logged when it is drawn, if ever
    // (TFilterGraph::logHeldFrame).
    gboolean shows = TRUE;
    g_object_get(sink.get(), "show-preroll-frame", &shows, nullptr);
    if (!shows && GST_STATE_TARGET(sink.get()) != GST_STATE_PLAYING)
        return GST_PAD_PROBE_OK;
    GstEvent *segEvent = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (!segEvent)
        return GST_PAD_PROBE_OK;
    const GstSegment *segment = nullptr;
    gst_event_parse_segment(segEvent, &segment);
    // A frame that starts before the segment (the one a seek into the middle
    // of a frame prerolls) is shown from the segment's start, as the sink
    // clips it; its position is still its own.
    const guint64 shownFrom = segment->start != GST_CLOCK_TIME_NONE
                                  ? std::max<guint64>(GST_BUFFER_PTS(buffer), segment->start)
                                  : GST_BUFFER_PTS(buffer);
    const guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, shownFrom);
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

void TFilterGraph::logHeldFrame(ClockTime due, const SharedClock &clock)
{
    const std::shared_ptr<FrameLog> log = m_frameLog.lock();
    if (!log || !m_pipeline || !m_pipeline->hasFile())
        return;
    const std::optional<gint64> stream = shownStreamTime(*m_pipeline);
    if (!stream)
        return;
    const gint64 mono = clockmath::add(monotonicNs(), clockmath::sub(due, clock.now()).count());
    std::lock_guard guard(log->lock);
    if (log->file)
        std::fprintf(log->file.get(), "%" G_GINT64_FORMAT " %" G_GINT64_FORMAT "\n", *stream, mono);
}

void TFilterGraph::logFramesTo(const QString &path)
{
    ZENTARA_ASSERT_UI_THREAD();
    if (!m_pipeline || !m_pipeline->alive())
        return;
    GstRef<GstElement> renderer = videoRenderer(*m_pipeline);
    if (!renderer) {
        qCWarning(lcMedia) << "frame log: the graph has no video window to log the frames of";
        return;
    }
    auto log = std::make_shared<FrameLog>();
    m_frameLog = log;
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
