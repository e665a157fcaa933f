#pragma once
#include <cstdint>

namespace zentara {

// A media time: a signed count of 100-nanosecond units from the start of the
// media. This is the only unit of time above the media layer; the layer
// converts to and from GStreamer's nanoseconds in one place (internal/Time.h).
using Position = std::int64_t;

// A millisecond position: a Position divided by 10,000, truncated to 32 bits.
using MillisecondPosition = std::uint32_t;

constexpr Position kPositionUnitsPerMillisecond = 10'000;

constexpr MillisecondPosition toMilliseconds(Position p)
{
    return static_cast<MillisecondPosition>(p / kPositionUnitsPerMillisecond);
}

} // namespace zentara
