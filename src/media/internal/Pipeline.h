#pragma once
// The GStreamer side of one media graph: a playbin whose video sink is a tee
// with one branch per attached component. UI thread only, apart from what
// GStreamer itself runs on its streaming threads.
#include <gst/gst.h>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "FirstFrame.h"
#include "GstPtr.h"
#include "Orientation.h"
#include "SeekPlan.h"
#include "StreamProbes.h"
#include "media/Errors.h"
#include "media/GraphComponent.h"
#include "media/HResult.h"
#include "media/TFilterGraph.h"

namespace zentara::detail {

class Pipeline {
public:
    using PlayState = TFilterGraph::PlayState;
    using Dispatch = std::function<void(GstMessage *)>;

    struct Branch {
        GraphComponent *component;
        GstRef<GstElement> element; // owned: the component's element, in the video bin
    };

    // Builds the empty graph: playbin, audio output, and the video bin with
    // one "queue ! element" branch per component that contributes one.
    explicit Pipeline(const QList<GraphComponent *> &components);
    ~Pipeline();
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    // Stops every thread and lets go of every GStreamer object. Afterwards the
    // pipeline answers no query and accepts no operation.
    void shutdown();
    bool alive() const { return bool(m_playbin); }

    const std::vector<Branch> &branches() const { return m_branches; }
    GstElement *playbin() const { return m_playbin.get(); }
    // The bus's file descriptor, readable while messages wait; -1 after shutdown.
    int busFd() const;
    MessagePtr popMessage();
    // Writes the graph as it stands, with GST_DEBUG_BIN_TO_DOT_FILE, when
    // GST_DEBUG_DUMP_DOT_DIR is set: for a developer reading a graph error.
    void dumpGraph(const char *reason) const;

    // Opens the file and waits, at most `bound`, until it is ready to play.
    // Messages that are not about the outcome go to `dispatch`. S_OK, or
    // VFW_S_PARTIAL_RENDER when a stream found no decoder; raises the graph
    // error otherwise (the graph is then left empty).
    HRESULT render(const QString &path, std::chrono::milliseconds bound, const Dispatch &dispatch);
    // Back to the empty graph: no file, every thread stopped.
    void clear();
    bool hasFile() const { return m_hasFile; }
    // The level (0 .. 1) and mute of the graph's sound: playbin's, which is
    // the audio sink's own volume where the sink has one (PulseAudio's).
    void setVolume(double level, bool muted);

    // Moves a built graph to the state; raises the graph error on failure.
    // Stopped is a paused pipeline that keeps its position. Leaving Running
    // waits (at most kSettleBound) until every video sink holds its frame and
    // makes the frame shown the position (see settleOnShownFrame), unless
    // `settle` is false: for a flushing seek that comes right after, which
    // prerolls the sinks anew (and frees them where a branch of the video
    // starved meanwhile, which a settling pause waits out to its bound).
    void setPlayState(PlayState state, bool settle = true);
    PlayState playState() const { return m_state; }
    // Whether the video sinks draw the frame they preroll (a pause, a
    // seek): true unless changed. Not drawn, the window keeps the frame it
    // showed until the graph plays and the new one is due.
    void showPreroll(bool show);
    bool prerollShown() const;
    // Draws, in every video sink, the frame it prerolled without drawing it.
    void showHeldPrerolls();

    // In nanoseconds from the first frame (0 is the first frame in every
    // container: GStreamer's stream time starts where the demuxer's does, in
    // MPEG-TS at the first clock reference, before the first frame); absent
    // when the query fails. A graph paused from Running stands at the frame
    // it shows. Seeks take the same times.
    std::optional<gint64> position() const;
    std::optional<gint64> duration() const;
    // The stop position: the one last set, or else the duration.
    std::optional<gint64> stop() const;

