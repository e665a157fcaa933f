#include "TSampleGrabber.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <QImage>
#include <QPointer>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Errors.h"
#include "Log.h"
#include "Stretch.h"
#include "TFilterGraph.h"
#include "internal/FrameSink.h"
#include "internal/FrameToDib.h"
#include "internal/GstPtr.h"
#include "internal/SampledRow.h"
#include "internal/TilePictures.h"
#include "internal/YuvMatrix.h"
#include "UiThread.h"

namespace zentara {

using detail::CapsPtr;
using detail::dibStride;
using detail::GstRef;

namespace {

const char *const kSinkName = "SampleGrabberSink";

using SamplePtr = std::unique_ptr<GstSample, detail::GstMiniObjectUnref>;

struct BufferUnref {
    void operator()(GstBuffer *b) const { gst_buffer_unref(b); }
};
using BufferPtr = std::unique_ptr<GstBuffer, BufferUnref>;

// A buffer mapped for reading for the scope.
struct MappedBuffer {
    explicit MappedBuffer(GstBuffer *b) : buffer(b), ok(gst_buffer_map(b, &map, GST_MAP_READ)) {}
    ~MappedBuffer()
    {
        if (ok)
            gst_buffer_unmap(buffer, &map);
    }
    MappedBuffer(const MappedBuffer &) = delete;
    MappedBuffer &operator=(const MappedBuffer &) = delete;

    GstBuffer *buffer;
    GstMapInfo map {};
    bool ok;
};

// What the caps of the grabber's input say, in the terms of a DIB header.
ConnectedMediaType describeCaps(GstCaps *caps)
{
    ConnectedMediaType type;
    type.connected = true;
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    const char *name = s ? gst_structure_get_name(s) : "";
    if (g_str_has_prefix(name, "audio/")) {
        type.major = ConnectedMediaType::Major::Audio;
        return type;
    }
    if (!g_str_has_prefix(name, "video/")) {
        type.major = ConnectedMediaType::Major::Other;
        return type;
    }
    type.major = ConnectedMediaType::Major::Video;

    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps))
        return type; // compressed or unparsable: no video header
    // The YUV formats reach the handler converted to BGR (see deliver).
    std::uint16_t bits = 0;
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
    if (format == GST_VIDEO_FORMAT_BGR || detail::convertsFromYuv(format))
        bits = 24;
    else if (format == GST_VIDEO_FORMAT_BGRx)
        bits = 32;
    else
        return type; // raw, but not in DIB byte order
    type.format = ConnectedMediaType::Format::VideoInfo;
    type.header.width = GST_VIDEO_INFO_WIDTH(&info);
    // GStreamer rows run top-down, which a DIB header says with a negative height.
    type.header.height = -GST_VIDEO_INFO_HEIGHT(&info);
    type.header.bitCount = bits;
    type.header.imageSize = static_cast<std::uint32_t>(dibStride(type.header.width, bits)
                                                       * GST_VIDEO_INFO_HEIGHT(&info));
    return type;
}

void reportHandlerError(const std::exception_ptr &error)
{
    const ErrorText text = errorText(error);
    qCWarning(lcMedia).noquote() << "error in the frame handler:"
                                 << (text.details.isEmpty() ? text.message : text.message + QStringLiteral(": ") + text.details);
}

} // namespace

