/*
 * Makes small test clips whose frames show their own number, and reads the numbers and times back.
 * makeClip sends each frame through picture and drawFrameNumber into GStreamer or ffmpeg, writes
 * to a private file and renames it into place. decodeAll goes the other way: ffprobe gives the
 * times, ffmpeg the grey pixels, and readFrameNumber turns these into numbers. Drawing and reading
 * share the cell grid and cellIsLight, so a change to the layout must suit both, and clips already
 * on disk keep the old one. gst_init must have run before a GStreamer clip is made.
 */
#include "FrameClips.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gst/gst.h>
#include <memory>

#include "media/internal/GstPtr.h"

namespace zentara::test {

namespace {

// The code: 4 by 3 cells over the whole picture. The first cell is always
// light and the last always dark (they also tell a picture that is upside
// down or turned); the ten between carry the frame number, bit 0 first.
constexpr int kColumns = 4;
constexpr int kRows = 3;
constexpr int kBits = 10;
// The two levels leave just enough room for the grain in picture, which adds -16 to 15: dark goes
// down to 0 and light up to 250, so no byte wraps round.
constexpr std::uint8_t kLight = 235;
constexpr std::uint8_t kDark = 16;

bool cellIsLight(int cell, int n)
{
    if (cell == 0)
        return true;
    if (cell == kColumns * kRows - 1)
        return false;
    // For n = 5 (binary 101) cells 1 and 3 are light and the other number cells dark. Bits from
    // the eleventh up are dropped, so frame 1024 would look like frame 0.
    return (n >> (cell - 1)) & 1;
}

using detail::GstRef;

// Waits for the end of the stream or an error; the error's text, empty at the end.
QString waitForEnd(GstElement *pipeline)
{
    GstRef<GstBus> bus = GstRef<GstBus>::adopt(gst_element_get_bus(pipeline));
    // Blocks the calling thread; messages of other types that arrive meanwhile are discarded. A
    // null result means the time ran out.
    std::unique_ptr<GstMessage, detail::GstMiniObjectUnref> msg(gst_bus_timed_pop_filtered(
        bus.get(), 120 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    if (!msg)
        return QStringLiteral("no end of stream within 120 s");
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS)
        return {};
    GError *error = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(msg.get(), &error, &debug);
    // The separator keeps this text from being empty, which callers would take for success. The
    // debug string may be null, and fromUtf8 then gives an empty string.
    const QString text = QString::fromUtf8(error->message) + QStringLiteral(": ") + QString::fromUtf8(debug);
    g_error_free(error);
    g_free(debug);
    return text;
}

// The start of frame k in ns. k may equal the frame count: the last frame's duration is taken from
// the start of the one that would follow. At a fixed rate the time is scaled from zero in one
// step, so rounding doesn't add up: at 30000/1001, frame 1 is at 33366666 and frame 3 at exactly
// 100100000.
std::int64_t frameTime(const ClipSpec &recipe, int k)
{
    if (recipe.durationsMs.empty())
        return recipe.firstTime
            + static_cast<std::int64_t>(gst_util_uint64_scale(k, std::uint64_t(recipe.fpsD) * GST_SECOND, recipe.fpsN));
    std::int64_t t = recipe.firstTime;
    // The list of durations starts again when it runs out. With 33, 33, 100, ... frame 3 starts at
    // 166 ms.
    for (int i = 0; i < k; ++i)
        t += recipe.durationsMs[i % recipe.durationsMs.size()] * GST_MSECOND;
    return t;
}

// One frame in I420: GStreamer's rows start at multiples of 4 bytes (as
// gst_video_info_set_format lays them out), ffmpeg's raw video packs them.
std::vector<std::uint8_t> picture(const ClipSpec &recipe, int k, bool padded)
{
    // Rounds up to a multiple of 4 when padded. A 97 by 61 picture gets a luma stride of 100 and a
    // chroma stride of 52 (from 49), with 62 and 31 rows: 9424 bytes, against 8955 packed.
    const auto round = [padded](int n) { return padded ? (n + 3) & ~3 : n; };
    const int lumaStride = round(recipe.width);
    const int chromaStride = round((recipe.width + 1) / 2);
    const int chromaRows = (recipe.height + 1) / 2;
    const int lumaRows = padded ? 2 * chromaRows : recipe.height; // GStreamer's luma plane has an even row count
    // Filling with 128 makes the chroma neutral; only the luma is drawn over afterwards.
    std::vector<std::uint8_t> i420(std::size_t(lumaStride) * lumaRows + 2 * std::size_t(chromaStride) * chromaRows,
                                   128);
    drawFrameNumber(k, recipe.width, recipe.height, lumaStride, i420.data());
    if (recipe.grain) {
        // The frame number goes into the seed, so the grain differs from frame to frame and the
        // encoder can't simply predict it from the one before.
        std::uint32_t seed = 2166136261u ^ std::uint32_t(k);
        for (int y = 0; y < recipe.height; ++y) {
            for (int x = 0; x < recipe.width; ++x) {
                seed = seed * 1664525u + 1013904223u; // the same grain every run
                std::uint8_t &p = i420[std::size_t(y) * lumaStride + x];
                p = std::uint8_t(int(p) + int(seed >> 27) - 16);
            }
        }
    }
    return i420;
}

QString makeWithGStreamer(const ClipSpec &recipe, const QString &part)
{
    // A frame rate of 0/1 is how GStreamer caps say "variable"; the buffers' own times then count
    // alone.
    const QString caps = QStringLiteral("video/x-raw,format=I420,width=%1,height=%2,framerate=%3/%4,"
                                        "pixel-aspect-ratio=1/1,interlace-mode=progressive")
                             .arg(recipe.width)
                             .arg(recipe.height)
                             .arg(recipe.durationsMs.empty() ? recipe.fpsN : 0)
                             .arg(recipe.durationsMs.empty() ? recipe.fpsD : 1);
    QString description = QString::fromUtf8(recipe.pipeline);
    // Replaces every "OUT" in the description, so a recipe must not have these capitals anywhere
    // else.
    description.replace(QStringLiteral("OUT"), QStringLiteral("filesink location=\"%1\"").arg(part));
    // Both values go in with one call to arg, so a "%1" inside the description, from a path say,
    // isn't taken for a placeholder.
    description = QStringLiteral("appsrc name=src format=time caps=\"%1\" ! %2").arg(caps, description);
    GError *error = nullptr;
    GstRef<GstElement> pipeline =
        GstRef<GstElement>::refSink(gst_parse_launch(description.toUtf8().constData(), &error));
    // gst_parse_launch can return a pipeline and still set an error, so the error decides, not the
    // pointer.
    if (error) {
        const QString text = QString::fromUtf8(error->message);
        g_error_free(error);
        return text + QStringLiteral(" in ") + description;
    }
    GstRef<GstElement> src = GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    for (int k = 0; k < recipe.frames; ++k) {
        const std::vector<std::uint8_t> bytes = picture(recipe, k, true);
        GstBuffer *buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
        GST_BUFFER_PTS(buffer) = frameTime(recipe, k);
        // The difference of two starts, not a rounded duration, so that each frame ends exactly
        // where the next begins.
        GST_BUFFER_DURATION(buffer) = frameTime(recipe, k + 1) - frameTime(recipe, k);
        GstFlowReturn ret = GST_FLOW_OK;
        // Unlike gst_app_src_push_buffer, the signal doesn't take over the buffer, so our
        // reference is dropped below.
        g_signal_emit_by_name(src.get(), "push-buffer", buffer, &ret);
        gst_buffer_unref(buffer);
        if (ret != GST_FLOW_OK)
            break;
    }
    GstFlowReturn ret = GST_FLOW_OK;
    // Lets the muxer finish the file, and brings the message waitForEnd waits for. After a failed
    // push, the cause is looked for on the bus there too.
    g_signal_emit_by_name(src.get(), "end-of-stream", &ret);
    const QString outcome = waitForEnd(pipeline.get());
    // An element must be in the NULL state before its last reference goes. This also closes the
    // output before makeClip looks at its size and renames it.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return outcome;
}

// Here the frames' times come from the nominal rate alone: `firstTime` and `durationsMs` aren't
// passed on.
QString makeWithFfmpeg(const ClipSpec &recipe, const QString &part)
{
    const QString raw = part + QStringLiteral(".yuv");
    QFile file(raw);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write ") + raw;
    for (int k = 0; k < recipe.frames; ++k) {
        const std::vector<std::uint8_t> bytes = picture(recipe, k, false);
        file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
    }
    file.close();
    // Raw video has no header, so format, size and rate must be given, and before -i, where they
    // apply to the input.
    QStringList args{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                     QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                     QStringLiteral("-s"), QStringLiteral("%1x%2").arg(recipe.width).arg(recipe.height),
                     QStringLiteral("-r"), QStringLiteral("%1/%2").arg(recipe.fpsN).arg(recipe.fpsD),
                     QStringLiteral("-i"), raw};
    // Split at spaces with no quoting, so no single argument may contain one. The recipe must also
    // name its container with -f, as the ".part-" name has no extension ffmpeg could tell it from.
    args += QString::fromUtf8(recipe.pipeline).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    args << part;
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    const bool done = ffmpeg.waitForFinished(120000);
    // Removed before the result is checked, so that it goes on failure too.
    QFile::remove(raw);
    if (!done || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return QStringLiteral("ffmpeg ") + args.join(QLatin1Char(' ')) + QStringLiteral(": ")
            + QString::fromLocal8Bit(ffmpeg.readAll());
    return {};
}

} // namespace

void drawFrameNumber(int n, int width, int height, int stride, std::uint8_t *luma)
{
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Multiplies before dividing, so sizes that don't divide evenly still fill the grid.
            // In a 96 by 64 picture, x = 50, y = 30 is column 2 of row 1: cell 6, which carries
            // bit 5.
            const int cell = (y * kRows / height) * kColumns + x * kColumns / width;
            luma[std::size_t(y) * stride + x] = cellIsLight(cell, n) ? kLight : kDark;
        }
    }
}

std::optional<int> readFrameNumber(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int cell = 0; cell < kColumns * kRows; ++cell) {
        // The middle half of the cell: its edges are blurred by coding and scaling.
        const int c = cell % kColumns;
        const int r = cell / kColumns;
        const int x0 = (4 * c + 1) * rgb.width() / (4 * kColumns);
        // For column 1 of a 96 pixel wide picture, whose cell spans 24 to 47, this samples 30 to
        // 41. The maximum keeps at least one pixel in a tiny picture, so `count` is never zero.
        const int x1 = std::max(x0 + 1, (4 * c + 3) * rgb.width() / (4 * kColumns));
        const int y0 = (4 * r + 1) * rgb.height() / (4 * kRows);
        const int y1 = std::max(y0 + 1, (4 * r + 3) * rgb.height() / (4 * kRows));
        long sum = 0;
        long count = 0;
        for (int y = y0; y < y1; ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
            for (int x = x0; x < x1; ++x) {
                sum += qGray(row[x]);
                ++count;
            }
        }
        const long mean = sum / count;
        if (mean > 90 && mean < 165)
            return std::nullopt; // neither light nor dark: not such a picture
        const bool light = mean >= 128;
        if (cell == 0 || cell == kColumns * kRows - 1) {
            if (light != cellIsLight(cell, 0))
                return std::nullopt;
        } else if (light) {
            n |= 1 << (cell - 1);
        }
    }
    return n;
}

