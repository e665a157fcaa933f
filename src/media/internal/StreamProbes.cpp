#include "StreamProbes.h"

#include "FrameSpans.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>

#include "GstPtr.h"
#include "HandOver.h"
#include "Mpeg4Times.h"
#include "TsClockShift.h"
#include "UnshownPictures.h"
#include "media/Log.h"

namespace zentara::detail {

void SeekAim::set(guint32 seqnum, gint64 shift, gint64 target, bool openEnd)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_seqnum = seqnum;
    m_shift = shift;
    m_target = target;
    m_applied = false;
    m_openEnd = openEnd;
}

void SeekAim::setKeyFramePacks(std::shared_ptr<KeyFramePacks> packs)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_packs = std::move(packs);
}

std::optional<gint64> SeekAim::readFor(gint64 target) const
{
    std::shared_ptr<KeyFramePacks> packs;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        packs = m_packs;
    }
    return packs ? packs->readFor(target) : std::nullopt;
}

bool SeekAim::applied() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_applied;
}

GstEvent *SeekAim::shifted(GstEvent *segment)
{
    const guint32 seqnum = gst_event_get_seqnum(segment);
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_shift <= 0 || seqnum != m_seqnum)
        return nullptr;
    GstSegment s;
    gst_event_copy_segment(segment, &s);
    if (s.format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(s.start))
        return nullptr;
    // The demuxer reads from where the seek was aimed; the segment, and with
    // it the decoders' clipping and the running time, starts at the target.
    // The segment's own time says where it starts (tsdemux need not start
    // where it was asked); the shift asked for is the fallback.
    gint64 by = m_shift;
    if (GST_CLOCK_TIME_IS_VALID(s.time) && m_target >= 0)
        by = m_target - static_cast<gint64>(s.time);
    if (by == 0)
        m_applied = true; // it starts at the target already
    if (by <= 0)
        return nullptr;
    const auto shift = static_cast<guint64>(by);
    guint64 start = s.start + shift;
    if (GST_CLOCK_TIME_IS_VALID(s.stop) && start > s.stop) {
        if (m_openEnd)
            s.stop = GST_CLOCK_TIME_NONE;
        else
            start = s.stop;
    }
    const guint64 moved = start - s.start;
    s.start = start;
    if (GST_CLOCK_TIME_IS_VALID(s.time))
        s.time += moved;
    if (GST_CLOCK_TIME_IS_VALID(s.position))
        s.position += moved;
    GstEvent *replacement = gst_event_new_segment(&s);
    gst_event_set_seqnum(replacement, seqnum);
    m_applied = true;
    return replacement;
}

namespace {

bool klassHas(GstElementFactory *factory, const char *word)
{
    const gchar *klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    return klass && std::strstr(klass, word);
}

template <typename T>
void deleteObject(gpointer p)
{
    delete static_cast<T *>(p);
}

using AimRef = std::shared_ptr<SeekAim>;

GstPadProbeReturn onDemuxerEvent(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT)
        return GST_PAD_PROBE_OK;
    if (GstEvent *replacement = (*static_cast<AimRef *>(data))->shifted(event)) {
        gst_event_unref(event);
        GST_PAD_PROBE_INFO_DATA(info) = replacement;
    }
    return GST_PAD_PROBE_OK;
}

