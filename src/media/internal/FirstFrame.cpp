/*
 * Measures how far the first frame of a segment lies from the segment's start, using a probe that
 * lets everything pass. A flush clears both times, a time segment then sets the start, and the
 * first buffer with a valid time after it sets the frame. The probe writes on the pad's threads
 * while lateBy() may read on another, so both take m_lock.
 */
#include "FirstFrame.h"

namespace zentara::detail {

void FirstFrameWatch::install(GstPad *pad)
{
    // Flush events have to be asked for by name: the downstream event type does not include them.
    const auto types = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM
                                                    | GST_PAD_PROBE_TYPE_EVENT_FLUSH);
    gst_pad_add_probe(pad, types, onData, this, nullptr);
}

std::optional<gint64> FirstFrameWatch::lateBy() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_segmentStart || !m_firstFrame)
        return std::nullopt;
    // Signed, so that an early frame gives a negative number instead of wrapping: start 10 s and
    // frame 12 s give 2 s in nanoseconds, frame 9 s gives -1 s.
    return static_cast<gint64>(*m_firstFrame) - static_cast<gint64>(*m_segmentStart);
}

// The streaming thread that feeds the pad (a flush: the thread that seeks).
GstPadProbeReturn FirstFrameWatch::onData(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *self = static_cast<FirstFrameWatch *>(data);
    std::lock_guard<std::mutex> hold(self->m_lock);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (self->m_segmentStart && !self->m_firstFrame && GST_BUFFER_PTS_IS_VALID(buffer))
            self->m_firstFrame = GST_BUFFER_PTS(buffer);
        return GST_PAD_PROBE_OK;
    }
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_STOP:
        // The start goes too: after a seek back to the same place the new segment would otherwise
        // pass for a repeat below and keep the old frame.
        self->m_segmentStart.reset();
        self->m_firstFrame.reset();
        break;
    case GST_EVENT_SEGMENT: {
        const GstSegment *segment = nullptr;
        gst_event_parse_segment(event, &segment);
        // A segment sent again with the same start (tsdemux does, once it
        // has seen the streams' times) keeps the frame already seen.
        const std::optional<guint64> start = segment->format == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(segment->start)
                                                 ? std::optional<guint64>(segment->start)
                                                 : std::nullopt;
        if (start != self->m_segmentStart) {
            self->m_segmentStart = start;
            self->m_firstFrame.reset();
        }
        break;
    }
    default:
        break;
    }
    return GST_PAD_PROBE_OK;
}

} // namespace zentara::detail
