// The frame grabber in pipelines of its own: every frame once, in order, with
// its bytes, its stream time and its format; preroll and seeks; errors in the
// handler; no calls outside an active graph.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "MirrorSupport.h"
#include "TestSupport.h"
#include "media/Errors.h"
#include "media/TSampleGrabber.h"
#include "media/internal/GstPtr.h"

using namespace zentara;
using detail::GstRef;
using detail::MessagePtr;

namespace {

// What one OnBuffer call saw.
struct Call {
    double time = 0;
    std::int32_t length = 0;
    ConnectedMediaType type;
    std::vector<std::uint8_t> bytes;
};

// `source ! queue name=feed ! <the grabber's element>`, run on demand.
class GrabberPipeline {
public:
    explicit GrabberPipeline(const QString &source, bool keepBytes = true) : m_keepBytes(keepBytes)
    {
        detail::ensureGstInitialized();
        GError *error = nullptr;
        const QByteArray description = (source + QStringLiteral(" ! queue name=feed")).toUtf8();
        m_pipeline = GstRef<GstElement>::refSink(gst_parse_launch(description.constData(), &error));
        detail::ErrorPtr owned(error);
        EXPECT_TRUE(m_pipeline && !error) << (error ? error->message : "") << " in " << description.constData();
        m_element = grabber.createGraphElement(); // floating: the bin takes it
        gst_bin_add(GST_BIN(m_pipeline.get()), m_element);
        GstRef<GstElement> feed = GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), "feed"));
        EXPECT_TRUE(gst_element_link(feed.get(), m_element));

        grabber.setOnBuffer([this](QObject *sender, double t, const std::uint8_t *p, std::int32_t n) {
            EXPECT_EQ(sender, &grabber);
            Call c;
            c.time = t;
            c.length = n;
            c.type = grabber.connectedMediaType();
            if (m_keepBytes)
                c.bytes.assign(p, p + n);
            if (onCall)
                onCall(p, n);
            std::lock_guard<std::mutex> lock(m_lock);
            m_calls.push_back(std::move(c));
        });
    }

    ~GrabberPipeline()
    {
        grabber.graphDeactivating();
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    }

    void activate() { grabber.graphActivated(m_element); }

    // Sets the state and waits until it is reached; false on failure.
    bool setState(GstState state)
    {
        if (gst_element_set_state(m_pipeline.get(), state) == GST_STATE_CHANGE_FAILURE)
            return false;
        return gst_element_get_state(m_pipeline.get(), nullptr, nullptr, 10 * GST_SECOND)
               == GST_STATE_CHANGE_SUCCESS;
    }

    // Plays to the end; false on an error or after 20 s.
    bool playToEnd()
    {
        if (!setState(GST_STATE_PLAYING))
            return false;
        GstRef<GstBus> bus = GstRef<GstBus>::adopt(gst_element_get_bus(m_pipeline.get()));
        MessagePtr m(gst_bus_timed_pop_filtered(bus.get(), 20 * GST_SECOND,
                                                GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        return m && GST_MESSAGE_TYPE(m.get()) == GST_MESSAGE_EOS;
    }

    bool seek(double seconds)
    {
        const bool sent = gst_element_seek_simple(m_pipeline.get(), GST_FORMAT_TIME,
                                                  GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                                  gint64(seconds * GST_SECOND));
        return sent && gst_element_get_state(m_pipeline.get(), nullptr, nullptr, 10 * GST_SECOND)
                           == GST_STATE_CHANGE_SUCCESS;
    }

    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }
    std::size_t callCount() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls.size();
    }

    GstElement *pipeline() const { return m_pipeline.get(); }

    TSampleGrabber grabber;
    std::function<void(const std::uint8_t *, std::int32_t)> onCall; // streaming thread

private:
    bool m_keepBytes;
    GstRef<GstElement> m_pipeline;
    GstElement *m_element = nullptr; // owned by m_pipeline
    mutable std::mutex m_lock;
    std::vector<Call> m_calls; // guarded by m_lock
};

