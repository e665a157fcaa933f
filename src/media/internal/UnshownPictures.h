#pragma once
// MPEG-1 and MPEG-2 video: after an exact seek the decoder starts at a key
// frame before the target and decodes every picture up to it only to clip
// all but the target's. What nothing shown needs is dropped before the
// decoder:
// - a B-picture that ends before the segment's start: B-pictures are never
//   references for other pictures (with two B-pictures per anchor, two
//   thirds of the pictures before a target);
// - from an MPEG program stream, every picture before a key frame already
//   seen in the file that starts at or before the segment's start: the
//   target's frame is that key frame or one after it, and the pictures
//   after it in decode order need none before it but the leading
//   B-pictures of an open group of pictures, shown before it. The demuxer
//   reads from the pack whose clock reference is the time asked, and its
//   packs run up to a second ahead of their pictures' times, so an exact
//   seek reads from as much as a second and a half before its target, most
//   of it groups of pictures before the one it needs.
// Only where the stream's times are presentation times (not AVI's decode
// order slots), and only pictures that end before the start: the frame whose
// span holds the target, and its neighbour, always reach the decoder.
#include <gst/gst.h>

namespace zentara::detail {

enum class MpegPicture { Unknown, I, P, B };

// The coding type of the first picture in an MPEG-1/2 video frame (the
// parser's output: sequence and GOP headers may come before it). Unknown
// when no picture header starts before the first slice or the end.
MpegPicture mpegPictureType(const guint8 *data, gsize size);

// Installs the dropping on a video decoder's sink pad (just added, any
// thread). It decides at the first frame whether the stream is one it
// applies to (`fedBy`: whether a demuxer of a factory feeds the pad, asked
// then), and otherwise takes itself away.
void dropUnshownPictures(GstPad *decoderSink, bool (*fedBy)(GstPad *, const char *));

} // namespace zentara::detail
