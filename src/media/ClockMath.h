#pragma once
// Time on the shared clock, without GStreamer: the types and the arithmetic
// that the follow channel's values go through. Every operation saturates
// instead of overflowing, since some of its operands come from the network.
#include <chrono>
#include <cstdint>
#include <limits>

#include "Position.h"

namespace zentara {

// An instant of the shared clock, in nanoseconds.
using ClockTime = std::chrono::nanoseconds;

// A running graph's timeline: the frame at `position` is shown at the shared
// clock's instant `clock`; every later frame follows at the media's rate.
struct PlayAnchor {
    Position position = 0;
    ClockTime clock{0};
};

namespace clockmath {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

constexpr std::int64_t add(std::int64_t a, std::int64_t b)
{
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? kMax : kMin;
    return r;
}

constexpr std::int64_t sub(std::int64_t a, std::int64_t b)
{
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? kMax : kMin;
    return r;
}

constexpr std::int64_t positionToNs(Position p)
{
    std::int64_t r = 0;
    if (__builtin_mul_overflow(p, std::int64_t(100), &r))
        return p > 0 ? kMax : kMin;
    return r;
}

// Nanoseconds as a Position, rounded toward zero.
constexpr Position nsToPosition(std::int64_t ns)
{
    return ns / 100;
}

constexpr ClockTime abs(ClockTime a)
{
    return ClockTime(a.count() == kMin ? kMax : a.count() < 0 ? -a.count() : a.count());
}
constexpr ClockTime add(ClockTime a, ClockTime b) { return ClockTime(add(a.count(), b.count())); }
constexpr ClockTime sub(ClockTime a, ClockTime b) { return ClockTime(sub(a.count(), b.count())); }

} // namespace clockmath

// The instant at which the anchor's timeline shows position 0: two anchors
// of one timeline have the same origin.
constexpr ClockTime timelineOrigin(const PlayAnchor &anchor)
{
    return ClockTime(clockmath::sub(anchor.clock.count(), clockmath::positionToNs(anchor.position)));
}

// The position the anchor's timeline shows at `instant`.
constexpr Position positionAt(const PlayAnchor &anchor, ClockTime instant)
{
    return clockmath::add(anchor.position, clockmath::nsToPosition(clockmath::sub(instant.count(), anchor.clock.count())));
}

} // namespace zentara