QString makeClip(const ClipSpec &recipe, const QString &dir, QString *error)
{
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(QString::fromUtf8(recipe.file));
    // Any file with content counts as finished, since clips only get this name by the rename
    // below. A changed recipe under the same file name therefore keeps using the old clip until
    // that is deleted.
    if (QFileInfo(path).size() > 0)
        return path;
    // Tests that share the clips run at once and may make the same clip
    // together: each writes a file of its own and puts it in place in one
    // step, so that none reads a clip another is still writing (or
    // truncating, when it starts the same file later).
    const QString part = path + QStringLiteral(".part-%1").arg(QCoreApplication::applicationPid());
    const QString outcome = recipe.ffmpeg ? makeWithFfmpeg(recipe, part) : makeWithGStreamer(recipe, part);
    if (!outcome.isEmpty() || QFileInfo(part).size() == 0) {
        *error = outcome.isEmpty() ? QStringLiteral("nothing written") : outcome;
        QFile::remove(part);
        return {};
    }
    // Not QFile::rename, which refuses an existing target: on POSIX this one replaces a clip that
    // another process put there first.
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0) {
        *error = QStringLiteral("cannot put %1 in place: %2").arg(part, QString::fromLocal8Bit(std::strerror(errno)));
        QFile::remove(part);
        return {};
    }
    return path;
}

