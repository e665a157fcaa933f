// What a paused graph shows is where it is: after Pause or Stop from playing,
// at any moment (just after Play, mid-GOP, the frame before a key frame, the
// end of the media), the frame the grabber got is the one an exact seek to the
// reported position shows, byte for byte, and the seek bar reports that same
// position. Every frame of these clips differs from its neighbours.
#include <QSignalSpy>
#include <QTest>

#include "MediaFixture.h"

namespace zentara::test {
namespace {

using PlayState = TFilterGraph::PlayState;

constexpr Position kEnd = -1; // play to the end of the media

struct PauseCase {
    const char *file;
    Position moment; // the position to reach before pausing; 0 = just after Play
    bool stop;       // Stop instead of Pause
};

std::string caseName(const ::testing::TestParamInfo<PauseCase> &info)
{
    std::string name = info.param.file;
    for (char &c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    const std::string moment = info.param.moment == kEnd ? std::string("end")
                                                         : std::to_string(info.param.moment / kMillisecond) + "ms";
    return name + "_" + moment + (info.param.stop ? "_Stop" : "_Pause");
}

class PausedFrame : public MediaFixture, public ::testing::WithParamInterface<PauseCase> {
protected:
    std::optional<MillisecondPosition> barReports; // what the seek bar's OnTimer said last
};

TEST_P(PausedFrame, IsTheFrameAtTheReportedPosition)
{
    const PauseCase c = GetParam();
    ASSERT_EQ(open(QString::fromUtf8(c.file)), S_OK);
    bar->setOnTimer([&](QObject *, MillisecondPosition current, MillisecondPosition) { barReports = current; });
    QSignalSpy ended(graph, &TFilterGraph::endOfStream);

    frames.clear();
    graph->Play();
    if (c.moment == kEnd)
        ASSERT_TRUE(waitFor([&] { return ended.count() > 0; }, 15000)) << "the media ends";
    else if (c.moment == 0)
        ASSERT_TRUE(waitFor([&] { return frames.count() >= 2; })) << "playback starts";
    else
        ASSERT_TRUE(waitFor([&] { return position() >= c.moment; }, 15000));
    barReports.reset();
    if (c.stop)
        graph->Stop();
    else
        graph->Pause();
    ASSERT_EQ(graph->playState(), c.stop ? PlayState::Stopped : PlayState::Paused);

    const Position paused = position();
    const QByteArray shown = frames.last();
    ASSERT_FALSE(shown.isEmpty());
    // The position is inside the span of the frame on screen.
    const double shownAt = frames.times().back();
    EXPECT_LE(shownAt, static_cast<double>(paused) / kSecond);
    EXPECT_GT(shownAt + 1.0 / 30, static_cast<double>(paused) / kSecond);
    ASSERT_TRUE(barReports.has_value()) << "the seek bar reports the paused position";
    EXPECT_EQ(*barReports, toMilliseconds(paused));
    if (c.moment > 0) {
        EXPECT_GE(paused, c.moment - kFrame30);
    }

    // The position stays and the picture with it.
    QTest::qWait(150);
    EXPECT_EQ(position(), paused);

    frames.clear();
    IMediaSeeking seeking = graph->mediaSeeking();
    ASSERT_EQ(seeking.SetPositions(paused, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_TRUE(firstFrameAfterClear().has_value()) << "the exact seek shows a frame";
    EXPECT_EQ(position(), paused);
    const QByteArray atPosition = frames.last();
    EXPECT_TRUE(atPosition == shown) << "paused at " << paused / kMillisecond << " ms: the frame shown is not the "
                                     << "frame at the position (" << frames.times().back() << " s)";
}

std::vector<PauseCase> pauseCases()
{
    std::vector<PauseCase> cases;
    for (const char *file : {"moving_h264.mp4", "moving_vp8.webm", "moving_mjpeg.avi"}) {
        cases.push_back({file, 0, false});                     // just after Play
        cases.push_back({file, 1500 * kMillisecond, false});   // mid-GOP
        cases.push_back({file, 59 * kFrame30, false});         // the frame before the key frame at 2 s
        cases.push_back({file, kEnd, false});                  // the last frame
        cases.push_back({file, 1500 * kMillisecond, true});    // Stop keeps the position too
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Moments, PausedFrame, ::testing::ValuesIn(pauseCases()), caseName);

} // namespace
} // namespace zentara::test
