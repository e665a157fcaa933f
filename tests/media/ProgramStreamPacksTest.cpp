// Which pack each key frame of a program stream starts in, read from the
// blocks a demuxer pulls: the packs and packets written here byte by byte,
// then handed over whole, cut at every place, and out of order.
#include <gtest/gtest.h>

#include <vector>

#include "media/internal/ProgramStreamPacks.h"

namespace zentara::detail {
namespace {

using Bytes = std::vector<guint8>;

constexpr GstClockTime ns(guint64 ticks) // of the 90 kHz clock
{
    return ticks * 100000 / 9;
}

// The five bytes of a 33-bit time stamp, with the marker bits.
void putTimeStamp(Bytes &b, guint8 prefix, guint64 t)
{
    b.push_back(guint8(prefix << 4 | (t >> 29 & 0x0E) | 1));
    b.push_back(guint8(t >> 22));
    b.push_back(guint8((t >> 14 & 0xFE) | 1));
    b.push_back(guint8(t >> 7));
    b.push_back(guint8((t << 1 & 0xFE) | 1));
}

// An MPEG-2 pack header with two stuffing bytes.
Bytes pack(guint64 scr)
{
    Bytes b = {0, 0, 1, 0xBA};
    b.push_back(guint8(0x44 | (scr >> 27 & 0x38) | (scr >> 28 & 0x03)));
    b.push_back(guint8(scr >> 20));
    b.push_back(guint8((scr >> 12 & 0xF8) | 0x04 | (scr >> 13 & 0x03)));
    b.push_back(guint8(scr >> 5));
    b.push_back(guint8((scr << 3 & 0xF8) | 0x04));
    b.push_back(0x01);
    b.insert(b.end(), {0x01, 0x89, 0xC3, 0xFA, 0xFF, 0xFF}); // mux rate, stuffing length 2
    return b;
}

// A picture's data as the packet carries it: what came before its header
// (the end of the picture before, sequence and GOP headers), the picture
// header of `type`, a slice.
Bytes picture(int type, Bytes before = {})
{
    Bytes b = std::move(before);
    b.insert(b.end(), {0, 0, 1, 0x00, 0x01, guint8(0x40 | type << 3 | 7), 0xFF, 0xF8});
    b.insert(b.end(), {0, 0, 1, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    return b;
}

// An MPEG-2 video packet (stream 0xE0) carrying `payload`, with its time.
Bytes videoPacket(const Bytes &payload, std::optional<guint64> pts)
{
    Bytes header = {0x80, guint8(pts ? 0x80 : 0x00), guint8(pts ? 5 : 0)};
    if (pts)
        putTimeStamp(header, 2, *pts);
    const gsize length = header.size() + payload.size();
    Bytes b = {0, 0, 1, 0xE0, guint8(length >> 8), guint8(length)};
    b.insert(b.end(), header.begin(), header.end());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A packet of sound (stream 0xC0) whose data holds what looks like a pack
// header and a video packet.
Bytes soundPacket()
{
    Bytes data = {0x80, 0x00, 0x00, 0, 0, 1, 0xBA, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xE0, 0, 3, 0x80, 0x80, 0};
    Bytes b = {0, 0, 1, 0xC0, 0, guint8(data.size())};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Three packs: a key frame (sequence and GOP headers before it) in the
// first, a B-picture and then a P-picture in the second, the second key
// frame in the third after the end of the picture before and after a
// packet of sound; a packet with a key frame that is not its first picture
// has no time of its own for it.
const Bytes kSequence = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0x24, 0x9F, 0x23, 0x81, 0, 0, 1, 0xB8, 0, 8, 0, 0x40};
const Bytes kStream = pack(45000) + videoPacket(picture(1, kSequence), 90000)
                      + pack(46000) + videoPacket(picture(3), 87000) + videoPacket(picture(2), 99000)
                      + pack(47000) + soundPacket() + videoPacket(picture(1, {0x12, 0x34, 0x56, 0x78}), 108000)
                      + pack(48000) + videoPacket(picture(3) + picture(1), 117000);

std::map<GstClockTime, gint64> found(const std::shared_ptr<KeyFramePacks> &packs, std::initializer_list<gint64> at)
{
    std::map<GstClockTime, gint64> out;
    for (gint64 t : at) {
        if (const std::optional<gint64> from = packs->readFor(t))
            out[GstClockTime(t)] = *from;
    }
    return out;
}

const std::map<GstClockTime, gint64> kExpected = {
    {ns(90000), gint64(ns(45000))},  // at the first key frame: its pack
    {ns(100000), gint64(ns(45000))}, // between them: the first's
    {ns(108000), gint64(ns(47000))}, // at the second: its own pack
    {ns(200000), gint64(ns(47000))}, // after it
};

TEST(ProgramStreamPacks, EveryKeyFrameThatStartsAPacketIsReadFromItsPack)
{
    // Whole, and cut at every place into two blocks that follow each other.
    for (gsize cut = 0; cut <= kStream.size(); ++cut) {
        auto packs = std::make_shared<KeyFramePacks>();
        packs->setStreamOffset(0);
        PackReader reader(packs);
        reader.read(4096, kStream.data(), cut);
        reader.read(4096 + cut, kStream.data() + cut, kStream.size() - cut);
        EXPECT_EQ(found(packs, {ns(89999), ns(90000), ns(100000), ns(108000), ns(200000)}), kExpected)
            << "cut at " << cut;
    }
}

TEST(ProgramStreamPacks, StreamTimesCountFromTheDemuxersOffsetAndABlockOutOfOrderStartsAfresh)
{
    auto packs = std::make_shared<KeyFramePacks>();
    PackReader reader(packs);
    const gsize half = kStream.size() / 2;
    reader.read(0, kStream.data(), kStream.size());
    EXPECT_FALSE(packs->readFor(ns(100000))) << "no stream offset known yet";
    packs->setStreamOffset(gint64(ns(9000)));
    EXPECT_EQ(packs->readFor(gint64(ns(100000 - 9000))), gint64(ns(45000 - 9000)));
    EXPECT_EQ(packs->readFor(gint64(ns(108000 - 9000))), gint64(ns(47000 - 9000)));

    // A block from elsewhere (the demuxer's scan) between two halves: the
    // second half is not read as the first's continuation, but from its
    // next pack header on.
    auto again = std::make_shared<KeyFramePacks>();
    again->setStreamOffset(0);
    PackReader second(again);
    second.read(0, kStream.data(), half);
    const Bytes scan = {0, 0, 1, 0xE0, 0x10, 0x00};
    second.read(1 << 20, scan.data(), scan.size());
    second.read(half, kStream.data() + half, kStream.size() - half);
    EXPECT_EQ(found(again, {ns(100000), ns(200000)}),
              (std::map<GstClockTime, gint64>{{ns(100000), gint64(ns(45000))}, {ns(200000), gint64(ns(47000))}}));
}

} // namespace
} // namespace zentara::detail
