/*
 * Builds the picture a video wall is expected to show and reads back what the screen really shows,
 * so the two can be compared pixel by pixel. A test video is generated once with gst-launch, and a
 * single frame of it is decoded at the position a frame log gives as last shown. That frame is
 * stretched over the whole wall and cut into tiles, while the screen is grabbed separately. The
 * log must have settled before it is read, since its last entry picks the frame to decode.
 */
#include "WallTestSupport.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

#include "FrameLogStats.h"
#include "ProgramDriver.h"
#include "media/Stretch.h"
#include "media/internal/FrameToDib.h"

namespace zentara::test {

QString wallVideo()
{
    const QString dir = e2eMediaDir();
    const QString path = dir + QStringLiteral("/wall_frames.webm");
    // QFileInfo gives size 0 for a missing file, so this one test covers both missing and empty.
    if (QFileInfo(path).size() > 0)
        return path;
    QDir().mkpath(dir);
    // Encoding goes to a side name that is renamed only after a clean exit, so an interrupted run
    // is not taken for a finished video next time.
    const QString part = path + QStringLiteral(".part");
    // 500 buffers at 25 frames a second make the 20 s; a keyframe at least every 25 frames keeps
    // accurate seeks short.
    const QString pipeline =
        QStringLiteral("videotestsrc num-buffers=500 pattern=smpte horizontal-speed=3 "
                       "! video/x-raw,format=I420,width=640,height=360,framerate=25/1 "
                       "! timeoverlay font-desc=\"Sans 40\" halignment=center valignment=center "
                       "! vp8enc deadline=1 keyframe-max-dist=25 ! webmmux ! filesink location=\"%1\"")
            .arg(part);
    QProcess p;
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("gst-launch-1.0 -q ") + pipeline});
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return {};
    QFile::rename(part, path);
    return path;
}

QImage decodeFrame(const QString &video, std::int64_t position)
{
    gst_init(nullptr, nullptr);
    const QByteArray description = QStringLiteral("filesrc location=\"%1\" ! decodebin ! videoconvert ! "
                                                  "appsink name=frames caps=video/x-raw,format=I420 sync=false")
                                       .arg(video)
                                       .toUtf8();
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.constData(), &error);
    if (!pipeline) {
        g_clear_error(&error);
        return {};
    }
    QImage result;
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
    // PAUSED makes the sink preroll one frame and hold it, and the seek needs a prerolled
    // pipeline. The flush drops that first frame, so the state is waited for again; ACCURATE then
    // gives the frame covering the position, e.g. 1020000000 ns falls in the one spanning 1.00 to
    // 1.04 s.
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    if (gst_element_get_state(pipeline, nullptr, nullptr, 30 * GST_SECOND) != GST_STATE_CHANGE_FAILURE
        && gst_element_seek_simple(pipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                   position)
        && gst_element_get_state(pipeline, nullptr, nullptr, 30 * GST_SECOND) != GST_STATE_CHANGE_FAILURE) {
        if (GstSample *sample = gst_app_sink_pull_preroll(GST_APP_SINK(sink))) {
            GstVideoInfo info;
            GstVideoFrame frame;
            if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample))
                && gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
                QImage image(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), QImage::Format_BGR888);
                if (detail::yuvFrameToDib(frame, image.bits()))
                    result = image;
                // The mapping belongs to the sample's buffer, so it must end before the sample is
                // released.
                gst_video_frame_unmap(&frame);
            }
            gst_sample_unref(sample);
        }
    }
    // An element has to reach NULL before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return result;
}

std::int64_t lastShownPosition(const QString &frameLog)
{
    // The last line the sink logged, not the frame due latest: a pause logs
    // the frame its sinks preroll and do not draw (due after the one on
    // show), then the frame of the pause's own position, which is drawn.
    QFile file(frameLog);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    std::int64_t last = -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith('#')) {
            last = -1; // a new file's frames
            continue;
        }
        bool ok = false;
        // Without a space, left(-1) returns the whole line, which could still parse as a number;
        // the index check below rejects such a line.
        const std::int64_t position = line.left(line.indexOf(' ')).toLongLong(&ok);
        if (ok && line.indexOf(' ') > 0)
            last = position;
    }
    return last;
}

QImage grabScreen()
{
    // Window 0 is the root window: with the monitors of one X screen, the
    // primary one at its origin, this is one GetImage of all of them.
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect all = screen->virtualGeometry();
    return screen->grabWindow(0, all.x(), all.y(), all.width(), all.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QImage frameOverWall(const QImage &frame, const WallLayout &wall, QSize tile)
{
    const QSize size = wallSize(wall, tile);
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::black);
    QRect at(QPoint(0, 0), size);
    if (wall.aspect == WallLayout::Aspect::Fit) {
        // A 640x360 frame on a 1000x1000 wall becomes 1000x562, placed at y = 219.
        const QSize fitted = frame.size().scaled(size, Qt::KeepAspectRatio);
        at = QRect(QPoint((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2), fitted);
    }
    // Writing starts at the fitted rectangle's first pixel, 4 bytes each, but steps by the full
    // wall's row length, leaving the bars black.
    BgrStretch(frame.width(), frame.height(), at.size())
        .picture(frame, false, picture.bits() + at.y() * picture.bytesPerLine() + at.x() * 4, picture.bytesPerLine());
    return picture;
}

QImage tileOfWall(const QImage &wallPicture, const WallLayout &wall, QSize tile, QPoint at)
{
    // Each step spans a tile plus a bezel, so pixels behind bezels land in no tile: width 100 and
    // bezel 10 put column 2 at x = 220.
    return wallPicture.copy(QRect(QPoint(at.x() * (tile.width() + wall.bezelH), at.y() * (tile.height() + wall.bezelV)),
                                  tile));
}

} // namespace zentara::test
