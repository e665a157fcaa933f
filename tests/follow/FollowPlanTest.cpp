// What a follower does with a timeline, case by case: where its own file
// ends (or is not known to end), whether it is already there, whether its
// clock has been heard; and values at the ends of their ranges.
#include <gtest/gtest.h>

#include "follow/FollowPlan.h"

using namespace zentara;
using namespace zentara::follow;

namespace {

// Positions count units of 100 ns, while clocks count nanoseconds: one second is 10'000'000 here
// and 1'000'000'000 there. Mixing them up puts a time off by a factor of 100.
constexpr Position kSecond = 10'000'000;

// The file number is the same for each timeline, so no case here differs by file. A clock of 0
// stands for a change with no instant of its own, to be made at once.
Timeline timeline(Timeline::State state, Position position, std::optional<Position> duration, std::int64_t clock = 0)
{
    Timeline t;
    t.state = state;
    t.file = 1;
    t.position = position;
    t.duration = duration;
    t.clock = clock;
    return t;
}

// The clock counts as heard unless a case clears the flag. The anchor and the settling flag keep
// their defaults, and cases about a graph already playing fill them in.
OwnGraph graph(OwnGraph::State state, std::optional<Position> duration)
{
    OwnGraph g;
    g.state = state;
    g.duration = duration;
    g.clockSynced = true;
    return g;
}

} // namespace

