// wall_bench: what one tile of a 2x2 wall costs the mirror against the whole
// frame, printed with its goal. For 1080p and 4K frames (videotestsrc's
// moving bars, 4:2:0), each converted and stretched over a 1024x768 mirror
// as the grabber does it (the whole frame converted to rows, each band
// stretched while in the cache), against each tile of a 2x2 wall over the
// same mirror (only the tile's region converted, stretched in the same pass).
// Thread CPU time per frame, median over the frames and the four tiles.
// The picture on the mirror is the same size either way, and writing it is
// the floor of both.
// Goal: a tile <= 0.35x the whole frame. The whole process (decode and all)
// is compared by scripts/bench (bench-wall.sh).
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QImage>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "Goal.h"
#include "media/Stretch.h"
#include "media/TileGeometry.h"
#include "media/internal/FrameToDib.h"
#include "media/internal/FrameToTile.h"

using namespace zentara;

namespace {

constexpr int kFrames = 30;
constexpr int kRepeats = 3;
const QSize kMirror(1024, 768);

double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Frames {
    GstVideoInfo info{};
    std::vector<GstSample *> samples;
    ~Frames()
    {
        for (GstSample *s : samples)
            gst_sample_unref(s);
    }
};

bool makeFrames(int width, int height, Frames &frames)
{
    const QByteArray description = QStringLiteral("videotestsrc pattern=smpte horizontal-speed=4 num-buffers=%1 "
                                                  "! video/x-raw,format=I420,width=%2,height=%3,framerate=30/1 "
                                                  "! appsink name=s sync=false")
                                       .arg(kFrames)
                                       .arg(width)
                                       .arg(height)
                                       .toUtf8();
    GstElement *pipeline = gst_parse_launch(description.constData(), nullptr);
    if (!pipeline)
        return false;
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "s");
    g_object_set(sink, "max-buffers", guint(kFrames + 1), nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (GstSample *s = gst_app_sink_pull_sample(GST_APP_SINK(sink)))
        frames.samples.push_back(s);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return !frames.samples.empty() && gst_video_info_from_caps(&frames.info, gst_sample_get_caps(frames.samples[0]));
}

// The grabber's whole-frame path: rows of the whole frame, each band
// stretched over the mirror.
double wholeFrame(GstVideoFrame &frame, QImage &rows, QImage &out, const BgrStretch &stretch)
{
    const double t0 = threadSeconds();
    int y = 0;
    const std::size_t stride = std::size_t(rows.bytesPerLine());
    uchar *bits = rows.bits();
    const detail::ConvertedRows bands = [&](int first, int count) {
        for (int r; y < out.height() && (r = stretch.sourceRow(y)) < first + count; ++y)
            stretch.row(bits + std::size_t(r) * stride, reinterpret_cast<quint32 *>(out.scanLine(y)));
    };
    detail::yuvFrameToDib(frame, bits, &bands);
    return threadSeconds() - t0;
}

// A tile as the grabber makes it for a mirror shown at its size: its
// region's rows through a scratch band into the stretch; or, without `out`,
// only its rows.
double tile(GstVideoFrame &frame, const TileStretch &stretch, std::vector<std::uint8_t> &rows, QImage *out)
{
    const double t0 = threadSeconds();
    const std::size_t stride = std::size_t(stretch.converted().width()) * 3;
    detail::yuvFrameToTile(frame, stretch, out ? nullptr : rows.data(), stride, out ? out->bits() : nullptr,
                           out ? out->bytesPerLine() : 0);
    return threadSeconds() - t0;
}

double wholeRows(GstVideoFrame &frame, QImage &rows)
{
    const double t0 = threadSeconds();
    detail::yuvFrameToDib(frame, rows.bits());
    return threadSeconds() - t0;
}

bool measure(const char *name, int width, int height)
{
    Frames frames;
    if (!makeFrames(width, height, frames)) {
        std::fprintf(stderr, "wall_bench: no %dx%d frames\n", width, height);
        return false;
    }
    const QSize size(width, height);
    QImage rows(size, QImage::Format_BGR888), out(kMirror, QImage::Format_RGB32);
    const BgrStretch stretch(width, height, kMirror);
    const WallLayout wall{2, 2, 0, 0, WallLayout::Aspect::Fill};
    std::vector<TileStretch> tiles;
    std::size_t largest = 0;
    for (int t = 0; t < 4; ++t) {
        tiles.push_back(detail::tileStretchFor(GST_VIDEO_INFO_FORMAT(&frames.info),
                                               planTile(size, wall, {t % 2, t / 2}, kMirror, Rotation::None)));
        largest = std::max(largest, std::size_t(tiles.back().converted().width()) * 3
                                        * std::size_t(tiles.back().converted().height()));
    }
    std::vector<std::uint8_t> tileRows(largest);
    std::vector<double> whole, parts, wholeConverted, partsConverted;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        for (GstSample *sample : frames.samples) {
            GstVideoFrame frame;
            if (!gst_video_frame_map(&frame, &frames.info, gst_sample_get_buffer(sample), GST_MAP_READ))
                return false;
            whole.push_back(wholeFrame(frame, rows, out, stretch));
            wholeConverted.push_back(wholeRows(frame, rows));
            for (const TileStretch &t : tiles) {
                parts.push_back(tile(frame, t, tileRows, &out));
                partsConverted.push_back(tile(frame, t, tileRows, nullptr));
            }
            gst_video_frame_unmap(&frame);
        }
    }
    const double w = median(whole), p = median(parts);
    std::printf("  %-5s whole frame over %dx%d: %6.2f ms; one tile of 2x2 over the same: %6.2f ms; ratio %.2f (goal <= 0.35)  %s\n",
                name, kMirror.width(), kMirror.height(), w * 1000, p * 1000, p / w, goalMark(p / w <= 0.35));
    std::printf("        the conversion alone, into rows kept: %6.2f ms against %6.2f ms, ratio %.2f (no goal)\n",
                median(wholeConverted) * 1000, median(partsConverted) * 1000,
                median(partsConverted) / median(wholeConverted));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    gst_init(&argc, &argv);
    std::printf("wall_bench: conversion and stretch per frame, thread CPU, median of %d frames x %d\n", kFrames,
                kRepeats);
    const bool ok = measure("1080p", 1920, 1080) && measure("4K", 3840, 2160);
    return ok ? 0 : 1;
}
