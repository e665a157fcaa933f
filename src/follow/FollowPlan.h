#pragma once
// What a follower does with the master's timeline, as a pure function of the
// timeline and of what its own graph shows: FollowClient carries the step
// out. Kept apart from the graph so that every value a peer can send goes
// through the same arithmetic in the fuzzer as in the program.
#include <chrono>
#include <optional>

#include "FollowWire.h"

namespace zentara::follow {

// What the follower's graph is and shows.
struct OwnGraph {
    enum class State { Stopped, Paused, Running };
    State state = State::Stopped;
    std::optional<Position> duration;  // of this follower's file; absent: unknown
    std::optional<PlayAnchor> anchor;  // its timeline, while it runs
    bool settling = false;             // locked a moment ago: its position means nothing yet
    bool atEnd = false;                // shows its end: the master is past it
    bool clockSynced = false;          // the shared clock has been heard
    bool loops = false;                // plays its file again and again: no end to go to
};

struct Step {
    enum class Kind {
        Nothing,    // already there
        Adopt,      // there by itself: take the timeline as applied
        WaitForClock,
        Show,       // pause (or stop) on the frame at `position`
        Run,        // run on the master's timeline `anchor`
        ToEnd,      // this file is shorter than the master's `position`: show its end
    };
    Kind kind = Kind::Nothing;
    Position position = 0;
    bool stop = false;    // Show: stopped rather than paused
    ClockTime at{0};      // Show: the instant the frame (and the pause or stop) is due (0: at once)
    PlayAnchor anchor;    // Run
    bool relock = false;  // Run: it was on the timeline but drifted off
    std::chrono::nanoseconds off{0}; // Run with relock: by how much
};

inline constexpr auto kLockTolerance = std::chrono::milliseconds(4);

// Whether `position` in a file of `duration` that hands over to a next one
// lies so near the hand-over (kHandOverWindow either side, a fifth of the
// file at most) that what the
// graph reads of its position and of the file playing may not agree yet.
inline constexpr Position kHandOverWindow = 200 * kPositionUnitsPerMillisecond;
bool nearHandOver(Position position, const std::optional<Position> &duration);

// `applied`: the timeline the graph was last put on, if any; `now`: the
// shared clock's reading.
Step plan(const Timeline &timeline, const std::optional<Timeline> &applied, const OwnGraph &own, ClockTime now);

// How far apart two timelines are, `a` - `b`; for a loop of `loop` (a
// duration, 100 ns units; 0: none) counted within one pass, from -loop/2 to
// loop/2: a loop's passes are one timeline.
ClockTime timelineDistance(const PlayAnchor &a, const PlayAnchor &b, Position loop = 0);

// For a follower that loops a file of `duration`: the same timeline counted
// from the start of the pass that plays at `at` (its position there lies in
// 0 .. duration), the instants of every frame unchanged.
PlayAnchor withinLoop(const PlayAnchor &anchor, Position duration, ClockTime at);

} // namespace zentara::follow
