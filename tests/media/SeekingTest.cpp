// The seeking interface: only while active, exact (accurate) seeks in every
// state that keep the state and the stop position, the first frame after a
// seek, and positions outside the media.
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "MediaFixture.h"
#include "media/HResult.h"
#include "media/internal/GstPtr.h"

namespace zentara::test {
namespace {

using PlayState = TFilterGraph::PlayState;

// How far past the target a running graph aims a seek at most (it aims ahead
// by what its recent seeks took, so that it lands in step).
constexpr Position kMaxSeekAhead = 500 * kMillisecond;

// Where a running graph is on its own clock, once it plays (after a seek it
// prerolls first; on a starved machine that takes seconds).
std::optional<PlayAnchor> anchorOnceRunning(const TFilterGraph &graph)
{
    std::optional<PlayAnchor> anchor;
    waitFor([&] { return (anchor = graph.playAnchor()).has_value(); }, 60000);
    return anchor;
}

// A running graph seeked to `target` when its clock read `asked.clock`
// stands, at `now`, at the target plus the clock time since it was asked (it
// plays on in step with its clock; how long the seek took on this machine
// does not matter), or at most as far as it aimed ahead.
void expectRunningSeekLanded(const PlayAnchor &asked, const PlayAnchor &now, Position target)
{
    const Position since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.clock - asked.clock).count() / 100;
    EXPECT_GE(now.position, target);
    EXPECT_LE(now.position, target + std::max(since, kMaxSeekAhead) + kFrame30)
        << "target " << target / kMillisecond << " ms, " << since / kMillisecond << " ms of the graph's clock since";
}

TEST_F(MediaFixture, SeekingExistsOnlyWhileTheGraphIsActive)
{
    try {
        graph->mediaSeeking();
        FAIL() << "no error raised";
    } catch (const EIntfCastError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Interface not supported"));
    }
    graph->setActive(true);
    EXPECT_NO_THROW(graph->mediaSeeking());
    // Active but empty: reads are absent, a seek fails quietly.
    EXPECT_FALSE(graph->mediaSeeking().GetCurrentPosition().has_value());
    EXPECT_FALSE(graph->mediaSeeking().GetDuration().has_value());
    EXPECT_LT(graph->mediaSeeking().SetPositions(kSecond, AM_SEEKING_AbsolutePositioning, 0,
                                                  AM_SEEKING_NoPositioning), 0);
    graph->setActive(false);
    EXPECT_THROW(graph->mediaSeeking(), EIntfCastError);
}

struct SeekCase {
    const char *file;
    PlayState state;
    Position target;
};

std::string caseName(const ::testing::TestParamInfo<SeekCase> &info)
{
    std::string name = info.param.file;
    for (char &c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    const char *states[] = {"Stopped", "Paused", "Running"};
    return name + "_" + states[static_cast<int>(info.param.state)] + "_"
        + std::to_string(info.param.target / kMillisecond) + "ms";
}

class Seek : public MediaFixture, public ::testing::WithParamInterface<SeekCase> {
protected:
    void enter(PlayState state)
    {
        switch (state) {
        case PlayState::Stopped:
            graph->Stop();
            break;
        case PlayState::Paused:
            graph->Pause();
            break;
        case PlayState::Running:
            graph->Play();
            // Past the reference-clock reset the first Play brings.
            ASSERT_TRUE(waitFor([&] { return position() > 100 * kMillisecond; }));
            break;
        }
    }
};

TEST_P(Seek, LandsOnThePositionAskedAndKeepsStateAndStop)
{
    const SeekCase c = GetParam();
    ASSERT_EQ(open(QString::fromUtf8(c.file)), S_OK);
    enter(c.state);
    IMediaSeeking seeking = graph->mediaSeeking();
    const std::optional<Position> stopBefore = seeking.GetStopPosition();
    ASSERT_TRUE(stopBefore.has_value());

    const std::optional<PlayAnchor> asked =
        c.state == PlayState::Running ? anchorOnceRunning(*graph) : std::nullopt;
    ASSERT_EQ(asked.has_value(), c.state == PlayState::Running);
    frames.clear();
    // The stop passed is ignored (NoPositioning), whatever it holds.
    EXPECT_EQ(seeking.SetPositions(c.target, AM_SEEKING_AbsolutePositioning, 12345, AM_SEEKING_NoPositioning), S_OK);
    const std::size_t handedDuringSeek = frames.count();

    if (c.state == PlayState::Running) {
        const std::optional<PlayAnchor> landed = anchorOnceRunning(*graph);
        ASSERT_TRUE(landed.has_value()) << "the graph does not play on after the seek";
        expectRunningSeekLanded(*asked, *landed, c.target);
    } else {
        EXPECT_EQ(position(), c.target);
    }
    EXPECT_EQ(graph->playState(), c.state);
    // The stop stays the end of the media, not the value passed (the demuxer
    // may refine its estimate of the end by a fraction of a frame).
    ASSERT_TRUE(seeking.GetStopPosition().has_value());
    EXPECT_NEAR(*seeking.GetStopPosition(), *stopBefore, kFrame30);

    // The first frame the grabber gets after the seek is the frame at the
    // target: these targets fall on frame boundaries, so its stream time is
    // the target itself. A running graph plays on from the moment the seek
    // was asked for, so that frame comes clipped to where the clock was when
    // it played, a few milliseconds in. A running graph also hands frames
    // over until the seek's flush reaches the grabber: the log, cleared
    // before the call, may begin with frames from before the target, but
    // only ones that came while SetPositions ran, and none after the first
    // frame at the target.
    const double target = static_cast<double>(c.target) / kSecond;
    auto atTarget = [&](double t) { return t >= target - 1e-6; };
    ASSERT_TRUE(waitFor([&] {
        const std::vector<double> t = frames.times();
        return std::any_of(t.begin(), t.end(), atTarget);
    }, 5000)) << "no frame after the seek";
    const std::vector<double> times = frames.times();
    const auto first = std::find_if(times.begin(), times.end(), atTarget);
    const auto stale = static_cast<std::size_t>(first - times.begin());
    EXPECT_LE(stale, c.state == PlayState::Running ? handedDuringSeek : 0u)
        << stale << " frames from before the target, the first at " << times.front() << " s";
    EXPECT_TRUE(std::all_of(first, times.end(), atTarget)) << "a frame from before the seek after the one at the target";
    if (c.state == PlayState::Running) {
        EXPECT_GE(*first, target - 1e-6);
        // The grabber syncs to the clock: a frame it got is one the graph
        // has reached (or the target it aimed at, prerolled), whatever the
        // seek took on this machine.
        const Position upTo = std::max(position(), c.target + kMaxSeekAhead) + kFrame30;
        EXPECT_LT(*first, static_cast<double>(upTo) / kSecond);
    } else {
        EXPECT_NEAR(*first, target, 1e-6);
    }

    if (c.state != PlayState::Running) {
        QTest::qWait(200); // paused and stopped graphs stay where they are
        EXPECT_EQ(position(), c.target);
    }
}

const PlayState kStates[] = {PlayState::Paused, PlayState::Running, PlayState::Stopped};
const char *const kFiles[] = {"vp8_vorbis.webm", "h264_aac.mp4", "theora_vorbis.ogv", "mjpeg.avi"};

std::vector<SeekCase> seekCases()
{
    std::vector<SeekCase> cases;
    for (const char *file : kFiles) {
        for (PlayState state : kStates)
            cases.push_back({file, state, 2 * kSecond}); // forward, past a key frame
        cases.push_back({file, PlayState::Paused, 1300 * kMillisecond}); // between key frames
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, Seek, ::testing::ValuesIn(seekCases()), caseName);

// A target between two frames shows the frame that covers it.
TEST_F(MediaFixture, ATargetBetweenFramesShowsTheFrameThatCoversIt)
{
    ASSERT_EQ(open(QStringLiteral("video_only.webm")), S_OK);
    frames.clear();
    const Position target = 1 * kSecond + kFrame30 / 2;
    EXPECT_EQ(graph->mediaSeeking().SetPositions(target, AM_SEEKING_AbsolutePositioning, 0,
                                                  AM_SEEKING_NoPositioning), S_OK);
    EXPECT_EQ(position(), target);
    const std::optional<double> first = firstFrameAfterClear();
    ASSERT_TRUE(first.has_value());
    EXPECT_LE(*first, static_cast<double>(target) / kSecond + 1e-6);
    EXPECT_GT(*first, static_cast<double>(target - kFrame30) / kSecond);
}

TEST_F(MediaFixture, SeekingBackwardsWhilePlayingGoesOnFromThere)
{
    ASSERT_EQ(open(QStringLiteral("vp8_vorbis.webm")), S_OK);
    graph->Play();
    ASSERT_TRUE(waitFor([&] { return position() > 1500 * kMillisecond; }));
    const auto askedAt = std::chrono::steady_clock::now();
    EXPECT_EQ(graph->mediaSeeking().SetPositions(kSecond / 2, AM_SEEKING_AbsolutePositioning, 0,
                                                  AM_SEEKING_NoPositioning), S_OK);
    // Back at the target, played on by the time the seek took (it returns on
    // the timeline), not on from where it was.
    const Position took =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - askedAt).count() / 100;
    const Position landed = position();
    EXPECT_GE(landed, kSecond / 2);
    EXPECT_LT(landed, kSecond / 2 + took + kFrame30) << "the seek took " << took / kMillisecond << " ms";
    ASSERT_TRUE(waitFor([&] { return position() > kSecond; }));
    EXPECT_EQ(graph->playState(), PlayState::Running);
}

// A seek of a running graph plays on as if it had taken no time: once the
// graph plays again it is where it would be had it jumped to the target at
// the moment it was asked, not late by the time the seek took. Several seeks
// in a row, since each one after the first is aimed ahead by what the one
// before it took. Pause and play keep working afterwards.
TEST_F(MediaFixture, ASeekWhilePlayingKeepsInStepWithTheClock)
{
    ASSERT_EQ(open(QStringLiteral("h264_aac.mp4")), S_OK);
    graph->Play();
    ASSERT_TRUE(waitFor([&] { return position() > 100 * kMillisecond; }));
    for (const Position target : {2 * kSecond, 500 * kMillisecond, 1500 * kMillisecond, kSecond}) {
        // Read on the graph's own clock, which is what the graph keeps in
        // step with; a wall clock drifts from it on a starved machine.
        const std::optional<PlayAnchor> asked = anchorOnceRunning(*graph);
        ASSERT_TRUE(asked.has_value());
        ASSERT_EQ(graph->mediaSeeking().SetPositions(target, AM_SEEKING_AbsolutePositioning, 0,
                                                      AM_SEEKING_NoPositioning), S_OK);
        const std::optional<PlayAnchor> returned = anchorOnceRunning(*graph);
        ASSERT_TRUE(returned.has_value()) << "target " << target / kMillisecond << " ms";
        // Read once it plays past where the seek may have aimed: until then
        // a graph aimed ahead reports the aimed position, not the clock's.
        std::optional<PlayAnchor> now;
        ASSERT_TRUE(waitFor([&] {
            now = graph->playAnchor();
            return now && now->position > target + kMaxSeekAhead + kFrame30;
        }, 60000)) << "target " << target / kMillisecond << " ms, at " << position() / kMillisecond << " ms";
        // In step, the timeline starts the target when the seek was asked:
        // its origin (the clock instant of position 0) is the asking instant
        // less the target, late only by what ran before the seek read the
        // clock. A seek that only started the target when it was done would
        // be late by (nearly) all of the seek's duration: tens of
        // milliseconds idle, seconds on a starved machine. So the lateness
        // allowed is a small part of that duration, and never under 5 ms.
        const ClockTime late = timelineOrigin(*now) - (asked->clock - ClockTime(target * 100));
        const ClockTime seekTook = returned->clock - asked->clock;
        EXPECT_GE(late.count(), -1'000'000) << "target " << target / kMillisecond << " ms"; // rounding only
        EXPECT_LE(late, std::max<ClockTime>(std::chrono::milliseconds(5), seekTook / 4))
            << "target " << target / kMillisecond << " ms, the seek took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(seekTook).count() << " ms";
        EXPECT_EQ(graph->playState(), PlayState::Running);
    }

    // Afterwards pause and play work as ever: the time spent paused is not
    // skipped when playback goes on.
    graph->Pause();
    const Position paused = position();
    EXPECT_FALSE(waitFor([&] { return position() != paused; }, 500));
    const auto playedAt = std::chrono::steady_clock::now();
    graph->Play();
    ASSERT_TRUE(waitFor([&] { return position() > paused + 200 * kMillisecond; }, 60000));
    const Position played = position() - paused;
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - playedAt);
    // No further than the time since Play, within a frame (a paused graph
    // reports its position to the frame): skipping the pause would put it
    // ahead by the half second spent paused. (It may be behind by however
    // long the graph took to play again on this machine.)
    EXPECT_LE(played, since.count() / 100 + kFrame30);
    // And it plays on in step with its clock from there.
    const std::optional<PlayAnchor> a = anchorOnceRunning(*graph);
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(waitFor([&] { return position() > a->position + 200 * kMillisecond; }, 60000));
    const std::optional<PlayAnchor> b = graph->playAnchor();
    ASSERT_TRUE(b.has_value());
    EXPECT_LE(std::chrono::abs(timelineOrigin(*b) - timelineOrigin(*a)), std::chrono::milliseconds(1));
}

// When the seek of a running graph returns, the graph is already on the
// timeline, not still catching up: a seek far into a long GOP decodes from
// the key frame before its target, and a graph that aimed only as far ahead
// as its seeks took so far (nothing, the first time) prerolled that much
// behind its time and hurried through late frames for a good while after;
// one that aimed too far answered before its first frame was due. The first
// seek of a freshly opened graph and the ones after it, each with seconds of
// media after it (at the end the position stands still); no sound, whose sink
// would answer the position on time while the video lagged.
// The graph's anchor right after the seek is compared with one read once it
// has played on for a while: the same timeline if it returned on it. (Not
// with the clock read before the call: a test thread preempted between that
// reading and the call would see the seek late by the preemption.)
TEST_F(MediaFixture, ASeekWhilePlayingIsOnTheTimelineWhenItReturns)
{
    ASSERT_EQ(open(QStringLiteral("h264_gop90_6s.mp4")), S_OK);
    graph->Play();
    ASSERT_TRUE(waitFor([&] { return position() > 100 * kMillisecond; }, 60000));
    for (const Position target : {2800 * kMillisecond, 1500 * kMillisecond, 2500 * kMillisecond, 2 * kSecond}) {
        const std::optional<PlayAnchor> asked = anchorOnceRunning(*graph);
        ASSERT_TRUE(asked.has_value());
        ASSERT_EQ(graph->mediaSeeking().SetPositions(target, AM_SEEKING_AbsolutePositioning, 0,
                                                      AM_SEEKING_NoPositioning), S_OK);
        const std::optional<PlayAnchor> returned = graph->playAnchor();
        ASSERT_TRUE(returned.has_value()) << "not playing when the seek to " << target / kMillisecond << " ms returned";
        std::optional<PlayAnchor> later;
        ASSERT_TRUE(waitFor([&] {
            later = graph->playAnchor();
            return later && later->position > returned->position + 400 * kMillisecond;
        }, 60000)) << "the graph does not play on after the seek to " << target / kMillisecond << " ms";
        const auto ms = [](ClockTime t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t).count(); };
        const ClockTime off = timelineOrigin(*returned) - timelineOrigin(*later);
        EXPECT_LE(std::chrono::abs(off), ClockTime(kFrame30 * 100))
            << "seek to " << target / kMillisecond << " ms: " << ms(off) << " ms off the timeline it then plays on";
        // That timeline puts the target at some instant of the call.
        const ClockTime frame(kFrame30 * 100);
        EXPECT_GE(timelineOrigin(*later), asked->clock - ClockTime(target * 100) - frame);
        EXPECT_LE(timelineOrigin(*later), returned->clock - ClockTime(target * 100) + frame);
    }
}