QString rawSource(int width, int height, int frames, int stride = 0)
{
    const QString strides = stride ? QStringLiteral(" plane-strides=<%1>").arg(stride) : QString();
    return QStringLiteral("filesrc location=%1 ! rawvideoparse format=bgr width=%2 height=%3 framerate=30/1%4")
        .arg(test::rawFramesFile(width, height, frames, stride))
        .arg(width)
        .arg(height)
        .arg(strides);
}

struct RawCase {
    int width, height;
    int sourceStride; // 0: packed like a DIB
    const char *name;
};

class GrabberRawFrames : public ::testing::TestWithParam<RawCase> {};

} // namespace

// Raw BGR frames of known content: each arrives once, in order, with the
// stream time of its place in the file, in DIB rows, and converts into the
// picture pixel for pixel.
TEST_P(GrabberRawFrames, EachFrameArrivesOnceWithItsBytesTimeAndFormat)
{
    const RawCase c = GetParam();
    constexpr int kFrames = 12;
    GrabberPipeline p(rawSource(c.width, c.height, kFrames, c.sourceStride));
    TBitmap bitmap;
    p.onCall = [&](const std::uint8_t *bytes, std::int32_t n) {
        TCanvasLock lock(&bitmap);
        p.grabber.CopyFrameToBitmap(&bitmap, bytes, n);
    };
    p.activate();
    ASSERT_TRUE(p.playToEnd());

    const std::vector<Call> calls = p.calls();
    ASSERT_EQ(calls.size(), std::size_t(kFrames));
    const std::size_t stride = std::size_t(test::dibStride24(c.width));
    for (int k = 0; k < kFrames; ++k) {
        const Call &call = calls[std::size_t(k)];
        EXPECT_NEAR(call.time, k / 30.0, 1e-6) << "frame " << k;
        ASSERT_TRUE(call.type.connected);
        EXPECT_EQ(call.type.major, ConnectedMediaType::Major::Video);
        EXPECT_EQ(call.type.format, ConnectedMediaType::Format::VideoInfo);
        EXPECT_EQ(call.type.header.width, c.width);
        EXPECT_EQ(call.type.header.height, -c.height) << "GStreamer rows run top-down";
        EXPECT_EQ(call.type.header.bitCount, 24);
        EXPECT_EQ(call.type.header.imageSize, stride * std::size_t(c.height));
        ASSERT_GE(std::size_t(call.length), stride * std::size_t(c.height));
        const std::vector<std::uint8_t> expected = test::knownFrame(k, c.width, c.height);
        for (int y = 0; y < c.height; ++y) {
            ASSERT_EQ(std::memcmp(call.bytes.data() + y * stride, expected.data() + y * stride, std::size_t(c.width) * 3), 0)
                << "frame " << k << " row " << y;
        }
    }
    const QImage last = bitmap.image();
    ASSERT_EQ(last.size(), QSize(c.width, c.height));
    EXPECT_FALSE(bitmap.bottomUp());
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            ASSERT_EQ(last.pixel(x, y), test::knownPixel(kFrames - 1, x, y).rgb()) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Sizes, GrabberRawFrames,
                         ::testing::Values(RawCase{320, 240, 0, "w320_rows_960"}, RawCase{321, 241, 0, "w321_rows_964"},
                                           RawCase{322, 17, 0, "w322_rows_968"},
                                           RawCase{321, 33, 1024, "w321_from_rows_of_1024"},
                                           RawCase{2, 2, 0, "w2_rows_8"}),
                         [](const ::testing::TestParamInfo<RawCase> &info) { return std::string(info.param.name); });

// Decoded video of another format is converted to BGR for the handler.
TEST(Grabber, ConvertsOtherFormatsToBgr)
{
    GrabberPipeline p(QStringLiteral("videotestsrc num-buffers=3 pattern=solid-color foreground-color=0xff3366cc"
                                     " ! video/x-raw,format=I420,width=64,height=48,framerate=30/1"));
    p.activate();
    ASSERT_TRUE(p.playToEnd());
    const std::vector<Call> calls = p.calls();
    ASSERT_EQ(calls.size(), 3u);
    const Call &c = calls.back();
    EXPECT_EQ(c.type.header.width, 64);
    EXPECT_EQ(c.type.header.height, -48);
    ASSERT_GE(c.bytes.size(), 3u);
    EXPECT_NEAR(c.bytes[0], 0xcc, 8); // blue
    EXPECT_NEAR(c.bytes[1], 0x66, 8); // green
    EXPECT_NEAR(c.bytes[2], 0x33, 8); // red
}

