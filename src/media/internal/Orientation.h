#pragma once
// A file's display orientation: phones store the camera's picture as the
// sensor saw it and say how to turn it for display (MP4's track matrix,
// which GStreamer hands on as the `image-orientation` tag). Every frame is
// turned (or mirrored) once, at the head of the video path, so that the
// player window, the grabber and with it the mirror show the picture as
// every other player shows it; the mirror's own turn (--rotate) comes on top.
//
// The turn is put in the video path only for a stream that asks for one
// (videoflip takes neither 4:2:2 planar, MJPEG's, nor a few other formats,
// and its converter is needed only then): a video decoder's input sees the
// stream's tags before its first frame, and the turn goes in when the
// decoded video's format reaches the head of the path, before any branch
// has negotiated it. Once in, it follows each stream's tags (a later file
// of a playlist that asks for none passes unturned).
#include <gst/gst.h>
#include <atomic>
#include <memory>
#include <mutex>

#include "GstPtr.h"

namespace zentara::detail {

// Whether `tags` ask for the picture turned or mirrored.
bool asksForTurn(const GstTagList *tags);

class Orientation {
public:
    // Between `from` and `to`, both already linked in `bin`, which outlives
    // this object (the graph drops it before the bin). UI thread.
    Orientation(GstBin *bin, GstElement *from, GstElement *to);
    ~Orientation();
    Orientation(const Orientation &) = delete;
    Orientation &operator=(const Orientation &) = delete;

    // On `decoder`'s input (just added to the graph): notes a stream that
    // asks for a turn.
    static void watchDecoder(GstElement *decoder, const std::shared_ptr<Orientation> &orientation);

    // Whether the turn is in the video path (any thread; for the log and tests).
    bool inserted() const { return m_inserted.load(); }

private:
    static GstPadProbeReturn onDecoderEvent(GstPad *, GstPadProbeInfo *info, gpointer data);
    static GstPadProbeReturn onHeadEvent(GstPad *, GstPadProbeInfo *info, gpointer data);
    // from ! videoconvert ! videoflip video-direction=auto ! to; the
    // streaming thread of `from`'s input, before it hands the caps on.
    void insert();

    GstBin *m_bin;        // not owned
    GstElement *m_from;   // not owned, in m_bin
    GstElement *m_to;     // not owned, in m_bin
    gulong m_headProbe = 0; // UI thread (made and removed there)
    std::atomic<bool> m_asked{false};    // set by a decoder's input, read at the head
    std::atomic<bool> m_inserted{false}; // set at the head
    std::mutex m_insertLock;             // held while the turn goes in
};

} // namespace zentara::detail