// The state the sink's receiver reaches. It is shared (shared_ptr) so that
// a sink that outlives the grabber still finds it; once the grabber has
// let go (active false) its callbacks do nothing.
struct TSampleGrabberShared {
    // The grabber's own lock: held around every OnBuffer call so that calls
    // never overlap, and by the UI thread to change what they see.
    std::mutex callbackLock;
    TSampleGrabber::BufferEvent onBuffer; // guarded by callbackLock
    bool rowsOnRead = false;              // guarded by callbackLock: the handler passes frames whole (BufferUse)
    QObject *sender = nullptr;            // guarded by callbackLock
    bool active = false;                  // guarded by callbackLock
    // The buffer last handed over at preroll; the same buffer comes again
    // when playback starts and is not handed over twice.
    BufferPtr prerolled;                  // guarded by callbackLock
    std::vector<std::uint8_t> repacked;   // guarded by callbackLock: rows with another stride
    std::vector<std::uint8_t> rowScratch; // guarded by callbackLock: one converted row of a stretch made alone
    // The bitmap that took the last frame: the next one is converted into a
    // picture of its pool (written over the one on show where nobody else
    // holds it) and stretched to the size it is shown at. Forgotten wherever
    // the handler or its bitmap may change (setOnBuffer, runBetweenBuffers, a
    // graph's end); until a bitmap takes one, frames go into a pool of ours.
    TBitmap *target = nullptr;            // guarded by callbackLock
    detail::TilePictures tiles;           // guarded by callbackLock: see setTilePictures
    FramePool unclaimed;                  // guarded by callbackLock (and its own lock)
    std::optional<BgrStretch> stretch;    // guarded by callbackLock: the columns and rows of the last stretch
    std::optional<detail::SampledRow> sampled; // guarded by callbackLock: that stretch's columns, from the planes
    CapsPtr frameCaps;                    // guarded by callbackLock: the caps frameInfo was read from
    GstVideoInfo frameInfo {};            // guarded by callbackLock

    // Lock order: callbackLock, then typeLock (CopyFrameToBitmap runs inside
    // OnBuffer).
    mutable std::mutex typeLock;
    GstRef<GstPad> sinkPad;               // guarded by typeLock: the sink's input
    mutable CapsPtr describedCaps;        // guarded by typeLock
    mutable ConnectedMediaType described; // guarded by typeLock: describeCaps(describedCaps)

    ConnectedMediaType connectedMediaType() const
    {
        std::lock_guard<std::mutex> lock(typeLock);
        if (!sinkPad)
            return {};
        CapsPtr caps(gst_pad_get_current_caps(sinkPad.get())); // transfer full
        if (!caps)
            return {}; // linked, but nothing negotiated yet
        if (caps.get() != describedCaps.get()) {
            described = describeCaps(caps.get());
            describedCaps = std::move(caps);
        }
        return described;
    }

    // Streaming thread: one sample that reached the sink. A YUV frame is
    // converted into a picture of the bitmap that took the last one, each
    // band of rows stretched to the size it is shown at as soon as it is
    // converted (while it is still in the cache), and handed over; a BGR
    // frame is handed over as it came. With tile pictures, each gets the
    // frame from its own region instead, and the handler no bytes.
    void deliver(GstSample *sample, bool preroll)
    {
        std::lock_guard<std::mutex> lock(callbackLock);
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (!admit(buffer, preroll) || !onBuffer)
            return;
        const GstVideoInfo *info = videoInfo(gst_sample_get_caps(sample));
        if (!tiles.isEmpty() && info) {
            fillTiles(*info, buffer);
            handOver(sample, buffer, nullptr, nullptr, 0);
            return;
        }
        if (info && detail::convertsFromYuv(GST_VIDEO_INFO_FORMAT(info))) {
            FramePool::Fill fill = takePicture(*info);
            if (fill.isNull())
                return;
            const bool converted = rowsOnRead && fill.stretch() ? stretchAlone(*info, buffer, fill)
                                                                : convert(*info, buffer, fill, stretchBands(fill));
            if (!converted)
                return;
            handOver(sample, buffer, &fill, fill.rows(), fill.rowBytes());
            return;
        }
        MappedBuffer mapped(buffer);
        if (!mapped.ok)
            return;
        std::size_t size = mapped.map.size;
        const std::uint8_t *data = mapped.map.data;
        if (const GstVideoMeta *meta = gst_buffer_get_video_meta(buffer))
            data = dibRows(*meta, mapped.map, size);
        handOver(sample, buffer, nullptr, data, size);
    }