// The decoders' own formats reach the handler as BGR rows converted with the
// frame's colour matrix and range, as videoconvert converts them, the row
// padding zero, at odd sizes too.
struct YuvCase {
    const char *format;
    const char *colorimetry;
    const char *name;
    int tolerance = 8; // libyuv computes with 6-bit coefficients, videoconvert with more
};

class GrabberYuvFrames : public ::testing::TestWithParam<YuvCase> {};

// What videoconvert makes of the source's first frame: packed BGR rows.
std::vector<std::uint8_t> videoconvertBgr(const QString &source)
{
    detail::ensureGstInitialized();
    const QByteArray description =
        (source + QStringLiteral(" ! videoconvert ! video/x-raw,format=BGR ! appsink name=out")).toUtf8();
    GstRef<GstElement> pipeline = GstRef<GstElement>::refSink(gst_parse_launch(description.constData(), nullptr));
    if (!pipeline)
        return {};
    GstRef<GstElement> sink = GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    std::vector<std::uint8_t> bytes;
    GstSample *sample = nullptr;
    g_signal_emit_by_name(sink.get(), "pull-sample", &sample);
    if (sample) {
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            bytes.assign(map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return bytes;
}

TEST_P(GrabberYuvFrames, ArriveAsBgrInTheFramesColourMatrix)
{
    const YuvCase c = GetParam();
    constexpr int kWidth = 65, kHeight = 33;
    // Saturated colours: a wrong matrix or range moves them by far more than
    // the tolerance.
    for (const char *argb : {"0xffe02010", "0xff10c040", "0xff3050f0"}) {
        const QString source = QStringLiteral("videotestsrc num-buffers=2 pattern=solid-color foreground-color=%1"
                                              " ! video/x-raw,format=%2,width=%3,height=%4,colorimetry=%5,framerate=30/1")
                                   .arg(QLatin1String(argb), QLatin1String(c.format))
                                   .arg(kWidth)
                                   .arg(kHeight)
                                   .arg(QLatin1String(c.colorimetry));
        const std::vector<std::uint8_t> expected = videoconvertBgr(source);
        const std::size_t stride = std::size_t(test::dibStride24(kWidth));
        ASSERT_EQ(expected.size(), stride * kHeight) << "GStreamer's BGR rows are padded to 4 bytes";
        GrabberPipeline p(source);
        p.activate();
        ASSERT_TRUE(p.playToEnd());
        const std::vector<Call> calls = p.calls();
        ASSERT_EQ(calls.size(), 2u);
        const Call &call = calls.back();
        EXPECT_EQ(call.type.header.bitCount, 24);
        EXPECT_EQ(call.type.header.width, kWidth);
        EXPECT_EQ(call.type.header.height, -kHeight);
        ASSERT_EQ(std::size_t(call.length), stride * kHeight);
        for (int y = 0; y < kHeight; ++y) {
            const std::uint8_t *row = call.bytes.data() + std::size_t(y) * stride;
            const std::uint8_t *want = expected.data() + std::size_t(y) * stride;
            for (int i = 0; i < kWidth * 3; ++i)
                ASSERT_NEAR(row[i], want[i], c.tolerance) << c.name << " " << argb << " at " << i / 3 << "," << y << " byte " << i % 3;
            for (std::size_t pad = std::size_t(kWidth) * 3; pad < stride; ++pad)
                ASSERT_EQ(row[pad], 0) << "padding of row " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, GrabberYuvFrames,
                         ::testing::Values(YuvCase{"I420", "bt709", "I420_bt709"}, YuvCase{"I420", "bt601", "I420_bt601"},
                                           YuvCase{"I420", "1:4:0:0", "I420_full_range_bt601"},
                                           YuvCase{"I420", "bt2020", "I420_bt2020", 12},
                                           YuvCase{"YV12", "bt709", "YV12_bt709"}, YuvCase{"NV12", "bt709", "NV12_bt709"},
                                           YuvCase{"NV21", "bt601", "NV21_bt601"}, YuvCase{"Y42B", "bt709", "Y42B_bt709"},
                                           YuvCase{"Y444", "bt601", "Y444_bt601"}),
                         [](const ::testing::TestParamInfo<YuvCase> &info) { return std::string(info.param.name); });

// A decoded frame that the handler passes whole becomes the picture without a
// copy of its bytes; the picture is still exactly the frame, and a picture
// a paint still holds keeps its pixels while later frames arrive.
TEST(Grabber, ConvertedFramesBecomeThePictureAndAHeldPictureKeepsItsPixels)
{
    constexpr int kFrames = 8;
    GrabberPipeline p(QStringLiteral("videotestsrc num-buffers=%1 pattern=smpte horizontal-speed=7"
                                     " ! video/x-raw,format=I420,width=66,height=30,framerate=30/1")
                          .arg(kFrames));
    TBitmap bitmap;
    std::vector<std::vector<std::uint8_t>> pictures; // streaming thread, then read after the end
    QImage held;                                     // the first frame's picture, as a paint holds it
    p.onCall = [&](const std::uint8_t *bytes, std::int32_t n) {
        TCanvasLock lock(&bitmap);
        ASSERT_TRUE(p.grabber.CopyFrameToBitmap(&bitmap, bytes, n));
        const QImage picture = bitmap.image();
        pictures.emplace_back(picture.constBits(), picture.constBits() + picture.sizeInBytes());
        if (held.isNull())
            held = picture;
    };
    p.activate();
    ASSERT_TRUE(p.playToEnd());
    const std::vector<Call> calls = p.calls();
    ASSERT_EQ(calls.size(), std::size_t(kFrames));
    ASSERT_EQ(pictures.size(), std::size_t(kFrames));
    for (int k = 0; k < kFrames; ++k)
        EXPECT_EQ(pictures[std::size_t(k)], calls[std::size_t(k)].bytes) << "frame " << k;
    EXPECT_NE(calls.front().bytes, calls.back().bytes) << "the frames should differ";
    ASSERT_EQ(held.size(), QSize(66, 30));
    EXPECT_TRUE(std::equal(held.constBits(), held.constBits() + held.sizeInBytes(), calls.front().bytes.begin()))
        << "the held picture was overwritten by a later frame";
    bitmap.releaseCopy(held);
}

// A bitmap shown at some size gets, from the second frame on, each frame
// stretched to that size as the grabber converts it (band by band): that
// stretch is exactly the picture's own nearest-neighbour stretch (widths
// with whole eight-pixel steps and a remainder), and the picture itself is
// byte for byte what the grabber makes without stretching (odd sizes: the
// last band is short; the 4:2:0 formats share chroma rows between bands).
TEST(Grabber, FramesStretchedAsTheyAreConvertedAreThePicturesOwnStretch)
{
    constexpr int kFrames = 4;
    for (const char *format : {"I420", "NV12", "Y42B"}) {
        const QString source = QStringLiteral("videotestsrc num-buffers=%1 pattern=smpte horizontal-speed=7"
                                              " ! video/x-raw,format=%2,width=67,height=37,framerate=30/1")
                                   .arg(kFrames)
                                   .arg(QLatin1String(format));
        GrabberPipeline plain(source);
        plain.activate();
        ASSERT_TRUE(plain.playToEnd());
        for (const QSize shown : {QSize(29, 17), QSize(150, 90)}) {
            SCOPED_TRACE(std::string(format) + " shown at " + std::to_string(shown.width()) + "x"
                         + std::to_string(shown.height()));
            GrabberPipeline p(source);
            TBitmap bitmap;
            bitmap.setShownSize(shown);
            std::vector<TBitmap::Snapshot> shots; // streaming thread, then read after the end
            p.onCall = [&](const std::uint8_t *bytes, std::int32_t n) {
                TCanvasLock lock(&bitmap);
                ASSERT_TRUE(p.grabber.CopyFrameToBitmap(&bitmap, bytes, n));
                TBitmap::Snapshot shot = bitmap.snapshot();
                shot.image = shot.image.copy();
                shot.stretched = shot.stretched.copy();
                shots.push_back(shot);
            };
            p.activate();
            ASSERT_TRUE(p.playToEnd());
            ASSERT_EQ(shots.size(), std::size_t(kFrames));
            const std::vector<Call> unstretched = plain.calls();
            ASSERT_EQ(unstretched.size(), std::size_t(kFrames));
            for (int k = 0; k < kFrames; ++k) {
                const TBitmap::Snapshot &shot = shots[std::size_t(k)];
                const std::vector<std::uint8_t> &want = unstretched[std::size_t(k)].bytes;
                ASSERT_EQ(std::size_t(shot.image.sizeInBytes()), want.size());
                EXPECT_TRUE(std::equal(want.begin(), want.end(), shot.image.constBits())) << "frame " << k;
                if (k == 0) // the grabber learns the size from the bitmap that takes a frame
                    continue;
                ASSERT_EQ(shot.stretched.size(), shown) << "frame " << k;
                // Each target pixel is the source pixel under its centre.
                const int sw = shot.image.width(), sh = shot.image.height();
                QImage expected(shown, QImage::Format_RGB32);
                for (int y = 0; y < shown.height(); ++y)
                    for (int x = 0; x < shown.width(); ++x)
                        expected.setPixel(x, y, shot.image.pixel((2 * x + 1) * sw / (2 * shown.width()),
                                                                 (2 * y + 1) * sh / (2 * shown.height())));
                EXPECT_EQ(shot.stretched, expected) << "frame " << k;
            }
        }
    }
}

// A handler that only passes frames on to bitmaps gets each frame stretched
// at once and its rows made when first read: the stretch is the rows' own
// nearest-neighbour stretch, and the rows, whenever they are read (at once,
// by a copy into another bitmap, after the graph has gone), are byte for
// byte what a handler that reads them gets.
TEST(Grabber, FramesPassedWholeGetTheirRowsWhenReadAndTheSameBytes)
{
    constexpr int kFrames = 5;
    for (const char *format : {"I420", "YV12", "NV12", "NV21", "Y42B", "Y444"}) {
        const QString source = QStringLiteral("videotestsrc num-buffers=%1 pattern=smpte horizontal-speed=7"
                                              " ! video/x-raw,format=%2,width=67,height=37,framerate=30/1")
                                   .arg(kFrames)
                                   .arg(QLatin1String(format));
        GrabberPipeline plain(source);
        plain.activate();
        ASSERT_TRUE(plain.playToEnd());
        const std::vector<Call> want = plain.calls();
        ASSERT_EQ(want.size(), std::size_t(kFrames));
        for (const QSize shown : {QSize(29, 17), QSize(150, 90)}) {
            SCOPED_TRACE(std::string(format) + " shown at " + std::to_string(shown.width()) + "x"
                         + std::to_string(shown.height()));
            TBitmap bitmap, other;
            bitmap.setShownSize(shown);
            struct Shot {
                QImage stretched, rows, copied; // rows: read on odd frames only
            };
            std::vector<Shot> shots; // streaming thread, then read after the end
            {
                GrabberPipeline p(source, false);
                p.grabber.setOnBuffer(
                    [&](QObject *, double, const std::uint8_t *bytes, std::int32_t n) {
                        TCanvasLock lock(&bitmap);
                        ASSERT_TRUE(p.grabber.CopyFrameToBitmap(&bitmap, bytes, n));
                        ASSERT_TRUE(p.grabber.CopyFrameToBitmap(&other, bytes, n)); // a copy of its bytes
                        Shot shot;
                        TBitmap::Snapshot seen = bitmap.snapshot(shown);
                        shot.stretched = seen.stretched.copy();
                        bitmap.releaseCopy(seen.stretched);
                        if (shots.size() % 2) {
                            QImage rows = bitmap.image();
                            shot.rows = rows.copy();
                            bitmap.releaseCopy(rows);
                        }
                        shot.copied = other.image().copy();
                        shots.push_back(shot);
                    },
                    TSampleGrabber::BufferUse::PassesToBitmap);
                p.activate();
                ASSERT_TRUE(p.playToEnd());
            }
            ASSERT_EQ(shots.size(), std::size_t(kFrames));
            const std::size_t stride = std::size_t(test::dibStride24(67));
            const auto same = [](const QImage &image, const std::vector<std::uint8_t> &bytes) {
                return std::size_t(image.sizeInBytes()) == bytes.size()
                       && std::equal(bytes.begin(), bytes.end(), image.constBits());
            };
            for (int k = 0; k < kFrames; ++k) {
                const Shot &shot = shots[std::size_t(k)];
                const std::vector<std::uint8_t> &bytes = want[std::size_t(k)].bytes;
                ASSERT_EQ(bytes.size(), stride * 37);
                EXPECT_TRUE(same(shot.copied, bytes)) << "frame " << k << " copied into another bitmap";
                if (k % 2) {
                    EXPECT_TRUE(same(shot.rows, bytes)) << "frame " << k << " read at once";
                }
                if (k == 0) // the grabber learns the size from the bitmap that takes a frame
                    continue;
                ASSERT_EQ(shot.stretched.size(), shown) << "frame " << k;
                const QImage frame(bytes.data(), 67, 37, qsizetype(stride), QImage::Format_BGR888);
                QImage expected(shown, QImage::Format_RGB32);
                for (int y = 0; y < shown.height(); ++y)
                    for (int x = 0; x < shown.width(); ++x)
                        expected.setPixel(x, y, frame.pixel((2 * x + 1) * 67 / (2 * shown.width()),
                                                            (2 * y + 1) * 37 / (2 * shown.height())));
                EXPECT_EQ(shot.stretched, expected) << "frame " << k;
            }
            QImage last = bitmap.image(); // made now, after the graph has gone
            EXPECT_TRUE(same(last, want.back().bytes)) << "the last frame read after the end";
            bitmap.releaseCopy(last);
        }
    }
}

// While nobody else holds them, each frame is written over the bitmap's own
// picture and its stretch: one frame image and one stretch in use however
// long it plays. A stretch a paint (or the screen) still holds is left as
// it was and no second one is made: later frames come without a stretch
// (the paint stretches them into that same picture once it is free), and
// the frame after it is let go of goes over it again.
TEST(Grabber, FramesGoOverThePictureNobodyHolds)
{
    constexpr int kFrames = 10;
    GrabberPipeline p(QStringLiteral("videotestsrc num-buffers=%1 pattern=smpte horizontal-speed=7"
                                     " ! video/x-raw,format=I420,width=66,height=30,framerate=30/1")
                          .arg(kFrames));
    TBitmap bitmap;
    bitmap.setShownSize(QSize(40, 20));
    struct Seen {
        const uchar *image, *stretched;
    };
    std::vector<Seen> seen;  // streaming thread, then read after the end
    QImage held;       // frame 4's stretch, as the screen holds it over frames 5 to 7
    QImage heldPixels; // and a copy of it
    p.onCall = [&](const std::uint8_t *bytes, std::int32_t n) {
        TCanvasLock lock(&bitmap);
        ASSERT_TRUE(p.grabber.CopyFrameToBitmap(&bitmap, bytes, n));
        const int k = int(seen.size());
        TBitmap::Snapshot shot = bitmap.snapshot();
        seen.push_back({shot.image.constBits(), shot.stretched.isNull() ? nullptr : shot.stretched.constBits()});
        if (k == 4) {
            held = shot.stretched;
            heldPixels = held.copy();
        } else if (k == 7) {
            EXPECT_EQ(held, heldPixels) << "a held stretch was written over";
            bitmap.releaseCopy(held);
        }
        bitmap.releaseCopy(shot.image);
        bitmap.releaseCopy(shot.stretched);
    };
    p.activate();
    ASSERT_TRUE(p.playToEnd());
    ASSERT_EQ(seen.size(), std::size_t(kFrames));
    for (int k = 1; k < kFrames; ++k)
        EXPECT_EQ(seen[std::size_t(k)].image, seen[0].image) << "frame " << k << " got an image of its own";
    EXPECT_EQ(seen[0].stretched, nullptr) << "the first frame comes before the shown size is known";
    ASSERT_NE(seen[1].stretched, nullptr);
    for (int k = 2; k < kFrames; ++k) {
        if (k >= 5 && k <= 7)
            EXPECT_EQ(seen[std::size_t(k)].stretched, nullptr) << "frame " << k << " beside the held stretch";
        else
            EXPECT_EQ(seen[std::size_t(k)].stretched, seen[1].stretched) << "frame " << k << ": one stretch throughout";
    }
}

// A paused graph hands over its preroll frame at once, also after a seek;
// playing on does not hand the same frame over again.
TEST(Grabber, PrerollFramesArriveWhilePausedAndOnlyOnce)
{
    GrabberPipeline p(rawSource(32, 16, 30), false);
    p.activate();
    ASSERT_TRUE(p.setState(GST_STATE_PAUSED));
    ASSERT_TRUE(test::waitFor([&] { return p.callCount() == 1; }));
    EXPECT_NEAR(p.calls()[0].time, 0.0, 1e-6);

    ASSERT_TRUE(p.seek(0.5));
    ASSERT_TRUE(test::waitFor([&] { return p.callCount() == 2; }));
    EXPECT_NEAR(p.calls()[1].time, 0.5, 1e-6) << "the frame at the seek target";

    ASSERT_TRUE(p.playToEnd());
    const std::vector<Call> calls = p.calls();
    ASSERT_EQ(calls.size(), 2u + 14u); // frames 15 .. 29 after the seek, 15 once
    for (std::size_t i = 1; i < calls.size(); ++i)
        EXPECT_NEAR(calls[i].time, (15 + int(i) - 1) / 30.0, 1e-6) << "call " << i;
}

// Frames seen from the queue in front of the grabber to their end: which of
// them are gone, and how many were still alive when a later frame reached the
// grabber's sink.
struct FrameLives {
    static constexpr int kFrames = 30;
    static inline std::array<std::atomic<bool>, kFrames> gone{};
    static inline std::atomic<int> keptWhenNextCame{0};

    static int index(GstBuffer *b) { return int(std::lround(double(GST_BUFFER_PTS(b)) * 30 / GST_SECOND)); }

    static void watch(GstElement *feed, GstElement *sink)
    {
        for (std::atomic<bool> &g : gone)
            g = false;
        keptWhenNextCame = 0;
        GstRef<GstPad> out = GstRef<GstPad>::adopt(gst_element_get_static_pad(feed, "src"));
        gst_pad_add_probe(
            out.get(), GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *info, gpointer) {
                GstBuffer *b = GST_PAD_PROBE_INFO_BUFFER(info);
                const int i = index(b);
                if (i >= 0 && i < kFrames)
                    gst_mini_object_weak_ref(
                        GST_MINI_OBJECT(b), [](gpointer i, GstMiniObject *) { gone[GPOINTER_TO_INT(i)] = true; },
                        GINT_TO_POINTER(i));
                return GST_PAD_PROBE_OK;
            },
            nullptr, nullptr);
        GstRef<GstPad> in = GstRef<GstPad>::adopt(gst_element_get_static_pad(sink, "sink"));
        gst_pad_add_probe(
            in.get(), GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *info, gpointer) {
                const int next = std::min(index(GST_PAD_PROBE_INFO_BUFFER(info)), kFrames);
                for (int i = 0; i < next; ++i)
                    keptWhenNextCame += gone[i] ? 0 : 1;
                return GST_PAD_PROBE_OK;
            },
            nullptr, nullptr);
    }
};

// The grabber keeps no frame once its handler is done with it: not the one
// before while the next waits for its time, not the preroll frame while the
// graph plays on, also with the last-frame record turned on, as the graph
// turns it on for its pauses. That record gives the times of the frame the
// sink stands on, without the frame's pixels.
TEST(Grabber, KeepsNoFrameOnceHandedOver)
{
    GrabberPipeline p(rawSource(32, 16, FrameLives::kFrames), false);
    GstRef<GstElement> feed = GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(p.pipeline()), "feed"));
    GstRef<GstElement> sink =
        GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(p.pipeline()), "SampleGrabberSink"));
    ASSERT_TRUE(feed && sink);
    g_object_set(sink.get(), "enable-last-sample", TRUE, nullptr);
    FrameLives::watch(feed.get(), sink.get());
    // The frame the record stands on, and the pixels it holds.
    const auto lastFrame = [&]() -> std::pair<int, guint> {
        GstSample *raw = nullptr;
        g_object_get(sink.get(), "last-sample", &raw, nullptr);
        std::unique_ptr<GstSample, detail::GstMiniObjectUnref> sample(raw);
        GstBuffer *b = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
        const GstSegment *segment = sample ? gst_sample_get_segment(sample.get()) : nullptr;
        if (!b || !segment || segment->format != GST_FORMAT_TIME)
            return {-1, 0};
        return {FrameLives::index(b), gst_buffer_n_memory(b)};
    };

    p.activate();
    ASSERT_TRUE(p.setState(GST_STATE_PAUSED));
    ASSERT_TRUE(test::waitFor([&] { return p.callCount() == 1; }));
    EXPECT_EQ(lastFrame(), std::make_pair(0, 0u)) << "the preroll frame's time, no pixels";

    ASSERT_TRUE(p.playToEnd());
    EXPECT_EQ(p.callCount(), std::size_t(FrameLives::kFrames));
    EXPECT_EQ(FrameLives::keptWhenNextCame.load(), 0) << "frames still held when a later one came";
    EXPECT_EQ(lastFrame(), std::make_pair(FrameLives::kFrames - 1, 0u));
}

