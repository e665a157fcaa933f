#pragma once
// The one place where Positions (100 ns) and GStreamer's nanoseconds meet.
#include <gst/gst.h>
#include <limits>
#include <optional>

#include "media/Position.h"

namespace zentara::detail {

constexpr gint64 kNanosecondsPerPositionUnit = 100;

// A GStreamer time read from a query: absent when the query failed or
// answered "none" (a negative value). Rounded up to the next whole unit: a
// frame's time (33,333,333 ns) must become a Position that an exact seek
// takes back to that frame, not to the one before it.
inline std::optional<Position> toPosition(gint64 ns)
{
    if (ns < 0)
        return std::nullopt;
    return static_cast<Position>(ns / kNanosecondsPerPositionUnit + (ns % kNanosecondsPerPositionUnit != 0));
}

// A Position as a time to give to GStreamer. Saturates instead of overflowing
// for values beyond about 29,000 years.
inline gint64 toNanoseconds(Position p)
{
    constexpr gint64 max = std::numeric_limits<gint64>::max() / kNanosecondsPerPositionUnit;
    if (p > max)
        return std::numeric_limits<gint64>::max();
    if (p < -max)
        return std::numeric_limits<gint64>::min();
    return p * kNanosecondsPerPositionUnit;
}

} // namespace zentara::detail