// The first seek of a freshly opened, playing graph is aimed by what its
// seeks cost, not as far as a seek is ever aimed: before any seek in the
// middle of the media has been measured, by what the open's preroll (or the
// rewind of the first Play, when less) took. A running seek starts the media
// at the target plus its aim, so the first frame it hands on tells the aim:
// no more than a quarter past what the whole open took here (the preroll is
// part of it), where a fixed aim showed the frame half a second on however
// quick the open had been.
TEST_F(MediaFixture, TheFirstSeekWhilePlayingIsAimedByWhatOpeningTook)
{
    const auto openedAt = std::chrono::steady_clock::now();
    ASSERT_EQ(open(QStringLiteral("h264_aac.mp4")), S_OK);
    const Position openTook =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - openedAt).count() / 100;
    graph->Play();
    ASSERT_TRUE(waitFor([&] { return position() > 100 * kMillisecond; }, 60000));
    const Position target = 2 * kSecond;
    frames.clear();
    ASSERT_EQ(graph->mediaSeeking().SetPositions(target, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning),
              S_OK);
    // Frames from before the seek may still come in first; the seek's own
    // are the ones from the target on (the frame that covers it may start
    // up to a frame before it).
    std::optional<double> landed;
    ASSERT_TRUE(waitFor([&] {
        for (double t : frames.times()) {
            if (std::llround(t * kSecond) >= target - kFrame30) {
                landed = t;
                return true;
            }
        }
        return false;
    }, 60000));
    const Position aimed = std::llround(*landed * kSecond) - target;
    EXPECT_GE(aimed, -kFrame30);
    EXPECT_LE(aimed, std::min(kMaxSeekAhead, openTook + openTook / 4) + kFrame30)
        << "the open took " << openTook / kMillisecond << " ms";
    EXPECT_EQ(graph->playState(), PlayState::Running);
}

