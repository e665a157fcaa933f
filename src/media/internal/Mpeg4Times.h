#pragma once
// Presentation times for MPEG-4 Part 2 video (DivX, XviD) in a container that
// keeps decode times only. AVI has one time slot per stored frame, in decode
// order; with B-frames the frames are shown in another order, and avidemux
// gives a key frame its decode time as presentation time, which is too early
// by the B-frames that follow it. The decoder then guesses the rest and
// repeats a time at every key frame, so that an exact seek shows the wrong
// frame there.
//
// Every VOP header carries the frame's own presentation time within the
// second (vop_time_increment, in units of the stream's
// vop_time_increment_resolution); the decode time says which second.
#include <gst/gst.h>
#include <optional>

namespace zentara::detail {

class Mpeg4Times {
public:
    // The stream's configuration (a VOL header), from the caps' codec_data
    // when the container has one there.
    void readConfiguration(const guint8 *data, gsize size);
    // The presentation time of the frame `data` holds (a VOL header before it
    // is read on the way), placed within half a second of its decode time
    // `dts`, on the container's grid of time slots `duration` long (the VOP
    // times come in ticks that need not add up to the container's frame
    // duration). Absent when it cannot be told: no configuration seen yet, no
    // VOP, or several in one chunk (the "packed" form, whose frames share
    // one slot).
    std::optional<GstClockTime> presentationTime(const guint8 *data, gsize size, GstClockTime dts,
                                                 GstClockTime duration);

private:
    // ns of the VOP's own time within its second.
    std::optional<gint64> vopTime(const guint8 *vop, gsize size) const;

    guint m_resolution = 0;    // ticks per second; 0 until a VOL is read
    guint m_incrementBits = 0; // bits of vop_time_increment
    // Where the VOPs' second starts on the container's timeline (ns, within
    // 0..1 s): learnt from the first frame, whose presentation and decode
    // times agree.
    std::optional<gint64> m_secondStart;
};

// True for the caps of MPEG-4 Part 2 video in the standard syntax (not
// DivX 3, which is a different codec).
bool isMpeg4Part2(const GstCaps *caps);

} // namespace zentara::detail
