// Which frame a sync shows: the frame-numbered clips of the media layer's
// frame table, opened in a real slave's player window (stopped, as after
// "No" to the play question) and sent records over the real socket, as the
// master's sender sends them; the frame is read off the slave's mirror on
// the screen. Frame starts, the first and last frame, and past the end.
#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>
#include <sstream>

#include "FrameTable.h"
#include "SyncTestSupport.h"
#include "TestSupport.h"
#include "media/TFilterGraph.h"
#include "player/PlayerFixture.h"
#include "sync/SyncFormat.h"
#include "sync/TReceiverMainForm.h"

using namespace zentara;
using namespace zentara::test;

namespace {

class FramePair : public ::testing::TestWithParam<ClipSpec> {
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
};

TEST_P(FramePair, ARecordShowsTheFrameTheFullDecodeHasThere)
{
    const ClipSpec recipe = GetParam();
    QString error;
    const QString path = makeClip(recipe, frameClipsDir(), &error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    const DecodedTimes truth = decodeAll(path);
    ASSERT_TRUE(truth.error.isEmpty()) << truth.error.toStdString();
    ASSERT_FALSE(truth.numbers.empty());

    w.player->show();
    ASSERT_TRUE(waitFor([&] { return w.mirror->isVisible(); }));
    dialogs.files = {path};
    dialogs.answers = {false};
    w.player->Apri1->trigger();
    ASSERT_TRUE(w.player->FilterGraph->hasFileRendered());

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
