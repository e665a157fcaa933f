// Which frame a sync shows: the frame-numbered clips of the media layer's
// frame table, opened in a real slave's player window (stopped, as after
// "No" to the play question) and sent records over the real socket, as the
// master's sender sends them; the frame is read off the slave's mirror on
// the screen. Frame starts, the first and last frame, and past the end.
#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>
#include <chrono>
#include <sstream>

#include "FrameTable.h"
#include "SyncTestSupport.h"
#include "TestSupport.h"
#include "WallFrames.h"
#include "media/TFilterGraph.h"
#include "player/PlayerFixture.h"
#include "sync/SyncFormat.h"
#include "sync/TReceiverMainForm.h"

using namespace zentara;
using namespace zentara::test;

namespace {

// A real slave's windows and receiver.
class SlavePair {
protected:
    RuntimeDir runtime;
    ScriptedDialogs dialogs;
    PlayerWindows w{ProgramKind::Slave};
    TReceiverMainForm receiver{w.player.get()};

    // The number the mirror shows on the screen; -1 for none.
    int mirrorShows()
    {
        QWidget *mirror = w.mirror.get();
        QScreen *screen = mirror->screen() ? mirror->screen() : QGuiApplication::primaryScreen();
        return readFrameNumber(screen->grabWindow(mirror->winId()).toImage()).value_or(-1);
    }