    // The frame into each tile's picture, from its region alone.
    void fillTiles(const GstVideoInfo &info, GstBuffer *buffer)
    {
        if (detail::convertsFromYuv(GST_VIDEO_INFO_FORMAT(&info))) {
            GstVideoFrame frame;
            if (!gst_video_frame_map(&frame, const_cast<GstVideoInfo *>(&info), buffer, GST_MAP_READ))
                return;
            tiles.fill(frame);
            gst_video_frame_unmap(&frame);
            return;
        }
        if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGR)
            return;
        MappedBuffer mapped(buffer);
        if (!mapped.ok)
            return;
        std::size_t size = mapped.map.size;
        const std::uint8_t *data = mapped.map.data;
        if (const GstVideoMeta *meta = gst_buffer_get_video_meta(buffer))
            data = dibRows(*meta, mapped.map, size);
        const QSize frame(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
        const std::size_t stride = dibStride(frame.width(), 24);
        if (size >= stride * std::size_t(frame.height()))
            tiles.fill(data, stride, frame);
    }

    // Whether this buffer goes to the handler: a preroll frame is handed over
    // at preroll and not again when playback starts.
    bool admit(GstBuffer *buffer, bool preroll)
    {
        if (!active || !buffer) {
            prerolled.reset();
            return false;
        }
        if (!preroll && buffer == prerolled.get()) {
            prerolled.reset(); // handed over already, when it prerolled
            return false;
        }
        if (preroll)
            prerolled.reset(gst_buffer_ref(buffer));
        else
            prerolled.reset();
        return true;
    }

    // The picture a frame of this format is converted into, with its stretch.
    FramePool::Fill takePicture(const GstVideoInfo &info)
    {
        FramePool &pool = target ? target->pool() : unclaimed;
        FramePool::Request request;
        request.rows = QSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
        request.stretchTo = pool.shownSize();
        request.overShown = true;
        return pool.take(request);
    }

    // The stretch of each band of converted rows into the fill's stretch:
    // the target rows whose source rows the band holds. Empty without one.
    detail::ConvertedRows stretchBands(FramePool::Fill &fill)
    {
        QImage *out = fill.stretch();
        if (!out)
            return {};
        const QSize source = fill.rowSize();
        if (!stretch || stretch->target() != out->size() || stretch->sourceSize() != source)
            stretch.emplace(source.width(), source.height(), out->size());
        return [plan = &*stretch, rows = fill.rows(), stride = fill.rowStride(), to = out->bits(),
                toStride = out->bytesPerLine(), height = out->height(), y = 0](int first, int count) mutable {
            for (int r; y < height && (r = plan->sourceRow(y)) < first + count; ++y)
                plan->row(rows + r * stride, reinterpret_cast<quint32 *>(to + y * toStride));
        };
    }

