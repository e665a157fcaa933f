#pragma once
// What one seek of the graph is to do, worked out before anything is sent:
// where it goes, where it stops, how far a running graph aims ahead, how far
// before its target the demuxer starts reading, and what a seek at or past
// the end does when no frame shows. Pure data in, data out: Pipeline::seek
// carries the plan out against GStreamer.
#include <gst/gst.h>
#include <optional>

namespace zentara::detail {

// How far past its target the seek of a running graph is aimed at most.
constexpr gint64 kMaxSeekAhead = 500 * GST_MSECOND;
// A seek that landed late is aimed earlier by twice as much as it was late,
// this much at most; each time it lands late again, by twice as much again
// as it was late, half the lead at least, up to the limit.
constexpr gint64 kFirstSeekLead = 500 * GST_MSECOND;
constexpr gint64 kMaxSeekLead = 16 * GST_SECOND;
// As far for a seek that showed no frame at all (the demuxer began reading
// in the middle of a group of pictures), which may also be a video that
// ends before the rest of the media: that is given up sooner.
constexpr gint64 kMaxBlankLead = 2 * GST_SECOND;
// The last frame's time span holds this time before the end, whatever the
// rounding of the frames' times (1 ns before it need not: AVI's frame
// durations, rounded down, end up to a few ns short of the duration).
constexpr gint64 kBeforeTheEnd = GST_MSECOND;

// What the graph knows when a seek is asked for. Positions in ns from the
// first frame; stream times in ns of GStreamer's stream time.
struct SeekRequest {
    std::optional<gint64> start; // the position asked; absent: the current one stays
    std::optional<gint64> stop;  // the stop asked; absent: the stop stays
    std::optional<gint64> position; // where the graph stands (for a seek of the stop alone)
    // The end: the least of the durations the media has answered (a parser
    // may refine the container's, while the demuxer keeps its own as the
    // segment's stop, and refuses a seek past it).
    std::optional<gint64> duration;
    gint64 origin = 0;           // the stream time of the first frame (position 0)
    bool running = false;
    std::optional<gint64> runningSeekCost; // what the running seeks of this media took (smoothed)
    // Before the first of them, what a seek of this media is known to cost
    // (the open's preroll, the rewind of the first Play).
    std::optional<gint64> knownSeekCost;
    // The position of the video's last frame, once the graph has looked
    // for it (LastFrame.h); it may lie past the duration.
    std::optional<gint64> lastFrame;
};

struct SeekPlan {
    bool nothing = false;          // neither end asked: nothing is sent
    std::optional<gint64> target;  // the position the seek goes to, aim ahead included
    std::optional<gint64> start;   // stream time sent as the start
    std::optional<gint64> stop;    // stream time sent as the stop
    std::optional<gint64> keptStop; // the position kept as the stop once the seek is taken
    gint64 ahead = 0;              // how far past the position asked a running seek is aimed
    bool keepClock = false;        // a running graph keeps its timeline through the seek
    gint64 minLead = 0;            // the demuxer's reading starts at least this far before `start`
    bool openEnd = false;          // the start lies past the demuxer's end (SeekAim::set)
    bool frameDue = true;          // a paused seek that shows no frame is aimed earlier
    // Paused at or past the end: where the seek goes again (stream time) when
    // no frame starts at the end itself.
    std::optional<gint64> endRetry;
    bool countsCost = false;       // its duration feeds the running seek cost
    bool countsStartCost = false;  // a running rewind: its duration tells what a seek costs
};

SeekPlan planSeek(const SeekRequest &request);

// Where a paused seek landed, by the frame the video sinks prerolled
// (against the segment's start, which is the target). Late: it starts after
// the target, the demuxer began reading past the key frame the target needs
// (MPEG-PS lands on a later one; in AVI a key frame's B-frames come after it
// in the file but are shown before it). NoFrame: none prerolled (MPEG-PS
// began in the middle of a group of pictures; or the target is past the last
// frame).
enum class Landing { OnTarget, Late, NoFrame };

// After a paused seek to stream time `start` landed so with the demuxer's
// reading aimed `lead` before it, the frame shown starting `late` ns after
// the target (Late): the lead to try next, or none when the seek stays as it
// landed. The start of the media is always early enough.
std::optional<gint64> nextLead(Landing landed, gint64 lead, gint64 start, bool frameDue, gint64 late = 0);

// How far past its target the seek of a running graph is aimed, given what
// its running seeks took so far, or before the first of them what a seek is
// known to cost.
gint64 seekAim(std::optional<gint64> runningSeekCost, bool toStart,
               std::optional<gint64> knownSeekCost = std::nullopt);

// The running seek cost after one more seek that took `cost` ns.
gint64 smoothedSeekCost(std::optional<gint64> previous, gint64 cost);

} // namespace zentara::detail