// MPEG-TS times count the 90 kHz clock, 33 bits of it: it wraps after 26.5
// hours, and a recording that crosses the wrap has times that start again
// near 0. tsdemux carries them on past the wrap, but adds 2^33 * 300 + 298
// of the 27 MHz clock, 298 more than the wrap: every time after it is
// 11,037 ns late, enough for an exact seek to a frame's own time to show the
// frame before. Against the stream's first time every true time is a whole
// count of 90 kHz ticks (300 of the 27 MHz clock); a time 298 past such a
// count is one from after the wrap, and gets those 298 back.
// One source pad's buffers, on the demuxer's streaming thread only.
class TsWrapMend {
public:
    void mend(GstBuffer **buffer)
    {
        GstBuffer *b = *buffer;
        if (!m_first) {
            if (GST_BUFFER_PTS_IS_VALID(b))
                m_first = GST_BUFFER_PTS(b);
            return;
        }
        const std::optional<GstClockTime> pts = mended(GST_BUFFER_PTS(b));
        const std::optional<GstClockTime> dts = mended(GST_BUFFER_DTS(b));
        if (!pts && !dts)
            return;
        b = *buffer = gst_buffer_make_writable(b);
        if (pts)
            GST_BUFFER_PTS(b) = *pts;
        if (dts)
            GST_BUFFER_DTS(b) = *dts;
    }

private:
    static constexpr guint64 kExtra = 298;       // 27 MHz periods added at the wrap
    static constexpr guint64 kPerTick = 300;     // 27 MHz periods in a 90 kHz tick
    std::optional<GstClockTime> mended(GstClockTime t) const
    {
        if (!GST_CLOCK_TIME_IS_VALID(t) || t <= *m_first)
            return std::nullopt;
        const guint64 periods = gst_util_uint64_scale_round(t - *m_first, 27'000'000, GST_SECOND);
        const guint64 past = periods % kPerTick;
        if (past < kExtra - 2 || past > kExtra + 1)
            return std::nullopt;
        return t - gst_util_uint64_scale_round(kExtra, GST_SECOND, 27'000'000);
    }
    std::optional<GstClockTime> m_first; // the pad's first time
};

GstPadProbeReturn onTsBuffer(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    static_cast<TsWrapMend *>(data)->mend(&buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

// tsdemux starts a seek's segment no earlier than the stream's first time,
// but keeps the time asked for as the segment's time: a seek aimed before
// the first frame (the start of the media, read from early) gets a segment
// whose stream time runs behind the buffers' by the difference, unlike
// every other segment tsdemux makes, whose time is its start. Frames would
// then be sought, shown and reported that far early (an exact seek to the
// first frame showed the fourth); the segment's time becomes its start.
GstPadProbeReturn onTsSegment(GstPad *, GstPadProbeInfo *info, gpointer)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT)
        return GST_PAD_PROBE_OK;
    const GstSegment *in = nullptr;
    gst_event_parse_segment(event, &in);
    if (in->format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(in->start) || !GST_CLOCK_TIME_IS_VALID(in->time)
        || in->time >= in->start) {
        return GST_PAD_PROBE_OK;
    }
    GstSegment s;
    gst_segment_copy_into(in, &s);
    s.time = s.start;
    GstEvent *replacement = gst_event_new_segment(&s);
    gst_event_set_seqnum(replacement, gst_event_get_seqnum(event));
    gst_event_unref(event);
    GST_PAD_PROBE_INFO_DATA(info) = replacement;
    return GST_PAD_PROBE_OK;
}

// What tsdemux reads, on its way in (TsClockShift.h): each buffer it pulls
// gets its clock fields moved. tsdemux reads from where its seek lands, a
// byte offset between two PCRs it has seen, seldom the start of a packet: the
// buffer is made to end on a packet's end (so that no packet's fields are
// split between two buffers, and the reads after it start on packets), and
// is given the offset of its first packet, since tsdemux counts the packets'
// offsets from where it began reading and would put a PCR seen again up to
// 187 bytes early (before the group it opens: a group of its own). The
// demuxer's streaming thread.
GstPadProbeReturn onTsPull(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !GST_BUFFER_OFFSET_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    std::optional<std::size_t> first;
    gsize size = gst_buffer_get_size(buffer);
    {
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
            return GST_PAD_PROBE_OK;
        first = TsClockShift::firstPacket(map.data, map.size);
        gst_buffer_unmap(buffer, &map);
    }
    if (!first)
        return GST_PAD_PROBE_OK; // not 188-byte packets: as it is
    const guint64 offset = GST_BUFFER_OFFSET(buffer);
    buffer = gst_buffer_make_writable(buffer);
    if (const gsize rest = (TsClockShift::kPacket - (size - *first) % TsClockShift::kPacket) % TsClockShift::kPacket) {
        GstRef<GstPad> peer = GstRef<GstPad>::adopt(gst_pad_get_peer(pad));
        GstBuffer *more = nullptr;
        if (peer && gst_pad_get_range(peer.get(), offset + size, guint(rest), &more) == GST_FLOW_OK && more) {
            buffer = gst_buffer_append(buffer, more);
            size = gst_buffer_get_size(buffer);
        }
    }
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) {
        static_cast<TsClockShift *>(data)->apply(map.data, map.size, *first);
        gst_buffer_unmap(buffer, &map);
    }
    GST_BUFFER_OFFSET(buffer) = offset + *first;
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