TEST(FollowPlan, EachTimelineBecomesOneStep)
{
    using S = Timeline::State;
    using G = OwnGraph::State;
    using K = Step::Kind;
    // A fixed instant, 100 s in nanoseconds, so that the results do not depend on the real clock.
    const ClockTime now(100 * 1'000'000'000LL);
    struct Case {
        const char *what;
        Timeline t;
        std::optional<Timeline> applied;
        OwnGraph own;
        K expected;
        Position position = -1; // the step's position, when it has one
    };
    const Timeline paused = timeline(S::Paused, 5 * kSecond, 40 * kSecond);
    // At 5 s when the clock read 99 s, so at 6 s by now. That is why a shorter file gets ToEnd
    // with 6 s here, but with 5 s when the master is paused.
    const Timeline running = timeline(S::Running, 5 * kSecond, 40 * kSecond, now.count() - 1'000'000'000);
    OwnGraph unsynced = graph(G::Paused, 40 * kSecond);
    unsynced.clockSynced = false;
    OwnGraph settled = graph(G::Running, 40 * kSecond);
    // The very position and clock of the running timeline, so the follower has nothing to correct.
    settled.anchor = PlayAnchor{running.position, ClockTime(running.clock)};
    OwnGraph drifted = settled;
    // Reaching the same position 10 ms later on the clock puts the follower 10 ms behind, enough
    // for a new Run.
    drifted.anchor->clock += std::chrono::milliseconds(10);
    OwnGraph settling = drifted;
    // The same 10 ms error as above, but a graph still settling is left alone rather than started
    // over.
    settling.settling = true;
    // The master wrapped (its loop, or the next entry): position 0 again, on
    // a clock 40 s later; a follower that wrapped with it is there already.
    const Timeline wrapped = timeline(S::Running, 0, 40 * kSecond, running.clock + 35'000'000'000LL);
    // 1 ms off the master's new start, which is close enough to adopt without touching playback.
    // The old anchor, by contrast, has its position 0 at 94 s against the wrap's 134 s, 40 s away,
    // and has to run anew.
    OwnGraph wrappedToo = settled;
    wrappedToo.anchor = PlayAnchor{0, ClockTime(wrapped.clock + 1'000'000)};
    // A ToEnd step carries the master's position, not the follower's own length: 5 s for a file of
    // 2 s. An end counts as passed only when the own length is known; otherwise the step is Show
    // or Run. After the master has ended, a graph of equal length that is still running is
    // adopted, while a stopped one, or one with a longer file, shows a point just before 40 s,
    // because the end itself lies past the last frame's start.
    const std::vector<Case> cases = {
        {"no file", timeline(S::NoFile, 0, std::nullopt), std::nullopt, graph(G::Stopped, 40 * kSecond), K::Nothing},
        {"the master opens a file: the frame is held", timeline(S::Opening, 0, std::nullopt), running,
         graph(G::Paused, 40 * kSecond), K::Nothing},
        {"paused: shows the master's frame", paused, std::nullopt, graph(G::Running, 40 * kSecond), K::Show, 5 * kSecond},
        {"paused there already", paused, paused, graph(G::Paused, 40 * kSecond), K::Nothing},
        {"paused past a shorter file", paused, std::nullopt, graph(G::Paused, 2 * kSecond), K::ToEnd, 5 * kSecond},
        {"paused, own length unknown: no end to go to", paused, std::nullopt, graph(G::Paused, std::nullopt), K::Show,
         5 * kSecond},
        {"paused, the master's length unknown", timeline(S::Paused, 5 * kSecond, std::nullopt), std::nullopt,
         graph(G::Paused, 40 * kSecond), K::Show, 5 * kSecond},
        {"paused at 0 with nothing known", timeline(S::Paused, 0, std::nullopt), std::nullopt,
         graph(G::Stopped, std::nullopt), K::Show, 0},
        {"stopped", timeline(S::Stopped, 0, 40 * kSecond), std::nullopt, graph(G::Paused, 40 * kSecond), K::Show, 0},
        {"running: joins", running, std::nullopt, graph(G::Paused, 40 * kSecond), K::Run},
        {"running, the clock not heard yet", running, std::nullopt, unsynced, K::WaitForClock},
        {"running and locked", running, running, settled, K::Nothing},
        {"running, drifted off", running, running, drifted, K::Run},
        {"running, drifted but still settling", running, running, settling, K::Nothing},
        {"a wrap the follower made too", wrapped, running, wrappedToo, K::Adopt},
        {"a wrap the follower did not make", wrapped, running, settled, K::Run},
        {"running past a shorter file", running, std::nullopt, graph(G::Paused, 3 * kSecond), K::ToEnd, 6 * kSecond},
        {"running, own length unknown", running, std::nullopt, graph(G::Paused, std::nullopt), K::Run},
        {"ended, a longer file", timeline(S::Ended, 40 * kSecond, 40 * kSecond), std::nullopt,
         graph(G::Running, 60 * kSecond), K::Show, 40 * kSecond - kPositionUnitsPerMillisecond},
        {"ended, same length, played along", timeline(S::Ended, 40 * kSecond, 40 * kSecond), std::nullopt,
         graph(G::Running, 40 * kSecond), K::Adopt},
        {"ended, joined late", timeline(S::Ended, 40 * kSecond, 40 * kSecond), std::nullopt,
         graph(G::Stopped, 40 * kSecond), K::Show, 40 * kSecond - kPositionUnitsPerMillisecond},
        {"ended past a shorter file", timeline(S::Ended, 40 * kSecond, 40 * kSecond), std::nullopt,
         graph(G::Paused, 3 * kSecond), K::ToEnd, 40 * kSecond},
        {"running at the ends of the ranges", timeline(S::Running, kMaxMediaPosition, std::nullopt, kMaxClock),
         std::nullopt, graph(G::Paused, std::nullopt), K::Run},
        {"running at the ends of the ranges, a file of a known length",
         timeline(S::Running, kMaxMediaPosition, std::nullopt, 0), std::nullopt, graph(G::Paused, 40 * kSecond),
         K::ToEnd},
    };
    for (const Case &c : cases) {
        const Step step = plan(c.t, c.applied, c.own, now);
        EXPECT_EQ(step.kind, c.expected) << c.what;
        // Rows that leave the position at -1 check only the kind. A row that expects position 0 is
        // still compared.
        if (c.position >= 0) {
            EXPECT_EQ(step.position, c.position) << c.what;
        }
    }
}

// A change the master scheduled for an instant: a playing follower pauses
// at that instant, a paused one shows the new frame then; a run whose
// instant lies ahead is joined on its own frame.
TEST(FollowPlan, ScheduledChangesKeepTheirInstant)
{
    using S = Timeline::State;
    using G = OwnGraph::State;
    const ClockTime now(100 * 1'000'000'000LL);
    // 200 ms ahead of now, at 100.2 s, so that the change is still to come when the plan is made.
    const std::int64_t soon = now.count() + 200'000'000;
    struct Case {
        const char *what;
        Timeline t;
        OwnGraph own;
        Step::Kind kind;
        ClockTime at;
        bool stop = false;
    };
    // A Show step carries the master's instant in its own field, and 0 there means at once. A Run
    // step leaves that field at 0, since its anchor already holds the instant. The stop flag
    // follows the master's Stopped state, whether the follower is playing or stopped itself.
    const std::vector<Case> cases = {
        {"a pause due soon, playing", timeline(S::Paused, 5 * kSecond, 40 * kSecond, soon), graph(G::Running, 40 * kSecond),
         Step::Kind::Show, ClockTime(soon)},
        {"a frame due soon, paused already", timeline(S::Paused, 5 * kSecond, 40 * kSecond, soon),
         graph(G::Paused, 40 * kSecond), Step::Kind::Show, ClockTime(soon)},
        {"a pause said at once", timeline(S::Paused, 5 * kSecond, 40 * kSecond), graph(G::Running, 40 * kSecond),
         Step::Kind::Show, ClockTime(0)},
        {"a stop due soon, playing", timeline(S::Stopped, 5 * kSecond, 40 * kSecond, soon),
         graph(G::Running, 40 * kSecond), Step::Kind::Show, ClockTime(soon), true},
        {"a new file's first frame due soon, stopped", timeline(S::Stopped, 0, 40 * kSecond, soon),
         graph(G::Stopped, 40 * kSecond), Step::Kind::Show, ClockTime(soon), true},
        {"a run due soon", timeline(S::Running, 5 * kSecond, 40 * kSecond, soon), graph(G::Paused, 40 * kSecond),
         Step::Kind::Run, ClockTime(0)},
    };
    for (const Case &c : cases) {
        // No timeline counts as applied, so a follower that is already paused still gets its step.
        const Step step = plan(c.t, std::nullopt, c.own, now);
        EXPECT_EQ(step.kind, c.kind) << c.what;
        EXPECT_EQ(step.at, c.at) << c.what;
        EXPECT_EQ(step.stop, c.stop) << c.what;
        // The anchor keeps the master's pair unchanged, 5 s at 100.2 s. It is not worked back to
        // now, which would give 4.8 s at 100 s.
        if (step.kind == Step::Kind::Run) {
            EXPECT_EQ(step.anchor.position, 5 * kSecond) << c.what;
            EXPECT_EQ(step.anchor.clock, ClockTime(soon)) << c.what;
        }
    }
}

// Values at the limits must stay there, because signed overflow is undefined in C++ and a wrapped
// result would turn a far future into a far past.
TEST(FollowPlan, TimeArithmeticSaturates)
{
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(clockmath::add(max, 1), max);
    EXPECT_EQ(clockmath::sub(min, 1), min);
    // The true result is one more than the largest value, as the negative range reaches one
    // further than the positive.
    EXPECT_EQ(clockmath::sub(0, min), max);
    // One position unit is 100 ns, so this product would be about ten times the largest value.
    EXPECT_EQ(clockmath::positionToNs(max / 10), max);
    EXPECT_EQ(clockmath::abs(ClockTime(min)), ClockTime(max));
    // The origin is the clock at which position 0 falls, the anchor's clock less its position.
    // Here it would lie below the smallest value.
    EXPECT_EQ(timelineOrigin({max, ClockTime(min)}), ClockTime(min));
    EXPECT_EQ(positionAt({max, ClockTime(0)}, ClockTime(max)), max);
    // An ordinary case beside the extremes: one second passes from 2 s to 3 s on the clock, so
    // position 1 s becomes 2 s.
    EXPECT_EQ(positionAt({kSecond, ClockTime(2'000'000'000)}, ClockTime(3'000'000'000)), 2 * kSecond);
}
