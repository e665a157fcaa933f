#pragma once
// Where the first frame after each seek starts, against the segment the seek
// began: watched at the head of the video path, where the decoded frames
// arrive in order. A running graph's sinks do not say it once they play on
// (the frame they hold is the one due now), and a seek of a running graph
// that lands late (MPEG-PS: its demuxer starts reading past the key frame
// the target needs) shows a frame seconds ahead and holds it until its time.
#include <gst/gst.h>
#include <mutex>
#include <optional>

namespace zentara::detail {

class FirstFrameWatch {
public:
    // Watches the frames that reach `pad` (the head of the video path).
    // UI thread, before the graph runs; the watch outlives the pad's stream
    // (the graph stops first).
    void install(GstPad *pad);
    // How far after its segment's start the first frame since the last
    // flush starts (0 or less: on time; none: no frame yet). Any thread.
    std::optional<gint64> lateBy() const;

private:
    static GstPadProbeReturn onData(GstPad *, GstPadProbeInfo *info, gpointer data);

    mutable std::mutex m_lock;
    std::optional<guint64> m_segmentStart; // m_lock; the last segment's start (buffer time)
    std::optional<guint64> m_firstFrame;   // m_lock; the first frame's time in that segment
};

} // namespace zentara::detail
