/*
 * Builds frames and video files whose every pixel is known in advance, and checks pictures or the
 * screen against them. The in-memory frames share one row layout, padded to four bytes and written
 * blue, green, red. Generated files go into one per-process directory and are reused by name, so a
 * name has to carry each parameter that changes the content. The quadrant colours link the two
 * halves: frames and videos are drawn with them, and the picture check probes for them with a
 * tolerance.
 */
#include "MirrorSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#include "media/internal/GstPtr.h"

namespace zentara::test {

using detail::GstRef;
using detail::MessagePtr;

int dibStride24(int width)
{
    // Rounds the row up to a multiple of four bytes: width 10 needs 30 bytes and gives 33 / 4 * 4
    // = 32, while width 320 stays at 960.
    return (width * 3 + 3) / 4 * 4;
}

QColor knownPixel(int frame, int x, int y)
{
    // The frame number shifts green by 1 and blue by 13, so neighbouring frames differ at every
    // pixel; red depends on the position alone. Frame 1 at (3, 5) gives (6, 26, 34). The masks
    // wrap each channel at 256, so frame 256 looks like frame 0.
    return QColor((x ^ y) & 0xff, (y * 5 + frame) & 0xff, (x * 7 + frame * 13) & 0xff);
}

std::vector<std::uint8_t> knownFrame(int frame, int width, int height, bool bottomUp)
{
    const int stride = dibStride24(width);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * height, 0xEE);
    for (int y = 0; y < height; ++y) {
        // y counts rows as the picture shows them and row is the place in memory, so with bottomUp
        // the top picture row is stored last.
        const int row = bottomUp ? height - 1 - y : y;
        std::uint8_t *p = bytes.data() + static_cast<std::size_t>(row) * stride;
        for (int x = 0; x < width; ++x, p += 3) {
            const QColor c = knownPixel(frame, x, y);
            p[0] = static_cast<std::uint8_t>(c.blue());
            p[1] = static_cast<std::uint8_t>(c.green());
            p[2] = static_cast<std::uint8_t>(c.red());
        }
    }
    return bytes;
}

Quadrants expectedQuadrants()
{
    return {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 255)};
}

std::vector<std::uint8_t> quadrantFrame(int width, int height, bool bottomUp)
{
    const Quadrants q = expectedQuadrants();
    const int stride = dibStride24(width);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * height, 0);
    for (int y = 0; y < height; ++y) {
        const int row = bottomUp ? height - 1 - y : y;
        std::uint8_t *p = bytes.data() + static_cast<std::size_t>(row) * stride;
        for (int x = 0; x < width; ++x, p += 3) {
            // With an odd size the right and bottom halves get the extra pixel: width 5 puts
            // columns 0 and 1 on the left and 2 to 4 on the right.
            const bool right = x >= width / 2, bottom = y >= height / 2;
            const QColor &c = bottom ? (right ? q.bottomRight : q.bottomLeft) : (right ? q.topRight : q.topLeft);
            p[0] = static_cast<std::uint8_t>(c.blue());
            p[1] = static_cast<std::uint8_t>(c.green());
            p[2] = static_cast<std::uint8_t>(c.red());
        }
    }
    return bytes;
}

ConnectedMediaType videoType(int width, int height)
{
    ConnectedMediaType t;
    t.connected = true;
    t.major = ConnectedMediaType::Major::Video;
    t.format = ConnectedMediaType::Format::VideoInfo;
    t.header.width = width;
    t.header.height = height;
    t.header.bitCount = 24;
    // The height may be negative, as the tests pass it for top-down frames. The header keeps the
    // sign, but the byte size needs the absolute value: 64 x -48 gives 192 * 48 = 9216.
    t.header.imageSize = static_cast<std::uint32_t>(dibStride24(width) * std::abs(height));
    return t;
}

QString mediaDir()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/zentara-mirror-XXXXXX"));
    return dir.path();
}

