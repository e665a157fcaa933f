#pragma once
// MPEG-TS counts time on a 33-bit clock of 90 kHz ticks, which wraps after
// 26.5 hours, and a recording may cross the wrap. tsdemux times every frame
// from the distance between its time stamp and the clock references (PCRs)
// around it, which it keeps in groups; across the wrap that bookkeeping goes
// wrong after seeks: when it meets the first reference after the wrap
// without the group before it at hand (it started reading inside the range
// it had already seen, or up to 187 bytes early, see below), it opens a
// group there and guesses the group's time from the bitrate, which it gets
// wrong by up to the time since the start, so frames came out a second
// early and an exact seek showed a frame 28 later.
//
// So the clock never wraps in what tsdemux reads: every clock field (PCR,
// OPCR, PTS, DTS) of every packet is moved by one amount, the one that puts
// the first value seen in the middle of the clock's range, which leaves all
// the distances tsdemux works from as they were. A recording longer than
// 13 hours on each side of that value would wrap again.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zentara::detail {

class TsClockShift {
public:
    static constexpr std::size_t kPacket = 188;

    // Where the first packet starts in `data`: a sync byte that two more
    // follow a packet apart (tsdemux's own rule); absent when none is found
    // within the first packet's length.
    static std::optional<std::size_t> firstPacket(const std::uint8_t *data, std::size_t size);

    // Moves the clock fields of the whole packets in `data`, the first at
    // `first`. One stream's reader, in the order it reads.
    void apply(std::uint8_t *data, std::size_t size, std::size_t first);

private:
    std::uint64_t moved(std::uint64_t ticks);
    std::optional<std::uint64_t> m_shift; // ticks taken off every value (mod 2^33)
};

} // namespace zentara::detail
