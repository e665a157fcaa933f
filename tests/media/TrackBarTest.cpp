// The seek bar: its range and thumb from each tick, the OnTimer values, the
// dragging flag, the seek on release, and the return to 0 on a new clock.
#include <QSignalSpy>
#include <QTest>

#include "MediaFixture.h"
#include "media/HResult.h"

namespace zentara::test {
namespace {

struct Tick {
    MillisecondPosition current;
    MillisecondPosition stop;
};

class TrackBar : public MediaFixture {
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        bar->setOnTimer([this](QObject *sender, MillisecondPosition current, MillisecondPosition stop) {
            EXPECT_EQ(sender, bar);
            ticks.push_back({current, stop});
        });
    }
    void seek(Position p)
    {
        ASSERT_EQ(graph->mediaSeeking().SetPositions(p, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning),
                  S_OK);
    }
    void releaseLeft() { QTest::mouseRelease(bar, Qt::LeftButton, {}, bar->rect().center()); }
    std::vector<Tick> ticks;
};

TEST_F(TrackBar, StartsAtZeroOfTenWithItsTimerStopped)
{
    EXPECT_EQ(bar->orientation(), Qt::Horizontal);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 10);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->TimerInterval(), 1000);
    EXPECT_FALSE(bar->timerRunning());
    bar->timerTick(); // no graph: nothing
    releaseLeft();
    EXPECT_TRUE(ticks.empty());
}

TEST_F(TrackBar, ATickSetsRangeAndThumbInSecondsAndReportsMilliseconds)
{
    ASSERT_EQ(open(QStringLiteral("video_only.webm")), S_OK);
    bar->timerTick(); // at position 0 the event fires too
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_EQ(ticks[0].current, 0u);
    EXPECT_EQ(ticks[0].stop, 3000u);
    EXPECT_EQ(bar->maximum(), 3);
    EXPECT_EQ(bar->value(), 0);

    seek(1999 * kMillisecond + 9999);
    bar->timerTick();
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(ticks[1].current, 1999u); // 100 ns units / 10,000, truncated
    EXPECT_EQ(bar->value(), 1);         // whole seconds, truncated
}

TEST_F(TrackBar, NoTickWithoutAFileOrWhileTheLeftButtonIsDown)
{
    graph->setActive(true);
    bar->timerTick(); // the reads fail: nothing
    EXPECT_TRUE(ticks.empty());

    ASSERT_EQ(graph->RenderFile(samplePath("video_only.webm")), S_OK);
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(2, bar->height() / 2));
    EXPECT_TRUE(bar->dragging());
    bar->timerTick();
    EXPECT_TRUE(ticks.empty());
    QTest::mouseRelease(bar, Qt::RightButton, {}, QPoint(2, bar->height() / 2));
    EXPECT_FALSE(bar->dragging()); // any button's release ends it
    bar->timerTick();
    EXPECT_EQ(ticks.size(), 1u);
}

TEST_F(TrackBar, TheTimerFollowsPlayPauseStopButNotActivation)
{
    ASSERT_EQ(open(QStringLiteral("vp8_vorbis.webm")), S_OK);
    graph->Play();
    EXPECT_TRUE(bar->timerRunning());
    ASSERT_TRUE(waitFor([&] { return !ticks.empty(); })); // the real 1000 ms timer
    graph->setActive(false);
    EXPECT_TRUE(bar->timerRunning());
    graph->setActive(true);
    EXPECT_TRUE(bar->timerRunning());
    graph->Pause();
    EXPECT_FALSE(bar->timerRunning());
    graph->Play();
    graph->Stop();
    EXPECT_FALSE(bar->timerRunning());

    bar->setEnabled(false); // a disabled bar does not start its timer
    graph->Play();
    EXPECT_FALSE(bar->timerRunning());
}

TEST_F(TrackBar, ReleasingSeeksToStopTimesThumbOverMaximumOnANinetyMinuteMedia)
{
    ASSERT_EQ(open(QStringLiteral("long_90min.webm")), S_OK);
    bar->timerTick();
    EXPECT_EQ(bar->maximum(), 5400);
    bar->setValue(2700);
    const Position stop = *graph->mediaSeeking().GetStopPosition();
    EXPECT_EQ(stop, 90 * 60 * kSecond);
    releaseLeft();
    EXPECT_EQ(position(), stop / 2);
    EXPECT_EQ(graph->mediaSeeking().GetStopPosition(), stop);

    bar->setValue(1);
    releaseLeft();
    EXPECT_EQ(position(), stop / 5400);
}

struct Target {
    Position stop;
    int thumb;
    int maximum;
    Position expected;
};

class SeekTarget : public ::testing::TestWithParam<Target> {};

TEST_P(SeekTarget, MultipliesFirstThenDivides)
{
    const Target t = GetParam();
    EXPECT_EQ(TDSTrackBar::seekTarget(t.stop, t.thumb, t.maximum), t.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeekTarget,
    ::testing::Values(Target{54'000'000'000, 2700, 5400, 27'000'000'000}, // 90 minutes, half way
                      Target{20'000'000, 1, 3, 6'666'666},                // dividing first would give 0
                      Target{5'000'000, 0, 0, 0},                         // shorter than a second: the start
                      Target{864'000'000'000'000, 86'400'000, 86'400'000, 864'000'000'000'000})); // no overflow

TEST_F(TrackBar, ReleaseOnAMediaShorterThanASecondGoesToTheStart)
{
    ASSERT_EQ(open(QStringLiteral("short_500ms.webm")), S_OK);
    seek(300 * kMillisecond);
    bar->timerTick();
    EXPECT_EQ(bar->maximum(), 0);
    releaseLeft();
    EXPECT_EQ(position(), 0);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(TrackBar, TheFirstPlaysNewClockBringsTheMediaBackToZero)
{
    ASSERT_EQ(open(QStringLiteral("video_only.webm")), S_OK);
    seek(2 * kSecond);
    QSignalSpy clock(graph, &TFilterGraph::clockChanged);
    graph->Play();
    ASSERT_TRUE(waitFor([&] { return clock.count() > 0; }));
    // Handled on the UI thread: from there the graph goes on from 0.
    EXPECT_LT(position(), 500 * kMillisecond);
    EXPECT_EQ(graph->playState(), TFilterGraph::PlayState::Running);
    EXPECT_EQ(graph->mediaSeeking().GetStopPosition(), graph->mediaSeeking().GetDuration());

    // Later Plays keep the clock: no reset.
    graph->Pause();
    seek(2 * kSecond);
    graph->Play();
    QTest::qWait(200);
    EXPECT_EQ(clock.count(), 1);
    EXPECT_GE(position(), 2 * kSecond);
}

} // namespace
} // namespace zentara::test