    // Flushing, accurate seek of either end (absent: that end unchanged),
    // waiting at most `bound` for the new position to be reached. S_OK or a
    // negative code. A paused seek that shows a frame after its target (the
    // demuxer started reading past the key frame the target needs) is aimed
    // earlier until it shows the target's frame. A running graph plays on as
    // if the seek had taken no time: at start + the time since the call; it
    // returns once its video sinks are on that timeline (or a second after
    // the new position prerolled, on a machine too slow to get there).
    HRESULT seek(std::optional<gint64> start, std::optional<gint64> stop, std::chrono::milliseconds bound);
    // Why the last seek failed, with GStreamer's reason and code; for a
    // failure code that did not come from a seek, the error that code stands for.
    EDirectShowException failure(HRESULT hr) const;

private:
    GstRef<GstElement> buildVideoSink(const QList<GraphComponent *> &components);
    // Around the seek of a playing pipeline: fix the base time so that the new
    // segment's running time (starting `ahead` ns past the target) starts at
    // the moment of the request; false when there is no clock to do it with.
    // releaseClock hands base times back to the pipeline once it plays again
    // (or at `deadline`, when it does not get there in time).
    bool keepClockThroughSeek(gint64 ahead);
    void releaseClock(std::chrono::steady_clock::time_point deadline);
    // Sends the flushing, accurate seek of either end (stream time, ns) with
    // the demuxer's reading aimed `lead` ns before the start; its segments
    // still start at the start (see SeekAim). False when it was refused.
    bool sendSeek(std::optional<gint64> start, std::optional<gint64> stop, gint64 lead);
    // Sends the seek, aimed at least `minLead` before the start, and waits
    // (at most `bound`) for it to preroll; a paused seek that lands late is
    // aimed earlier (see landing), also one that shows no frame when
    // `frameDue`. `sent`: whether the last seek sent was taken.
    GstStateChangeReturn settleSeek(std::optional<gint64> start, std::optional<gint64> stop, bool running,
                                    bool frameDue, gint64 minLead, std::chrono::milliseconds bound, bool *sent);
    // After the running seek just sent (reading `lead` before `start`)
    // prerolled so: one whose first frame came late is sent again aimed
    // earlier until it does not (see FirstFrame.h).
    GstStateChangeReturn settleRunningSeek(std::optional<gint64> start, std::optional<gint64> stop, gint64 lead,
                                           std::chrono::milliseconds bound, GstStateChangeReturn prerolled,
                                           bool *sent);
    // Waits, at most `bound`, for the seek just sent to preroll. Paused: until
    // every sink holds its frame or has the end of the stream, and a decoder
    // left without a frame is forgotten (forgetUndecodedEnd), whenever its
    // error arrives; SUCCESS then, FAILURE for any other error, ASYNC when
    // the bound passed first.
    GstStateChangeReturn waitForSeek(bool running, std::chrono::milliseconds bound);
    // Where the paused seek just sent landed (see Landing).
    // `late`: how far after the target the frame shown starts (Late).
    Landing landing(gint64 *late = nullptr) const;
    // After a seek that left the video decoder without a frame: takes its
    // error off the bus and the pipeline back to a state it can seek from.
    void forgetUndecodedEnd();
    // After such a seek, once the pipeline plays: waits (until `deadline`) for
    // the media to be on its timeline, the segment (starting at stream time
    // `segmentStart`) due at the base time fixed for it.
    void waitUntilOnTime(gint64 segmentStart, std::chrono::steady_clock::time_point deadline);
    void setStateOrRaise(GstState state);
    // Looks for the video's last frame (once per file), reading from a
    // little before `end` (a position); m_lastFrame when found.
    void findLastFrame(gint64 end);
    // The error of a seek GStreamer refused or could not complete: the ERROR
    // message it posted, or else RESOURCE_ERROR_SEEK with what the pipeline says
    // about seeking in this media.
    EDirectShowException seekError(gint64 target);
    // After a pause from Running: each video sink has prerolled the frame
    // after the last one it played, while the clock (what a position query
    // answers) stopped somewhere before it. The position becomes that
    // frame's (the middle of its time span), so that an exact seek to it
    // shows the same frame;
    // sinks that hold different frames (one branch behind) are brought to the
    // latest one by an exact seek.
    void settleOnShownFrame();
    // Where the frame each video sink holds stands (absent for a sink that
    // holds none): the middle of its time span, in stream time.
    std::vector<std::optional<gint64>> shownFrames() const;
    // The stream time of the frame the sinks hold right after a render: the
    // first frame's, which becomes position 0.
    gint64 firstFrameTime() const;

    GstRef<GstElement> m_playbin;     // UI thread
    GstRef<GstBus> m_bus;             // UI thread
    std::vector<Branch> m_branches;   // UI thread
    std::vector<GstRef<GstElement>> m_videoSinks; // UI thread; the sinks of the video path
    std::optional<gint64> m_shownFrame; // UI thread; the position of a graph paused from Running
    gint64 m_origin = 0;              // UI thread; the first frame's stream time (position 0)
    std::optional<gint64> m_openDuration; // UI thread; the duration when the file had opened
    QString m_path;                   // UI thread; the file opened
    std::optional<gint64> m_lastFrame; // UI thread; the position of the video's last frame, once found
    bool m_lastFrameSought = false;   // UI thread; whether it was looked for in this file
    bool m_videoEndsEarly = false;    // UI thread; a paused seek found no frame at its target
    bool m_openEnd = false;           // UI thread; the seek being sent starts past the demuxer's end
    bool m_hasFile = false;           // UI thread
    PlayState m_state = PlayState::Stopped; // UI thread
    std::optional<gint64> m_stop;     // UI thread; a stop set by a seek
    std::optional<EDirectShowException> m_seekFailure; // UI thread; why the last seek failed
    std::optional<gint64> m_runningSeekCost; // UI thread; ns a seek of a running graph takes (smoothed)
    std::optional<gint64> m_startSeekCost;   // UI thread; ns the last running seek to the start took
    std::optional<gint64> m_prerollCost;     // UI thread; ns the open of the file took to preroll
    // How far before the target the demuxer's reading is aimed: 0 until a
    // seek in this media landed late, then what brought it onto the target.
    gint64 m_seekLead = 0;            // UI thread
    bool m_hasVideo = false;          // UI thread; a video sink held a frame after the render
    std::shared_ptr<SeekAim> m_aim = std::make_shared<SeekAim>(); // shared with the demuxers' probes
    // Where the first frame after a seek starts; its probe is on the head of
    // the video path (kept until the graph ends).
    std::unique_ptr<FirstFrameWatch> m_firstFrame = std::make_unique<FirstFrameWatch>();
    // The file's turn of the picture; shared with the video decoders' probes
    // (which hold it weakly). None without branches.
    std::shared_ptr<Orientation> m_orientation; // made and dropped on the UI thread
};

// Starts GStreamer and the loading of the plugins that opening a file needs,
// in the background (once per process), so that opening the first file does
// not wait for them.
void startPluginPreload();

} // namespace zentara::detail