class OutsideTheMedia : public MediaFixture, public ::testing::WithParamInterface<PlayState> {};

TEST_P(OutsideTheMedia, NegativeGoesToTheStartAndPastTheEndNeitherCrashesNorHangs)
{
    ASSERT_EQ(open(QStringLiteral("vp8_vorbis.webm")), S_OK);
    if (GetParam() == PlayState::Running)
        graph->Play();
    else if (GetParam() == PlayState::Paused)
        graph->Pause();
    IMediaSeeking seeking = graph->mediaSeeking();
    const std::optional<Position> stop = seeking.GetStopPosition();
    const bool running = GetParam() == PlayState::Running;
    // Where a seek to `target` lands: exactly there unless the graph runs,
    // which plays on from there in step with its clock (read on that clock
    // before the seek and after it).
    auto seekLands = [&](Position asked, Position target) {
        const std::optional<PlayAnchor> before = running ? anchorOnceRunning(*graph) : std::nullopt;
        EXPECT_EQ(before.has_value(), running);
        EXPECT_EQ(seeking.SetPositions(asked, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning), S_OK);
        if (!before) {
            EXPECT_EQ(position(), target);
            return;
        }
        const std::optional<PlayAnchor> after = anchorOnceRunning(*graph);
        ASSERT_TRUE(after.has_value()) << "the graph does not play on after the seek";
        expectRunningSeekLanded(*before, *after, target);
    };

    seekLands(-5 * kSecond, 0);

    // Whatever GStreamer makes of it, the call returns and the graph still
    // answers; a later seek into the media works again.
    (void)seeking.SetPositions(3600 * kSecond, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning);
    EXPECT_TRUE(seeking.GetDuration().has_value());
    ASSERT_TRUE(seeking.GetStopPosition().has_value());
    EXPECT_NEAR(*seeking.GetStopPosition(), *stop, kFrame30);
    seekLands(kSecond, kSecond);
    EXPECT_EQ(graph->playState(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(States, OutsideTheMedia,
                         ::testing::Values(PlayState::Stopped, PlayState::Paused, PlayState::Running));

TEST_F(MediaFixture, AStopSetByASeekIsKeptAndReadBack)
{
    ASSERT_EQ(open(QStringLiteral("video_only.webm")), S_OK);
    IMediaSeeking seeking = graph->mediaSeeking();
    EXPECT_EQ(seeking.GetStopPosition(), seeking.GetDuration()); // by default the stop is the end
    EXPECT_EQ(seeking.SetPositions(0, AM_SEEKING_NoPositioning, 2 * kSecond, AM_SEEKING_AbsolutePositioning), S_OK);
    EXPECT_EQ(seeking.GetStopPosition(), 2 * kSecond);
    EXPECT_EQ(position(), 0); // the current end was left alone
}

} // namespace
} // namespace zentara::test

namespace zentara::test {
namespace {

// A file GStreamer plays but cannot seek in: the seek is a failure with
// GStreamer's reason and a code, never a success, and the graph stays where
// it was.
TEST_F(MediaFixture, ASeekGStreamerRefusesIsAFailureWithItsReason)
{
    ASSERT_EQ(open(QStringLiteral("unseekable.mjpg")), S_OK);
    for (const PlayState state : {PlayState::Paused, PlayState::Stopped}) {
        state == PlayState::Paused ? graph->Pause() : graph->Stop();
        IMediaSeeking seeking = graph->mediaSeeking();
        const HRESULT hr =
            seeking.SetPositions(kSecond, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning);
        EXPECT_EQ(static_cast<quint32>(hr), 0x8004130Bu) << "RESOURCE_ERROR_SEEK";
        EXPECT_EQ(position(), 0) << "the graph stays where it was";
        EXPECT_EQ(graph->playState(), state);
        try {
            seeking.raiseIfFailed(hr);
            ADD_FAILURE() << "no error raised";
        } catch (const EDirectShowException &e) {
            EXPECT_EQ(e.code(), hr);
            EXPECT_EQ(e.message(), QStringLiteral("Could not perform seek on resource. ($8004130B)."));
            EXPECT_TRUE(e.details().contains(QStringLiteral("cannot seek"))) << e.details().toStdString();
        }
        EXPECT_NO_THROW(seeking.raiseIfFailed(S_OK));
    }
}

} // namespace
} // namespace zentara::test

namespace zentara::test {
namespace {

// Position 0 is the first frame in every container, and a position past the
// end shows the last frame: the same H.264 stream in MP4 and in MPEG-TS shows
// the same frame, byte for byte, at the same positions, and both have the
// same duration.
class Containers : public MediaFixture {
protected:
    // The frame an exact seek to `p` shows (paused).
    QByteArray frameAt(Position p)
    {
        frames.clear();
        EXPECT_EQ(graph->mediaSeeking().SetPositions(p, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning),
                  S_OK);
        EXPECT_TRUE(firstFrameAfterClear().has_value()) << "a frame at " << p / kMillisecond << " ms";
        return frames.last();
    }
};

TEST_F(Containers, MpegTsCountsFromItsFirstFrameLikeMp4)
{
    const Position positions[] = {0, 15 * kFrame30 + kFrame30 / 2, kSecond, 59 * kFrame30 + kFrame30 / 2};
    std::vector<QByteArray> mp4;
    ASSERT_EQ(open(QStringLiteral("moving_h264.mp4")), S_OK);
    graph->Pause();
    const Position mp4Duration = duration();
    for (const Position p : positions)
        mp4.push_back(frameAt(p));
    const QByteArray mp4Last = frameAt(mp4Duration - kFrame30 / 2);

    ASSERT_EQ(open(QStringLiteral("moving_h264.ts")), S_OK);
    graph->Pause();
    EXPECT_EQ(position(), 0);
    EXPECT_NEAR(duration(), mp4Duration, kFrame30);
    for (std::size_t i = 0; i < std::size(positions); ++i) {
        EXPECT_TRUE(frameAt(positions[i]) == mp4[i]) << "at " << positions[i] / kMillisecond << " ms";
        EXPECT_EQ(position(), positions[i]);
    }
    // Past the end: the last frame, as a paused player at its end shows.
    EXPECT_TRUE(frameAt(duration() + 5 * kSecond) == mp4Last) << "past the end";
}

} // namespace
} // namespace zentara::test

namespace zentara::test {
namespace {

// One frame of a full decode: its pixels and its time (ns).
struct DecodedFrame {
    QByteArray pixels;
    gint64 time;
};

// Every frame of a clip in presentation order, decoded by a pipeline of its
// own that plays it through once (no seek): the independent reference.
std::vector<DecodedFrame> decodeAll(const QString &sample)
{
    const QString launch = QStringLiteral("filesrc location=\"%1\" ! decodebin ! videoconvert "
                                          "! video/x-raw,format=BGR ! appsink name=out sync=false")
                               .arg(samplePath(sample));
    detail::GstRef<GstElement> pipeline =
        detail::GstRef<GstElement>::refSink(gst_parse_launch(launch.toUtf8().constData(), nullptr));
    std::vector<DecodedFrame> frames;
    if (!pipeline)
        return frames;
    detail::GstRef<GstElement> out =
        detail::GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    for (;;) {
        GstSample *raw = nullptr;
        g_signal_emit_by_name(out.get(), "try-pull-sample", 10 * GST_SECOND, &raw);
        std::unique_ptr<GstSample, detail::GstMiniObjectUnref> sample(raw);
        if (!sample)
            break;
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample.get());
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            frames.push_back({QByteArray(reinterpret_cast<const char *>(map.data), static_cast<int>(map.size)),
                              static_cast<gint64>(GST_BUFFER_PTS(buffer))});
            gst_buffer_unmap(buffer, &map);
        }
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return frames;
}

// The mean absolute difference of two frames' bytes; infinite for frames of
// different sizes.
double meanDifference(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size() || a.isEmpty())
        return std::numeric_limits<double>::infinity();
    std::uint64_t sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        sum += std::abs(int(quint8(a[i])) - int(quint8(b[i])));
    return double(sum) / double(a.size());
}

// The frame of the full decode that `shown` is: the index of the nearest and
// how near (mean difference per byte). The grabber converts with its own
// converter, the reference with videoconvert: the same frame differs by
// rounding only, by a byte or two, while neighbouring frames (the pattern
// moves) differ widely.
std::pair<int, double> matchingFrame(const std::vector<DecodedFrame> &reference, const QByteArray &shown)
{
    int found = -1;
    double best = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const double d = meanDifference(reference[i].pixels, shown);
        if (found < 0 || d < best) {
            found = static_cast<int>(i);
            best = d;
        }
    }
    return {found, best};
}