namespace {

// A tool's standard output, or nothing when it failed (its error in `error`).
std::optional<QByteArray> run(const QString &program, const QStringList &args, QString *error)
{
    QProcess p;
    p.start(program, args);
    QByteArray out;
    // Reads while the tool runs, so that it doesn't stall on a full pipe; the read after the loop
    // fetches what came just before the exit. Standard error stays apart, as the output may be raw
    // pixels.
    while (p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(1000);
        out += p.readAllStandardOutput();
    }
    out += p.readAllStandardOutput();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ")
            + QString::fromLocal8Bit(p.readAllStandardError());
        return std::nullopt;
    }
    return out;
}

} // namespace

DecodedTimes decodeAll(const QString &path, bool readNumbers)
{
    // ffmpeg's decoders and demuxers, not GStreamer's: the truth owes
    // nothing to the pipeline it judges.
    DecodedTimes out;
    const QStringList probe{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                            QStringLiteral("v:0"), QStringLiteral("-of"), QStringLiteral("default=nw=1")};
    const std::optional<QByteArray> stream =
        run(QStringLiteral("ffprobe"), probe + QStringList{QStringLiteral("-show_entries"),
                                                           QStringLiteral("stream=width,height,time_base"), path},
            &out.error);
    // One "best_effort_timestamp=" line, then one "pkt_duration=" line, per frame.
    const std::optional<QByteArray> frames =
        run(QStringLiteral("ffprobe"), probe + QStringList{QStringLiteral("-show_entries"),
                                                           QStringLiteral("frame=best_effort_timestamp,pkt_duration"), path},
            &out.error);
    // Without numbers an empty array stands in, so that the check below only fails for a tool that
    // failed. "passthrough" keeps ffmpeg from repeating or dropping frames to even out the rate,
    // which would break the match with ffprobe's list.
    const std::optional<QByteArray> pixels = !readNumbers ? std::optional<QByteArray>(QByteArray()) :
        run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                       QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-fps_mode"),
                                       QStringLiteral("passthrough"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                                       QStringLiteral("-pix_fmt"), QStringLiteral("gray"), QStringLiteral("-")},
            &out.error);
    if (!stream || !frames || !pixels)
        return out;
    // "width=96", "height=64", "time_base=1/90000" (a stream per program: the first)
    const auto value = [](const QByteArray &text, const QByteArray &key) {
        for (const QByteArray &line : text.split('\n')) {
            if (line.startsWith(key + '='))
                return line.mid(key.size() + 1).trimmed();
        }
        return QByteArray();
    };
    const QList<QByteArray> base = value(*stream, "time_base").split('/');
    const int width = value(*stream, "width").toInt();
    const int height = value(*stream, "height").toInt();
    const std::int64_t num = base.value(0).toLongLong();
    const std::int64_t den = base.value(1).toLongLong();
    // A missing line or a time base without a slash comes out as 0 above, so this catches those as
    // well.
    if (width <= 0 || height <= 0 || num <= 0 || den <= 0) {
        out.error = QStringLiteral("ffprobe: ") + QString::fromUtf8(*stream);
        return out;
    }
    // A frame without a time of its own (the packets of MPEG-PS and AVI
    // need not carry one) follows the one before it by that one's duration.
    std::vector<std::int64_t> stamps;
    std::int64_t lastDuration = 0;
    for (const QByteArray &raw : frames->split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("best_effort_timestamp=")) {
            bool ok = false;
            const std::int64_t t = line.mid(22).toLongLong(&ok);
            if (!ok && stamps.empty()) {
                out.error = QStringLiteral("the first frame has no time");
                return out;
            }
            // `lastDuration` is still the previous frame's here, because a frame's duration line
            // comes after its time line. After the loop it is the last frame's.
            stamps.push_back(ok ? t : stamps.back() + lastDuration);
        } else if (line.startsWith("pkt_duration=")) {
            lastDuration = line.mid(13).toLongLong();
        }
    }
    const qsizetype frameSize = qsizetype(width) * height;
    // The loop below finds frame i by its offset in the pixels, so both lists must have the same
    // length, or numbers would go to the wrong times and reads could pass the end.
    if (readNumbers && pixels->size() != frameSize * qsizetype(stamps.size())) {
        out.error = QStringLiteral("%1 frame times, %2 bytes of %3 by %4 frames")
                        .arg(stamps.size()).arg(pixels->size()).arg(width).arg(height);
        return out;
    }
    const auto ns = [&](std::int64_t ticks) { return ticks * num * 1'000'000'000 / den; };
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        if (readNumbers) {
            // Wraps the bytes without a copy. The row length is given because ffmpeg packs the
            // rows, while QImage would otherwise expect multiples of 4 bytes.
            const QImage gray(reinterpret_cast<const uchar *>(pixels->constData()) + qsizetype(i) * frameSize, width,
                              height, width, QImage::Format_Grayscale8);
            out.numbers.push_back(readFrameNumber(gray).value_or(-1));
        } else {
            out.numbers.push_back(int(i));
        }
        const std::int64_t ticks = stamps[i] - stamps[0];
        out.times.push_back(ns(ticks));
        // The exact start in 100 ns units, rounded up: the first Position in the frame.
        const std::int64_t units = ticks * num * 10'000'000;
        // With a time base of 1/90000, 3003 ticks are 333666.67 units and give 333667; at 333666
        // the frame before is still showing.
        out.starts.push_back(units / den + (units % den != 0));
    }
    out.lastDuration = ns(lastDuration);
    return out;
}

QImage dibToImage(const QByteArray &bits, int width, int height)
{
    const int rows = std::abs(height);
    const int stride = (width * 3 + 3) & ~3;
    // Too few bytes give a null image, which readFrameNumber reports as no number.
    if (width <= 0 || rows == 0 || bits.size() < qsizetype(stride) * rows)
        return {};
    // Only a view of `bits`, with rows padded as in the DIB (width 97: 291 bytes, stored as 292).
    // Both returns below make a new image, so the result may outlive `bits`.
    QImage image(reinterpret_cast<const uchar *>(bits.constData()), width, rows, stride, QImage::Format_BGR888);
    // A positive height: the first row in memory is the bottom one.
    return height > 0 ? image.mirrored(false, true) : image.copy();
}

} // namespace zentara::test
