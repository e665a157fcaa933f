#pragma once
// Frame-numbered clips made at test time, and the truth about them from a
// full decode. Every frame carries its number as a code of light and dark
// cells that survives lossy coding, scaling and any of the converters on the
// way to a screen; a full decode of the file (no seek) gives each frame's
// time, counted from the video's first timestamp.
#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace zentara::test {

// How a clip is made. Frames are pushed into GStreamer (appsrc, I420) with
// the times below, through `pipeline`, a gst-launch description whose first
// element takes raw video and in which OUT stands for the file sink; or,
// with `ffmpeg`, written as raw video to ffmpeg with those arguments (for
// what no GStreamer element here writes right).
struct ClipSpec {
    const char *file;
    int width;
    int height;
    int fpsN;      // the nominal rate; the frames' durations when `durationsMs` is empty
    int fpsD;
    int frames;
    int keyInterval; // frames from one key frame to the next (where seeks start reading)
    const char *pipeline;
    bool ffmpeg = false;
    std::int64_t firstTime = 0; // ns: the first frame's timestamp as pushed
    std::vector<int> durationsMs = {}; // variable frame rate: the frames' durations, repeated
    // Grain over the cells, so that frames code to as many bytes as camera
    // pictures do (a flat picture codes to a few bytes, and several frames
    // then share one MPEG packet and its one time stamp).
    bool grain = false;
};

// Makes the clip in `dir` unless a complete one is there; its path, or an
// empty string with `error` set.
QString makeClip(const ClipSpec &recipe, const QString &dir, QString *error);

// The numbered picture of frame `n` as the clips carry it: its luma rows,
// `stride` bytes apart (the chroma stays neutral).
void drawFrameNumber(int n, int width, int height, int stride, std::uint8_t *luma);
// The number a picture shows (scaled to any size, any colour format), or
// nothing when it shows no frame of such a clip.
std::optional<int> readFrameNumber(const QImage &image);

struct DecodedTimes {
    // Frame numbers in presentation order, and each one's time in ns from
    // the first frame's.
    std::vector<int> numbers;
    std::vector<std::int64_t> times;
    std::vector<std::int64_t> starts; // the same, exactly, in 100 ns units rounded up
    std::int64_t lastDuration = 0; // the last frame's own duration, in ns
    QString error;
};
// Decodes the whole file once, without seeking, with ffmpeg. Without
// `readNumbers` only the times are read, and each frame's number is taken to
// be its place (as in every clip made here): for large pictures, whose
// pixels a full decode would hand over by the gigabyte.
DecodedTimes decodeAll(const QString &path, bool readNumbers = true);

// A 24-bit DIB as the grabber hands it over (bottom-up rows padded to 4
// bytes when `height` is positive) as an image.
QImage dibToImage(const QByteArray &bits, int width, int height);

} // namespace zentara::test
