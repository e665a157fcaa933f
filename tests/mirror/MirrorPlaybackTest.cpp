// The mirror end to end: the player window opens files through its menu on a
// real graph, frames reach the real mirror window on the second monitor.
#include <QAction>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "MirrorSupport.h"
#include "TestSupport.h"
#include "media/IMediaSeeking.h"
#include "media/Stretch.h"
#include "media/TFilterGraph.h"
#include "media/TSampleGrabber.h"
#include "player/TForm1.h"
#include "player/TFormPlaySnap.h"

using namespace zentara;

namespace {

class MirrorPlayback : public ::testing::Test {
protected:
    void SetUp() override
    {
        player.setMirror(&mirror);
        // Records each frame's time, then runs the player's own handler.
        player.SampleGrabber->setOnBuffer([this](QObject *s, double t, const std::uint8_t *b, std::int32_t n) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_times.push_back(t);
            }
            player.SampleGrabberBuffer(s, t, b, n);
        });
        QObject::connect(player.FilterGraph, &TFilterGraph::endOfStream, [this] { m_ended = true; });
        player.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&mirror));
    }

    void TearDown() override { player.FilterGraph->setActive(false); }

    // "Apri Video" with `path`, answering the question with `play`.
    void open(const QString &path, bool play)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_times.clear();
        }
        m_ended = false;
        dialogs.files = {path};
        dialogs.answers = {play};
        player.Apri1->trigger();
    }

    bool playToEnd(const QString &path)
    {
        open(path, true);
        return test::waitFor([&] { return m_ended; }, 30000);
    }

    std::vector<double> times() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_times;
    }

    QImage picture() { return mirror.Image->Bitmap()->image(); }

    void expectQuadrantsOnScreen()
    {
        QString why;
        const bool shown = test::waitFor([&] { return test::showsQuadrants(test::grabOnScreen(&mirror), &why); });
        EXPECT_TRUE(shown) << why.toStdString() << " at window size " << mirror.width() << "x" << mirror.height();
    }

    test::ScriptedDialogs dialogs;
    TFormPlaySnap player{ProgramKind::Slave};
    TForm1 mirror{&player};

private:
    mutable std::mutex m_lock;
    std::vector<double> m_times; // guarded by m_lock
    bool m_ended = false;        // UI thread
};

} // namespace

TEST_F(MirrorPlayback, EveryFrameReachesTheMirrorWhichShowsTheLastOneStretched)
{
    EXPECT_TRUE(test::isUniform(test::grabOnScreen(&mirror), Qt::black, 0)) << "black before the first frame";
    ASSERT_TRUE(playToEnd(test::quadrantVideo(320, 240, 60)));

    // Playback starts with a seek to the start (the seek bar's answer to the
    // pipeline's new clock), which hands the first frame over again. That
    // answer comes through the UI thread's event loop, so on a busy machine
    // a frame or two may have played before it: what came before the last
    // frame at 0 is the preroll frame (or frames) and then the first frames in
    // order; from that frame on, each frame of the file comes once, in order.
    const std::vector<double> all = times();
    const auto restart = std::find_if(all.rbegin(), all.rend(), [](double t) { return t < 0.001; });
    ASSERT_NE(restart, all.rend());
    const auto played = std::find_if(all.begin(), restart.base() - 1, [](double t) { return t >= 0.001; });
    for (auto it = played; it != restart.base() - 1; ++it) {
        const auto i = it - played + 1;
        EXPECT_NEAR(*it, double(i) / 30.0, 0.002) << "frame " << i << " before the seek to the start";
    }
    const std::vector<double> t(restart.base() - 1, all.end());
    auto listed = [&] {
        std::string list;
        for (const double x : all)
            list += " " + std::to_string(x);
        return list;
    };
    ASSERT_EQ(t.size(), 60u) << "each frame of the file once; all frames handed over (s):" << listed();
    for (std::size_t i = 0; i < t.size(); ++i)
        EXPECT_NEAR(t[i], double(i) / 30.0, 0.002) << "frame " << i;

    const QImage last = picture();
    EXPECT_EQ(last.size(), QSize(320, 240));
    QString why;
    EXPECT_TRUE(test::showsQuadrants(last, &why)) << why.toStdString();

    EXPECT_EQ(mirror.frameGeometry().topLeft(), QPoint(1024, 229)) << "on the second monitor";
    expectQuadrantsOnScreen();
    for (const QSize size : {QSize(900, 250), QSize(200, 500)}) {
        mirror.resize(size);
        ASSERT_TRUE(test::waitFor([&] { return mirror.Image->size() == size; }));
        expectQuadrantsOnScreen();
    }
}

