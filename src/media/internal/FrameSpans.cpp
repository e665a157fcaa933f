#include "FrameSpans.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "HandOver.h"

namespace {

constexpr const char *kFactory = "zentaraframespans";

GST_DEBUG_CATEGORY_STATIC(spansDebug);
#define GST_CAT_DEFAULT spansDebug

// The element's own state beside GstElement's. The streaming thread holds
// frames back; a flush (from the thread that seeks) and a state change let
// the held one go.
struct State {
    std::mutex lock;
    GstBuffer *held = nullptr; // guarded by lock: the last frame in, owned
    GstSegment segment;        // guarded by lock: the segment it belongs to
    bool first = true;         // guarded by lock: no frame of the segment came yet
};

// The reference time a decoder's input frame carries (markDecoderInput).
GstCaps *decoderInputCaps()
{
    static GstCaps *caps = gst_caps_new_empty_simple("timestamp/x-zentara-decoder-input"); // for the process
    return caps;
}

// Whether the decoder kept the time its input frame had.
bool keptItsTime(GstBuffer *buffer)
{
    GstReferenceTimestampMeta *meta = gst_buffer_get_reference_timestamp_meta(buffer, decoderInputCaps());
    return meta && GST_BUFFER_PTS_IS_VALID(buffer) && meta->timestamp == GST_BUFFER_PTS(buffer);
}

} // namespace

struct ZentaraFrameSpans {
    GstElement parent;
    GstPad *sink;
    GstPad *src;
    // Made by init, deleted by finalize; atomic so that the hand-over to the
    // streaming thread is ordered where a race checker sees it.
    std::atomic<State *> state;
};

struct ZentaraFrameSpansClass {
    GstElementClass parent_class;
};

G_DEFINE_TYPE(ZentaraFrameSpans, zentara_frame_spans, GST_TYPE_ELEMENT)

namespace {

ZentaraFrameSpans *self(GstObject *parent)
{
    return reinterpret_cast<ZentaraFrameSpans *>(parent);
}

State &stateOf(ZentaraFrameSpans *spans)
{
    return *spans->state.load(std::memory_order_acquire);
}

GstBuffer *takeHeld(State &s)
{
    std::lock_guard<std::mutex> hold(s.lock);
    GstBuffer *held = s.held;
    s.held = nullptr;
    return held;
}

void dropHeld(State &s)
{
    if (GstBuffer *held = takeHeld(s))
        gst_buffer_unref(held);
}

// The first frame of a segment, not clipped, at or after its start: nothing
// before it shows, and the next frame cannot take its place.
bool shownAtOnce(GstBuffer *buffer, const GstSegment &segment)
{
    return keptItsTime(buffer) && segment.format == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(segment.start)
        && GST_BUFFER_PTS(buffer) >= segment.start;
}

// Streaming thread.
GstFlowReturn chain(GstPad *, GstObject *parent, GstBuffer *buffer)
{
    zentara::detail::takenOver(buffer); // its times may have been mended upstream, on another thread
    ZentaraFrameSpans *spans = self(parent);
    State &s = stateOf(spans);
    GstBuffer *previous = nullptr;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        const bool first = std::exchange(s.first, false);
        if (first && !s.held && shownAtOnce(buffer, s.segment)) {
            GST_LOG_OBJECT(spans, "the segment's first frame starts at or after its start: it goes on at once");
            previous = buffer;
        } else {
            previous = s.held;
            s.held = buffer;
            if (!previous)
                return GST_FLOW_OK;
            if (GST_BUFFER_PTS_IS_VALID(previous) && GST_BUFFER_PTS_IS_VALID(buffer)) {
                const GstClockTime from = GST_BUFFER_PTS(previous);
                const GstClockTime next = GST_BUFFER_PTS(buffer);
                if (next > from) {
                    if (!GST_BUFFER_DURATION_IS_VALID(previous) || from + GST_BUFFER_DURATION(previous) != next) {
                        previous = gst_buffer_make_writable(previous);
                        GST_BUFFER_DURATION(previous) = next - from;
                    }
                } else if (s.segment.format == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(s.segment.start)
                           && from <= s.segment.start && next <= s.segment.start) {
                    // Both were clipped to the segment's start: the earlier one
                    // ended before it.
                    GST_LOG_OBJECT(spans, "a frame with no time left in the segment goes");
                    gst_buffer_unref(previous);
                    return GST_FLOW_OK;
                }
            }
        }
    }
    return gst_pad_push(spans->src, previous);
}

bool sameSegment(const GstSegment &a, const GstSegment &b)
{
    return a.format == b.format && a.rate == b.rate && a.applied_rate == b.applied_rate && a.start == b.start
        && a.stop == b.stop && a.time == b.time && a.base == b.base && a.offset == b.offset;
}

// The held frame goes on before an event it belongs before.
GstFlowReturn pushHeld(ZentaraFrameSpans *spans)
{
    GstBuffer *held = takeHeld(stateOf(spans));
    return held ? gst_pad_push(spans->src, held) : GST_FLOW_OK;
}

