#include "AudioOutput.h"

#include <future>

#include "media/Log.h"

namespace zentara::detail {

namespace {

// Whether autoaudiosink reaches a device here: one short tone through it,
// prerolled within two seconds with no error or warning on the way (with no
// sound server it falls back to sinks that fail only when they open the
// device, at preroll).
bool autoAudioSinkWorks()
{
    GstRef<GstElement> probe = GstRef<GstElement>::refSink(
        gst_parse_launch("audiotestsrc num-buffers=1 ! autoaudiosink", nullptr));
    if (!probe)
        return false;
    GstRef<GstBus> bus = GstRef<GstBus>::adopt(gst_element_get_bus(probe.get()));
    bool ok = gst_element_set_state(probe.get(), GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
    if (ok) {
        MessagePtr msg(gst_bus_timed_pop_filtered(
            bus.get(), 2 * GST_SECOND,
            static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING)));
        ok = msg && GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ASYNC_DONE;
    }
    gst_element_set_state(probe.get(), GST_STATE_NULL);
    return ok;
}

// The probe's answer, found once per process on a thread of its own (some
// 50 ms, and the audio sinks' libraries loaded), started by the first call.
const std::shared_future<bool> &audioProbe()
{
    static const std::shared_future<bool> probe = std::async(std::launch::async, autoAudioSinkWorks).share();
    return probe;
}

// Waits for the probe's answer; says once per process when it is no.
bool deviceAnswers()
{
    static const bool works = [] {
        const bool answered = audioProbe().get();
        if (!answered)
            qCInfo(lcMedia) << "no audio device answers: sound goes to a clock-synchronised fakesink";
        return answered;
    }();
    return works;
}

struct ZentaraAudioOutput {
    GstBin parent;
    GstPad *sinkPad;   // the ghost pad "sink"; the element owns it
    GstElement *child; // the output chosen, owned by the bin; nullptr until then; under the state lock
};

struct ZentaraAudioOutputClass {
    GstBinClass parent;
};

GType zentara_audio_output_get_type();
G_DEFINE_TYPE(ZentaraAudioOutput, zentara_audio_output, GST_TYPE_BIN)

// Takes the output for this machine as the bin's child (waiting for the
// probe's answer if need be). False when not even a fakesink can be made.
bool chooseOutput(ZentaraAudioOutput *self)
{
    GstRef<GstElement> child;
    if (deviceAnswers())
        child = GstRef<GstElement>::refSink(gst_element_factory_make("autoaudiosink", nullptr));
    if (!child) {
        child = GstRef<GstElement>::refSink(gst_element_factory_make("fakesink", nullptr));
        if (!child)
            return false;
        g_object_set(child.get(), "sync", TRUE, nullptr);
    }
    if (!gst_bin_add(GST_BIN(self), child.get())) // a reference of its own
        return false;
    GstRef<GstPad> pad = GstRef<GstPad>::adopt(gst_element_get_static_pad(child.get(), "sink"));
    if (!pad || !gst_ghost_pad_set_target(GST_GHOST_PAD(self->sinkPad), pad.get()))
        return false;
    self->child = child.get();
    return true;
}

// playbin brings its audio sink to READY for every file (to ask its caps
// while it plugs decoders), and to PAUSED only when a stream plays through
// it: the output is chosen then, so that nothing audio is loaded for a file
// without sound. Until then its pad, with no target, takes any caps, which
// leaves playbin to plug the decoder as for any sink.
GstStateChangeReturn changeState(GstElement *element, GstStateChange transition)
{
    auto *self = reinterpret_cast<ZentaraAudioOutput *>(element);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED && !self->child && !chooseOutput(self)) {
        GST_ELEMENT_ERROR(element, CORE, MISSING_PLUGIN, (nullptr), ("no audio output could be made"));
        return GST_STATE_CHANGE_FAILURE;
    }
    return GST_ELEMENT_CLASS(zentara_audio_output_parent_class)->change_state(element, transition);
}

void zentara_audio_output_class_init(ZentaraAudioOutputClass *klass)
{
    GstElementClass *elementClass = GST_ELEMENT_CLASS(klass);
    elementClass->change_state = changeState;
    gst_element_class_set_static_metadata(elementClass, "Zentara audio output", "Sink/Audio/Bin",
                                          "autoaudiosink where a device answers, else a clock-synchronised fakesink",
                                          "Zentara");
}

void zentara_audio_output_init(ZentaraAudioOutput *self)
{
    self->child = nullptr;
    self->sinkPad = gst_ghost_pad_new_no_target("sink", GST_PAD_SINK);
    gst_element_add_pad(GST_ELEMENT(self), self->sinkPad);
    // A sink from the start, as its parents see it when it is added.
    GST_OBJECT_FLAG_SET(self, GST_ELEMENT_FLAG_SINK);
}

} // namespace

GstRef<GstElement> makeAudioOutput()
{
    return GstRef<GstElement>::refSink(
        GST_ELEMENT(g_object_new(zentara_audio_output_get_type(), "name", "AudioOutput", nullptr)));
}

void startAudioProbe()
{
    audioProbe();
}

} // namespace zentara::detail
