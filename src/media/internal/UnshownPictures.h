#pragma once
// MPEG-1 and MPEG-2 video: after an exact seek the decoder starts at a key
// frame before the target and decodes every picture up to it only to clip
// all but the target's. What nothing shown needs is dropped before the
// decoder:
// - a B-picture that ends before the segment's start: B-pictures are never
//   references for other pictures (with two B-pictures per anchor, two
//   thirds of the pictures before a target);
// - from an MPEG program stream, every picture before a key frame already
//   seen in the file that starts at or before the segment's start (its
//   packets at the demuxer already: skipToKeyFrame): the target's frame is
//   that key frame or one after it, and the pictures after it in decode
//   order need none before it but the leading B-pictures of an open group
//   of pictures, shown before it. The demuxer reads from the pack whose
//   clock reference is the time asked, and its packs run up to a second
//   ahead of their pictures' times, so an exact seek reads from as much as
//   a second and a half before its target, most of it groups of pictures
//   before the one it needs. (A key frame is known by its time only when a
//   packet's time is its own: the first picture that starts in a packet
//   has the packet's time, any other none.)
// Only where the stream's times are presentation times (not AVI's decode
// order slots), and only pictures that end before the start: the frame whose
// span holds the target, and its neighbour, always reach the decoder.
#include <gst/gst.h>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "GstPtr.h"

namespace zentara::detail {

// The times of a program stream's key frames seen so far (buffer times),
// one demuxer's: its video pad's probe and the decoder's below it share
// them (their streaming threads).
class KeyFrameTimes {
public:
    void add(GstClockTime pts);
    // The first key frame after `pts`.
    std::optional<GstClockTime> after(GstClockTime pts) const;
    // The latest key frame at or before `t`.
    std::optional<GstClockTime> atOrBefore(GstClockTime t) const;
    void clear();

private:
    static constexpr std::size_t kMax = 200'000; // a film's worth at two a second is far below
    mutable std::mutex m_lock;
    std::set<GstClockTime> m_times; // m_lock
};

enum class MpegPicture { Unknown, I, P, B };

// The coding type of the first picture in an MPEG-1/2 video frame (the
// parser's output: sequence and GOP headers may come before it). Unknown
// when no picture header starts before the first slice or the end.
MpegPicture mpegPictureType(const guint8 *data, gsize size);

// The key frame times of `demuxer`'s stream, made with the first call (on
// the thread that adds the demuxer); the demuxer keeps them.
std::shared_ptr<KeyFrameTimes> keyFramesOf(GstElement *demuxer);

// Installs the dropping on a video decoder's sink pad (just added, any
// thread). It decides at the first frame whether the stream is one it
// applies to (`feeder`: the element of a factory that feeds the pad, asked
// then), and otherwise takes itself away. Fed by an MPEG program stream
// demuxer, it notes the key frames in the demuxer's KeyFrameTimes.
void dropUnshownPictures(GstPad *decoderSink, GstRef<GstElement> (*feeder)(GstPad *, const char *));

// Installs on an MPEG program stream demuxer's video pad (just added,
// after the aim's own probe) what keeps the packets of the pictures before
// the key frame a seek needs from going on at all: after a segment that
// starts at or after a key frame already seen, every packet goes until the
// one that carries that key frame's time (the first picture that starts in
// a packet has its time). The demuxer still reads them, but the queue, the
// parser and the probe above no longer pass them one by one.
void skipToKeyFrame(GstPad *demuxerPad, GstElement *demuxer);

} // namespace zentara::detail