gboolean sinkEvent(GstPad *pad, GstObject *parent, GstEvent *event)
{
    ZentaraFrameSpans *spans = self(parent);
    State &s = stateOf(spans);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_STOP: {
        dropHeld(s);
        std::lock_guard<std::mutex> hold(s.lock);
        s.first = true;
        break;
    }
    case GST_EVENT_SEGMENT: {
        // The same segment again (tsdemux sends it anew once it has seen
        // the streams' times) leaves the held frame where it belongs.
        GstSegment segment;
        gst_event_copy_segment(event, &segment);
        bool same = false;
        {
            std::lock_guard<std::mutex> hold(s.lock);
            same = s.held && sameSegment(segment, s.segment);
        }
        if (!same)
            pushHeld(spans);
        std::lock_guard<std::mutex> hold(s.lock);
        if (!same)
            s.first = true;
        s.segment = segment;
        break;
    }
    case GST_EVENT_EOS:
    case GST_EVENT_GAP:
    case GST_EVENT_CAPS:
    case GST_EVENT_STREAM_START:
    case GST_EVENT_SEGMENT_DONE:
        // What follows these is another stream, format or part of the
        // timeline: the held frame goes on before them. (Tags and the other
        // serialized events may pass it.)
        pushHeld(spans);
        break;
    default:
        break;
    }
    return gst_pad_event_default(pad, parent, event);
}

GstStateChangeReturn changeState(GstElement *element, GstStateChange transition)
{
    const GstStateChangeReturn ret =
        GST_ELEMENT_CLASS(zentara_frame_spans_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
        State &s = stateOf(reinterpret_cast<ZentaraFrameSpans *>(element));
        dropHeld(s);
        std::lock_guard<std::mutex> hold(s.lock);
        gst_segment_init(&s.segment, GST_FORMAT_UNDEFINED);
        s.first = true;
    }
    return ret;
}

void finalize(GObject *object)
{
    auto *spans = reinterpret_cast<ZentaraFrameSpans *>(object);
    State *s = spans->state.exchange(nullptr, std::memory_order_acq_rel);
    if (s && s->held)
        gst_buffer_unref(s->held);
    delete s;
    G_OBJECT_CLASS(zentara_frame_spans_parent_class)->finalize(object);
}

GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

} // namespace

static void zentara_frame_spans_class_init(ZentaraFrameSpansClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = finalize;
    auto *element = GST_ELEMENT_CLASS(klass);
    element->change_state = changeState;
    gst_element_class_add_static_pad_template(element, &sinkTemplate);
    gst_element_class_add_static_pad_template(element, &srcTemplate);
    gst_element_class_set_static_metadata(element, "Frame spans", "Filter/Video",
                                          "Ends each frame's time span where the next frame's begins", "Zentara");
    GST_DEBUG_CATEGORY_INIT(spansDebug, "zentaraframespans", 0, "Zentara's frame spans");
}

static void zentara_frame_spans_init(ZentaraFrameSpans *spans)
{
    auto *state = new State;
    gst_segment_init(&state->segment, GST_FORMAT_UNDEFINED);
    spans->state.store(state, std::memory_order_release);
    spans->sink = gst_pad_new_from_static_template(&sinkTemplate, "sink");
    gst_pad_set_chain_function(spans->sink, chain);
    gst_pad_set_event_function(spans->sink, sinkEvent);
    GST_PAD_SET_PROXY_CAPS(spans->sink);
    GST_PAD_SET_PROXY_ALLOCATION(spans->sink);
    GST_PAD_SET_PROXY_SCHEDULING(spans->sink);
    gst_element_add_pad(GST_ELEMENT(spans), spans->sink);
    spans->src = gst_pad_new_from_static_template(&srcTemplate, "src");
    GST_PAD_SET_PROXY_CAPS(spans->src);
    GST_PAD_SET_PROXY_ALLOCATION(spans->src);
    GST_PAD_SET_PROXY_SCHEDULING(spans->src);
    gst_element_add_pad(GST_ELEMENT(spans), spans->src);
}

namespace zentara::detail {

void markDecoderInput(GstBuffer **buffer)
{
    if (!GST_BUFFER_PTS_IS_VALID(*buffer))
        return;
    *buffer = gst_buffer_make_writable(*buffer);
    gst_buffer_add_reference_timestamp_meta(*buffer, decoderInputCaps(), GST_BUFFER_PTS(*buffer), GST_CLOCK_TIME_NONE);
}

std::optional<GstClockTime> decoderInputTime(GstBuffer *buffer)
{
    GstReferenceTimestampMeta *meta = gst_buffer_get_reference_timestamp_meta(buffer, decoderInputCaps());
    if (!meta)
        return std::nullopt;
    return meta->timestamp;
}

const char *frameSpansFactory()
{
    static const bool registered =
        gst_element_register(nullptr, kFactory, GST_RANK_NONE, zentara_frame_spans_get_type());
    (void)registered;
    return kFactory;
}

} // namespace zentara::detail