    // Only the fill's stretch, each of its rows from the one frame row under
    // it: its pixels alone from the planes where they can be, or else that
    // row converted alone into a row of scratch (the same bytes as that row
    // of the whole frame's conversion) and picked from; the fill's rows are
    // left to be made from the decoded frame when they are first read.
    bool stretchAlone(const GstVideoInfo &info, GstBuffer *buffer, FramePool::Fill &fill)
    {
        QImage *out = fill.stretch();
        const QSize source = fill.rowSize();
        if (!stretch || stretch->target() != out->size() || stretch->sourceSize() != source) {
            stretch.emplace(source.width(), source.height(), out->size());
            sampled.reset();
        }
        GstVideoFrame frame;
        if (!gst_video_frame_map(&frame, const_cast<GstVideoInfo *>(&info), buffer, GST_MAP_READ))
            return false;
        bool ok = stretchFromPlanes(frame, *out);
        if (!ok) {
            const QRect whole(QPoint(0, 0), source);
            const std::size_t stride = dibStride(source.width(), 24);
            rowScratch.resize(stride);
            ok = true;
            int made = -1; // the frame row in rowScratch
            for (int y = 0; ok && y < out->height(); ++y) {
                const int r = stretch->sourceRow(y);
                if (r != made) {
                    ok = detail::yuvRegionRowsToRows(frame, whole, r, 1, rowScratch.data(), stride);
                    made = r;
                }
                if (ok)
                    stretch->row(rowScratch.data(), reinterpret_cast<quint32 *>(out->scanLine(y)));
            }
        }
        gst_video_frame_unmap(&frame);
        if (!ok)
            return false;
        std::shared_ptr<GstBuffer> decoded(gst_buffer_ref(buffer), gst_buffer_unref);
        fill.setRowsLater([decoded, info](uchar *rows, qsizetype rowStride) {
            GstVideoInfo frameInfo = info;
            if (std::size_t(rowStride) != dibStride(GST_VIDEO_INFO_WIDTH(&frameInfo), 24))
                return false;
            GstVideoFrame f;
            if (!gst_video_frame_map(&f, &frameInfo, decoded.get(), GST_MAP_READ))
                return false;
            const bool made = detail::yuvFrameToDib(f, rows);
            gst_video_frame_unmap(&f);
            return made;
        });
        return true;
    }

    static constexpr int kPrefetchRows = 3;
    static void prefetch(const std::uint8_t *row, int bytes)
    {
        for (int b = 0; b < bytes; b += 64)
            __builtin_prefetch(row + b);
    }