QString makeMedia(const QString &name, const QString &pipeline)
{
    const QString path = QDir(mediaDir()).filePath(name);
    // size() is 0 for an absent file, so an absent or empty one is made anew.
    if (QFileInfo(path).size() > 0)
        return path;
    // Run in this process: a forked gst-launch-1.0 would be a fork of a
    // threaded process, which ThreadSanitizer refuses.
    detail::ensureGstInitialized();
    QString description = pipeline;
    // Each OUT in the text is replaced, so a pipeline must not contain these capitals anywhere
    // else. The sink writes to a .part name, which keeps the final name free until the pipeline
    // has stopped.
    description.replace(QStringLiteral("OUT"), QStringLiteral("filesink location=\"%1.part\"").arg(path));
    GError *error = nullptr;
    // The parser returns a floating reference, hence refSink, and it can set an error even when it
    // returns a pipeline, so both are checked below.
    GstRef<GstElement> p = GstRef<GstElement>::refSink(gst_parse_launch(description.toUtf8().constData(), &error));
    detail::ErrorPtr owned(error);
    EXPECT_TRUE(p && !error) << (error ? error->message : "") << " in " << description.toStdString();
    if (!p)
        return path;
    // The bus getter hands over a reference of its own, so it is adopted without adding another.
    GstRef<GstBus> bus = GstRef<GstBus>::adopt(gst_element_get_bus(p.get()));
    gst_element_set_state(p.get(), GST_STATE_PLAYING);
    // Blocks until end of stream, an error or 60 seconds; a timeout gives null, which is why m is
    // tested before its type.
    MessagePtr m(gst_bus_timed_pop_filtered(bus.get(), 60 * GST_SECOND,
                                            GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    // Stopping the pipeline makes the sink close its file before the rename.
    gst_element_set_state(p.get(), GST_STATE_NULL);
    EXPECT_TRUE(m && GST_MESSAGE_TYPE(m.get()) == GST_MESSAGE_EOS) << "making " << name.toStdString();
    QFile::rename(path + QStringLiteral(".part"), path);
    return path;
}

QString rawFramesFile(int width, int height, int frames, int stride)
{
    const int dib = dibStride24(width);
    // Resolved before the name is built, so 0 and the explicit DIB stride share one file.
    if (stride == 0)
        stride = dib;
    const QString path =
        QDir(mediaDir()).filePath(QStringLiteral("raw_%1x%2_%3_s%4.bgr").arg(width).arg(height).arg(frames).arg(stride));
    if (QFileInfo::exists(path))
        return path;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    for (int k = 0; k < frames; ++k) {
        const std::vector<std::uint8_t> dibBytes = knownFrame(k, width, height);
        // Bytes beyond the DIB row keep 0x55. Width 10 with stride 40 copies 32 bytes, two of them
        // 0xEE padding, and leaves eight at 0x55; a stride of 30 drops the padding.
        QByteArray frame(stride * height, char(0x55));
        for (int y = 0; y < height; ++y)
            std::memcpy(frame.data() + y * stride, dibBytes.data() + y * dib, std::min(stride, dib));
        f.write(frame);
    }
    return path;
}

QString quadrantVideo(int width, int height, int frames)
{
    const int hw = width / 2, hh = height / 2;
    // Red, green, blue, white for sinks 0 to 3, in the order top left, top right, bottom left,
    // bottom right. They must match expectedQuadrants().
    const char *colours[] = {"0xffff0000", "0xff00ff00", "0xff0000ff", "0xffffffff"};
    QString sources;
    for (int i = 0; i < 4; ++i) {
        sources += QStringLiteral(" videotestsrc num-buffers=%1 pattern=solid-color foreground-color=%2"
                                  " ! video/x-raw,width=%3,height=%4,framerate=30/1 ! m.sink_%5")
                       .arg(frames)
                       .arg(QLatin1String(colours[i]))
                       .arg(hw)
                       .arg(hh)
                       .arg(i);
    }
    // The sources follow the sink in the text and link back to the compositor by its name m. Sink
    // 0 stays at the origin; for 320 x 240 the others are offset by 160, 120 or both. Sizes should
    // be even, since the halves are rounded down and would not cover an odd last row or column.
    return makeMedia(QStringLiteral("quadrants_%1x%2_%3.webm").arg(width).arg(height).arg(frames),
                     QStringLiteral("compositor name=m sink_1::xpos=%1 sink_2::ypos=%2 sink_3::xpos=%1"
                                    " sink_3::ypos=%2 ! video/x-raw,format=I420,width=%3,height=%4,framerate=30/1"
                                    " ! vp8enc deadline=1 keyframe-max-dist=30 ! webmmux ! OUT")
                             .arg(hw)
                             .arg(hh)
                             .arg(width)
                             .arg(height)
                         + sources);
}

bool nearColour(QRgb actual, const QColor &expected, int tolerance)
{
    // Each channel is compared by itself and alpha is ignored; a tolerance of 40 accepts 215 for
    // 255.
    return std::abs(qRed(actual) - expected.red()) <= tolerance
           && std::abs(qGreen(actual) - expected.green()) <= tolerance
           && std::abs(qBlue(actual) - expected.blue()) <= tolerance;
}

namespace {

QString describe(QRgb c)
{
    return QStringLiteral("(%1,%2,%3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

} // namespace

bool showsQuadrants(const QImage &image, QString *why)
{
    // From 8 pixels up, each probe lies in its own quadrant: at width 8 the columns are 2, 6, 2
    // and 5, with the border at 4.
    if (image.isNull() || image.width() < 8 || image.height() < 8) {
        if (why)
            *why = QStringLiteral("no image");
        return false;
    }
    const Quadrants q = expectedQuadrants();
    const int w = image.width(), h = image.height();
    struct Probe {
        int x, y;
        QColor colour;
    };
    const Probe probes[] = {
        {w / 4, h / 4, q.topLeft},         {3 * w / 4, h / 4, q.topRight},
        {w / 4, 3 * h / 4, q.bottomLeft},  {3 * w / 4, 3 * h / 4, q.bottomRight},
        {2, 2, q.topLeft},                 {w - 3, 2, q.topRight},
        {2, h - 3, q.bottomLeft},          {w - 3, h - 3, q.bottomRight},
    };
    for (const Probe &p : probes) {
        const QRgb c = image.pixel(p.x, p.y);
        if (!nearColour(c, p.colour)) {
            if (why)
                *why = QStringLiteral("pixel %1,%2 of %3x%4 is %5, expected %6")
                           .arg(p.x)
                           .arg(p.y)
                           .arg(w)
                           .arg(h)
                           .arg(describe(c))
                           .arg(describe(p.colour.rgb()));
            return false;
        }
    }
    return true;
}

bool isUniform(const QImage &image, const QColor &colour, int tolerance)
{
    if (image.isNull())
        return false;
    // The step is at least 1, as a side under 16 would otherwise give 0 and never advance. Height
    // 319 steps by 19 and ends at row 304, so the last pixel is checked separately below.
    for (int y = 0; y < image.height(); y += std::max(1, image.height() / 16))
        for (int x = 0; x < image.width(); x += std::max(1, image.width() / 16))
            if (!nearColour(image.pixel(x, y), colour, tolerance))
                return false;
    return nearColour(image.pixel(image.width() - 1, image.height() - 1), colour, tolerance);
}

QImage grabOnScreen(QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // Reads the pixels back from the display, not from the widget, so a repaint still pending is
    // not seen; callers therefore poll.
    return screen->grabWindow(window->winId()).toImage();
}

} // namespace zentara::test
