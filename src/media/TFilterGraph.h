#pragma once
#include <QObject>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "HResult.h"
#include "IMediaSeeking.h"
#include "NetClock.h"

namespace zentara {

class GraphComponent;
namespace detail {
struct FrameLog;
class NextFile;
class Pipeline;
} // namespace detail

// The media graph. It owns at most one GStreamer pipeline (playbin) at a time:
//  - no graph:    Active() is false, nothing exists (start-up, after close);
//  - empty graph: Active() is true, the attached components' elements are in
//                 the graph but no file is rendered;
//  - built graph: a file is rendered; the graph is stopped, paused or running.
// Every method runs on the UI thread (the test builds end the program when
// another thread calls one: UiThread.h). Bus messages are dispatched on the UI
// thread too (one switch in TFilterGraph.cpp); streaming-thread callbacks only
// queue and wake.
//
// Some of the methods wait there for the pipeline, and the UI thread with
// them; each says how long at most. A wait that reaches its bound is a stalled
// pipeline (an unplayable file, a decoder that hangs): it raises or returns a
// failure, it does not hang. GStreamer's own stop of a pipeline (to NULL:
// setActive(false), ClearGraph, a new RenderFile) joins its streaming threads
// and has no bound of ours.
class TFilterGraph : public QObject {
    Q_OBJECT
public:
    enum class PlayState { Stopped, Paused, Running };

    explicit TFilterGraph(QObject *parent = nullptr);
    ~TFilterGraph() override;

    // Starts GStreamer and the loading of the plugins an open needs, on a
    // thread of their own (once per process; the first graph starts them
    // otherwise). A program calls it first thing, so that they load beside
    // its display and windows, not on the way to the first frame.
    static void startMediaEarly();

    bool Active() const;
    // Activate: create a new empty graph holding the attached components'
    // elements. Deactivate: release the graph (playback ends with it; the
    // pipeline is stopped, see above).
    void setActive(bool active);

    // Builds the playback chain for the file. S_FALSE with no graph; S_OK when
    // every stream has a path to an output; VFW_S_PARTIAL_RENDER when some
    // stream has none. A failure raises EDirectShowException. Waits until the
    // file is ready to play (its first frame decoded), at most the render
    // timeout (15 s unless changed), then raises "The file did not open
    // within 15 seconds."; a file before it is stopped first.
    HRESULT RenderFile(const QString &path);

    // Stops and empties a graph, which stays active.
    void ClearGraph();

    // No effect without a graph; a failure raises EDirectShowException.
    // Play does not wait: the pipeline starts on its own (its listeners run
    // first, the seek bar's timer among them). Pause and Stop from Running
    // wait at most 5 s for every video sink to hold its frame, and, when the
    // branches stopped on different frames, for one seek that brings them
    // onto the latest (bounded as a seek, below). From Paused they do not wait.
    void Play();
    void Pause();
    void Stop();
    // Before the graph is changed by more than a seek (a new file opened
    // into it): with a schedule (scheduleChanges) a graph that runs pauses
    // at an instant said to the others first, as Pause does, and this
    // returns once it has (holding the UI thread for the pause's lead), so
    // that every screen holds that one frame while the change is made; then
    // heldForChange(). A pause already due at an instant (pauseOnTimeline)
    // is waited for in the same way, schedule or not. Otherwise, or not
    // running, it does nothing.
    void holdFrameForChange();

    // "FilterGraph as IMediaSeeking": raises EIntfCastError while inactive.
    // Asked for anew by each operation; never cache it. Its reads do not wait.
    // A seek (SetPositions) waits for the pipeline to stand at the new
    // position, each send of it at most kSeekTimeout (5 s). A running seek is
    // sent once (twice when the demuxer ignored its aim) and then waits up to
    // 1 s more for its video sinks to be on the timeline: 5 s + 1 s, 11 s at
    // the very most. A paused seek that lands after its target, or shows no
    // frame where one is due, is sent again aimed earlier (0.5 s before it,
    // doubling up to 16 s): normally a few decodes, but on a pipeline that
    // stalls each send may take its 5 s, up to nine of them (a seek past the
    // end tries the end and then the last frame: twice that).
    IMediaSeeking mediaSeeking() const;

    bool hasFileRendered() const;
    PlayState playState() const;

    // The level of the graph's sound, 0 (silent) to 1 (full, the default),
    // and its mute: applied to the audio sink's volume of the graph there is
    // and of every file rendered after, for the rest of the run (never
    // saved). Without a change both stay as every render sets them: full,
    // not muted.
    double volume() const { return m_volume; }
    void setVolume(double level); // kept within 0 .. 1
    bool muted() const { return m_muted; }
    void setMuted(bool muted);

    // Components attach themselves through their setFilterGraph().
    void attach(GraphComponent *component);
    void detach(GraphComponent *component);

