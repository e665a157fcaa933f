#include "FollowPlan.h"

#include <algorithm>

namespace zentara::follow {

namespace {

// The last frame: one millisecond before the end is inside it.
Position lastFrame(Position end)
{
    return std::max<Position>(0, end - kPositionUnitsPerMillisecond);
}

// Whether `position` lies beyond this follower's file (never, when its
// length is unknown: it plays until it ends by itself).
bool beyond(Position position, const OwnGraph &own)
{
    return own.duration && position >= *own.duration;
}

} // namespace

bool nearHandOver(Position position, const std::optional<Position> &duration)
{
    if (!duration || *duration <= 0)
        return false;
    // A short file keeps most of its length outside the window.
    const Position window = std::min(kHandOverWindow, *duration / 5);
    return position < window || position > *duration - window;
}

ClockTime timelineDistance(const PlayAnchor &a, const PlayAnchor &b, Position loop)
{
    const ClockTime off = clockmath::sub(timelineOrigin(a), timelineOrigin(b));
    if (loop <= 0)
        return off;
    const std::int64_t period = clockmath::positionToNs(loop);
    std::int64_t folded = off.count() % period;
    if (folded > period / 2)
        folded -= period;
    else if (folded < -period / 2)
        folded += period;
    return ClockTime(folded);
}

PlayAnchor withinLoop(const PlayAnchor &anchor, Position duration, ClockTime at)
{
    if (duration <= 0)
        return anchor;
    const Position there = positionAt(anchor, at);
    Position passes = there / duration;
    if (there < 0 && there % duration != 0)
        --passes;
    return {anchor.position - passes * duration, anchor.clock};
}

Step plan(const Timeline &t, const std::optional<Timeline> &applied, const OwnGraph &own, ClockTime now)
{
    using State = Timeline::State;
    const bool sameAsApplied = applied && *applied == t;
    const bool atEnd = sameAsApplied && own.atEnd;
    Step step;
    switch (t.state) {
    case State::NoFile:
    case State::Opening: // the frame shown is held until the file's first frame is said
        return step;
    case State::Paused:
    case State::Stopped: {
        const bool stop = t.state == State::Stopped;
        const auto wanted = stop ? OwnGraph::State::Stopped : OwnGraph::State::Paused;
        if (sameAsApplied && (own.state == wanted || atEnd))
            return step;
        if (beyond(t.position, own)) {
            step.kind = Step::Kind::ToEnd;
            step.position = t.position;
            return step;
        }
        step.kind = Step::Kind::Show;
        step.position = t.position;
        step.stop = stop;
        // A pause scheduled for an instant: a graph that plays on the
        // master's timeline pauses then, on the same frame as the master; a
        // paused one shows the frame then.
        if (t.clock > 0)
            step.at = ClockTime(t.clock);
        return step;
    }
    case State::Running: {
        const PlayAnchor anchor{t.position, ClockTime(t.clock)};
        // A follower that loops the master's file counts the loop's passes
        // as one timeline.
        const Position loop = own.loops && own.duration && t.duration && *own.duration == *t.duration ? *own.duration : 0;
        const bool sameTimeline = applied && applied->state == State::Running
            && clockmath::abs(timelineDistance(anchor, {applied->position, ClockTime(applied->clock)}, loop))
                < std::chrono::milliseconds(1);
        if (sameTimeline && own.atEnd)
            return step; // this file is shorter and shows its end
        // A new timeline the graph is on already: a loop's wrap or a
        // playlist's next entry, which master and follower both made at the
        // same instant (their running times go on across it).
        if (!sameTimeline && own.state == OwnGraph::State::Running && !own.settling && own.anchor
            && clockmath::abs(timelineDistance(*own.anchor, anchor, loop)) < kLockTolerance) {
            step.kind = Step::Kind::Adopt;
            return step;
        }
        if (sameTimeline && own.state == OwnGraph::State::Running) {
            // On this timeline already: check the lock now and then.
            if (own.settling || !own.anchor)
                return step;
            const ClockTime off = timelineDistance(*own.anchor, anchor, loop);
            if (clockmath::abs(off) < kLockTolerance)
                return step;
            step.relock = true;
            step.off = off;
        }
        if (!own.clockSynced) {
            step.kind = Step::Kind::WaitForClock;
            return step;
        }
        const Position there = positionAt(anchor, now);
        if (!own.loops && beyond(there, own)) {
            step.kind = Step::Kind::ToEnd;
            step.position = there;
            return step;
        }
        step.kind = Step::Kind::Run;
        step.anchor = anchor;
        return step;
    }
    case State::Ended:
        if (sameAsApplied)
            return step;
        // One of the same length that played along has ended on the same
        // timeline by itself; a longer one stops where the master's ended,
        // and one that was not playing (it joined late) shows that end.
        if (own.state == OwnGraph::State::Running && !(own.duration && *own.duration > t.position)) {
            step.kind = Step::Kind::Adopt;
            return step;
        }
        if (own.duration && t.position > *own.duration) {
            step.kind = Step::Kind::ToEnd;
            step.position = t.position;
            return step;
        }
        step.kind = Step::Kind::Show;
        step.position = lastFrame(t.position);
        return step;
    }
    return step;
}

} // namespace zentara::follow
