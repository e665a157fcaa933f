/*
 * Finds the latest stream time among a file's video buffers by running the file through filesrc
 * and parsebin into fakesinks. lastVideoFrameTime() builds the pipeline, prerolls it, seeks if
 * asked and plays to the end, while onPadAdded() gives new pads their sinks and puts
 * onVideoBuffer() on the video ones. The probe raises the time in a Latest that both sides reach
 * under its lock. The callbacks hold plain addresses of locals of lastVideoFrameTime(), so the
 * pipeline has to be in NULL before that function returns.
 */
#include "LastFrame.h"

#include <gst/gst.h>

#include <QFile>
#include <mutex>

#include "GstPtr.h"
#include "StreamProbes.h"
#include "media/Log.h"

namespace zentara::detail {

namespace {

// Shared with the streaming threads of the pipeline that reads.
struct Latest {
    std::mutex lock;
    std::optional<gint64> time; // guarded by lock: the latest video frame's stream time
};

GstPadProbeReturn onVideoBuffer(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    // The pad's sticky segment maps buffer times to stream time; the getter returns a reference,
    // which the pointer releases.
    std::unique_ptr<GstEvent, GstMiniObjectUnref> event(gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0));
    if (!event)
        return GST_PAD_PROBE_OK;
    const GstSegment *segment = nullptr;
    gst_event_parse_segment(event.get(), &segment);
    guint64 t = 0;
    // The conversion returns 0 on failure and -1 for a negative stream time whose magnitude is in
    // t, so only 1 counts.
    if (segment->format != GST_FORMAT_TIME
        || gst_segment_to_stream_time_full(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer), &t) <= 0)
        return GST_PAD_PROBE_OK;
    auto *latest = static_cast<Latest *>(data);
    std::lock_guard<std::mutex> hold(latest->lock);
    // Buffers come in decode order, so the last to arrive need not be the last shown: 0, 120, 40,
    // 80 ms must leave 120.
    if (!latest->time || static_cast<gint64>(t) > *latest->time)
        latest->time = static_cast<gint64>(t);
    return GST_PAD_PROBE_OK;
}

struct Reader {
    GstElement *pipeline; // no reference: the pipeline holds this
    Latest *latest;
};

// parsebin's streaming thread: every stream goes to a sink of its own; the
// video's buffers are watched on their way.
void onPadAdded(GstElement *, GstPad *pad, gpointer data)
{
    auto *reader = static_cast<Reader *>(data);
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    if (!sink)
        return;
    // Without sync the file is read as fast as it can be, not at playing speed; without async a
    // stream with few buffers does not hold up the pipeline's state change.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(reader->pipeline), sink);
    // An element added to a bin that is already changing state does not follow by itself, and a
    // sink left in NULL would refuse the buffers.
    gst_element_sync_state_with_parent(sink);
    GstRef<GstPad> sinkPad = GstRef<GstPad>::adopt(gst_element_get_static_pad(sink, "sink"));
    gst_pad_link(pad, sinkPad.get());
    // The pad may have no caps fixed yet; the query then tells what it can carry, and its first
    // structure is enough to recognise video.
    CapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    const GstStructure *s = caps && !gst_caps_is_empty(caps.get()) ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    if (s && g_str_has_prefix(gst_structure_get_name(s), "video/"))
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onVideoBuffer, reader->latest, nullptr);
}

void onDeepElementAdded(GstBin *, GstBin *, GstElement *element, gpointer aim)
{
    // The same mends of the demuxer's times as in the graph (the MPEG-TS wrap).
    installStreamProbes(element, *static_cast<std::shared_ptr<SeekAim> *>(aim));
}

} // namespace

std::optional<gint64> lastVideoFrameTime(const QString &path, gint64 from, std::chrono::milliseconds bound)
{
    GstRef<GstElement> pipeline = GstRef<GstElement>::refSink(gst_pipeline_new("LastFrame"));
    GstElement *source = gst_element_factory_make("filesrc", nullptr);
    GstElement *parse = gst_element_factory_make("parsebin", nullptr);
    if (!source || !parse) {
        // An element that never got into a bin still has its floating reference; sinking it first
        // makes the unref free it.
        if (source)
            gst_object_unref(gst_object_ref_sink(source));
        if (parse)
            gst_object_unref(gst_object_ref_sink(parse));
        return std::nullopt;
    }
    g_object_set(source, "location", QFile::encodeName(path).constData(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), source, parse, nullptr);
    gst_element_link(source, parse);
    Latest latest;
    Reader reader{pipeline.get(), &latest};
    auto aim = std::make_shared<SeekAim>();
    g_signal_connect(parse, "pad-added", G_CALLBACK(onPadAdded), &reader);
    g_signal_connect(pipeline.get(), "deep-element-added", G_CALLBACK(onDeepElementAdded), &aim);

    // One deadline covers both waits: with a bound of 2 s and a preroll of 1.5 s, 0.5 s is left
    // for reading to the end.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const auto left = [&] {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        // Clamped at zero because a negative count would turn into an enormous unsigned timeout.
        return static_cast<GstClockTime>(std::max<std::int64_t>(0, ns.count()));
    };
    GstRef<GstBus> bus = GstRef<GstBus>::adopt(gst_element_get_bus(pipeline.get()));
    bool ended = false;
    if (gst_element_set_state(pipeline.get(), GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE
        && gst_element_get_state(pipeline.get(), nullptr, nullptr, left()) == GST_STATE_CHANGE_SUCCESS) {
        if (from > 0) {
            {
                // Cleared before the seek, since frames from the new position may arrive as soon
                // as it is made. The lock is let go first: a streaming thread waiting for it in
                // the probe could otherwise block the flush.
                std::lock_guard<std::mutex> hold(latest.lock);
                latest.time.reset(); // what prerolled came from the start
            }
            gst_element_seek_simple(pipeline.get(), GST_FORMAT_TIME,
                                    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT
                                                              | GST_SEEK_FLAG_SNAP_BEFORE),
                                    from);
        }
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
        // The pipeline posts EOS once its sinks have all reached it; a null message means the time
        // ran out.
        MessagePtr msg(gst_bus_timed_pop_filtered(bus.get(), left(),
                                                  static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        ended = msg && GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS;
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    // The streaming threads are gone: `latest` is the UI thread's again.
    std::lock_guard<std::mutex> hold(latest.lock);
    qCDebug(lcMedia) << "the video's last frame, read from" << from << "ns:" << latest.time.value_or(-1)
                     << "ns; read to the end:" << ended;
    // After an error or a timeout the latest time seen may not be the last frame's, so it is
    // dropped.
    return ended ? latest.time : std::nullopt;
}

} // namespace zentara::detail