// The demuxer's streaming thread (or the one that adds its pads).
void onDemuxerPadAdded(GstElement *demuxer, GstPad *pad, gpointer data)
{
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    GstElementFactory *factory = gst_element_get_factory(demuxer); // no reference
    const bool ts = factory && std::strcmp(GST_OBJECT_NAME(factory), "tsdemux") == 0;
    // (Probes run in the order they were added: the segment is mended
    // before the aim moves it.)
    if (ts)
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onTsSegment, nullptr, nullptr);
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onDemuxerEvent,
                      new AimRef(*static_cast<AimRef *>(data)), deleteObject<AimRef>);
    if (ts)
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onTsBuffer, new TsWrapMend, deleteObject<TsWrapMend>);
    if (factory && std::strcmp(GST_OBJECT_NAME(factory), "mpegpsdemux") == 0) {
        followStreamOffset(pad, demuxer);
        skipToKeyFrame(pad, demuxer);
    }
}

} // namespace

GstRef<GstElement> feedingElement(GstPad *sink, const char *demuxer)
{
    GstRef<GstPad> pad = GstRef<GstPad>::ref(sink);
    for (int hop = 0; hop < 8 && pad; ++hop) {
        GstRef<GstPad> peer = GstRef<GstPad>::adopt(gst_pad_get_peer(pad.get()));
        if (!peer)
            return {};
        GstRef<GstElement> up = GstRef<GstElement>::adopt(gst_pad_get_parent_element(peer.get()));
        if (!up)
            return {};
        GstElementFactory *factory = gst_element_get_factory(up.get()); // no reference
        if (factory && std::strcmp(GST_OBJECT_NAME(factory), demuxer) == 0)
            return up;
        // On to the sink pad that feeds that source pad.
        GstRef<GstPad> next;
        if (GstIterator *it = gst_pad_iterate_internal_links(peer.get())) {
            GValue item = G_VALUE_INIT;
            if (gst_iterator_next(it, &item) == GST_ITERATOR_OK)
                next = GstRef<GstPad>::ref(GST_PAD(g_value_get_object(&item)));
            g_value_unset(&item);
            gst_iterator_free(it);
        }
        if (!next)
            next = GstRef<GstPad>::adopt(gst_element_get_static_pad(up.get(), "sink"));
        pad = std::move(next);
    }
    return {};
}

