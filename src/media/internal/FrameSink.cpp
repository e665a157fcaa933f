#include "FrameSink.h"

#include <gst/base/gstbasesink.h>

#include <atomic>
#include <mutex>
#include <utility>

// GST_DEBUG=zentaraframesink:6 shows each frame the sink hands over or lets go.
GST_DEBUG_CATEGORY_STATIC(frameSinkDebug);
#define GST_CAT_DEFAULT frameSinkDebug

namespace {

constexpr const char *kFactory = "zentaraframesink";

struct SampleUnref {
    void operator()(GstSample *s) const { gst_sample_unref(s); }
};
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;

// The sink's own state beside GstBaseSink's. A std::mutex rather than the
// object lock, so that a race checker sees the hand-overs between the
// application's threads and the streaming thread.
struct State {
    std::mutex lock;
    std::shared_ptr<zentara::detail::FrameReceiver> receiver; // guarded by lock
    GstCaps *caps = nullptr;                                  // guarded by lock: the negotiated caps (owned)
    bool recordLast = true;                                   // guarded by lock: "enable-last-sample"
    bool showPreroll = true;                                  // guarded by lock: "show-preroll-frame"
    // The frame the sink stands on, without its pixels: an empty buffer
    // with that frame's times and flags, its caps and segment.
    SamplePtr last;                                           // guarded by lock
};

enum { PROP_0, PROP_ENABLE_LAST_SAMPLE, PROP_LAST_SAMPLE, PROP_SHOW_PREROLL_FRAME };

} // namespace

struct ZentaraFrameSink {
    GstBaseSink parent;
    // Made by init on the thread that makes the sink, read by the streaming
    // thread, deleted by finalize. Atomic so that the hand-over is ordered
    // where a race checker sees it (GStreamer orders it with locks of its
    // own).
    std::atomic<State *> state;
};

struct ZentaraFrameSinkClass {
    GstBaseSinkClass parent_class;
};

G_DEFINE_TYPE(ZentaraFrameSink, zentara_frame_sink, GST_TYPE_BASE_SINK)

namespace {

State &stateOf(gpointer sink)
{
    return *static_cast<ZentaraFrameSink *>(sink)->state.load(std::memory_order_acquire);
}

// Streaming thread.
GstFlowReturn handOver(GstBaseSink *sink, GstBuffer *buffer, bool preroll)
{
    GstSegment segment;
    GST_OBJECT_LOCK(sink);
    gst_segment_copy_into(&sink->segment, &segment);
    GST_OBJECT_UNLOCK(sink);

    State &s = stateOf(sink);
    std::shared_ptr<zentara::detail::FrameReceiver> receiver;
    SamplePtr sample;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (s.recordLast) {
            GstBuffer *times = gst_buffer_new();
            gst_buffer_copy_into(times, buffer, GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS),
                                 0, -1);
            s.last.reset(gst_sample_new(times, s.caps, &segment, nullptr));
            gst_buffer_unref(times); // the sample holds it
        }
        // A preroll not shown (as a video sink's): the frame comes again,
        // rendered, when its time comes.
        if (!preroll || s.showPreroll)
            receiver = s.receiver;
        if (receiver)
            sample.reset(gst_sample_new(buffer, s.caps, &segment, nullptr));
    }
    GST_LOG_OBJECT(sink, "%s frame at %" GST_TIME_FORMAT ": %s", preroll ? "preroll" : "rendered",
                   GST_TIME_ARGS(GST_BUFFER_PTS(buffer)), receiver ? "handed over" : "no receiver, let go");
    if (receiver)
        receiver->frame(sample.get(), preroll);
    return GST_FLOW_OK;
}

GstFlowReturn preroll(GstBaseSink *sink, GstBuffer *buffer)
{
    return handOver(sink, buffer, true);
}

GstFlowReturn render(GstBaseSink *sink, GstBuffer *buffer)
{
    return handOver(sink, buffer, false);
}

gboolean setCaps(GstBaseSink *sink, GstCaps *caps)
{
    State &s = stateOf(sink);
    GST_DEBUG_OBJECT(sink, "caps %" GST_PTR_FORMAT, caps);
    std::lock_guard<std::mutex> lock(s.lock);
    gst_caps_replace(&s.caps, caps);
    return TRUE;
}

