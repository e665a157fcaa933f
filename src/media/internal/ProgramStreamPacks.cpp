/*
 * Builds a record, while an MPEG program stream is demuxed, of which pack its key frames start in,
 * and answers from it where reading must begin for a seek target. A pull probe hands the demuxer's
 * blocks to a PackReader, which cuts them into units and notes key frame times with the current
 * pack's clock reference. A second probe takes the offset between buffer and stream times from
 * segments; until one arrives, readFor has no answer. Both probes share the KeyFramePacks kept on
 * the demuxer, whose lock lets one thread ask while another notes.
 */
#include "ProgramStreamPacks.h"

#include <algorithm>
#include <cstring>

namespace zentara::detail {

void KeyFramePacks::note(GstClockTime pts, GstClockTime scr)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Once full, the map takes no new key frames, but one read again still updates its entry.
    if (m_packs.size() < kMax || m_packs.count(pts))
        m_packs[pts] = scr;
}

void KeyFramePacks::setStreamOffset(gint64 offset)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_offset = offset;
}

std::optional<gint64> KeyFramePacks::readFor(gint64 target) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_offset || target + *m_offset < 0)
        return std::nullopt;
    // The map is keyed by buffer time, so the target is shifted first. With an offset of 500 ms
    // and a key frame at 1500 ms in a pack of 1100 ms, target 1200 becomes 1700, finds 1500, and
    // gives 1100 - 500 = 600 ms.
    const auto after = m_packs.upper_bound(GstClockTime(target + *m_offset));
    if (after == m_packs.begin())
        return std::nullopt;
    const gint64 from = gint64(std::prev(after)->second) - *m_offset;
    if (from < 0 || from > target)
        return std::nullopt;
    return from;
}

namespace {

constexpr gsize kMaxHeld = 1 << 16; // more than any unit's head

GstClockTime clockNs(guint64 ticks) // of the 90 kHz clock, as the demuxer converts them
{
    // 100000 / 9 is 10^9 / 90000 reduced, so 90000 ticks give exactly one second; other results
    // round down.
    return gst_util_uint64_scale(ticks, GST_MSECOND / 10, 9);
}

// A 33-bit time stamp in the five bytes of a packet header.
guint64 timeStamp(const guint8 *p)
{
    // The parts hold 3, 8, 7, 8 and 7 bits; the shifts drop the marker bits between them.
    return (guint64(p[0] >> 1 & 7) << 30) | (guint64(p[1]) << 22) | (guint64(p[2] >> 1) << 15)
           | (guint64(p[3]) << 7) | (p[4] >> 1);
}

bool startCode(const guint8 *p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 1;
}

} // namespace

void PackReader::read(guint64 offset, const guint8 *data, gsize size)
{
    // The held bytes, the skip count and the clock reference all describe the bytes just before
    // this block, so a jump makes them meaningless. The key frames already noted stay.
    if (!m_next || offset != *m_next) {
        m_synced = false;
        m_skip = 0;
        m_scr.reset();
        m_held.clear();
    }
    m_next = offset + size;
    const gsize skipped = gsize(std::min<guint64>(m_skip, size));
    m_skip -= skipped;
    data += skipped;
    size -= skipped;
    if (!size)
        return;
    // With nothing held, the block is parsed in place and just its unused tail is copied.
    if (m_held.empty()) {
        const gsize used = parse(data, size);
        m_held.assign(data + used, data + size);
    } else {
        m_held.insert(m_held.end(), data, data + size);
        const gsize used = parse(m_held.data(), m_held.size());
        m_held.erase(m_held.begin(), m_held.begin() + std::ptrdiff_t(used));
    }
    if (m_held.size() > kMaxHeld) {
        m_held.clear();
        m_synced = false;
    }
}

gsize PackReader::parse(const guint8 *data, gsize size)
{
    gsize i = 0;
    for (;;) {
        if (!m_synced) {
            // The next pack header (not any start code: the packets of sound
            // may hold their like).
            gsize j = i;
            while (j + 4 <= size && !(startCode(data + j) && data[j + 3] == 0xBA))
                ++j;
            // The last three bytes are kept, as a pack header's start code may be split between
            // this block and the next.
            if (j + 4 > size)
                return size > 3 ? std::max(i, size - 3) : i;
            i = j;
            m_synced = true;
        }
        if (size - i < 6)
            return i;
        const guint8 *p = data + i;
        if (!startCode(p)) {
            m_synced = false;
            continue;
        }
        const guint8 code = p[3];
        if (code == 0xBA) {
            if (size - i < 14)
                return i;
            gsize length = 0;
            // The 33 bits of the clock reference lie in pieces between marker bits; its finer 27
            // MHz extension is left out. The low bits of byte 13 count stuffing bytes: 3 make the
            // header 17 long.
            if ((p[4] & 0xC0) == 0x40) { // MPEG-2
                m_scr = clockNs((guint64(p[4] >> 3 & 7) << 30) | (guint64(p[4] & 3) << 28) | (guint64(p[5]) << 20)
                                | (guint64(p[6] >> 3) << 15) | (guint64(p[6] & 3) << 13) | (guint64(p[7]) << 5)
                                | (p[8] >> 3));
                length = 14 + (p[13] & 7);
            } else if ((p[4] & 0xF0) == 0x20) { // MPEG-1
                m_scr = clockNs(timeStamp(p + 4));
                length = 12;
            } else {
                m_synced = false;
                // Steps past this start code, or the search would find the same one again without
                // end.
                i += 4;
                continue;
            }
            if (size - i < length)
                return i;
            i += length;
            continue;
        }
        if (code == 0xB9) { // the end of the stream
            i += 4;
            continue;
        }
        if (code < 0xBB) {
            m_synced = false;
            i += 4;
            continue;
        }
        // A system header or a packet: its length follows.
        const gsize total = 6 + (gsize(p[4]) << 8 | p[5]);
        const gsize here = std::min(total, size - i);
        if (code >= 0xE0 && code <= 0xEF) {
            // A video packet whose head the block cut waits for the next.
            if (here < total && here < 512)
                return i;
            videoPacket(p, here);
        }
        if (here < total) {
            // The rest is dropped by the next read: of 2048 bytes with 600 here, 1448 are skipped.
            // Sync is kept, since a new unit starts right after them.
            m_skip = total - here;
            return size;
        }
        i += total;
    }
}