namespace {

// One video decoder's input, on its streaming thread only.
struct DecoderInput {
    bool decided = false;
    Mpeg4Times times;
};

GstPadProbeReturn onDecoderBuffer(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    auto *input = static_cast<DecoderInput *>(data);
    if (!input->decided) {
        input->decided = true;
        CapsPtr caps(gst_pad_get_current_caps(pad));
        if (!isMpeg4Part2(caps.get()) || !feedingElement(pad, "avidemux"))
            return GST_PAD_PROBE_REMOVE;
        qCDebug(lcMedia) << "MPEG-4 Part 2 from AVI: frames take the times of their VOP headers";
        const GstStructure *s = gst_caps_get_structure(caps.get(), 0);
        const GValue *value = gst_structure_get_value(s, "codec_data");
        if (value && G_VALUE_HOLDS(value, GST_TYPE_BUFFER)) {
            GstBuffer *config = gst_value_get_buffer(value);
            GstMapInfo map;
            if (gst_buffer_map(config, &map, GST_MAP_READ)) {
                input->times.readConfiguration(map.data, map.size);
                gst_buffer_unmap(config, &map);
            }
        }
    }
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    const std::optional<GstClockTime> pts = input->times.presentationTime(map.data, map.size, GST_BUFFER_DTS(buffer),
                                                                           GST_BUFFER_DURATION(buffer));
    gst_buffer_unmap(buffer, &map);
    if (pts && *pts != GST_BUFFER_PTS(buffer)) {
        buffer = gst_buffer_make_writable(buffer);
        GST_BUFFER_PTS(buffer) = *pts;
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    }
    return GST_PAD_PROBE_OK;
}

// Each frame's time as the decoder got it: the frame spans tell from it
// whether the decoder clipped a picture to a seek's start (FrameSpans.h).
GstPadProbeReturn onDecoderInputTime(GstPad *, GstPadProbeInfo *info, gpointer)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    markDecoderInput(&buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

// A video parser's frames, H.264 or H.265 one access unit per buffer (as
// MP4 and Matroska store them): h264parse hands each frame on with a
// duration of its own making (the next frame's, or one from the stream's
// nominal frame rate, 1 ns for a stream whose timing says 1e9 frames a
// second), which in a variable frame rate stream makes a long frame short (a
// seek into its end then shows the next frame) and a short one long. The
// container's own durations are put back.
// Both probes run on the parser's streaming thread; the lock is for safety
// against a parser that pushes from a thread of its own.
enum class Applies { Unknown, Yes, No };

class ParserDurations {
public:
    // Whether the parser's input is such a stream: found at its first frame.
    std::atomic<Applies> applies{Applies::Unknown};

    void record(GstBuffer *in)
    {
        // (A zero duration is no duration: qtdemux gives one to a B-frame
        // stream's sample where the rate changes.)
        if (!GST_BUFFER_PTS_IS_VALID(in) || !GST_BUFFER_DURATION_IS_VALID(in) || GST_BUFFER_DURATION(in) == 0)
            return;
        std::lock_guard<std::mutex> hold(m_lock);
        m_durations[m_next] = {GST_BUFFER_PTS(in), GST_BUFFER_DURATION(in)};
        m_next = (m_next + 1) % kKept;
    }
    // The container's duration of the frame at `pts`, when it passed in.
    std::optional<GstClockTime> durationAt(GstClockTime pts)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const Entry &e : m_durations) {
            if (e.pts == pts)
                return e.duration;
        }
        return std::nullopt;
    }

private:
    struct Entry {
        GstClockTime pts = GST_CLOCK_TIME_NONE;
        GstClockTime duration = GST_CLOCK_TIME_NONE;
    };
    static constexpr std::size_t kKept = 32; // far more than a parser holds back
    std::mutex m_lock;
    std::array<Entry, kKept> m_durations; // m_lock
    std::size_t m_next = 0;               // m_lock
};

bool isPacketizedH264OrH265(const GstCaps *caps)
{
    if (!caps || gst_caps_is_empty(caps))
        return false;
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    if (!gst_structure_has_name(s, "video/x-h264") && !gst_structure_has_name(s, "video/x-h265"))
        return false;
    const gchar *format = gst_structure_get_string(s, "stream-format");
    const gchar *alignment = gst_structure_get_string(s, "alignment");
    return format && std::strcmp(format, "byte-stream") != 0 && alignment && std::strcmp(alignment, "au") == 0;
}

using DurationsRef = std::shared_ptr<ParserDurations>;

