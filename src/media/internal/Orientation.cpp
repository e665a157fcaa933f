#include "Orientation.h"

#include <gst/video/video.h>

#include "media/Log.h"

namespace zentara::detail {

bool asksForTurn(const GstTagList *tags)
{
    GstVideoOrientationMethod method = GST_VIDEO_ORIENTATION_IDENTITY;
    return tags && gst_video_orientation_from_tag(const_cast<GstTagList *>(tags), &method)
        && method != GST_VIDEO_ORIENTATION_IDENTITY;
}

Orientation::Orientation(GstBin *bin, GstElement *from, GstElement *to) : m_bin(bin), m_from(from), m_to(to)
{
    GstRef<GstPad> head = GstRef<GstPad>::adopt(gst_element_get_static_pad(m_from, "sink"));
    m_headProbe = gst_pad_add_probe(head.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onHeadEvent, this, nullptr);
}

Orientation::~Orientation()
{
    // The graph is stopped by now: no stream runs through the probe.
    GstRef<GstPad> head = GstRef<GstPad>::adopt(gst_element_get_static_pad(m_from, "sink"));
    if (head && m_headProbe)
        gst_pad_remove_probe(head.get(), m_headProbe);
}

void Orientation::watchDecoder(GstElement *decoder, const std::shared_ptr<Orientation> &orientation)
{
    GstRef<GstPad> sink = GstRef<GstPad>::adopt(gst_element_get_static_pad(decoder, "sink"));
    if (!sink)
        return;
    gst_pad_add_probe(sink.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onDecoderEvent,
                      new std::weak_ptr<Orientation>(orientation),
                      [](gpointer p) { delete static_cast<std::weak_ptr<Orientation> *>(p); });
}

// The decoder's streaming thread: its input's tags come before its first
// frame, and so before the decoded video's caps.
GstPadProbeReturn Orientation::onDecoderEvent(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_TAG)
        return GST_PAD_PROBE_OK;
    GstTagList *tags = nullptr; // the event's
    gst_event_parse_tag(event, &tags);
    if (!asksForTurn(tags))
        return GST_PAD_PROBE_OK;
    if (std::shared_ptr<Orientation> o = static_cast<std::weak_ptr<Orientation> *>(data)->lock())
        o->m_asked = true;
    return GST_PAD_PROBE_OK;
}

// The streaming thread that feeds the head of the video path: the caps are
// about to go on from there, and nothing else is on its way through it.
GstPadProbeReturn Orientation::onHeadEvent(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *self = static_cast<Orientation *>(data);
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_CAPS && self->m_asked && !self->m_inserted)
        self->insert();
    return GST_PAD_PROBE_OK;
}

void Orientation::insert()
{
    std::lock_guard<std::mutex> hold(m_insertLock);
    if (m_inserted)
        return;
    GstElement *convert = gst_element_factory_make("videoconvert", "OrientationConvert");
    GstElement *flip = gst_element_factory_make("videoflip", "Orientation");
    if (!convert || !flip) {
        // Without them the picture stays as stored; the file plays.
        qCWarning(lcMedia) << "the file asks for its picture turned, but videoconvert or videoflip is missing";
        if (convert)
            gst_object_unref(gst_object_ref_sink(convert));
        if (flip)
            gst_object_unref(gst_object_ref_sink(flip));
        m_asked = false;
        return;
    }
    // The method follows each stream's tags (none for a stream without them).
    gst_util_set_object_arg(G_OBJECT(flip), "video-direction", "auto");
    gst_bin_add_many(m_bin, convert, flip, nullptr); // the bin takes the floating references
    gst_element_unlink(m_from, m_to);
    if (!gst_element_link_many(m_from, convert, flip, m_to, nullptr)) {
        qCWarning(lcMedia) << "the turn of the picture does not link; it stays as stored";
        gst_element_unlink_many(m_from, convert, flip, m_to, nullptr);
        gst_bin_remove_many(m_bin, convert, flip, nullptr);
        gst_element_link(m_from, m_to);
        m_asked = false;
        return;
    }
    gst_element_sync_state_with_parent(flip);
    gst_element_sync_state_with_parent(convert);
    m_inserted = true;
    qCDebug(lcMedia) << "the file asks for its picture turned: the video path turns it";
}

} // namespace zentara::detail
