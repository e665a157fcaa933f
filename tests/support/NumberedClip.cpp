/*
 * Encodes test videos whose frames show their number as vertical black and white bars, and reads
 * that number back from a picture. Raw frames are piped to gst-launch-1.0 and the finished clip
 * stays on disk for later calls. Bar order and levels must agree between writing and reading.
 */
#include "NumberedClip.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "ProgramDriver.h"

namespace zentara::test {

namespace {

constexpr int kBars = 8;

bool barIsWhite(int n, int bar)
{
    // Bar 0 is white in each frame; bars 1 to 7 hold bits 6 to 0, so 5 whitens bars 5 and 7.
    return bar == 0 || ((n >> (kBars - 1 - bar)) & 1);
}

} // namespace

QString numberedClip(const ClipSpec &recipe)
{
    const QString dir = e2eMediaDir();
    const QString path = dir + QLatin1Char('/') + recipe.name;
    // Found by name alone: a recipe changed under the same name still gets the old clip.
    if (QFileInfo(path).size() > 0)
        return path;
    QDir().mkpath(dir);
    // Renamed only after a clean exit, so a half-written encode is not taken for a finished clip.
    const QString part = path + QStringLiteral(".part");
    const int w = recipe.size.width(), h = recipe.size.height();
    const QString pipeline =
        QStringLiteral("fdsrc fd=0 blocksize=%1 ! rawvideoparse format=i420 width=%2 height=%3 framerate=%4/1 "
                       "! %5 ! filesink location=\"%6\"")
            .arg(w * h * 3 / 2)
            .arg(w)
            .arg(h)
            .arg(recipe.fps)
            .arg(recipe.encode, part);
    QProcess p;
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec gst-launch-1.0 -q ") + pipeline});
    if (!p.waitForStarted(10000))
        return {};
    QByteArray frame(w * h * 3 / 2, char(128)); // grey chroma
    for (int n = 0; n < recipe.frames; ++n) {
        // Seven bits: frame 128 shows 0 again.
        const int number = n % 128;
        for (int y = 0; y < h; ++y) {
            char *row = frame.data() + y * w;
            for (int x = 0; x < w; ++x)
                row[x] = char(barIsWhite(number, x * kBars / w) ? 235 : 16);
        }
        p.write(frame);
        // Keeps at most about four frames queued in memory.
        while (p.bytesToWrite() > 4 * frame.size())
            p.waitForBytesWritten(10000);
    }
    p.closeWriteChannel();
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    QFile::rename(part, path);
    return path;
}

std::optional<int> readFrameNumber(const QImage &image, const QRect &area)
{
    if (image.isNull() || area.isEmpty())
        return std::nullopt;
    int number = 0;
    for (int bar = 0; bar < kBars; ++bar) {
        // The middle of the bar: at width 1024, x offsets 64, 192, 320.
        const int x = area.left() + (2 * bar + 1) * area.width() / (2 * kBars);
        const int y = area.top() + area.height() / 2;
        const int grey = qGray(image.pixel(x, y));
        const bool white = grey > 170;
        if (!white && grey > 85)
            return std::nullopt; // between frames, or not our picture
        // Tells a black picture from frame 0.
        if (bar == 0 && !white)
            return std::nullopt;
        if (bar > 0)
            number = number * 2 + (white ? 1 : 0);
    }
    return number;
}

} // namespace zentara::test