    // "Apri Video" with the file, answering the play question with `play`.
    void open(const QString &path, bool play)
    {
        w.player->show();
        ASSERT_TRUE(waitFor([&] { return w.mirror->isVisible(); }));
        dialogs.files = {path};
        dialogs.answers = {play};
        w.player->Apri1->trigger();
        ASSERT_TRUE(w.player->FilterGraph->hasFileRendered());
    }
};

class FramePair : public ::testing::TestWithParam<ClipSpec>, protected SlavePair {};

TEST_P(FramePair, ARecordShowsTheFrameTheFullDecodeHasThere)
{
    const ClipSpec recipe = GetParam();
    QString error;
    const QString path = makeClip(recipe, frameClipsDir(), &error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    const DecodedTimes truth = decodeAll(path);
    ASSERT_TRUE(truth.error.isEmpty()) << truth.error.toStdString();
    ASSERT_FALSE(truth.numbers.empty());

    open(path, false);
    if (HasFatalFailure())
        return;

    // Frame starts only, each showing another frame than the one before
    // (a stale picture cannot pass for the next), then the first frame
    // again and an hour past the end.
    std::vector<FramePoint> points;
    for (const FramePoint &p : framePoints(recipe, truth, w.player->FilterGraph->mediaSeeking().GetDuration())) {
        if (p.what.rfind("the start of", 0) == 0)
            points.push_back(p);
    }
    points.push_back({0, truth.numbers.front(), "the first frame again"});
    points.push_back(framePoints(recipe, truth, w.player->FilterGraph->mediaSeeking().GetDuration()).back());

    std::ostringstream wrong;
    int misses = 0;
    for (const FramePoint &point : points) {
        const QByteArray record = serialiseRecord(makeRecord({QStringLiteral("frame"), 1, 46000.25, point.position}));
        EXPECT_GT(sendAndWait(cdkRecord, record), 0) << point.what;
        int shown = -1;
        if (!waitFor([&] { return (shown = mirrorShows()) == point.frame; })) {
            ++misses;
            wrong << "\n  " << point.what << " (" << point.position << "): frame " << shown << ", not " << point.frame;
        }
    }
    EXPECT_EQ(misses, 0) << misses << " of " << points.size() << " records show another frame:" << wrong.str();
    EXPECT_TRUE(dialogs.shown.filter(QStringLiteral("error:")).isEmpty()) << dialogs.shown.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Clips, FramePair, ::testing::ValuesIn(frameClips()), clipName);

} // namespace

namespace {

// A record sent while the slave plays: the slave goes on from the record's
// position as if the seek had taken no time. Read off the mirror on the
// screen for a second after the send returns: the frame shown against the
// frame due at the record's position plus the time since the send. MPEG-PS
// with B-frames, whose demuxer starts reading where it is asked (past the key
// frame the target needs): a fresh slave showed the next key frame, 15-30
// frames ahead, and held it until its time came. While the seek is under way
// (the mirror draws from a thread of its own; grabs from another read it), no
// frame ahead of the one due shows, the old position at most: the first
// seek's retries showed the late frame, 23 ahead, for as long as they took.
class FramePairPlaying : public ::testing::Test, protected SlavePair {};

TEST_F(FramePairPlaying, ARecordWhilePlayingGoesOnFromItsPosition)
{
    const ClipSpec recipe{"mpeg2_bframes_6s.mpg", 352, 288, 25, 1, 150, 15,
                          "-c:v mpeg2video -bf 2 -g 15 -q:v 2 -f vob", true, 0, {}, true};
    QString error;
    const QString path = makeClip(recipe, frameClipsDir(), &error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    const DecodedTimes truth = decodeAll(path);
    ASSERT_TRUE(truth.error.isEmpty()) << truth.error.toStdString();
    ASSERT_GE(truth.numbers.size(), std::size_t(140));
    // The frame due at `at` (100 ns from the first frame).
    const auto dueAt = [&](std::int64_t at) {
        std::size_t k = 0;
        while (k + 1 < truth.starts.size() && truth.starts[k + 1] <= at)
            ++k;
        return truth.numbers[k];
    };

    open(path, true);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitFor([&] { return mirrorShows() >= 3; })) << "the slave plays";
    // The mirror's picture on the desktop, grabbed while the seeks are under
    // way (the grabs' times are CLOCK_MONOTONIC's, as steady_clock's here).
    const QRect onScreen(w.mirror->mapToGlobal(QPoint(0, 0)), w.mirror->size());
    WallRecorder during({onScreen.adjusted(8, 8, -8, -8)},
                        [](const QImage &grab, const QRect &area) { return readFrameNumber(grab.copy(area)); });

    // In the middle of groups of pictures, one back and one ahead of where it plays.
    constexpr int kAheadFrames = 3;   // ahead of the frame due: a jump to a later key frame
    constexpr int kBehindFrames = 10; // behind it: a busy machine may lag, a freeze would not end
    std::ostringstream wrong;
    for (const int frame : {67, 22}) {
        const Position position = truth.starts[std::size_t(frame)];
        const QByteArray record = serialiseRecord(makeRecord({QStringLiteral("frame"), 1, 46000.25, position}));
        // The old position may stay, playing on, until the new one is due.
        int oldFrame = -1;
        ASSERT_TRUE(waitFor([&] { return (oldFrame = mirrorShows()) >= 0; }));
        const Position oldAt = truth.starts[std::min(std::size_t(oldFrame), truth.starts.size() - 1)];
        during.start();
        const auto sentAt = std::chrono::steady_clock::now();
        ASSERT_GT(sendAndWait(cdkRecord, record), 0);
        const std::vector<WallSample> seeking = during.stop();
        const auto since = [&](std::chrono::steady_clock::time_point t) {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(t - sentAt).count() / 100;
        };
        int worstAhead = 0;
        int worstBehind = 0;
        const std::int64_t sentNs = std::chrono::duration_cast<std::chrono::nanoseconds>(sentAt.time_since_epoch()).count();
        // (A frame counts once two grabs in a row read it: one grab may catch
        // a picture half drawn over the one before.)
        std::optional<int> last;
        for (const WallSample &grab : seeking) {
            const std::optional<int> shown = grab.frames.empty() ? std::nullopt : grab.frames[0];
            const std::int64_t at = (grab.at - sentNs) / 100;
            if (shown && shown == last && !(*shown >= oldFrame && *shown <= dueAt(oldAt + at) + kAheadFrames))
                worstAhead = std::max(worstAhead, *shown - dueAt(position + at));
            last = shown;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
        while (std::chrono::steady_clock::now() < end) {
            const auto before = std::chrono::steady_clock::now();
            const int shown = mirrorShows();
            const auto after = std::chrono::steady_clock::now();
            if (shown < 0)
                continue;
            worstAhead = std::max(worstAhead, shown - dueAt(position + since(after)));
            worstBehind = std::max(worstBehind, dueAt(position + since(before)) - shown);
        }
        if (worstAhead > kAheadFrames || worstBehind > kBehindFrames)
            wrong << "\n  a record of frame " << frame << ": up to " << worstAhead << " frames ahead and "
                  << worstBehind << " behind the frame due";
    }
    EXPECT_TRUE(wrong.str().empty()) << wrong.str();
    EXPECT_TRUE(dialogs.shown.filter(QStringLiteral("error:")).isEmpty()) << dialogs.shown.join(QLatin1Char('\n')).toStdString();
}

} // namespace
