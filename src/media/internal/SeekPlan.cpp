#include "SeekPlan.h"

#include <algorithm>

namespace zentara::detail {

SeekPlan planSeek(const SeekRequest &request)
{
    SeekPlan plan;
    if (!request.start && !request.stop) {
        plan.nothing = true;
        return plan;
    }
    // A flushing seek restarts from where the demuxer had read to, ahead of
    // what is shown; a seek of the stop alone keeps the current position.
    std::optional<gint64> start = request.start ? request.start : request.position;
    std::optional<gint64> stop = request.stop;
    // A position before the start of the media means the start.
    if (start && *start < 0)
        start = 0;
    if (stop && *stop < 0)
        stop = 0;
    // A position at or past the end means the last frame, as a paused
    // player at its end shows it. A frame's time span ends at the end, or
    // (MPEG-PS, whose duration runs to the last frame's start) starts there:
    // a paused graph tries the end itself first, from a little before it (a
    // demuxer that starts reading where it is asked, MPEG-PS, would find no
    // key frame there), and if no frame starts there, the last one ends there.
    const std::optional<gint64> end = request.duration;
    bool pastEnd = start && end && *end > 0 && *start >= *end;
    // Once the last frame is known, a paused graph shows it for any
    // position from its start on, and the frames up to it for positions
    // between the duration and it.
    const std::optional<gint64> last = request.running ? std::nullopt : request.lastFrame;
    if (start && last && *start >= *last)
        start = last;
    if (last)
        pastEnd = false;
    if (pastEnd)
        start = request.running ? *end - kBeforeTheEnd : *end;

    // A seek to the start lands on a key frame (the first frame is one): it
    // decodes one frame, the least any seek costs, and says nothing about
    // what the next will cost. It is the rewind of every graph's first Play
    // too (see TDSTrackBar), which should not wait.
    const bool toStart = start && *start <= 0;
    gint64 ahead = request.running && start ? seekAim(request.runningSeekCost, toStart, request.knownSeekCost) : 0;
    // Aimed no further than the last frame: past it the graph would end at once.
    if (ahead && end && *end > 0)
        ahead = std::clamp<gint64>(*end - 1 - *start, 0, ahead);
    if (ahead)
        *start += ahead;

    plan.target = start;
    plan.ahead = ahead;
    plan.keepClock = request.running;
    plan.countsCost = request.running && !toStart;
    plan.countsStartCost = request.running && toStart;
    // Positions count from the first frame; GStreamer's stream time from the
    // media's own origin.
    if (start)
        plan.start = *start + request.origin;
    if (stop)
        plan.stop = *stop + request.origin;
    plan.keptStop = stop;
    plan.frameDue = !pastEnd;
    if (pastEnd && !request.running) {
        plan.minLead = kFirstSeekLead;
        plan.endRetry = *plan.start - kBeforeTheEnd;
    }
    // A start past the duration: the demuxer reads from before its end,
    // and the segment begins at the start all the same.
    if (last && start && end && *end > 0 && *start > *end - kBeforeTheEnd) {
        plan.minLead = *start - (*end - kBeforeTheEnd) + kFirstSeekLead;
        plan.openEnd = true;
    }
    return plan;
}

std::optional<gint64> nextLead(Landing landed, gint64 lead, gint64 start, bool frameDue, gint64 late)
{
    // A paused seek that shows a frame after its target, or none where one
    // is due, is aimed earlier until it shows the target's frame; a missing
    // frame may also be a video that ends before the media does: that is
    // given up sooner.
    const bool retry = landed == Landing::Late ? lead < kMaxSeekLead
                                               : landed == Landing::NoFrame && frameDue && lead < kMaxBlankLead;
    if (!retry || lead >= start)
        return std::nullopt;
    // Each time it still lands late, aimed earlier by twice as far as it
    // was late, and by half the lead at least (so that it reaches its limit
    // in a few seeks): a lead that was nearly enough (MPEG-PS, whose packs
    // run up to a second ahead of their frames' times) grows by what was
    // missing rather than doubling, and every later seek reads that much
    // less.
    if (lead && landed == Landing::Late)
        return std::min(kMaxSeekLead, lead + std::max(2 * late, lead / 2));
    if (lead)
        return 2 * lead;
    // The lead is kept for the media's later seeks, and every one of them
    // whose target lies less than the lead after a key frame then decodes
    // the group of pictures before it too. A frame a little late is a key
    // frame's leading pictures (an open group of pictures: H.265's CRA
    // frames, MPEG-2, AVI's packed B-frames), decoded after it, shown before
    // it: a few frames' lead reaches the key frame before them, and a half
    // second's would make every other seek in a file with a key frame a
    // second decode twice the frames.
    if (landed == Landing::Late && late > 0)
        return std::min(kFirstSeekLead, 2 * late);
    return kFirstSeekLead;
}

gint64 seekAim(std::optional<gint64> runningSeekCost, bool toStart, std::optional<gint64> knownSeekCost)
{
    // A seek aimed short lands behind its time, and the sinks catch up only as
    // fast as the decoder outruns the clock (on a busy two-core machine at
    // 1080p, 100 ms behind took 300 ms and more to catch up); one aimed long
    // only waits for its time. So it aims a quarter past what the seeks of
    // this graph took. Before the first of them, a quarter past what a seek
    // is known to cost by then (the open's preroll and the rewind of the
    // first Play start the demuxer and the decoder from a key frame, as a
    // seek does): aimed as far as it ever aims instead, the first sync of a
    // freshly opened slave waited that half second whatever its seek cost.
    // As far only when nothing is known; a seek to the start with no running
    // seek measured (that rewind) is not aimed.
    std::optional<gint64> cost = runningSeekCost;
    if (!cost && !toStart)
        cost = knownSeekCost;
    if (!cost)
        return toStart ? 0 : kMaxSeekAhead;
    return std::min(kMaxSeekAhead, *cost + *cost / 4);
}

gint64 smoothedSeekCost(std::optional<gint64> previous, gint64 cost)
{
    // Smoothed and capped: one slow seek on a busy machine should not leave
    // the next one waiting long for its time.
    const gint64 capped = std::min(cost, kMaxSeekAhead);
    return previous ? (*previous + capped) / 2 : capped;
}

} // namespace zentara::detail
