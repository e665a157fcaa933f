#pragma once
// An element at the head of the video path that makes each frame's time
// span end where the next frame's begins: it holds one frame back until the
// next one arrives. Containers say a frame's duration only roughly
// (Matroska's times are rounded to the millisecond while its durations are
// nominal; MPEG-TS muxers round each time to the 90 kHz clock; parsers put
// the stream's nominal rate on variable frame rate video), and a span that
// reaches into the next frame's makes an exact seek to that next frame's own
// time show this one: the sinks preroll the first frame whose span holds the
// target. A frame that the decoder clipped to the start of a seek's segment
// while the next frame starts there too has no time on screen at all: it
// goes.
#include <gst/gst.h>
#include <optional>

namespace zentara::detail {

// The element's factory name, registered with the first call.
const char *frameSpansFactory();

// Notes a video decoder's input frame's time on it (the decoder's streaming
// thread); the decoder hands the note on with the picture it makes of the
// frame. The first picture of a segment whose time the decoder kept (it was
// not clipped to the start of a seek's segment) and that starts at or after
// the segment's start is the one shown there whatever follows: it goes on at
// once instead of waiting for the next, which a paused seek would otherwise
// decode too before anything shows.
void markDecoderInput(GstBuffer **buffer);
// The time the decoder's input frame had, noted by markDecoderInput, on the
// picture the decoder made of it (whose own time the decoder may have
// clipped to a segment's start); absent when it has none.
std::optional<GstClockTime> decoderInputTime(GstBuffer *buffer);

} // namespace zentara::detail
