// The plan of a seek, worked out with no pipeline: what is sent for each
// kind of request (into the media, before its start, at and past its end, a
// stop alone, running or paused), how far a running seek aims ahead, and how
// a paused seek that landed late or showed nothing is aimed again.
#include <gtest/gtest.h>

#include "media/internal/SeekPlan.h"

namespace zentara::detail {
namespace {

constexpr gint64 ms = GST_MSECOND;
constexpr gint64 s = GST_SECOND;
constexpr gint64 kOrigin = 1400 * ms; // the first frame's stream time (MPEG-TS starts late)
constexpr gint64 kEnd = 12 * s;

struct PlanCase {
    const char *name;
    SeekRequest request;
    std::optional<gint64> target; // position, aim ahead included
    gint64 ahead;
    bool frameDue;
    gint64 minLead;
    std::optional<gint64> endRetry; // position (the origin is added below)
    bool countsCost;
};

SeekRequest paused(std::optional<gint64> start, std::optional<gint64> stop = std::nullopt)
{
    return {start, stop, 3 * s, kEnd, kOrigin, false, std::nullopt, std::nullopt, std::nullopt};
}

// Paused, once the video's last frame is known to start at `last`.
SeekRequest pausedKnowingTheLastFrame(gint64 start, gint64 last)
{
    SeekRequest r = paused(start);
    r.lastFrame = last;
    return r;
}

SeekRequest running(std::optional<gint64> start, std::optional<gint64> cost = std::nullopt)
{
    return {start, std::nullopt, 3 * s, kEnd, kOrigin, true, cost, std::nullopt, std::nullopt};
}

class Plan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plan, SendsWhatTheRequestNeeds)
{
    const PlanCase c = GetParam();
    const SeekPlan plan = planSeek(c.request);
    EXPECT_FALSE(plan.nothing);
    EXPECT_EQ(plan.target, c.target);
    EXPECT_EQ(plan.start, c.target ? std::optional<gint64>(*c.target + kOrigin) : std::nullopt);
    EXPECT_EQ(plan.ahead, c.ahead);
    EXPECT_EQ(plan.keepClock, c.request.running);
    EXPECT_EQ(plan.frameDue, c.frameDue);
    EXPECT_EQ(plan.minLead, c.minLead);
    EXPECT_EQ(plan.endRetry, c.endRetry ? std::optional<gint64>(*c.endRetry + kOrigin) : std::nullopt);
    EXPECT_EQ(plan.countsCost, c.countsCost);
    // A start past the demuxer's end lifts its stop.
    EXPECT_EQ(plan.openEnd, c.target && *c.target > kEnd - kBeforeTheEnd && c.request.lastFrame.has_value());
    // The stop asked is sent (from the media's origin) and kept; none asked, none.
    const std::optional<gint64> stop = c.request.stop ? std::optional<gint64>(std::max<gint64>(0, *c.request.stop))
                                                      : std::nullopt;
    EXPECT_EQ(plan.keptStop, stop);
    EXPECT_EQ(plan.stop, stop ? std::optional<gint64>(*stop + kOrigin) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Plan,
    ::testing::Values(
        PlanCase{"PausedIntoTheMedia", paused(5 * s), 5 * s, 0, true, 0, std::nullopt, false},
        PlanCase{"BeforeTheStartIsTheStart", paused(-5 * s), 0, 0, true, 0, std::nullopt, false},
        PlanCase{"TheStopAloneKeepsThePosition", paused(std::nullopt, 8 * s), 3 * s, 0, true, 0, std::nullopt, false},
        PlanCase{"ANegativeStopIsTheStart", paused(2 * s, -1), 2 * s, 0, true, 0, std::nullopt, false},
        // At or past the end: the end itself, read from a little before it
        // (no key frame at the end), and once more 1 ms before it when no
        // frame starts there.
        PlanCase{"PausedAtTheEnd", paused(kEnd), kEnd, 0, false, kFirstSeekLead, kEnd - kBeforeTheEnd, false},
        PlanCase{"PausedFarPastTheEnd", paused(3600 * s), kEnd, 0, false, kFirstSeekLead, kEnd - kBeforeTheEnd,
                 false},
        PlanCase{"UnknownDurationHasNoEnd",
                 {100 * s, std::nullopt, 0, std::nullopt, kOrigin, false, std::nullopt, std::nullopt, std::nullopt},
                 100 * s, 0, true, 0, std::nullopt, false},
        // Once the last frame is known: it, from its start on; and a frame
        // between the duration and it (MPEG-PS measures to an earlier
        // frame's start), read from before the demuxer's end.
        PlanCase{"PastTheLastFrameShowsIt", pausedKnowingTheLastFrame(3600 * s, kEnd - 40 * ms), kEnd - 40 * ms, 0,
                 true, 0, std::nullopt, false},
        PlanCase{"BetweenTheEndAndTheLastFrame", pausedKnowingTheLastFrame(kEnd + 20 * ms, kEnd + 40 * ms),
                 kEnd + 20 * ms, 0, true, 20 * ms + kBeforeTheEnd + kFirstSeekLead, std::nullopt, false},
        PlanCase{"BeforeAVideoThatEndsEarlyEnds", pausedKnowingTheLastFrame(10 * s, 11 * s), 10 * s, 0, true, 0,
                 std::nullopt, false},
        // Running: aimed ahead by what the seeks took, and as far as it ever
        // aims before it knows.
        PlanCase{"RunningFirstSeekAimsFurthest", running(5 * s), 5 * s + kMaxSeekAhead, kMaxSeekAhead, true, 0,
                 std::nullopt, true},
        PlanCase{"RunningAimsAQuarterPastItsCost", running(5 * s, 100 * ms), 5 * s + 125 * ms, 125 * ms, true, 0,
                 std::nullopt, true},
        PlanCase{"RunningAimsNoFurtherThanItsLimit", running(5 * s, 2 * s), 5 * s + kMaxSeekAhead, kMaxSeekAhead,
                 true, 0, std::nullopt, true},
        PlanCase{"RunningToTheStartAimsNowhere", running(0), 0, 0, true, 0, std::nullopt, false},
        PlanCase{"RunningNearTheEndAimsNoFurtherThanTheLastFrame", running(kEnd - 100 * ms), kEnd - 1, 100 * ms - 1,
                 true, 0, std::nullopt, true},
        PlanCase{"RunningPastTheEndPlaysTheLastFrame", running(20 * s, 100 * ms), kEnd - 1, kBeforeTheEnd - 1,
                 false, 0, std::nullopt, true}),
    [](const ::testing::TestParamInfo<PlanCase> &info) { return std::string(info.param.name); });

TEST(PlanNothing, NeitherEndAskedSendsNothing)
{
    EXPECT_TRUE(planSeek(paused(std::nullopt)).nothing);
    EXPECT_FALSE(planSeek(paused(0)).nothing);
}

struct LeadCase {
    Landing landed;
    gint64 lead;
    gint64 start;
    bool frameDue;
    std::optional<gint64> next;
    gint64 late = 0; // how far after the target the frame shown starts
};

class Lead : public ::testing::TestWithParam<LeadCase> {};

TEST_P(Lead, AimsEarlierUntilTheTargetShowsOrTheLimit)
{
    const LeadCase c = GetParam();
    EXPECT_EQ(nextLead(c.landed, c.lead, c.start, c.frameDue, c.late), c.next);
}

INSTANTIATE_TEST_SUITE_P(
    Landings, Lead,
    ::testing::Values(LeadCase{Landing::OnTarget, 0, 10 * s, true, std::nullopt},
                      LeadCase{Landing::Late, 0, 10 * s, true, kFirstSeekLead},
                      // A frame late (a key frame's leading pictures): twice that first;
                      // far late, no further than the first lead.
                      LeadCase{Landing::Late, 0, 10 * s, true, 80 * ms, 40 * ms},
                      LeadCase{Landing::Late, 0, 10 * s, true, kFirstSeekLead, 3 * s},
                      // Late again: by twice as much again as it was late, half the lead at least.
                      LeadCase{Landing::Late, 80 * ms, 10 * s, true, 160 * ms, 40 * ms},
                      LeadCase{Landing::Late, 1 * s, 10 * s, true, 1600 * ms, 300 * ms},
                      LeadCase{Landing::Late, 1 * s, 10 * s, true, 1500 * ms, 10 * ms},
                      LeadCase{Landing::Late, 12 * s, 100 * s, true, kMaxSeekLead, 3 * s},
                      LeadCase{Landing::Late, 8 * s, 100 * s, true, kMaxSeekLead, 4 * s},
                      LeadCase{Landing::Late, kMaxSeekLead, 100 * s, true, std::nullopt},
                      // The start of the media is early enough.
                      LeadCase{Landing::Late, 2 * s, 2 * s, true, std::nullopt},
                      LeadCase{Landing::NoFrame, 0, 10 * s, true, kFirstSeekLead},
                      LeadCase{Landing::NoFrame, kMaxBlankLead, 10 * s, true, std::nullopt},
                      LeadCase{Landing::NoFrame, 0, 10 * s, false, std::nullopt}));

TEST(SeekAim, AQuarterPastTheCostUpToTheLimit)
{
    EXPECT_EQ(seekAim(std::nullopt, false), kMaxSeekAhead);
    EXPECT_EQ(seekAim(std::nullopt, true), 0);
    EXPECT_EQ(seekAim(80 * ms, false), 100 * ms);
    EXPECT_EQ(seekAim(80 * ms, true), 100 * ms);
    EXPECT_EQ(seekAim(5 * s, false), kMaxSeekAhead);
}

// Before the first running seek in the middle of the media, what a seek is
// known to cost by then (the open's preroll, the rewind of the first Play)
// sets the aim, not the limit; what the running seeks took wins once known,
// and the rewind itself (to the start, nothing measured) is not aimed.
TEST(SeekAim, FirstAimedByWhatASeekIsKnownToCost)
{
    EXPECT_EQ(seekAim(std::nullopt, false, 40 * ms), 50 * ms);
    EXPECT_EQ(seekAim(std::nullopt, false, 2 * s), kMaxSeekAhead);
    EXPECT_EQ(seekAim(std::nullopt, true, 40 * ms), 0);
    EXPECT_EQ(seekAim(80 * ms, false, 40 * ms), 100 * ms);

    SeekRequest rewind;
    rewind.start = 0;
    rewind.running = true;
    rewind.knownSeekCost = 40 * ms;
    const SeekPlan atStart = planSeek(rewind);
    EXPECT_EQ(atStart.ahead, 0);
    EXPECT_TRUE(atStart.countsStartCost);
    EXPECT_FALSE(atStart.countsCost);

    SeekRequest first = rewind;
    first.start = 2 * s;
    first.duration = 10 * s;
    const SeekPlan inTheMiddle = planSeek(first);
    EXPECT_EQ(inTheMiddle.ahead, 50 * ms);
    EXPECT_EQ(inTheMiddle.target, 2 * s + 50 * ms);
    EXPECT_TRUE(inTheMiddle.countsCost);
    EXPECT_FALSE(inTheMiddle.countsStartCost);
}

TEST(SeekCost, HalfwayToTheLatestCappedAtTheAimLimit)
{
    EXPECT_EQ(smoothedSeekCost(std::nullopt, 100 * ms), 100 * ms);
    EXPECT_EQ(smoothedSeekCost(100 * ms, 300 * ms), 200 * ms);
    EXPECT_EQ(smoothedSeekCost(std::nullopt, 10 * s), kMaxSeekAhead);
    EXPECT_EQ(smoothedSeekCost(100 * ms, 10 * s), (100 * ms + kMaxSeekAhead) / 2);
}

} // namespace
} // namespace zentara::detail
