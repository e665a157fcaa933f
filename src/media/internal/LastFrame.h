#pragma once
// Where a file's video ends: the stream time of its last frame, the latest
// in presentation order. A container's duration does not say it: MPEG-PS
// measures to the last time stamp in the file, which with B-frames belongs
// to a frame shown before the last one; the sound may go on after the
// picture; a short MPEG-TS has no duration at all.
#include <QString>
#include <chrono>
#include <optional>
#include <glib.h>

namespace zentara::detail {

// Reads the file with its demuxer and parsers alone (nothing is decoded),
// from the key frame before stream time `from` to the end, in a pipeline of
// its own; absent when no video frame was found within `bound`. UI thread.
std::optional<gint64> lastVideoFrameTime(const QString &path, gint64 from, std::chrono::milliseconds bound);

} // namespace zentara::detail