GstPadProbeReturn onParserInput(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    ParserDurations &durations = **static_cast<DurationsRef *>(data);
    if (durations.applies == Applies::Unknown) {
        CapsPtr caps(gst_pad_get_current_caps(pad));
        durations.applies = isPacketizedH264OrH265(caps.get()) ? Applies::Yes : Applies::No;
    }
    if (durations.applies == Applies::No)
        return GST_PAD_PROBE_REMOVE;
    durations.record(GST_PAD_PROBE_INFO_BUFFER(info));
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onParserOutput(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    ParserDurations &durations = **static_cast<DurationsRef *>(data);
    if (durations.applies == Applies::No)
        return GST_PAD_PROBE_REMOVE;
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    const std::optional<GstClockTime> duration = durations.durationAt(GST_BUFFER_PTS(buffer));
    if (duration && *duration != GST_BUFFER_DURATION(buffer)) {
        buffer = gst_buffer_make_writable(buffer);
        GST_BUFFER_DURATION(buffer) = *duration;
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    }
    return GST_PAD_PROBE_OK;
}

// H.264 and H.265 with B-frames from MP4 and MOV: their durations are those
// of the decode order (a sample lasts until the next one's decode time), so
// a frame on screen for 100 ms may carry 17 and a short one 100. The decoder
// clips its pictures to a seek's segment by those durations, and dropped the
// picture on screen at the target when the one it carried was too short. A
// frame's span is known only once the frame after it in presentation order
// has come in, up to a few frames later in decode order: so the decoder gets
// durations too long to clip away anything on screen at the segment's start,
// and each picture gets its frame's span back as it comes out, a picture that
// ends before the segment's start going then. Such streams are told by decode
// times apart from their presentation times (Matroska's frames carry none,
// and their durations are their own).
// The two probes may run on two threads (a decoder may push from one of its
// own); the lock is for that.
class DecodeOrderSpans {
public:
    std::atomic<Applies> applies{Applies::Unknown};

    // The decoder's input frame (its sink pad).
    void input(GstBuffer **buffer)
    {
        GstBuffer *b = *buffer;
        if (!GST_BUFFER_PTS_IS_VALID(b))
            return;
        bool reordered = false;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_frames[m_next] = {GST_BUFFER_PTS(b), GST_BUFFER_DURATION(b)};
            m_next = (m_next + 1) % kKept;
            if (GST_BUFFER_DTS_IS_VALID(b) && GST_BUFFER_DTS(b) != GST_BUFFER_PTS(b))
                m_reordered = true;
            reordered = m_reordered;
        }
        if (reordered && GST_BUFFER_DURATION(b) != kLong) {
            b = *buffer = gst_buffer_make_writable(b);
            GST_BUFFER_DURATION(b) = kLong;
        }
    }

    // The decoder's picture (its source pad); false when it has no time left
    // in its segment.
    bool output(GstBuffer **buffer)
    {
        GstBuffer *b = *buffer;
        const std::optional<GstClockTime> from = decoderInputTime(b);
        if (!from || !GST_BUFFER_PTS_IS_VALID(b))
            return true;
        std::optional<GstClockTime> span;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (!m_reordered)
                return true;
            GstClockTime next = GST_CLOCK_TIME_NONE;
            GstClockTime own = GST_CLOCK_TIME_NONE;
            for (const Entry &e : m_frames) {
                if (!GST_CLOCK_TIME_IS_VALID(e.pts))
                    continue;
                if (e.pts > *from && (!GST_CLOCK_TIME_IS_VALID(next) || e.pts < next))
                    next = e.pts;
                else if (e.pts == *from)
                    own = e.duration;
            }
            // The frame after it, or (the last one) the container's word.
            if (GST_CLOCK_TIME_IS_VALID(next))
                span = next - *from;
            else if (GST_CLOCK_TIME_IS_VALID(own))
                span = own;
        }
        if (!span)
            return true;
        GstClockTime end = *from + *span;
        // (The decoder's clipping to the segment's stop stays.)
        if (GST_BUFFER_DURATION_IS_VALID(b))
            end = std::min(end, GST_BUFFER_PTS(b) + GST_BUFFER_DURATION(b));
        if (end <= GST_BUFFER_PTS(b))
            return false;
        if (GST_BUFFER_DURATION(b) != end - GST_BUFFER_PTS(b)) {
            b = *buffer = gst_buffer_make_writable(b);
            GST_BUFFER_DURATION(b) = end - GST_BUFFER_PTS(b);
            handedOver(b); // read by the frame spans, past a queue
        }
        return true;
    }

private:
    // Longer than any frame is on screen; not so long that a time plus it
    // can overflow.
    static constexpr GstClockTime kLong = 3600 * GST_SECOND;
    // More than a decoder holds back (its reordering and its threads').
    static constexpr std::size_t kKept = 128;
    struct Entry {
        GstClockTime pts = GST_CLOCK_TIME_NONE;
        GstClockTime duration = GST_CLOCK_TIME_NONE;
    };
    std::mutex m_lock;
    std::array<Entry, kKept> m_frames; // m_lock: the frames that came in last
    std::size_t m_next = 0;            // m_lock
    bool m_reordered = false;          // m_lock: a frame came with a decode time apart from its presentation time
};

