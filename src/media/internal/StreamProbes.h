#pragma once
// What the graph adds to the elements playbin plugs for a file, so that an
// exact seek shows the frame at its target in containers whose own seeking
// does not get there:
// - a demuxer's seek can be aimed before the target while the segment it
//   starts still begins at the target (SeekAim), so that the decoders clip
//   to the target as after any accurate seek;
// - what tsdemux reads has its clock moved away from the 33-bit wrap
//   (TsClockShift.h); MPEG-TS times after a wrap it still sees (in packets
//   of another size) lose the error tsdemux adds there, and a segment it
//   starts at the stream's first time runs on the buffers' times like its
//   others;
// - MPEG-4 Part 2 video from AVI gets the presentation times its VOP
//   headers carry (Mpeg4Times.h);
// - H.264 and H.265 frames keep the durations their container gives them
//   through the parser (which hands on durations of its own: the next
//   frame's, or one from the stream's nominal rate), so that in a variable
//   frame rate stream a frame's time span is the time it is on screen;
// - where those durations are the decode order's (MP4 with B-frames), the
//   decoder clips its pictures by each frame's span in presentation order.
#include <gst/gst.h>
#include <memory>
#include <mutex>
#include <optional>

#include "GstPtr.h"
#include "ProgramStreamPacks.h"

namespace zentara::detail {

// Shared by the UI thread (which sets it before a seek) and the demuxers'
// streaming threads (which read it for the segments that seek starts).
class SeekAim {
public:
    // The segments of the seek `seqnum` are to start `shift` ns later than
    // the demuxers start them (0: as they are), at the stream time `target`.
    // `openEnd`: a start moved past the segment's stop takes the stop away
    // (the demuxer's stop is its idea of the end, and the video goes on after
    // it); else it stops there.
    void set(guint32 seqnum, gint64 shift, gint64 target, bool openEnd = false);
    // Whether a segment of the seek last set was shifted.
    bool applied() const;
    // A demuxer's segment event, shifted when it belongs to the seek last
    // set; nullptr when it stays as it is. Streaming threads.
    GstEvent *shifted(GstEvent *segment);
    // The packs of the key frames of the graph's program stream, the latest
    // demuxer's (ProgramStreamPacks.h); where to read from for `target`
    // (stream times) by them. (A list's next file may have its demuxer
    // already: what that answers for this one is only a seek that lands
    // late and is sent again.)
    void setKeyFramePacks(std::shared_ptr<KeyFramePacks> packs);
    std::optional<gint64> readFor(gint64 target) const;

private:
    mutable std::mutex m_lock;
    guint32 m_seqnum = GST_SEQNUM_INVALID; // m_lock
    gint64 m_shift = 0;                    // m_lock
    gint64 m_target = -1;                  // m_lock
    bool m_applied = false;                // m_lock
    bool m_openEnd = false;                // m_lock
    std::shared_ptr<KeyFramePacks> m_packs; // m_lock
};

// Installs on `element` (just added to the graph, on whichever thread added
// it) what it needs: a demuxer's source pads follow `aim`; a video parser
// keeps the container's durations; a video decoder fed by avidemux with
// MPEG-4 Part 2 gets its frames' own times.
void installStreamProbes(GstElement *element, const std::shared_ptr<SeekAim> &aim);

// The element of the factory `demuxer` the data reaching `sink` comes
// from, if any: upstream through the elements between (multiqueue,
// parser), a few at most.
GstRef<GstElement> feedingElement(GstPad *sink, const char *demuxer);

} // namespace zentara::detail