    // The stretch's pixels converted alone, straight from the frame's planes
    // (SampledRow): planar formats on a CPU that runs it; false otherwise,
    // with nothing written.
    bool stretchFromPlanes(GstVideoFrame &frame, QImage &out)
    {
        const GstVideoFormat format = GST_VIDEO_FRAME_FORMAT(&frame);
        const bool fullChroma = format == GST_VIDEO_FORMAT_Y444;
        const bool pairedRows = format == GST_VIDEO_FORMAT_I420 || format == GST_VIDEO_FORMAT_YV12;
        if (!pairedRows && !fullChroma && format != GST_VIDEO_FORMAT_Y42B)
            return false;
        const int step = fullChroma ? 1 : 2;
        if (!sampled || sampled->chromaStep() != step)
            sampled.emplace(stretch->sourceSize().width(), stretch->sourceColumns(), step);
        if (!sampled->usable())
            return false;
        const libyuv::YuvConstants *k = detail::yuvConstants(frame.info.colorimetry);
        // Components, not planes: YV12 keeps V before U.
        const auto *y0 = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(&frame, 0));
        const auto *u0 = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(&frame, 1));
        const auto *v0 = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(&frame, 2));
        const int ys = GST_VIDEO_FRAME_COMP_STRIDE(&frame, 0);
        const int us = GST_VIDEO_FRAME_COMP_STRIDE(&frame, 1);
        const int vs = GST_VIDEO_FRAME_COMP_STRIDE(&frame, 2);
        int made = -1; // the frame row of the target row before
        for (int y = 0; y < out.height(); ++y) {
            const int r = stretch->sourceRow(y);
            uchar *line = out.scanLine(y);
            if (r == made) { // a picture stretched up: the row again
                std::memcpy(line, out.constScanLine(y - 1), std::size_t(out.width()) * 4);
                continue;
            }
            const int c = pairedRows ? r / 2 : r;
            // The rows of a target row a few on, asked for now: the CPU's own
            // prefetch follows runs of memory and misses the start of each
            // source row (they are not one after the other).
            if (y + kPrefetchRows < out.height()) {
                const int ahead = stretch->sourceRow(y + kPrefetchRows);
                const int aheadChroma = pairedRows ? ahead / 2 : ahead;
                prefetch(y0 + std::ptrdiff_t(ahead) * ys, ys);
                prefetch(u0 + std::ptrdiff_t(aheadChroma) * us, us);
                prefetch(v0 + std::ptrdiff_t(aheadChroma) * vs, vs);
            }
            sampled->row(y0 + std::ptrdiff_t(r) * ys, u0 + std::ptrdiff_t(c) * us, v0 + std::ptrdiff_t(c) * vs, line, k);
            made = r;
        }
        return true;
    }

    // The decoder's own format into the fill's DIB rows: one pass over the
    // frame with its colour matrix, each band told to `bands` if given.
    static bool convert(const GstVideoInfo &info, GstBuffer *buffer, FramePool::Fill &fill,
                        const detail::ConvertedRows &bands)
    {
        GstVideoFrame frame;
        if (!gst_video_frame_map(&frame, const_cast<GstVideoInfo *>(&info), buffer, GST_MAP_READ))
            return false;
        const bool ok = detail::yuvFrameToDib(frame, fill.rows(), bands ? &bands : nullptr);
        gst_video_frame_unmap(&frame);
        // libyuv refuses only sizes it cannot convert, before it writes.
        return ok;
    }

    // Calls the handler with the frame's rows. A picture written over the
    // target's is this frame's now, whether the handler took it or not.
    void handOver(GstSample *sample, GstBuffer *buffer, FramePool::Fill *fill, const std::uint8_t *data,
                  std::size_t size)
    {
        const double sampleTime = streamTimeSeconds(sample, buffer);
        const auto length = static_cast<std::int32_t>(
            std::min<std::size_t>(size, std::numeric_limits<std::int32_t>::max()));
        DeliveredFrame delivered(this, fill, data);
        // An error in the handler must not unwind into GStreamer's thread:
        // it is reported here and the next frame tries again.
        try {
            onBuffer(sender, sampleTime, data, length);
        } catch (...) {
            reportHandlerError(std::current_exception());
        }
        if (fill && !delivered.taken && target && fill->writesOver(target->pool()))
            target->pool().handOver(*fill, false); // GStreamer's rows run top-down
    }

    // The handler's bitmap may change from here on.
    void forgetTarget() { target = nullptr; }

    // The frame being handed over on this thread, while OnBuffer runs.
    struct DeliveredFrame {
        DeliveredFrame(TSampleGrabberShared *s, FramePool::Fill *f, const std::uint8_t *rows)
            : previous(t_frame), shared(s), fill(f), rows(rows)
        {
            t_frame = this;
        }
        ~DeliveredFrame() { t_frame = previous; }
        DeliveredFrame(const DeliveredFrame &) = delete;
        DeliveredFrame &operator=(const DeliveredFrame &) = delete;

        DeliveredFrame *previous;
        TSampleGrabberShared *shared; // the grabber handing it over
        FramePool::Fill *fill;        // the picture it was converted into, or null for a frame elsewhere
        const std::uint8_t *rows;     // the frame's bytes as handed over
        bool taken = false;           // a bitmap took it (takeDelivered)
    };
    static thread_local DeliveredFrame *t_frame;

    // Inside OnBuffer on the delivering thread (callbackLock held): the rows
    // of the frame being handed over, made now if they were left for later,
    // for a copy of them (into a bitmap other than the one that took it).
    void makeDeliveredRows(const std::uint8_t *pBuffer)
    {
        DeliveredFrame *f = t_frame;
        if (!f || f->shared != this || !f->fill || pBuffer != f->rows)
            return;
        if (!f->taken)
            f->fill->makeRows();
        else if (target) // the bitmap that took it, whose picture they are now
            target->pool().makeRows();
    }

    // Inside OnBuffer on the delivering thread (callbackLock held): lets the
    // bitmap show the picture the frame was converted into instead of a copy
    // of its bytes when the handler passes that frame whole. False when it
    // does not apply.
    bool takeDelivered(const ConnectedMediaType &type, TBitmap *bitmap, const std::uint8_t *pBuffer,
                       std::int32_t bufferLen)
    {
        DeliveredFrame *f = t_frame;
        if (!bitmap || !f || f->shared != this || !f->fill || f->taken || pBuffer != f->rows)
            return false;
        if (!showFilledFrame(type, bitmap, *f->fill, bufferLen))
            return false;
        f->taken = true;
        target = bitmap;
        return true;
    }

    // The video info of a sample's caps, read again only when the caps change.
    const GstVideoInfo *videoInfo(GstCaps *caps)
    {
        if (!caps)
            return nullptr;
        if (caps != frameCaps.get()) {
            frameCaps.reset(gst_caps_ref(caps));
            if (!gst_video_info_from_caps(&frameInfo, caps)) {
                frameCaps.reset();
                return nullptr;
            }
        }
        return &frameInfo;
    }

    // A frame whose meta gives rows another stride or offset than a DIB's
    // (a padded buffer pool) is copied into DIB rows first.
    const std::uint8_t *dibRows(const GstVideoMeta &meta, const GstMapInfo &map, std::size_t &size)
    {
        const std::uint16_t bits = meta.format == GST_VIDEO_FORMAT_BGRx ? 32 : 24;
        const std::size_t stride = dibStride(static_cast<std::int32_t>(meta.width), bits);
        if (meta.stride[0] <= 0)
            return map.data; // no row layout to follow
        const std::size_t srcStride = static_cast<std::size_t>(meta.stride[0]);
        if (meta.offset[0] == 0 && srcStride == stride)
            return map.data;
        const std::size_t rowBytes = std::min(stride, srcStride);
        repacked.assign(stride * meta.height, 0);
        for (guint row = 0; row < meta.height; ++row) {
            const std::size_t from = meta.offset[0] + row * srcStride;
            if (from + rowBytes > map.size)
                break;
            std::memcpy(repacked.data() + row * stride, map.data + from, rowBytes);
        }
        size = repacked.size();
        return repacked.data();
    }

    // The frame's stream time in seconds; NaN when it carries no time. A
    // frame that starts a little before its segment (the one an accurate
    // seek lands in) still gets its time, which the _full variant gives.
    static double streamTimeSeconds(GstSample *sample, GstBuffer *buffer)
    {
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        if (!GST_CLOCK_TIME_IS_VALID(pts))
            return std::nan("");
        const GstSegment *segment = gst_sample_get_segment(sample);
        if (!segment || segment->format != GST_FORMAT_TIME)
            return static_cast<double>(pts) / GST_SECOND;
        guint64 t = 0;
        const gint sign = gst_segment_to_stream_time_full(segment, GST_FORMAT_TIME, pts, &t);
        if (sign == 0)
            return std::nan("");
        return (sign < 0 ? -1.0 : 1.0) * static_cast<double>(t) / GST_SECOND;
    }
};