// An error inside the handler stays on the grabber's side: it is written to
// stderr, the lock is free for the next frame and playback goes on.
TEST(Grabber, AnErrorInTheHandlerIsReportedAndTheNextFrameIsHandled)
{
    GrabberPipeline p(rawSource(16, 8, 6), false);
    std::atomic<int> thrown{0};
    p.onCall = [&](const std::uint8_t *, std::int32_t) {
        ++thrown;
        throw Exception(QStringLiteral("Out of system resources"), QStringLiteral("frame handler test"));
    };
    p.activate();
    ::testing::internal::CaptureStderr();
    const bool ended = p.playToEnd();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(thrown.load(), 6);
    EXPECT_NE(err.find("Out of system resources: frame handler test"), std::string::npos) << err;
}

// No handler calls before the graph is active or after it starts going
// away, even while frames keep flowing through the pipeline.
TEST(Grabber, NoCallsOutsideAnActiveGraph)
{
    GrabberPipeline p(rawSource(16, 8, 150), false);
    EXPECT_FALSE(p.grabber.connectedMediaType().connected);

    // Counts what the pipeline pushes towards the grabber (static: no plain
    // write of it races with the streaming thread's first increment).
    static std::atomic<int> pushed;
    pushed.store(0);
    GstRef<GstElement> feed = GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(p.pipeline()), "feed"));
    GstRef<GstPad> src = GstRef<GstPad>::adopt(gst_element_get_static_pad(feed.get(), "src"));
    gst_pad_add_probe(
        src.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *, gpointer counter) {
            ++*static_cast<std::atomic<int> *>(counter);
            return GST_PAD_PROBE_OK;
        },
        &pushed, nullptr);

    ASSERT_TRUE(p.setState(GST_STATE_PLAYING));
    EXPECT_EQ(p.callCount(), 0u) << "not active yet";
    ASSERT_TRUE(test::waitFor([&] { return pushed.load() >= 3; }));
    EXPECT_EQ(p.callCount(), 0u);

    p.activate();
    ASSERT_TRUE(test::waitFor([&] { return p.callCount() >= 3; }));
    EXPECT_TRUE(p.grabber.connectedMediaType().connected);

    p.grabber.graphDeactivating();
    const std::size_t atDeactivation = p.callCount();
    const int pushedThen = pushed.load();
    ASSERT_TRUE(test::waitFor([&] { return pushed.load() >= pushedThen + 10; }));
    EXPECT_EQ(p.callCount(), atDeactivation);
    EXPECT_FALSE(p.grabber.connectedMediaType().connected);
}
