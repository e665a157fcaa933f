#include "UnshownPictures.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "GstPtr.h"
#include "media/Log.h"

namespace zentara::detail {

void KeyFrameTimes::add(GstClockTime pts)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_times.size() < kMax)
        m_times.insert(pts);
}

std::optional<GstClockTime> KeyFrameTimes::after(GstClockTime pts) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    const auto it = m_times.upper_bound(pts);
    return it == m_times.end() ? std::nullopt : std::optional<GstClockTime>(*it);
}

std::optional<GstClockTime> KeyFrameTimes::atOrBefore(GstClockTime t) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    const auto it = m_times.upper_bound(t);
    return it == m_times.begin() ? std::nullopt : std::optional<GstClockTime>(*std::prev(it));
}

void KeyFrameTimes::clear()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_times.clear();
}

std::shared_ptr<KeyFrameTimes> keyFramesOf(GstElement *demuxer)
{
    using Ref = std::shared_ptr<KeyFrameTimes>;
    static const char *const kKey = "zentara-key-frame-times";
    if (auto *kept = static_cast<Ref *>(g_object_get_data(G_OBJECT(demuxer), kKey)))
        return *kept;
    auto *made = new Ref(std::make_shared<KeyFrameTimes>());
    g_object_set_data_full(G_OBJECT(demuxer), kKey, made, [](gpointer p) { delete static_cast<Ref *>(p); });
    return *made;
}

MpegPicture mpegPictureType(const guint8 *data, gsize size)
{
    if (!data)
        return MpegPicture::Unknown;
    // Start codes are 00 00 01 xx: 00 a picture, 01..AF a slice (the
    // picture's data: no header of it comes later). The picture header's
    // second byte after the code holds the low bits of temporal_reference,
    // then the 3-bit picture_coding_type.
    for (gsize i = 0; i + 5 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const guint8 code = data[i + 3];
        if (code >= 0x01 && code <= 0xAF)
            return MpegPicture::Unknown;
        if (code != 0x00)
            continue;
        switch ((data[i + 5] >> 3) & 7) {
        case 1:
            return MpegPicture::I;
        case 2:
            return MpegPicture::P;
        case 3:
            return MpegPicture::B;
        default:
            return MpegPicture::Unknown;
        }
    }
    return MpegPicture::Unknown;
}

namespace {

enum class Applies { Unknown, Yes, No };

// One decoder's input, on its streaming thread only.
struct Input {
    GstRef<GstElement> (*feeder)(GstPad *, const char *) = nullptr;
    Applies applies = Applies::Unknown;
    GstClockTime frame = GST_CLOCK_TIME_NONE; // the nominal frame duration, from the caps
    std::optional<GstSegment> segment;        // the last segment, in TIME at a forward rate
    bool discont = false;                     // a dropped picture's discontinuity, for the next one
    std::shared_ptr<KeyFrameTimes> keyFrames; // the program stream demuxer's, if that feeds it
};

bool isMpeg12Video(const GstCaps *caps)
{
    if (!caps || gst_caps_is_empty(caps))
        return false;
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    gint version = 0;
    gboolean system = FALSE;
    return gst_structure_has_name(s, "video/mpeg") && gst_structure_get_int(s, "mpegversion", &version)
           && (version == 1 || version == 2) && !(gst_structure_get_boolean(s, "systemstream", &system) && system);
}

GstClockTime nominalFrame(const GstCaps *caps)
{
    gint n = 0;
    gint d = 0;
    if (!caps || gst_caps_is_empty(caps)
        || !gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &n, &d) || n <= 0 || d <= 0)
        return GST_CLOCK_TIME_NONE;
    return gst_util_uint64_scale_int(GST_SECOND, d, n);
}

GstPadProbeReturn onEvent(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *input = static_cast<Input *>(data);
    if (input->applies == Applies::No)
        return GST_PAD_PROBE_REMOVE;
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
        GstCaps *caps = nullptr;
        gst_event_parse_caps(event, &caps);
        input->frame = nominalFrame(caps);
        break;
    }
    case GST_EVENT_STREAM_START:
        if (input->keyFrames)
            input->keyFrames->clear(); // another file's times
        break;
    case GST_EVENT_SEGMENT: {
        const GstSegment *segment = nullptr;
        gst_event_parse_segment(event, &segment);
        if (segment->format == GST_FORMAT_TIME && segment->rate > 0 && GST_CLOCK_TIME_IS_VALID(segment->start))
            input->segment = *segment;
        else
            input->segment.reset();
        break;
    }
    default:
        break;
    }
    return GST_PAD_PROBE_OK;
}