using SpansRef = std::shared_ptr<DecodeOrderSpans>;

GstPadProbeReturn onDecoderInputSpan(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    DecodeOrderSpans &spans = **static_cast<SpansRef *>(data);
    if (spans.applies == Applies::Unknown) {
        CapsPtr caps(gst_pad_get_current_caps(pad));
        spans.applies = isPacketizedH264OrH265(caps.get()) ? Applies::Yes : Applies::No;
    }
    if (spans.applies == Applies::No)
        return GST_PAD_PROBE_REMOVE;
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    spans.input(&buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onDecoderOutputSpan(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    DecodeOrderSpans &spans = **static_cast<SpansRef *>(data);
    if (spans.applies == Applies::No)
        return GST_PAD_PROBE_REMOVE;
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const bool keep = spans.output(&buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return keep ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

} // namespace

void installStreamProbes(GstElement *element, const std::shared_ptr<SeekAim> &aim)
{
    GstElementFactory *factory = gst_element_get_factory(element); // no reference
    if (!factory)
        return;
    if (klassHas(factory, "Demux")) {
        if (std::strcmp(GST_OBJECT_NAME(factory), "mpegpsdemux") == 0) {
            keyFramesOf(element); // before its streaming threads ask for them
            readPacks(element);
            aim->setKeyFramePacks(keyFramePacksOf(element));
        }
        if (std::strcmp(GST_OBJECT_NAME(factory), "tsdemux") == 0) {
            if (GstRef<GstPad> sink = GstRef<GstPad>::adopt(gst_element_get_static_pad(element, "sink")))
                gst_pad_add_probe(sink.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_PULL | GST_PAD_PROBE_TYPE_BUFFER),
                                  onTsPull, new TsClockShift, deleteObject<TsClockShift>);
        }
        g_signal_connect_data(element, "pad-added", G_CALLBACK(onDemuxerPadAdded), new AimRef(aim),
                              [](gpointer p, GClosure *) { delete static_cast<AimRef *>(p); }, GConnectFlags(0));
        return;
    }
    if (klassHas(factory, "Parser") && klassHas(factory, "Video")) {
        GstRef<GstPad> sink = GstRef<GstPad>::adopt(gst_element_get_static_pad(element, "sink"));
        GstRef<GstPad> src = GstRef<GstPad>::adopt(gst_element_get_static_pad(element, "src"));
        if (sink && src) {
            auto durations = std::make_shared<ParserDurations>();
            gst_pad_add_probe(sink.get(), GST_PAD_PROBE_TYPE_BUFFER, onParserInput, new DurationsRef(durations),
                              deleteObject<DurationsRef>);
            gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_BUFFER, onParserOutput, new DurationsRef(durations),
                              deleteObject<DurationsRef>);
        }
        return;
    }
    if (klassHas(factory, "Decoder") && klassHas(factory, "Video")) {
        if (GstRef<GstPad> sink = GstRef<GstPad>::adopt(gst_element_get_static_pad(element, "sink"))) {
            dropUnshownPictures(sink.get(), feedingElement);
            gst_pad_add_probe(sink.get(), GST_PAD_PROBE_TYPE_BUFFER, onDecoderBuffer, new DecoderInput,
                              deleteObject<DecoderInput>);
            // After the times above are mended (probes run in the order added).
            gst_pad_add_probe(sink.get(), GST_PAD_PROBE_TYPE_BUFFER, onDecoderInputTime, nullptr, nullptr);
            if (GstRef<GstPad> src = GstRef<GstPad>::adopt(gst_element_get_static_pad(element, "src"))) {
                auto spans = std::make_shared<DecodeOrderSpans>();
                gst_pad_add_probe(sink.get(), GST_PAD_PROBE_TYPE_BUFFER, onDecoderInputSpan, new SpansRef(spans),
                                  deleteObject<SpansRef>);
                gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_BUFFER, onDecoderOutputSpan, new SpansRef(spans),
                                  deleteObject<SpansRef>);
            }
        }
    }
}

} // namespace zentara::detail
