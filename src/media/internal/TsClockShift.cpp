#include "TsClockShift.h"

namespace zentara::detail {

namespace {

constexpr std::uint8_t kSync = 0x47;
constexpr std::uint64_t kClock = std::uint64_t(1) << 33; // the 90 kHz clock's range
constexpr std::uint64_t kMiddle = kClock / 2;

// A PCR's or OPCR's 33-bit base (its 9-bit 27 MHz extension stays).
std::uint64_t readPcrBase(const std::uint8_t *p)
{
    return std::uint64_t(p[0]) << 25 | std::uint64_t(p[1]) << 17 | std::uint64_t(p[2]) << 9
        | std::uint64_t(p[3]) << 1 | std::uint64_t(p[4]) >> 7;
}

void writePcrBase(std::uint8_t *p, std::uint64_t v)
{
    p[0] = std::uint8_t(v >> 25);
    p[1] = std::uint8_t(v >> 17);
    p[2] = std::uint8_t(v >> 9);
    p[3] = std::uint8_t(v >> 1);
    p[4] = std::uint8_t((v & 1) << 7 | (p[4] & 0x7F));
}

// A PES header's PTS or DTS: 5 bytes, 3 + 15 + 15 bits between marker bits
// (which, with the leading 4 bits, stay as they are).
std::uint64_t readStamp(const std::uint8_t *p)
{
    return std::uint64_t((p[0] >> 1) & 0x07) << 30 | std::uint64_t(p[1]) << 22 | std::uint64_t(p[2] >> 1) << 15
        | std::uint64_t(p[3]) << 7 | std::uint64_t(p[4] >> 1);
}

void writeStamp(std::uint8_t *p, std::uint64_t v)
{
    p[0] = std::uint8_t((p[0] & 0xF1) | ((v >> 30) & 0x07) << 1);
    p[1] = std::uint8_t(v >> 22);
    p[2] = std::uint8_t((p[2] & 0x01) | ((v >> 15) & 0x7F) << 1);
    p[3] = std::uint8_t(v >> 7);
    p[4] = std::uint8_t((p[4] & 0x01) | (v & 0x7F) << 1);
}

// Stream ids whose PES packets carry the optional header with the time stamps.
bool hasTimeStamps(std::uint8_t streamId)
{
    switch (streamId) {
    case 0xBC: // program stream map
    case 0xBE: // padding
    case 0xBF: // private stream 2
    case 0xF0: // ECM
    case 0xF1: // EMM
    case 0xF2: // DSM-CC
    case 0xF8: // H.222.1 type E
    case 0xFF: // program stream directory
        return false;
    default:
        return streamId >= 0xBD;
    }
}

} // namespace

std::optional<std::size_t> TsClockShift::firstPacket(const std::uint8_t *data, std::size_t size)
{
    for (std::size_t i = 0; i < kPacket && i + 2 * kPacket < size; ++i) {
        if (data[i] == kSync && data[i + kPacket] == kSync && data[i + 2 * kPacket] == kSync)
            return i;
    }
    return std::nullopt;
}

std::uint64_t TsClockShift::moved(std::uint64_t ticks)
{
    if (!m_shift)
        m_shift = (ticks + kClock - kMiddle) % kClock;
    return (ticks + kClock - *m_shift) % kClock;
}

void TsClockShift::apply(std::uint8_t *data, std::size_t size, std::size_t first)
{
    for (std::size_t at = first; at + kPacket <= size; at += kPacket) {
        std::uint8_t *p = data + at;
        if (p[0] != kSync)
            continue; // lost sync: tsdemux finds it again, nothing here is rewritten
        const bool unitStart = p[1] & 0x40;
        const int control = (p[3] >> 4) & 0x03;
        std::size_t payload = 4;
        if (control & 0x02) {
            const std::size_t length = p[4];
            if (5 + length > kPacket)
                continue;
            if (length >= 1) {
                const std::uint8_t flags = p[5];
                std::size_t field = 6;
                if ((flags & 0x10) && field + 6 <= 5 + length) { // PCR
                    writePcrBase(p + field, moved(readPcrBase(p + field)));
                    field += 6;
                }
                if ((flags & 0x08) && field + 6 <= 5 + length) // OPCR
                    writePcrBase(p + field, moved(readPcrBase(p + field)));
            }
            payload = 5 + length;
        }
        if (!(control & 0x01) || !unitStart || payload + 9 > kPacket)
            continue;
        const std::uint8_t *pes = p + payload;
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !hasTimeStamps(pes[3]) || (pes[6] & 0xC0) != 0x80)
            continue;
        const int stamps = pes[7] >> 6; // 2: PTS, 3: PTS and DTS
        if ((stamps & 0x02) && payload + 14 <= kPacket)
            writeStamp(p + payload + 9, moved(readStamp(p + payload + 9)));
        if (stamps == 3 && payload + 19 <= kPacket)
            writeStamp(p + payload + 14, moved(readStamp(p + payload + 14)));
    }
}

} // namespace zentara::detail
