#pragma once
// The mirror branch's sink: hands each frame to its receiver at preroll and
// again when the frame's time comes (sync), and keeps no frame once the
// receiver is done with it. appsink, which it replaces, kept two more: the
// last frame pulled, until the next one was, so also while that next one
// waited for its time; and the preroll frame, until the next flush, that is
// for as long as the graph played on. The receiver converts each frame as it
// comes, so those frames were held for nothing.
//
// What the graph asks of the frame a sink holds ("last-sample": where the
// sink stands, for pauses and seeks) is answered from a record of that
// frame's times, flags, caps and segment, without its pixels.
#include <gst/gst.h>

#include <memory>

namespace zentara::detail {

class FrameReceiver {
public:
    virtual ~FrameReceiver() = default;
    // Streaming thread, one call at a time: a frame at preroll (`preroll`)
    // or at its time. `sample` is the sink's until the call returns.
    virtual void frame(GstSample *sample, bool preroll) = 0;
};

// A new sink (a floating reference) called `name`.
GstElement *makeFrameSink(const char *name);

// Whether `element` is such a sink.
bool isFrameSink(GstElement *element);

// A preroll not handed over ("show-preroll-frame" false) is held until the
// next flush or frame: this hands it over now, on the calling thread (the
// sink stands paused). False when none is held.
bool showHeldPreroll(GstElement *sink);

// Any thread: who is given the frames from now on; none lets each frame go
// at once. A call in progress ends with the receiver it started with.
void setFrameReceiver(GstElement *sink, std::shared_ptr<FrameReceiver> receiver);

} // namespace zentara::detail