thread_local TSampleGrabberShared::DeliveredFrame *TSampleGrabberShared::t_frame = nullptr;

struct TSampleGrabber::Impl {
    std::shared_ptr<TSampleGrabberShared> shared = std::make_shared<TSampleGrabberShared>();
    QPointer<TFilterGraph> graph;  // UI thread
    GstRef<GstElement> element;    // UI thread: the bin while a graph holds it
};

namespace {

// What the sink hands its frames to: the grabber's shared state, which
// outlives the grabber for as long as the sink holds it.
struct Receiver : detail::FrameReceiver {
    explicit Receiver(std::shared_ptr<TSampleGrabberShared> s) : shared(std::move(s)) {}
    void frame(GstSample *sample, bool preroll) override { shared->deliver(sample, preroll); }
    std::shared_ptr<TSampleGrabberShared> shared;
};

GstElement *makeElement(const char *factory, const char *name)
{
    GstElement *e = gst_element_factory_make(factory, name); // floating
    if (!e)
        throw Exception(QStringLiteral("The SampleGrabber Filter is not available on this system."),
                        QStringLiteral("GStreamer element \"%1\" cannot be created").arg(factory));
    return e;
}

} // namespace

TSampleGrabber::TSampleGrabber(QObject *parent) : QObject(parent)
{
    detail::ensureGstInitialized();
    for (const char *factory : {"videoconvert", "capsfilter"}) {
        GstElementFactory *f = gst_element_factory_find(factory); // transfer full
        if (!f)
            throw Exception(QStringLiteral("The SampleGrabber Filter is not available on this system."),
                            QStringLiteral("GStreamer element \"%1\" is not installed").arg(factory));
        gst_object_unref(f);
    }
    m_impl = std::make_unique<Impl>();
    m_impl->shared->sender = this;
}