// Whether `buffer` is a picture that nothing shown needs.
bool dropped(GstPad *pad, Input *input, GstBuffer *buffer)
{
    if (input->applies == Applies::Unknown) {
        const CapsPtr caps(gst_pad_get_current_caps(pad));
        input->applies = isMpeg12Video(caps.get()) && !input->feeder(pad, "avidemux") ? Applies::Yes : Applies::No;
        if (input->applies == Applies::Yes) {
            if (const GstRef<GstElement> demuxer = input->feeder(pad, "mpegpsdemux"))
                input->keyFrames = keyFramesOf(demuxer.get());
            qCDebug(lcMedia) << "MPEG-1/2 video: pictures that nothing shown needs are not decoded after a seek"
                             << (input->keyFrames ? "(the key frames seen are kept)" : "");
        }
    }
    if (input->applies == Applies::No || !GST_BUFFER_PTS_IS_VALID(buffer))
        return false;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const bool early = input->segment && pts < input->segment->start;
    if (!early && !input->keyFrames)
        return false;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return false;
    const MpegPicture type = mpegPictureType(map.data, map.size);
    gst_buffer_unmap(buffer, &map);
    if (input->keyFrames && type == MpegPicture::I)
        input->keyFrames->add(pts);
    if (!early)
        return false;
    // A key frame after this picture, at or before the start: this one
    // comes before it in decode order (or is one of its leading pictures)
    // and ends before the frame shown.
    const std::optional<GstClockTime> later = input->keyFrames ? input->keyFrames->after(pts) : std::nullopt;
    if (later && *later <= input->segment->start)
        return true;
    if (type != MpegPicture::B || !GST_CLOCK_TIME_IS_VALID(input->frame))
        return false;
    GstClockTime span = input->frame;
    if (GST_BUFFER_DURATION_IS_VALID(buffer))
        span = std::max(span, GST_BUFFER_DURATION(buffer));
    return pts + 2 * span <= input->segment->start;
}

// The mark of a discontinuity that a dropped picture had goes on the next
// picture that reaches the decoder.
GstPadProbeReturn onBuffer(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    auto *input = static_cast<Input *>(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (dropped(pad, input, buffer)) {
        input->discont = input->discont || GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        return GST_PAD_PROBE_DROP;
    }
    if (input->applies == Applies::No)
        return GST_PAD_PROBE_REMOVE;
    if (input->discont && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)) {
        buffer = gst_buffer_make_writable(buffer);
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    }
    input->discont = false;
    return GST_PAD_PROBE_OK;
}

// One demuxer video pad's packets, on the demuxer's streaming thread (or a
// seek's thread holding the pad's stream lock).
struct Packets {
    std::shared_ptr<KeyFrameTimes> keyFrames;
    std::optional<GstClockTime> keyFrame; // dropping until the packet of this key frame
    bool discont = false;                 // a dropped packet's discontinuity, for the next one
};

GstPadProbeReturn onPackets(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *packets = static_cast<Packets *>(data);
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
            const GstSegment *segment = nullptr;
            gst_event_parse_segment(event, &segment);
            packets->keyFrame.reset();
            packets->discont = false;
            if (segment->format == GST_FORMAT_TIME && segment->rate > 0 && GST_CLOCK_TIME_IS_VALID(segment->start))
                packets->keyFrame = packets->keyFrames->atOrBefore(segment->start);
        }
        return GST_PAD_PROBE_OK;
    }
    if (!packets->keyFrame)
        return GST_PAD_PROBE_OK;
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    // Packets before the key frame's in the file carry earlier times (the
    // anchors are stored in the order they are shown, and a B-picture
    // after the anchors it is shown between), or none (the rest of a
    // picture that began in an earlier one).
    if (!GST_BUFFER_PTS_IS_VALID(buffer) || GST_BUFFER_PTS(buffer) < *packets->keyFrame) {
        packets->discont = packets->discont || GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        return GST_PAD_PROBE_DROP;
    }
    packets->keyFrame.reset();
    if (packets->discont && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)) {
        buffer = gst_buffer_make_writable(buffer);
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    }
    packets->discont = false;
    return GST_PAD_PROBE_OK;
}

} // namespace

void skipToKeyFrame(GstPad *demuxerPad, GstElement *demuxer)
{
    const CapsPtr caps(gst_pad_get_current_caps(demuxerPad));
    if (!isMpeg12Video(caps.get()))
        return;
    auto *packets = new Packets;
    packets->keyFrames = keyFramesOf(demuxer);
    gst_pad_add_probe(demuxerPad,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      onPackets, packets, [](gpointer p) { delete static_cast<Packets *>(p); });
}

void dropUnshownPictures(GstPad *decoderSink, GstRef<GstElement> (*feeder)(GstPad *, const char *))
{
    // The two probes share the input's state, each holding a reference.
    // Events and buffers are serialized on the pad (its streaming thread, or
    // a seek's thread holding the pad's stream lock).
    auto input = std::make_shared<Input>();
    input->feeder = feeder;
    using Ref = std::shared_ptr<Input>;
    const auto drop = [](gpointer p) { delete static_cast<Ref *>(p); };
    gst_pad_add_probe(
        decoderSink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad *pad, GstPadProbeInfo *info, gpointer data) { return onEvent(pad, info, static_cast<Ref *>(data)->get()); },
        new Ref(input), drop);
    gst_pad_add_probe(
        decoderSink, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *pad, GstPadProbeInfo *info, gpointer data) { return onBuffer(pad, info, static_cast<Ref *>(data)->get()); },
        new Ref(input), drop);
}

} // namespace zentara::detail