// While playing, each frame is stretched to the mirror's size as the grabber
// converts it, and the screen shows that stretch pixel for pixel: the
// picture's own nearest-neighbour stretch over the whole control.
TEST_F(MirrorPlayback, TheScreenShowsTheFrameStretchedPixelForPixel)
{
    const QSize size(613, 411);
    mirror.resize(size);
    ASSERT_TRUE(test::waitFor([&] { return mirror.Image->size() == size; }));
    ASSERT_TRUE(playToEnd(test::quadrantVideo(320, 240, 30)));

    TBitmap *bitmap = mirror.Image->Bitmap();
    TBitmap::Snapshot shot = bitmap->snapshot();
    ASSERT_EQ(shot.image.size(), QSize(320, 240));
    QImage expected(size, QImage::Format_RGB32);
    BgrStretch(320, 240, size).picture(shot.image, shot.bottomUp, expected.bits(), expected.bytesPerLine());
    EXPECT_EQ(shot.stretched.size(), size) << "the last frame came stretched to the mirror's size";
    EXPECT_TRUE(shot.stretched.isNull() || shot.stretched == expected);
    bitmap->releaseCopy(shot.image);
    bitmap->releaseCopy(shot.stretched);

    QImage onScreen;
    const bool same = test::waitFor([&] {
        onScreen = test::grabOnScreen(&mirror).copy(mirror.Image->geometry()).convertToFormat(QImage::Format_RGB32);
        return onScreen == expected;
    });
    int differing = 0;
    for (int y = 0; y < std::min(onScreen.height(), size.height()); ++y)
        for (int x = 0; x < std::min(onScreen.width(), size.width()); ++x)
            differing += onScreen.pixel(x, y) != expected.pixel(x, y);
    EXPECT_TRUE(same) << differing << " pixels differ; on screen " << onScreen.width() << "x" << onScreen.height();
    QString why;
    EXPECT_TRUE(test::showsQuadrants(onScreen, &why)) << why.toStdString();
}