TSampleGrabber::~TSampleGrabber()
{
    graphDeactivating();
    {
        std::lock_guard<std::mutex> lock(m_impl->shared->callbackLock);
        m_impl->shared->sender = nullptr;
        m_impl->shared->onBuffer = nullptr;
    }
    if (m_impl->graph)
        m_impl->graph->detach(this);
}

void TSampleGrabber::setFilterGraph(TFilterGraph *graph)
{
    ZENTARA_ASSERT_UI_THREAD();
    if (m_impl->graph == graph)
        return;
    if (m_impl->graph)
        m_impl->graph->detach(this);
    m_impl->graph = graph;
    if (graph)
        graph->attach(this);
}

void TSampleGrabber::setOnBuffer(BufferEvent handler, BufferUse use)
{
    ZENTARA_ASSERT_UI_THREAD();
    std::lock_guard<std::mutex> lock(m_impl->shared->callbackLock);
    m_impl->shared->onBuffer = std::move(handler);
    m_impl->shared->rowsOnRead = use == BufferUse::PassesToBitmap;
    m_impl->shared->forgetTarget();
}

void TSampleGrabber::runBetweenBuffers(const std::function<void()> &action)
{
    std::lock_guard<std::mutex> lock(m_impl->shared->callbackLock);
    m_impl->shared->forgetTarget(); // the action may change the handler's bitmap
    action();
}

void TSampleGrabber::setTilePictures(std::vector<TBitmap *> pictures)
{
    ZENTARA_ASSERT_UI_THREAD();
    std::lock_guard<std::mutex> lock(m_impl->shared->callbackLock);
    m_impl->shared->tiles.set(std::move(pictures));
    m_impl->shared->forgetTarget();
}

bool TSampleGrabber::CopyFrameToBitmap(TBitmap *bitmap, const std::uint8_t *pBuffer, std::int32_t bufferLen)
{
    const ConnectedMediaType type = connectedMediaType();
    // The frame the grabber converted itself, passed whole: the bitmap takes
    // that image, which is exactly the copy it would otherwise make.
    if (m_impl->shared->takeDelivered(type, bitmap, pBuffer, bufferLen))
        return true;
    m_impl->shared->makeDeliveredRows(pBuffer);
    return copyFrameToBitmap(type, bitmap, pBuffer, bufferLen);
}

ConnectedMediaType TSampleGrabber::connectedMediaType() const
{
    return m_impl->shared->connectedMediaType();
}