void PackReader::videoPacket(const guint8 *packet, gsize size)
{
    if (!m_scr)
        return;
    std::optional<guint64> pts;
    gsize payload = 0;
    if (size >= 9 && (packet[6] & 0xC0) == 0x80) { // MPEG-2
        // Byte 8 counts the optional header bytes after it, so a lone time stamp (5 bytes) puts
        // the payload at 14.
        payload = 9 + gsize(packet[8]);
        if ((packet[7] & 0x80) && size >= 14)
            pts = timeStamp(packet + 9);
    } else { // MPEG-1: stuffing, the buffer size, then the times
        gsize j = 6;
        while (j < size && j < 6 + 16 && packet[j] == 0xFF)
            ++j;
        if (j + 2 <= size && (packet[j] & 0xC0) == 0x40)
            j += 2;
        // The mask accepts both 0010 (presentation time alone, 5 bytes) and 0011 (decoding time as
        // well, 10 bytes).
        if (j + 5 <= size && (packet[j] & 0xE0) == 0x20) {
            pts = timeStamp(packet + j);
            payload = j + ((packet[j] & 0xF0) == 0x30 ? 10 : 5);
        }
    }
    if (!pts || payload >= size)
        return;
    // The packet's time is that of the first picture that starts in it.
    for (gsize j = payload; j + 6 <= size; ++j) {
        // After the start code come ten bits of temporal reference, then three of picture type, so
        // the type is in bits 3 to 5 of byte 5; 1 is an intra picture.
        if (startCode(packet + j) && packet[j + 3] == 0x00) {
            if ((packet[j + 5] >> 3 & 7) == 1)
                m_found->note(clockNs(*pts), *m_scr);
            // Later pictures in the packet are ignored, because the time stamp is not theirs.
            return;
        }
    }
}

std::shared_ptr<KeyFramePacks> keyFramePacksOf(GstElement *demuxer)
{
    using Ref = std::shared_ptr<KeyFramePacks>;
    static const char *const kKey = "zentara-key-frame-packs";
    if (auto *kept = static_cast<Ref *>(g_object_get_data(G_OBJECT(demuxer), kKey)))
        return *kept;
    auto *made = new Ref(std::make_shared<KeyFramePacks>());
    // The demuxer's end deletes just this reference; the probes hold their own.
    g_object_set_data_full(G_OBJECT(demuxer), kKey, made, [](gpointer p) { delete static_cast<Ref *>(p); });
    return *made;
}

namespace {

GstPadProbeReturn onPull(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        static_cast<PackReader *>(data)->read(info->offset, map.data, map.size);
        gst_buffer_unmap(buffer, &map);
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onSegment(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT)
        return GST_PAD_PROBE_OK;
    const GstSegment *segment = nullptr;
    gst_event_parse_segment(event, &segment);
    if (segment->format == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(segment->start)
        && GST_CLOCK_TIME_IS_VALID(segment->time))
        (*static_cast<std::shared_ptr<KeyFramePacks> *>(data))
            ->setStreamOffset(gint64(segment->start) - gint64(segment->time));
    return GST_PAD_PROBE_OK;
}

} // namespace

void readPacks(GstElement *demuxer)
{
    GstPad *sink = gst_element_get_static_pad(demuxer, "sink");
    if (!sink)
        return;
    // The probe owns its reader, deleted along with it. Each call would add another.
    gst_pad_add_probe(sink, GstPadProbeType(GST_PAD_PROBE_TYPE_PULL | GST_PAD_PROBE_TYPE_BUFFER), onPull,
                      new PackReader(keyFramePacksOf(demuxer)), [](gpointer p) { delete static_cast<PackReader *>(p); });
    gst_object_unref(sink);
}

void followStreamOffset(GstPad *pad, GstElement *demuxer)
{
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onSegment,
                      new std::shared_ptr<KeyFramePacks>(keyFramePacksOf(demuxer)),
                      [](gpointer p) { delete static_cast<std::shared_ptr<KeyFramePacks> *>(p); });
}

} // namespace zentara::detail
