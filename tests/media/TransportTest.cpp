// The graph's states and transport: activate and release with the
// components' elements, Play/Pause/Stop and their notifications, Clear,
// errors while playing, and a second file while the first plays.
#include <QSignalSpy>
#include <QTest>
#include <gst/gst.h>

#include "MediaFixture.h"
#include "media/GraphComponent.h"
#include "media/HResult.h"

namespace zentara::test {
namespace {

using PlayState = TFilterGraph::PlayState;

// A component of the test's own: a clock-synchronised fakesink branch that
// records what the graph tells it, and can make the pipeline fail while it
// plays (an element error from the streaming thread, as a decoder posts one).
class ProbeComponent : public QObject, public GraphComponent {
public:
    GstElement *createGraphElement() override
    {
        ++created;
        GstElement *sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", TRUE, nullptr);
        if (failPlay)
            gst_util_set_object_arg(G_OBJECT(sink), "state-error", "paused-to-playing");
        return sink;
    }
    const char *graphElementName() const override { return "Probe"; }
    void graphActivated(GstElement *element) override
    {
        activatedWith = element;
        if (element) {
            ++alive;
            g_object_weak_ref(G_OBJECT(element), [](gpointer self, GObject *) { --static_cast<ProbeComponent *>(self)->alive; },
                              this);
        }
        nameSeen = element ? QString::fromUtf8(GST_OBJECT_NAME(element)) : QString();
        GstObject *parent = element ? gst_object_get_parent(GST_OBJECT(element)) : nullptr;
        inABin = parent != nullptr;
        if (parent)
            gst_object_unref(parent);
    }
    void graphDeactivating() override
    {
        // The element is still there, in its graph, when this is told.
        stillInGraphWhenDeactivating = activatedWith && GST_OBJECT_PARENT(activatedWith) != nullptr;
        activatedWith = nullptr;
    }
    // After `frames` buffers, the element posts an error from its streaming thread.
    void failAfter(int frames)
    {
        GstPad *pad = gst_element_get_static_pad(activatedWith, "sink");
        failCountdown = frames;
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &ProbeComponent::countdown, this, nullptr);
        gst_object_unref(pad);
    }

    bool failPlay = false; // the next elements refuse to go to PLAYING
    int created = 0;
    int alive = 0; // elements given to this component and not yet finalised
    GstElement *activatedWith = nullptr; // borrowed from the graph
    QString nameSeen;
    bool inABin = false;
    bool stillInGraphWhenDeactivating = false;
    std::atomic<int> failCountdown{-1};

private:
    static GstPadProbeReturn countdown(GstPad *pad, GstPadProbeInfo *, gpointer self)
    {
        auto *probe = static_cast<ProbeComponent *>(self);
        if (--probe->failCountdown == 0) {
            GstElement *element = GST_ELEMENT(GST_OBJECT_PARENT(pad));
            GST_ELEMENT_ERROR(element, STREAM, DECODE, ("Could not decode stream."), ("frame went bad in test"));
        }
        return GST_PAD_PROBE_OK;
    }
};

class Transport : public MediaFixture {
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        probe = new ProbeComponent;
        graph->attach(probe);
    }
    void TearDown() override
    {
        MediaFixture::TearDown();
        delete probe;
    }
    ProbeComponent *probe = nullptr;
};

TEST_F(Transport, EveryActivateBuildsANewGraphWithEachComponentsElement)
{
    EXPECT_FALSE(graph->Active());
    graph->setActive(true);
    EXPECT_TRUE(graph->Active());
    EXPECT_FALSE(graph->hasFileRendered()); // the empty graph
    EXPECT_EQ(probe->created, 1);
    EXPECT_EQ(probe->nameSeen, QStringLiteral("Probe"));
    EXPECT_TRUE(probe->inABin);

    graph->setActive(true); // already active: nothing new
    EXPECT_EQ(probe->created, 1);

    graph->setActive(false);
    EXPECT_TRUE(probe->stillInGraphWhenDeactivating);
    EXPECT_FALSE(graph->Active());
    EXPECT_EQ(probe->alive, 0); // released with its graph
    graph->setActive(true);
    EXPECT_EQ(probe->created, 2);
    EXPECT_EQ(probe->alive, 1);
}

TEST_F(Transport, WithoutAGraphTransportDoesNothingAndTellsNobody)
{
    QSignalSpy play(graph, &TFilterGraph::playStarting), pause(graph, &TFilterGraph::pauseStarting),
        stop(graph, &TFilterGraph::stopStarting);
    graph->Play();
    graph->Pause();
    graph->Stop();
    graph->ClearGraph();
    EXPECT_EQ(play.count() + pause.count() + stop.count(), 0);
    EXPECT_FALSE(graph->Active());
    EXPECT_FALSE(bar->timerRunning());
}