void forgetLast(GstBaseSink *sink)
{
    State &s = stateOf(sink);
    std::lock_guard<std::mutex> lock(s.lock);
    s.last.reset();
}

// As GstBaseSink drops its last frame: when a flush starts and when the
// sink stops.
gboolean event(GstBaseSink *sink, GstEvent *e)
{
    if (GST_EVENT_TYPE(e) == GST_EVENT_FLUSH_START)
        forgetLast(sink);
    return GST_BASE_SINK_CLASS(zentara_frame_sink_parent_class)->event(sink, e);
}

gboolean stop(GstBaseSink *sink)
{
    forgetLast(sink);
    return TRUE;
}

void setProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    State &s = stateOf(object);
    switch (id) {
    case PROP_ENABLE_LAST_SAMPLE: {
        std::lock_guard<std::mutex> lock(s.lock);
        s.recordLast = g_value_get_boolean(value);
        if (!s.recordLast)
            s.last.reset();
        break;
    }
    case PROP_SHOW_PREROLL_FRAME: {
        std::lock_guard<std::mutex> lock(s.lock);
        s.showPreroll = g_value_get_boolean(value);
        break;
    }
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
}

void getProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    State &s = stateOf(object);
    std::lock_guard<std::mutex> lock(s.lock);
    switch (id) {
    case PROP_ENABLE_LAST_SAMPLE:
        g_value_set_boolean(value, s.recordLast);
        break;
    case PROP_LAST_SAMPLE:
        g_value_set_boxed(value, s.last.get());
        break;
    case PROP_SHOW_PREROLL_FRAME:
        g_value_set_boolean(value, s.showPreroll);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
}

void finalize(GObject *object)
{
    State *state = reinterpret_cast<ZentaraFrameSink *>(object)->state.exchange(nullptr, std::memory_order_acq_rel);
    gst_caps_replace(&state->caps, nullptr);
    delete state;
    G_OBJECT_CLASS(zentara_frame_sink_parent_class)->finalize(object);
}

} // namespace

static void zentara_frame_sink_class_init(ZentaraFrameSinkClass *klass)
{
    GST_DEBUG_CATEGORY_INIT(frameSinkDebug, kFactory, 0, "Zentara's mirror frame sink");
    auto *object = G_OBJECT_CLASS(klass);
    object->set_property = setProperty;
    object->get_property = getProperty;
    object->finalize = finalize;
    // GstBaseSink's own last frame would hold its pixels: these two answer
    // from the record instead.
    g_object_class_override_property(object, PROP_ENABLE_LAST_SAMPLE, "enable-last-sample");
    g_object_class_override_property(object, PROP_LAST_SAMPLE, "last-sample");
    // As a video sink's: whether a preroll frame is handed over.
    g_object_class_install_property(
        object, PROP_SHOW_PREROLL_FRAME,
        g_param_spec_boolean("show-preroll-frame", "Show preroll frame", "Hand over the frame a preroll holds", TRUE,
                             GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

    auto *element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_pad_template(
        element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, gst_caps_new_any()));
    gst_element_class_set_static_metadata(element, "Frame sink", "Sink/Video",
                                          "Hands each frame to the application and keeps none", "Zentara");
    auto *sink = GST_BASE_SINK_CLASS(klass);
    sink->set_caps = setCaps;
    sink->preroll = preroll;
    sink->render = render;
    sink->event = event;
    sink->stop = stop;
}

static void zentara_frame_sink_init(ZentaraFrameSink *self)
{
    self->state.store(new State, std::memory_order_release);
    gst_base_sink_set_last_sample_enabled(GST_BASE_SINK(self), FALSE);
}

namespace zentara::detail {

GstElement *makeFrameSink(const char *name)
{
    static const bool registered =
        gst_element_register(nullptr, kFactory, GST_RANK_NONE, zentara_frame_sink_get_type());
    (void)registered;
    return gst_element_factory_make(kFactory, name);
}

void setFrameReceiver(GstElement *sink, std::shared_ptr<FrameReceiver> receiver)
{
    State &s = stateOf(sink);
    GST_DEBUG_OBJECT(sink, "%s", receiver ? "frames go to a receiver" : "no receiver: frames are let go");
    std::shared_ptr<FrameReceiver> previous;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        previous = std::exchange(s.receiver, std::move(receiver));
    }
    // `previous` goes here, outside the lock (a call in progress holds its own reference).
}

} // namespace zentara::detail