class ExactFrame : public Containers, public ::testing::WithParamInterface<const char *> {};

// A paused graph seeked into the middle of frame k shows frame k of the full
// decode, at and around the key frames (every 30, every 15 in MPEG-PS) of
// 30 fps clips: one seek after another, then the first seek of a freshly
// opened file (the graph has not seen how this media seeks yet) into the
// last group of pictures and past the end.
TEST_P(ExactFrame, ASeekShowsTheFrameTheFullDecodeHasThere)
{
    const QString sample = QString::fromLatin1(GetParam());
    const std::vector<DecodedFrame> reference = decodeAll(sample);
    ASSERT_EQ(reference.size(), 90u);
    const auto expectFrame = [&](int k, Position p) {
        const auto [found, best] = matchingFrame(reference, frameAt(p));
        EXPECT_EQ(found, k) << "a seek to " << p / kMillisecond << " ms";
        EXPECT_LT(best, 3.0) << "frame " << k << " is that frame, not merely the nearest";
    };
    ASSERT_EQ(open(sample), S_OK);
    graph->Pause();
    for (const int k : {0, 1, 29, 30, 31, 45, 59, 60, 61, 89})
        expectFrame(k, k * kFrame30 + kFrame30 / 2);
    for (const auto &[k, p] : {std::pair{82, 82 * kFrame30 + kFrame30 / 2}, std::pair{89, 4 * kSecond}}) {
        ASSERT_EQ(open(sample), S_OK);
        graph->Pause();
        expectFrame(k, p);
    }
}

