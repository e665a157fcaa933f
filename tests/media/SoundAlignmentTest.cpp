// How the sound of a graph on a foreign clock is kept on it: from readings
// of the device's clock against the graph's, which skew is corrected and
// when, with no sink. The readings are shaped as a sound server gives them:
// held after a start, then moving with the device, wandering a little.
#include <gtest/gtest.h>

#include <vector>

#include "media/internal/SoundAlignment.h"

namespace zentara::detail {
namespace {

constexpr std::int64_t us = 1'000;
constexpr std::int64_t ms = 1'000'000;

struct Step {
    std::int64_t at;   // steady clock
    std::int64_t skew; // the reading
    bool restart = false;
};

struct Correction {
    std::int64_t at;
    std::int64_t skew;
    bool operator==(const Correction &) const = default;
};

// Readings every `every` from `from` to before `to`, of `skew` plus `slope`
// per second since `from`: the skew of the sound as first tied, before any
// correction.
std::vector<Step> readings(std::int64_t from, std::int64_t to, std::int64_t skew, std::int64_t every = 10 * ms,
                           double slope = 0)
{
    std::vector<Step> out;
    for (std::int64_t t = from; t < to; t += every)
        out.push_back({t, skew + std::int64_t(slope * double(t - from) / 1e9)});
    return out;
}

std::vector<Step> join(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Case {
    const char *name;
    std::vector<Step> steps;
    std::vector<Correction> expected;
};

std::ostream &operator<<(std::ostream &os, const Correction &c)
{
    return os << "{at " << c.at / double(ms) << " ms, skew " << c.skew / double(ms) << " ms}";
}

TEST(SoundSkewTracker, CorrectsTheStartsSkewOnceTheReadingsAgreeAndOnlyRealDriftAfter)
{
    const std::vector<Case> cases{
        {"a sound late by 43 ms after its start, the clock held for 800 ms before: one correction once "
         "300 ms of readings agree",
         join({readings(0, 40 * ms, 0, 4 * ms), readings(840 * ms, 2000 * ms, -43 * ms)}),
         {{1140 * ms, -43 * ms}}},
        {"a sound late by 1.5 s is corrected in one step", readings(0, 3000 * ms, -1500 * ms), {{300 * ms, -1500 * ms}}},
        {"a held clock is no skew: readings falling by 1 ms every 10 ms never agree",
         readings(0, 1000 * ms, 0, 10 * ms, -100e6),
         {}},
        {"a clock running fast by 3 ms a second, as a sound server's does after a flush, is no skew to follow",
         readings(0, 3000 * ms, 0, 10 * ms, 3e6),
         {}},
        {"a burst of readings at one instant is no span", readings(100 * ms, 101 * ms, -50 * ms, 10 * us), {}},
        {"within the start's tolerance nothing moves", readings(0, 2000 * ms, 400 * us), {}},
        {"after the start, a drift is corrected only beyond 1 ms: 0.9 ms stays, 1.2 ms goes",
         join({readings(0, 500 * ms, 300 * us), readings(500 * ms, 1000 * ms, 900 * us),
               readings(1000 * ms, 2000 * ms, 1200 * us)}),
         {{1260 * ms, 1200 * us}}},
        {"after a correction the readings of its settling are ignored, then what is left is corrected as after a start",
         join({readings(0, 310 * ms, -20 * ms), readings(310 * ms, 500 * ms, -5 * ms),
               readings(500 * ms, 1200 * ms, -20 * ms + 700 * us)}),
         {{300 * ms, -20 * ms}, {800 * ms, 700 * us}}},
        {"one reading off by more than 1 ms holds the correction until it is more than 400 ms old",
         join({readings(0, 100 * ms, -5 * ms), {{100 * ms, -9 * ms}}, readings(110 * ms, 700 * ms, -5 * ms)}),
         {{510 * ms, -5 * ms}}},
        {"a restart drops the readings from before it",
         join({readings(0, 100 * ms, -5 * ms), {{100 * ms, 0, true}}, readings(100 * ms, 600 * ms, 3 * ms)}),
         {{400 * ms, 3 * ms}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SoundSkewTracker tracker;
        tracker.restart(c.steps.empty() ? 0 : c.steps.front().at);
        std::vector<Correction> got;
        std::int64_t corrected = 0; // the sink moves its tie by each correction: later readings show it
        for (const Step &s : c.steps) {
            if (s.restart) {
                tracker.restart(s.at);
                corrected = 0;
                continue;
            }
            if (const std::optional<std::int64_t> correction = tracker.take(s.at, s.skew - corrected)) {
                got.push_back({s.at, *correction});
                corrected += *correction;
            }
        }
        EXPECT_EQ(got, c.expected);
    }
}

} // namespace
} // namespace zentara::detail