    // Where an error that no caller is there to receive goes: an error the
    // pipeline reports while it plays, or one raised inside a component's
    // timer or mouse handler. The player wires this to its error display;
    // without a handler the error goes to the log (zentara.media).
    using ErrorHandler = std::function<void(std::exception_ptr)>;
    void setErrorHandler(ErrorHandler handler) { m_errorHandler = std::move(handler); }
    void reportError(std::exception_ptr error) const;

    // How long RenderFile waits for a file to be ready to play before it
    // reports a failure (15 s unless changed).
    void setRenderTimeout(std::chrono::milliseconds bound) { m_renderTimeout = bound; }
    // How long each of a seek's waits for the pipeline at the new position
    // lasts at most (see mediaSeeking).
    static constexpr std::chrono::milliseconds kSeekTimeout{5000};

    // The file the graph goes on with, without a gap, when the current one
    // ends (the same file again loops it); nextFileStarted() says when it
    // plays. Empty: none, the media ends. Said anew after each hand-over and
    // each render (a render forgets it).
    void setNextFile(const QString &path);
    // The file that follows is the one playing: the graph loops it.
    bool loopsCurrentFile() const;
    // A file is set to follow the one playing (another one, or it again).
    bool hasNextFile() const;

    // --- A timeline shared with other graphs (GraphTimeline.cpp) ---
    // Runs the current graph on the shared clock; a new graph (activated())
    // chooses its own clock until this is called for it too. A followed
    // clock is the graph's at once, so that its first play is no
    // clockChanged().
    void useSharedClock(const SharedClock &clock);
    // The stream time of the frame the video window shows; absent when it
    // shows none. A paused graph's position may lie past the start of the
    // frame it shows; this is that frame's own time.
    std::optional<Position> shownFramePosition() const;
    // How long one frame of the video lasts (its frame rate); absent when
    // the video does not say.
    std::optional<Position> frameDuration() const;
    // Where a running graph is on its clock; absent unless it runs.
    std::optional<PlayAnchor> playAnchor() const;
    // Seeks to where the anchor's timeline (on `clock`, the one given to
    // useSharedClock) will be `ahead` from now and runs from there on that
    // timeline. S_FALSE (and nothing changed) when that position is past the
    // end of this graph's media. Waits as a Pause and a paused seek do, then
    // not for the Play.
    //
    // An anchor whose instant lies further ahead than `ahead` is a change
    // scheduled for that instant: the graph prerolls the anchor's own frame
    // and shows it at that instant. Until the new frame is due the window
    // keeps the frame it showed (the seek's preroll is not drawn). `due`,
    // when given, gets the instant the first frame is due. `stopAt`, when
    // given, is where the media ends from now on (a follower whose file is
    // longer than its master's ends with it); absent, the stop stays.
    [[nodiscard]] HRESULT runOnTimeline(const PlayAnchor &anchor, const SharedClock &clock,
                                        std::chrono::milliseconds ahead, ClockTime *due = nullptr,
                                        std::optional<Position> stopAt = std::nullopt);
    // Pauses a running graph at the clock's instant `at` and shows the frame
    // at `position`: the frame the timeline shows at `at`. It returns at
    // once (S_OK) and pauses then, without holding the UI thread meanwhile;
    // the graph plays until then. Any other change of the graph before
    // (Play, Stop, a seek, a render, another runOnTimeline) cancels it. An
    // instant already past or one more than 2 s ahead is carried out at
    // once, waiting as a paused seek does. `clock` lives
    // at least until the pause or cancelScheduledPause.
    // With `stop`, the graph is stopped then rather than paused (Stop).
    [[nodiscard]] HRESULT pauseOnTimeline(Position position, const SharedClock &clock, ClockTime at,
                                          bool stop = false);
    void cancelScheduledPause();
    bool pauseScheduled() const { return m_pendingPause.has_value(); }