// Variable frame rate (30, then 10, then 30 frames per second): a position
// anywhere in a frame's time span, early or late in it, shows that frame,
// also at the changes of rate, where a frame's span differs from the next
// one's.
TEST_F(Containers, VariableFrameRateShowsTheFrameWhoseSpanHoldsThePosition)
{
    const QString sample = QStringLiteral("vfr_h264.mp4");
    const std::vector<DecodedFrame> reference = decodeAll(sample);
    ASSERT_EQ(reference.size(), 54u);
    ASSERT_EQ(open(sample), S_OK);
    graph->Pause();
    for (const int k : {28, 29, 30, 35, 39, 40, 41}) {
        const gint64 from = reference[k].time;
        const gint64 to = reference[k + 1].time;
        for (const gint64 into : {(to - from) / 4, (to - from) * 9 / 10}) {
            const Position p = (from + into) / 100; // ns to 100 ns units
            // Frame k, not one of its neighbours (the first frames of the
            // second and third parts are alike, so no search over all).
            const QByteArray shown = frameAt(p);
            const double d = meanDifference(reference[k].pixels, shown);
            EXPECT_LT(d, 3.0) << "a seek " << into / 1000000 << " ms into frame " << k << " (of "
                              << (to - from) / 1000000 << " ms)";
            EXPECT_LT(d, meanDifference(reference[k - 1].pixels, shown)) << "frame " << k << ", not the one before";
            EXPECT_LT(d, meanDifference(reference[k + 1].pixels, shown)) << "frame " << k << ", not the one after";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, ExactFrame,
                         ::testing::Values("moving_h264.mp4", "moving_h264.ts", "moving_vp8.webm", "moving_mjpeg.avi",
                                           "moving_mpeg4.avi", "moving_mpeg2.mpg", "moving_h264.avi"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             for (char &c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             }
                             return name;
                         });

} // namespace
} // namespace zentara::test