// videoconvert ! capsfilter(video/x-raw, the decoders' YUV formats or BGR) !
// the frame sink (FrameSink.h), behind a ghost "sink" pad. The graph feeds it
// from its own queue on one tee branch, so the conversion and the handler run
// on that queue's thread, apart from the display branch. A decoder's I420 or
// NV12 passes videoconvert untouched and is turned into BGR rows by libyuv in
// one pass (videoconvert's generic path to 24-bit BGR costs three to four
// times as much); other formats are converted to BGR by videoconvert.
//
// The sink syncs to the clock like the display sink (sync=true): each frame
// reaches the mirror when it is shown, not as soon as it is decoded, which
// would run ahead of the display by the queue's length. Late frames are
// still handed over (max-lateness -1, no QoS): every frame reaches the
// mirror, a late one just late. The sink keeps no frame once the handler is
// done with it (what it records for the graph's pauses is the frame's times
// alone), and lets each frame go at once while no grabber listens (before
// graphActivated), so that it never holds the branch back. A preroll frame
// (paused, after a seek) is handed over at preroll and not again when
// playback starts. The handler takes about one memcpy of the frame, far
// below a frame's duration, and never waits for the UI thread; the queue in
// front absorbs what jitter remains, so the mirror branch does not hold back
// the display.
GstElement *TSampleGrabber::createGraphElement()
{
    detail::ensureGstInitialized();
    GstRef<GstElement> bin = GstRef<GstElement>::refSink(gst_bin_new("SampleGrabber"));
    GstElement *convert = makeElement("videoconvert", "SampleGrabberConvert");
    gst_bin_add(GST_BIN(bin.get()), convert); // sinks convert
    GstElement *filter = makeElement("capsfilter", "SampleGrabberCaps");
    gst_bin_add(GST_BIN(bin.get()), filter);
    GstElement *sink = detail::makeFrameSink(kSinkName);
    if (!sink)
        throw Exception(QStringLiteral("The SampleGrabber Filter is not available on this system."),
                        QStringLiteral("the grabber's frame sink cannot be created"));
    gst_bin_add(GST_BIN(bin.get()), sink);

    const QByteArray description = QByteArray("video/x-raw, format=(string)") + detail::kGrabberFormats;
    CapsPtr caps(gst_caps_from_string(description.constData()));
    g_object_set(filter, "caps", caps.get(), nullptr);
    g_object_set(sink, "sync", TRUE, "max-lateness", gint64(-1), "qos", FALSE, nullptr);

    if (!gst_element_link_many(convert, filter, sink, nullptr))
        throw Exception(QStringLiteral("The SampleGrabber Filter is not available on this system."),
                        QStringLiteral("cannot link videoconvert ! capsfilter ! the frame sink"));
    GstRef<GstPad> target = GstRef<GstPad>::adopt(gst_element_get_static_pad(convert, "sink"));
    gst_element_add_pad(bin.get(), gst_ghost_pad_new("sink", target.get())); // takes the floating pad

    // Handed over floating, as the graph expects: drop our reference but
    // leave the floating flag set.
    GstElement *result = bin.release();
    g_object_force_floating(G_OBJECT(result));
    return result;
}

void TSampleGrabber::graphActivated(GstElement *element)
{
    ZENTARA_ASSERT_UI_THREAD();
    if (m_impl->element)
        graphDeactivating();
    if (!element || !GST_IS_BIN(element))
        return;
    GstRef<GstElement> sink = GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(element), kSinkName));
    if (!sink)
        return;
    m_impl->element = GstRef<GstElement>::ref(element);

    detail::setFrameReceiver(sink.get(), std::make_shared<Receiver>(m_impl->shared));
    {
        std::lock_guard<std::mutex> lock(m_impl->shared->typeLock);
        m_impl->shared->sinkPad = GstRef<GstPad>::adopt(gst_element_get_static_pad(sink.get(), "sink"));
        m_impl->shared->describedCaps.reset();
    }
    std::lock_guard<std::mutex> lock(m_impl->shared->callbackLock);
    m_impl->shared->active = true;
}

void TSampleGrabber::graphDeactivating()
{
    ZENTARA_ASSERT_UI_THREAD();
    {
        // Waits for a handler call in progress; none starts afterwards.
        std::lock_guard<std::mutex> lock(m_impl->shared->callbackLock);
        m_impl->shared->active = false;
        m_impl->shared->prerolled.reset();
        m_impl->shared->forgetTarget();
    }
    {
        std::lock_guard<std::mutex> lock(m_impl->shared->typeLock);
        m_impl->shared->sinkPad.reset();
        m_impl->shared->describedCaps.reset();
    }
    m_impl->element.reset();
}

} // namespace zentara