// Each file's picture takes that file's frame size; deactivating the graph
// and opening the next file keep the last picture until a frame of the new
// file arrives (its preroll frame, which the video area shows as well).
TEST_F(MirrorPlayback, EachFileGivesThePictureItsOwnSizeAndTheLastFrameStaysInBetween)
{
    ASSERT_TRUE(playToEnd(test::quadrantVideo(320, 240, 30)));
    ASSERT_EQ(picture().size(), QSize(320, 240));
    const qint64 first = picture().cacheKey();

    player.FilterGraph->setActive(false);
    player.FilterGraph->setActive(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(picture().cacheKey(), first);
    expectQuadrantsOnScreen();

    open(test::quadrantVideo(160, 120, 30), false); // rendered, not played
    ASSERT_TRUE(test::waitFor([&] { return picture().size() == QSize(160, 120); }));
    EXPECT_EQ(times().size(), 1u);
    EXPECT_TRUE(test::showsQuadrants(picture()));
    expectQuadrantsOnScreen();
}

TEST_F(MirrorPlayback, AnAudioOnlyFileLeavesTheMirrorUnchanged)
{
    ASSERT_TRUE(playToEnd(test::quadrantVideo(320, 240, 15)));
    const qint64 before = picture().cacheKey();
    ASSERT_TRUE(playToEnd(test::samplePath(QStringLiteral("audio_only.ogg"))));
    EXPECT_TRUE(times().empty());
    EXPECT_EQ(picture().cacheKey(), before);
    expectQuadrantsOnScreen();
}

// One colour per second: red, green, blue, white. Paused in the second
// second, the mirror holds the frame the video area holds; Stop keeps it.
TEST_F(MirrorPlayback, PauseAndStopKeepTheFrameOfThePausedPosition)
{
    open(test::samplePath(QStringLiteral("colours_320x240.webm")), true);
    auto position = [&] {
        const std::optional<Position> p = player.FilterGraph->mediaSeeking().GetCurrentPosition();
        return p ? double(*p) / 1e7 : -1.0;
    };
    ASSERT_TRUE(test::waitFor([&] { return position() >= 1.3; }));
    player.Pausa1->trigger();
    ASSERT_EQ(player.FilterGraph->playState(), TFilterGraph::PlayState::Paused);

    // The last frame handed over is the paused position's, within a frame or
    // two: the mirror runs in step with the display, not ahead of it.
    const double paused = position();
    ASSERT_TRUE(test::waitFor([&] { return !times().empty() && std::abs(times().back() - paused) <= 0.07; }))
        << "last frame " << (times().empty() ? -1 : times().back()) << " s, paused at " << paused << " s";
    EXPECT_TRUE(test::isUniform(picture(), QColor(0, 255, 0))) << "the second second is green";

    // Stop keeps the picture (the frame still to preroll at the pause may
    // replace it with its successor, still in step and green).
    player.Stop1->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(player.FilterGraph->playState(), TFilterGraph::PlayState::Stopped);
    EXPECT_LE(std::abs(times().back() - position()), 0.07);
    EXPECT_EQ(picture().size(), QSize(320, 240));
    EXPECT_TRUE(test::isUniform(picture(), QColor(0, 255, 0)));
    EXPECT_TRUE(test::waitFor([&] { return test::isUniform(test::grabOnScreen(&mirror), QColor(0, 255, 0)); }));
}

namespace {

// What the X server shows in a rectangle of the screen, sampled over a
// connection of its own as fast as it answers (one GetImage each, of all the
// windows there at once): when the picture there changed.
class ScreenSampler {
public:
    explicit ScreenSampler(const QRect &area) : m_area(area)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~ScreenSampler() { stop(); }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // The instants at which the picture differed from the sample before.
    std::vector<std::chrono::steady_clock::time_point> changes() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_changes;
    }

private:
    void run()
    {
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        std::vector<std::uint8_t> last;
        while (!m_stop) {
            xcb_get_image_reply_t *reply = xcb_get_image_reply(
                c,
                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(m_area.x()), std::int16_t(m_area.y()),
                              std::uint16_t(m_area.width()), std::uint16_t(m_area.height()), ~0u),
                nullptr);
            if (!reply)
                break;
            const std::uint8_t *data = xcb_get_image_data(reply);
            std::vector<std::uint8_t> now(data, data + xcb_get_image_data_length(reply));
            std::free(reply);
            if (!last.empty() && now != last) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_changes.push_back(std::chrono::steady_clock::now());
            }
            last = std::move(now);
        }
        xcb_disconnect(c);
    }

    const QRect m_area;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::vector<std::chrono::steady_clock::time_point> m_changes; // guarded by m_lock
    std::thread m_thread;
};

} // namespace

// While the UI thread waits (as it does in a synchronous send or a seek),
// the frames still reach the mirror on the screen: the grabber puts each one
// there itself.
TEST_F(MirrorPlayback, FramesReachTheScreenWhileTheUiThreadWaits)
{
    const QString moving = test::makeMedia(
        QStringLiteral("moving_320x240_150.webm"),
        QStringLiteral("videotestsrc num-buffers=150 pattern=smpte horizontal-speed=7"
                       " ! video/x-raw,format=I420,width=320,height=240,framerate=30/1"
                       " ! vp8enc deadline=1 keyframe-max-dist=30 ! webmmux ! OUT"));
    open(moving, true);
    ASSERT_TRUE(test::waitFor([&] { return times().size() >= 10; })) << "playing";
    const QRect onScreen(mirror.Image->mapToGlobal(QPoint(0, 0)), mirror.Image->size());
    ScreenSampler sampler(onScreen);
    QTest::qWait(200);

    const auto waitFrom = std::chrono::steady_clock::now();
    QThread::msleep(1500); // the UI thread handles nothing meanwhile
    const auto waitTo = std::chrono::steady_clock::now();
    sampler.stop();

    // A frame's time is 33 ms; a busy machine may show fewer, but not none.
    const std::vector<std::chrono::steady_clock::time_point> changes = sampler.changes();
    const auto during = std::count_if(changes.begin(), changes.end(), [&](auto t) {
        return t > waitFrom + std::chrono::milliseconds(100) && t < waitTo;
    });
    EXPECT_GE(during, 10) << "changes of the mirror on screen while the UI thread waited 1.5 s; "
                          << changes.size() << " in all";
}