TEST_F(Transport, PlayPauseStopMoveTheStateAndNotifyBeforeTheCall)
{
    ASSERT_EQ(open(QStringLiteral("vp8_vorbis.webm")), S_OK);
    // Each notification comes while the graph is still in the previous state.
    std::vector<std::pair<QString, PlayState>> seen;
    QObject context; // the connections end with the test's locals
    QObject::connect(graph, &TFilterGraph::playStarting, &context, [&] { seen.emplace_back("play", graph->playState()); });
    QObject::connect(graph, &TFilterGraph::pauseStarting, &context, [&] { seen.emplace_back("pause", graph->playState()); });
    QObject::connect(graph, &TFilterGraph::stopStarting, &context, [&] { seen.emplace_back("stop", graph->playState()); });

    graph->Play();
    EXPECT_EQ(graph->playState(), PlayState::Running);
    EXPECT_TRUE(bar->timerRunning());
    ASSERT_TRUE(waitFor([&] { return position() > 300 * kMillisecond; }));
    graph->Pause();
    EXPECT_EQ(graph->playState(), PlayState::Paused);
    EXPECT_FALSE(bar->timerRunning());
    graph->Play();
    graph->Stop();
    EXPECT_EQ(graph->playState(), PlayState::Stopped);

    const std::vector<std::pair<QString, PlayState>> expected{{"play", PlayState::Stopped},
                                                              {"pause", PlayState::Running},
                                                              {"play", PlayState::Paused},
                                                              {"stop", PlayState::Running}};
    EXPECT_EQ(seen, expected);
}

TEST_F(Transport, APlayThatFailsRaisesTheGraphErrorAfterTheTimerStarted)
{
    probe->failPlay = true;
    ASSERT_EQ(open(QStringLiteral("video_only.webm")), S_OK);
    try {
        graph->Play();
        FAIL() << "no error raised";
    } catch (const EDirectShowException &e) {
        // GStreamer's own text for a state change that failed without a
        // reason of its own (CORE, STATE_CHANGE).
        EXPECT_EQ(e.message(), QStringLiteral("GStreamer error: state change failed and some element failed to post "
                                              "a proper error message with the reason for the failure. ($80041104)."));
        EXPECT_EQ(static_cast<quint32>(e.code()), 0x80041104u);
        EXPECT_FALSE(e.details().isEmpty());
    }
    EXPECT_TRUE(bar->timerRunning()); // started before the call that failed
    // Raised once: the bus does not report it again.
    QCoreApplication::processEvents();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Transport, StoppedKeepsItsPositionAndAnswersQueries)
{
    ASSERT_EQ(open(QStringLiteral("video_only.webm")), S_OK);
    graph->Play();
    ASSERT_TRUE(waitFor([&] { return position() > 500 * kMillisecond; }));
    graph->Stop();
    const Position stoppedAt = position();
    EXPECT_GT(stoppedAt, 500 * kMillisecond);
    QTest::qWait(300); // a stopped graph does not move
    EXPECT_EQ(position(), stoppedAt);
    EXPECT_NEAR(duration(), 3 * kSecond, kFrame30);
    // Play goes on from there.
    graph->Play();
    ASSERT_TRUE(waitFor([&] { return position() > stoppedAt + 100 * kMillisecond; }));
}

TEST_F(Transport, ClearStopsAndEmptiesTheGraphWhichStaysActive)
{
    ASSERT_EQ(open(QStringLiteral("vp8_vorbis.webm")), S_OK);
    graph->Play();
    QSignalSpy stop(graph, &TFilterGraph::stopStarting);
    graph->ClearGraph();
    EXPECT_EQ(stop.count(), 1);
    EXPECT_FALSE(bar->timerRunning());
    EXPECT_TRUE(graph->Active());
    EXPECT_FALSE(graph->hasFileRendered());
    EXPECT_FALSE(graph->mediaSeeking().GetDuration().has_value());
    graph->Play(); // an empty graph runs nothing, and that is no error
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(Transport, AnErrorWhilePlayingReachesTheErrorHandlerWithItsDetails)
{
    ASSERT_EQ(open(QStringLiteral("video_only.webm")), S_OK);
    probe->failAfter(10);
    graph->Play();
    ASSERT_TRUE(waitFor([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors.front(), QStringLiteral("Could not decode stream. ($80041407)."));
    EXPECT_TRUE(errorDetails.front().contains(QStringLiteral("frame went bad in test")));
    EXPECT_TRUE(errorDetails.front().contains(QStringLiteral("Probe")));
}

TEST_F(Transport, ASecondFileWhileTheFirstPlaysStartsAtZeroWithTheTimerStillRunning)
{
    ASSERT_EQ(open(QStringLiteral("vp8_vorbis.webm")), S_OK);
    graph->Play();
    ASSERT_TRUE(waitFor([&] { return position() > 500 * kMillisecond; }));

    std::vector<MillisecondPosition> ticks;
    bar->setOnTimer([&](QObject *, MillisecondPosition current, MillisecondPosition) { ticks.push_back(current); });
    ASSERT_EQ(open(QStringLiteral("h264_aac.mp4")), S_OK);
    EXPECT_TRUE(bar->timerRunning()); // activate/release leave the timer alone
    EXPECT_EQ(graph->playState(), PlayState::Stopped);
    EXPECT_EQ(position(), 0);
    ASSERT_TRUE(waitFor([&] { return !ticks.empty(); }));
    EXPECT_EQ(ticks.front(), 0u); // the new graph's position 0, while not yet played
    bar->setOnTimer({});
}

TEST_F(Transport, ReleasingTheGraphEndsItAndAHeldSeekingInterfaceGoesQuiet)
{
    ASSERT_EQ(open(QStringLiteral("vp8_vorbis.webm")), S_OK);
    graph->Play();
    IMediaSeeking held = graph->mediaSeeking();
    graph->setActive(false);
    EXPECT_FALSE(graph->Active());
    EXPECT_EQ(probe->alive, 0); // the held interface does not keep the pipeline
    EXPECT_FALSE(held.GetCurrentPosition().has_value());
    EXPECT_LT(held.SetPositions(0, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning), 0);
    EXPECT_THROW(graph->mediaSeeking(), EIntfCastError);
}

} // namespace
} // namespace zentara::test