    // --- Changes scheduled on the shared clock (GraphTimeline.cpp) ---
    // With a schedule, Play (of a graph that does not run), Pause (of one
    // that runs) and a seek are not carried out at once: each is given an
    // instant `lead` ahead on `clock`, announced through changeScheduled
    // before it is shown, and shown at that instant, so that other graphs
    // told of it can show it at the same instant. `lead` says how far ahead
    // others need it (LeadFor below); a play or a
    // seek prerolls this graph's own frame (not drawn) before the instant is
    // chosen. A Stop of a graph that runs is scheduled as a pause is
    // (stopScheduled). A file rendered prerolls its first frame without
    // drawing it: it is drawn when the graph plays (a Play scheduled so far
    // ahead that the others can open their files too: `lead` hears of it
    // through firstFrameHeld()), or, when no Play follows at once, at an
    // instant scheduled as a paused seek is. A null clock ends it.
    //
    // A lead is asked for a run or a seek (the others' preroll), for a
    // pause (the word reaching them), or for the word alone: how long after
    // it is said the last of the others acts on it.
    enum class LeadFor { Run, Pause, Word };
    using Lead = std::function<std::chrono::milliseconds(LeadFor)>;
    void scheduleChanges(const SharedClock *clock, Lead lead);
    // A file was rendered with a schedule and its first frame is not drawn
    // yet: the change that draws it shows a new file.
    bool firstFrameHeld() const { return m_firstFrameHeld; }
    // The next file rendered prerolls its first frame without drawing it,
    // schedule or not: a follower opening the file its master opened shows
    // it at the master's instant (a play or a seek then draws it).
    void holdNextFirstFrame() { m_holdNextFirstFrame = true; }
    // Appends a line "<position ns> <CLOCK_MONOTONIC ns>" to `path` for each
    // frame the current graph's video window shows: the frame's stream time
    // and the instant it is due on screen (measurements only). Each call
    // first writes a line "# file".
    void logFramesTo(const QString &path);

signals:
    // Listeners' notifications, all on the UI thread.
    void activated();
    void deactivating();
    void fileRendered();
    void playStarting();   // before Run
    void pauseStarting();  // before Pause
    void stopStarting();   // before Stop
    // A Pause or Stop has been reached: the graph stands at its position and
    // shows the frame there.
    void positionSettled();
    void clockChanged();   // the pipeline chose a new clock
    void endOfStream();
    // The file given to setNextFile now plays, its first frame following the
    // last one of the file before.
    void nextFileStarted();
    // The file given to setNextFile could not be opened (the error's text and
    // details); the graph is left as after an error while playing.
    void nextFileFailed(const QString &message, const QString &details);
    void volumeChanged(); // the level or the mute changed
    // A scheduled change (scheduleChanges): from `at.clock` on the graph runs
    // on the timeline `at` (running) or shows the frame at `at.position`,
    // paused. Sent before the graph starts on it.
    void changeScheduled(bool running, zentara::PlayAnchor at);
    // With a schedule: the frame is held (holdFrameForChange) and the
    // graph is about to be changed, a new file opened.
    void heldForChange();
    // A Stop scheduled (scheduleChanges): from `at.clock` on the graph is
    // stopped on the frame at `at.position`. Sent before it stops.
    void stopScheduled(zentara::PlayAnchor at);

private:
    friend class IMediaSeeking;
    void startPlaying();
    bool schedules() const;
    void playScheduled();
    void schedulePause(bool stop = false);
    void stopNow();
    void showFirstFrameScheduled();
    HRESULT pauseNow(Position position, const SharedClock &clock, ClockTime at, bool stop);
    void onPauseDue();
    struct PendingPause;
    void armPendingPause(const PendingPause &pause);
    HRESULT seekScheduled(Position target);
    HRESULT seekPausedScheduled(Position target);
    HRESULT runScheduled(Position target);
    std::chrono::milliseconds scheduleLead(LeadFor what) const;
    // Before a running graph pauses for a scheduled seek: lets a frame due
    // before the others hear of the seek be shown first.
    void freezeWhereOthersWill(const SharedClock &clock);
    // Logs the frame the display holds, not drawn at its preroll, as due
    // at `due` (the frame log, logFramesTo).
    void logHeldFrame(ClockTime due, const SharedClock &clock);

    void dispatchBusMessages();
    void dispatchMessage(void *message); // a GstMessage
    void releasePipeline();

    std::shared_ptr<detail::Pipeline> m_pipeline; // UI thread
    std::shared_ptr<detail::NextFile> m_nextFile; // UI thread; with m_pipeline
    QList<GraphComponent *> m_components;          // UI thread
    QObject *m_busNotifier = nullptr;              // UI thread; a QSocketNotifier, child of this
    ErrorHandler m_errorHandler;                   // UI thread
    std::chrono::milliseconds m_renderTimeout{15000}; // UI thread
    mutable bool m_reportingError = false;         // UI thread; an error box is open
    double m_volume = 1.0;                         // UI thread
    bool m_muted = false;                          // UI thread
    const SharedClock *m_scheduleClock = nullptr;  // UI thread; its owner ends the schedule before it goes
    Lead m_scheduleLead;                           // UI thread
    std::chrono::nanoseconds m_ownPreroll{0};      // UI thread; what its scheduled prerolls take (a decaying maximum)
    struct PendingPause {
        Position position = 0;
        ClockTime at{0};
        const SharedClock *clock = nullptr;
        bool prerolled = false; // the frame is prerolled, not drawn: drawn then
        bool stop = false;      // stopped then, not paused
    };
    std::optional<PendingPause> m_pendingPause;    // UI thread; a pause due at an instant
    QObject *m_pauseTimer = nullptr;               // UI thread; a QTimer, child of this
    bool m_firstFrameHeld = false;                 // UI thread; see firstFrameHeld()
    bool m_holdNextFirstFrame = false;             // UI thread; see holdNextFirstFrame()
    std::weak_ptr<detail::FrameLog> m_frameLog;    // UI thread; the frame log of the current graph, if any
};

} // namespace zentara
