#include "FrameTable.h"

#include <QDir>
#include <algorithm>
#include <set>

namespace zentara::test {

namespace {

constexpr std::int64_t kWrap = (std::int64_t(1) << 33) * 100'000 / 9; // the MPEG clock's 33 bits, in ns
constexpr std::int64_t kTsBase = 3600 * std::int64_t(1'000'000'000);  // mpegtsmux starts its clock an hour in

std::vector<ClipSpec> makeTable()
{
    // Small pictures and few frames: the whole table decodes in moments.
    const char *h264 = "x264enc bframes=2 b-adapt=false key-int-max=%K speed-preset=veryfast "
                       "! video/x-h264,profile=main ! h264parse";
    std::vector<ClipSpec> clips = {
        // H.264 with B-frames, 30 fps: its frame starts are exact 100 ns values.
        // 10 s and more: a record of exactly 10.0 s is frame 300's own time.
        {"h264_30_10s.mp4", 96, 64, 30, 1, 305, 15, "H264 ! mp4mux ! OUT"},
        // As ffmpeg writes MP4 (an edit list over the B-frames' delay).
        {"h264_30_10s_ffmpeg.mp4", 96, 64, 30, 1, 305, 15, "-c:v libx264 -bf 2 -g 15 -preset veryfast -f mp4", true},
        {"h264_2997.mov", 96, 64, 30000, 1001, 40, 12, "H264 ! qtmux ! OUT"},
        {"h265_25.mp4", 96, 64, 25, 1, 40, 12,
         "x265enc key-int-max=12 speed-preset=ultrafast ! h265parse ! mp4mux ! OUT"},
        // Matroska keeps times to the millisecond.
        {"h264_24.mkv", 96, 64, 24, 1, 40, 12, "H264 ! matroskamux ! OUT"},
        {"h265_50.mkv", 96, 64, 50, 1, 40, 12,
         "x265enc key-int-max=12 speed-preset=ultrafast ! h265parse ! matroskamux ! OUT"},
        {"vp9_60.webm", 96, 64, 60, 1, 48, 16, "vp9enc deadline=1 cpu-used=8 keyframe-max-dist=16 ! webmmux ! OUT"},
        {"vp8_5994_odd.webm", 97, 61, 60000, 1001, 48, 16,
         "vp8enc deadline=1 keyframe-max-dist=16 ! webmmux ! OUT"},
        {"av1_30.mkv", 96, 64, 30, 1, 30, 10,
         "av1enc cpu-used=8 usage-profile=realtime keyframe-max-dist=10 ! av1parse ! matroskamux ! OUT"},
        // MPEG-TS: mpegtsmux's clock starts an hour in; one clip starts its
        // video late (sound first), one crosses the 33-bit wrap of the clock.
        {"h264_50.ts", 96, 64, 50, 1, 50, 15, "H264 ! mpegtsmux ! OUT"},
        {"h264_late.ts", 96, 64, 30, 1, 40, 12,
         "H264 ! mpegtsmux name=m ! OUT audiotestsrc num-buffers=40 samplesperbuffer=2400 "
         "! audio/x-raw,rate=48000,channels=1 ! avenc_mp2 ! mpegaudioparse ! m.",
         false, 700 * std::int64_t(1'000'000)},
        {"h264_wrap.ts", 96, 64, 30, 1, 45, 15, "H264 ! mpegtsmux ! OUT", false,
         kWrap - kTsBase - 700 * std::int64_t(1'000'000)},
        // Longer, and larger (so that the clock references lie where seeks
        // land): tsdemux, reading again from the file's start, timed the
        // frames after the wrap a second early.
        {"h264_wrap_8s.ts", 640, 360, 30, 1, 240, 30, "H264 ! mpegtsmux ! OUT", false,
         kWrap - kTsBase - 700 * std::int64_t(1'000'000)},
        {"mpeg2_25.ts", 96, 64, 25, 1, 40, 12, "mpeg2enc format=3 bitrate=400 ! mpegvideoparse ! mpegtsmux ! OUT"},
        // MPEG-2 with B-frames in a program stream: no GStreamer encoder here makes them.
        {"mpeg2_bframes.mpg", 352, 288, 25, 1, 40, 12, "-c:v mpeg2video -bf 2 -g 12 -q:v 2 -f vob", true, 0, {}, true},
        {"mpeg4_bframes.avi", 96, 64, 25, 1, 40, 12, "avenc_mpeg4 max-bframes=2 gop-size=12 ! avimux ! OUT"},
        {"mjpeg_30.avi", 96, 64, 30, 1, 30, 1, "jpegenc ! avimux ! OUT"},
        {"theora_30.ogv", 96, 64, 30, 1, 36, 12, "theoraenc keyframe-force=12 ! oggmux ! OUT"},
        // Variable frame rate, as phones record: frames of 33, 100, 50 and 17 ms.
        {"vfr_h264.mp4", 96, 64, 30, 1, 40, 12, "x264enc bframes=0 key-int-max=12 speed-preset=veryfast "
                                                  "! video/x-h264,profile=main ! h264parse ! mp4mux ! OUT",
         false, 0, {33, 33, 100, 50, 17, 17, 33, 100}},
        // The same with B-frames: the container's durations come in decode order.
        {"vfr_h264_bframes.mp4", 96, 64, 30, 1, 40, 12, "H264 ! mp4mux ! OUT", false, 0,
         {33, 33, 100, 50, 17, 17, 33, 100}},
    };
    // The H.264 encoder with each clip's key interval.
    static std::vector<std::string> pipelines; // the clips point into these
    pipelines.reserve(clips.size());
    for (ClipSpec &c : clips) {
        std::string p = c.pipeline;
        const std::size_t at = p.find("H264");
        if (at != std::string::npos) {
            std::string enc = h264;
            enc.replace(enc.find("%K"), 2, std::to_string(c.keyInterval));
            p.replace(at, 4, enc);
        }
        pipelines.push_back(p);
        c.pipeline = pipelines.back().c_str();
    }
    return clips;
}

} // namespace

const std::vector<ClipSpec> &frameClips()
{
    static const std::vector<ClipSpec> clips = makeTable();
    return clips;
}

std::string clipName(const ::testing::TestParamInfo<ClipSpec> &info)
{
    std::string name = info.param.file;
    for (char &c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

QString frameClipsDir()
{
    const QString dir = qEnvironmentVariable("ZENTARA_FRAME_CLIPS");
    return dir.isEmpty() ? QDir::temp().filePath(QStringLiteral("zentara-frame-clips")) : dir;
}

std::vector<int> numbersUpTo(int n)
{
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = i;
    return v;
}

std::vector<FramePoint> framePoints(const ClipSpec &recipe, const DecodedTimes &truth, std::optional<Position> length)
{
    const int n = static_cast<int>(truth.times.size());
    std::set<int> chosen = {0, n / 2, n - 2, n - 1};
    for (int k = recipe.keyInterval; k < n; k += recipe.keyInterval) {
        if (recipe.keyInterval > 1 && k / recipe.keyInterval <= 2) {
            chosen.insert(k - 1);
            chosen.insert(k);
            chosen.insert(k + 1);
        }
    }
    // The last frame that starts on a whole second (a position typed or
    // sent as one).
    for (int k = n - 1; k > 0; --k) {
        if (truth.starts[k] % 10'000'000 == 0) {
            chosen.insert(k);
            break;
        }
    }
    // The graph's duration, or where the truth's last frame ends.
    const std::int64_t lastEnd = truth.times[n - 1] + truth.lastDuration;
    const Position duration = length.value_or(lastEnd / 100);
    const std::int64_t end = std::max(lastEnd, duration * 100);
    std::vector<FramePoint> points;
    for (const int k : chosen) {
        if (k < 0 || k >= n)
            continue;
        const std::int64_t from = truth.times[k];
        const std::int64_t to = k + 1 < n ? truth.times[k + 1] : end;
        const std::string frame = "frame " + std::to_string(k);
        points.push_back({truth.starts[k], truth.numbers[k], "the start of " + frame});
        points.push_back({(from + (to - from) / 4) / 100, truth.numbers[k], "25 % into " + frame});
        points.push_back({(from + (to - from) * 9 / 10) / 100, truth.numbers[k], "90 % into " + frame});
    }
    // At the end: the last frame that starts by then (MPEG-PS measures its
    // duration to the start of a frame before the last).
    int atEnd = 0;
    while (atEnd + 1 < n && truth.starts[atEnd + 1] <= duration)
        ++atEnd;
    points.push_back({duration, truth.numbers[atEnd], "the end"});
    points.push_back({duration + 10'000'000, truth.numbers[n - 1], "a second past the end"});
    points.push_back({duration + 36'000'000'000LL, truth.numbers[n - 1], "an hour past the end"});
    return points;
}

} // namespace zentara::test
