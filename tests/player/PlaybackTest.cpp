// The player window's commands on a real graph: opening, the two boxes, the
// transport, the position capture and seek, the sync click's first half.
#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "PlayerFixture.h"
#include "player/PlaylistPlayer.h"
#include "TestSupport.h"
#include "media/TDSTrackBar.h"
#include "media/TFilterGraph.h"

using namespace zentara;

namespace {

// Positions count units of 100 ns, so 10'000'000 is one second and a position divided by 10'000 is
// in milliseconds.
constexpr Position kSecond = 10'000'000;

// Asks the graph itself rather than the label or the seek bar. The result can be empty: check it
// before dereferencing. Compared directly with a number, an empty result counts as unequal and
// fails the test.
std::optional<Position> currentPosition(TFormPlaySnap &p)
{
    return p.FilterGraph->mediaSeeking().GetCurrentPosition();
}

} // namespace

// gtest builds this fixture anew for each test and each ProgramKind. The member order matters: the
// scripted dialogs exist before the windows and outlive them, and p refers into w, so it has to
// come after it.
class Playback : public ::testing::TestWithParam<ProgramKind> {
protected:
    test::ScriptedDialogs dialogs;
    test::PlayerWindows w{GetParam()};
    TFormPlaySnap &p = *w.player;
    bool slave() const { return GetParam() == ProgramKind::Slave; }
};

TEST_P(Playback, BeforeAnyVideoGetPosFailsWithInterfaceNotSupportedAndChangesNothing)
{
    // 1234 is a marker: a capture or a reset by the failing clicks would replace it.
    p.FSavedPos = 1234;
    p.Button1->click();
    // The second button differs by program: Button2 seeks to the saved position in the slave,
    // btnsync captures and sends in the master. Without a graph both end in the same error.
    if (slave())
        p.Button2->click();
    else
        p.btnsync->click();
    // Two copies of the text, one for Button1 and one for the program's second button.
    const QStringList expected(slave() ? 2 : 2, QStringLiteral("error: Interface not supported."));
    EXPECT_EQ(dialogs.shown, expected);
    EXPECT_EQ(p.FSavedPos, 1234);
    EXPECT_FALSE(p.FilterGraph->Active());
    // Transport without a graph: no effect, no message.
    p.Play1->trigger();
    p.Pausa1->trigger();
    p.Stop1->trigger();
    // Still the two errors from the clicks, so the three transport actions added no box.
    EXPECT_EQ(dialogs.shown.size(), 2);
}

TEST_P(Playback, CancellingTheDialogLeavesEverythingAsItWas)
{
    // No file is scripted, which stands for a cancelled dialog.
    p.Apri1->trigger();
    EXPECT_TRUE(dialogs.shown.isEmpty());
    EXPECT_FALSE(p.FilterGraph->Active());
}

TEST_P(Playback, OpeningAndAnsweringNoLeavesAStoppedGraphAndTheSlaveSavesPosition0)
{
    p.FSavedPos = 777;
    dialogs.files = {test::samplePath("vp8_vorbis.webm")};
    // The one scripted answer, No, goes to the confirm box; the message box before it takes none.
    dialogs.answers = {false};
    p.Apri1->trigger();
    EXPECT_EQ(dialogs.shown, QStringList({"message: Buffer inizializzato...", "confirm: Avviare la riproduzione?"}));
    EXPECT_EQ(p.FilterGraph->playState(), TFilterGraph::PlayState::Stopped);
    EXPECT_TRUE(p.FilterGraph->hasFileRendered());
    if (slave()) {
        EXPECT_EQ(p.FSavedPos, 0);
        // The duration is read from the graph again, so the saved value is checked against its
        // source and not against a fixed length.
        const std::optional<Position> duration = p.FilterGraph->mediaSeeking().GetDuration();
        ASSERT_TRUE(duration);
        EXPECT_EQ(p.FSavedDuration, *duration);
        EXPECT_GT(p.FSavedDuration, kSecond);
    } else {
        EXPECT_EQ(p.FSavedPos, 777); // the master's open does not capture
    }
}

TEST_P(Playback, AnsweringYesPlaysAndTheLabelFollowsThePosition)
{
    dialogs.files = {test::samplePath("vp8_vorbis.webm")};
    p.Apri1->trigger();
    EXPECT_EQ(p.FilterGraph->playState(), TFilterGraph::PlayState::Running);
    // Both conditions are needed: the position moves before the next timer tick rewrites the
    // label, and the label's initial text differs between the two programs.
    ASSERT_TRUE(test::waitFor([&] {
        const std::optional<Position> pos = currentPosition(p);
        return pos && *pos >= kSecond && p.Label1->text() != (slave() ? "Posizione" : "Label1");
    }));
    // The label shows a position the graph has passed, as a time of day: a
    // whole second up to where the graph is now (read after the label; on a
    // starved machine the graph may have got far past the wait's second).
    const QString text = p.Label1->text();
    const std::optional<Position> now = currentPosition(p);
    ASSERT_TRUE(now);
    bool passed = false;
    // Tries the text of each whole second up to now. With the graph at 2.3 s (23'000'000) it tries
    // 0, 1000 and 2000 ms; 3000 ms would be 30'000'000 and ends the loop.
    for (MillisecondPosition ms = 0; Position(ms) * 10'000 <= *now; ms += 1000)
        passed = passed || text == TFormPlaySnap::positionLabelText(ms);
    EXPECT_TRUE(passed) << text.toStdString() << " at " << *now / 10'000 << " ms";

    // Pausing freezes the label.
    p.Pausa1->trigger();
    const QString frozen = p.Label1->text();
    // Here the wait has to time out. 2.5 s is longer than the one-second step of the label, so a
    // graph that kept running would change it.
    EXPECT_FALSE(test::waitFor([&] { return p.Label1->text() != frozen; }, 2500));
}

TEST_P(Playback, AFileThatCannotPlayShowsOneErrorAndNeitherMessage)
{
    dialogs.files = {test::samplePath("notmedia.txt")};
    p.Apri1->trigger();
    // Fatal on a wrong count, because the next lines index shown[0].
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_TRUE(dialogs.shown[0].startsWith("error: ")) << dialogs.shown[0].toStdString();
    EXPECT_TRUE(dialogs.shown[0].contains(" ($8")) << dialogs.shown[0].toStdString();
    // Active() and hasFileRendered() are separate states: after a failed open the graph is still
    // active but holds no file.
    EXPECT_TRUE(p.FilterGraph->Active());
    EXPECT_FALSE(p.FilterGraph->hasFileRendered());
}

TEST_P(Playback, APartialRenderClearsTheGraphWithoutAMessage)
{
    dialogs.files = {test::samplePath("partial.mkv")};
    p.Apri1->trigger();
    // An empty list also rules out the buffer message and the play question, so the open stopped
    // before both.
    EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join(" | ").toStdString();
    EXPECT_TRUE(p.FilterGraph->Active());
    EXPECT_FALSE(p.FilterGraph->hasFileRendered());
}

TEST_P(Playback, ASecondFileReplacesTheFirstWhileTheTimerGoesOn)
{
    dialogs.files = {test::samplePath("vp8_vorbis.webm"), test::samplePath("h264_aac.mp4")};
    p.Apri1->trigger();
    // The label ticks once a second: on a busy machine a late tick may pass
    // over 1 s and show 2 s, so any whole second past 0 shows it plays.
    ASSERT_TRUE(test::waitFor([&] {
        for (MillisecondPosition ms = 1000; ms <= 60'000; ms += 1000)
            if (p.Label1->text() == TFormPlaySnap::positionLabelText(ms))
                return true;
        return false;
    })) << p.Label1->text().toStdString();

    // While the second file's question is open, the ticks already show the new
    // graph's position 0.
    QString labelDuringQuestion;
    dialogs.whileOpen = [&](const QString &line) {
        if (line.startsWith("confirm: "))
            test::waitFor([&] { return p.Label1->text() == TFormPlaySnap::positionLabelText(0); });
        labelDuringQuestion = p.Label1->text();
    };
    dialogs.answers = {false};
    p.Apri1->trigger();
    EXPECT_EQ(labelDuringQuestion, TFormPlaySnap::positionLabelText(0));
    EXPECT_EQ(p.FilterGraph->playState(), TFilterGraph::PlayState::Stopped);
}

TEST_P(Playback, ClosingReleasesTheGraph)
{
    dialogs.files = {test::samplePath("vp8_vorbis.webm")};
    p.Apri1->trigger();
    // Checked first, so that the inactive graph below can be put down to close().
    ASSERT_TRUE(p.FilterGraph->Active());
    p.close();
    EXPECT_FALSE(p.FilterGraph->Active());
}

// The lambda supplies the last part of the test names, as in
// Programs/Playback.ClosingReleasesTheGraph/Slave.
INSTANTIATE_TEST_SUITE_P(Programs, Playback, ::testing::Values(ProgramKind::Master, ProgramKind::Slave),
                         [](const auto &info) { return info.param == ProgramKind::Master ? "Master" : "Slave"; });

TEST(PositionCapture, SlaveSetPosSeeksToTheSavedPositionAndKeepsTheState)
{
    test::ScriptedDialogs dialogs;
    test::PlayerWindows w(ProgramKind::Slave);
    TFormPlaySnap &p = *w.player;
    dialogs.files = {test::samplePath("vp8_vorbis.webm")};
    dialogs.answers = {false};
    p.Apri1->trigger();
    // Paused differs from the state the open left, so a seek that stopped or started the graph
    // would show below.
    p.Pausa1->trigger();

    p.FSavedPos = 15'000'000; // 1.5 s
    p.Button2->click();
    EXPECT_EQ(currentPosition(p), 15'000'000);
    EXPECT_EQ(p.FilterGraph->playState(), TFilterGraph::PlayState::Paused);

    // Get pos reads it back; the duration is saved beside it.
    p.FSavedPos = 0;
    // The saved position was zeroed just before, so 1.5 s can come back only through this click
    // reading the graph.
    p.Button1->click();
    EXPECT_EQ(p.FSavedPos, 15'000'000);
    // The two boxes are those of the open; neither button added one.
    EXPECT_TRUE(dialogs.shown.size() == 2) << dialogs.shown.join(" | ").toStdString();
}

TEST(PositionCapture, MasterSyncClickSavesThePositionJustBeforeSending)
{
    test::ScriptedDialogs dialogs;
    test::PlayerWindows w(ProgramKind::Master);
    TFormPlaySnap &p = *w.player;
    std::optional<Position> sentWith;
    p.setSyncSender([&](QObject *) { sentWith = p.FSavedPos; });

    dialogs.files = {test::samplePath("vp8_vorbis.webm")};
    dialogs.answers = {false};
    p.Apri1->trigger();
    ASSERT_EQ(p.FilterGraph->mediaSeeking().SetPositions(20'000'000, AM_SEEKING_AbsolutePositioning, 0,
                                                         AM_SEEKING_NoPositioning),
              S_OK);
    p.btnsync->click();
    EXPECT_EQ(sentWith, 20'000'000);
}

// Space, Home, Left and Right in the player window and in the mirror act as
// the menu's Play / Pausa and the seek bar do, whichever control has the focus.
TEST_P(Playback, KeysPlayPauseAndSeekInBothWindows)
{
    std::optional<Position> sentWith;
    p.setSyncSender([&](QObject *) { sentWith = p.FSavedPos; });
    w.player->show();
    ASSERT_TRUE(test::waitFor([&] { return w.player->isVisible() && w.mirror->isVisible(); }));

    // Before any file the keys do nothing, and show nothing.
    for (QWidget *window : {static_cast<QWidget *>(w.player.get()), static_cast<QWidget *>(w.mirror.get())})
        for (Qt::Key k : {Qt::Key_Space, Qt::Key_Home, Qt::Key_Left, Qt::Key_Right}) {
            // Activation comes back from the window system later, so the key is sent only after
            // the window reports itself active.
            window->activateWindow();
            ASSERT_TRUE(test::waitFor([&] { return window->isActiveWindow(); }));
            QTest::keyClick(window, k);
        }
    EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join(" | ").toStdString();
    EXPECT_FALSE(p.FilterGraph->Active());

    dialogs.files = {test::samplePath("long_90min.webm")};
    dialogs.answers = {false};
    p.Apri1->trigger();
    ASSERT_EQ(p.FilterGraph->playState(), TFilterGraph::PlayState::Stopped);

    // A failed ASSERT in a lambda leaves just the lambda: the key is not sent, and the test goes
    // on to fail at the next state check.
    auto press = [&](QWidget *window, Qt::Key key) {
        window->activateWindow();
        ASSERT_TRUE(test::waitFor([&] { return window->isActiveWindow(); }));
        QTest::keyClick(window, key);
    };
    QWidget *player = w.player.get();
    QWidget *mirror = w.mirror.get();
    // The focus on a button must not turn the space bar into a click.
    (slave() ? static_cast<QWidget *>(p.DSTrackBar1) : static_cast<QWidget *>(p.btnsync))->setFocus();
    // Space toggles one shared graph from either window: Stopped to Running here, then Running to
    // Paused from the mirror.
    press(player, Qt::Key_Space);
    EXPECT_EQ(p.FilterGraph->playState(), TFilterGraph::PlayState::Running);
    press(mirror, Qt::Key_Space);
    EXPECT_EQ(p.FilterGraph->playState(), TFilterGraph::PlayState::Paused);
    // Still empty, so the space bar did not click btnsync, which has the focus in the master.
    EXPECT_FALSE(sentWith);

    // The graph is paused from here on, so positions do not drift and can be compared exactly.
    press(player, Qt::Key_Home);
    EXPECT_EQ(currentPosition(p), 0);
    press(player, Qt::Key_Right);
    EXPECT_EQ(currentPosition(p), 5 * kSecond);
    press(mirror, Qt::Key_Right);
    EXPECT_EQ(currentPosition(p), 10 * kSecond);
    // Read without waiting: the seek itself updates label and bar. The same 10 s is 100'000'000 as
    // a position, 10'000 for the label and 10 on the bar.
    EXPECT_EQ(p.Label1->text(), TFormPlaySnap::positionLabelText(10'000));
    EXPECT_EQ(p.DSTrackBar1->value(), 10);
    press(mirror, Qt::Key_Left);
    EXPECT_EQ(currentPosition(p), 5 * kSecond);
    press(player, Qt::Key_Home);
    EXPECT_EQ(currentPosition(p), 0);
    press(player, Qt::Key_Left); // not before the start
    EXPECT_EQ(currentPosition(p), 0);
    EXPECT_EQ(p.FilterGraph->playState(), TFilterGraph::PlayState::Paused);
    EXPECT_EQ(dialogs.shown, QStringList({"message: Buffer inizializzato...", "confirm: Avviare la riproduzione?"}));
}

namespace {

// Drops `urls` onto `window` as a file manager's drag ends there: the drag
// enters, then the drop, through the window's own event handling.
bool dropOnto(QWidget *window, const QList<QUrl> &urls)
{
    QMimeData data;
    data.setUrls(urls);
    const QPoint at(window->width() / 2, window->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    return drop.isAccepted();
}

} // namespace

// A file dropped onto either window opens as "Apri Video" opens the chosen
// file, its boxes after the drop; of several, the first, or with a playlist
// all of them as the playlist. A directory or a
// URI that is no local file is refused, and nothing changes.
TEST_P(Playback, AFileDroppedOntoEitherWindowOpensAsApriVideoDoes)
{
    p.show();
    const QString webm = test::samplePath("vp8_vorbis.webm");
    dialogs.answers = {false, false, false};
    ASSERT_TRUE(dropOnto(&p, {QUrl::fromLocalFile(webm)}));
    EXPECT_TRUE(dialogs.shown.isEmpty()) << "no box inside the drop";
    ASSERT_TRUE(test::waitFor([&] { return dialogs.shown.size() >= 2; })) << dialogs.shown.join(" | ").toStdString();
    EXPECT_EQ(dialogs.shown, QStringList({"message: Buffer inizializzato...", "confirm: Avviare la riproduzione?"}));
    EXPECT_EQ(p.currentFile(), webm);

    const QString mp4 = test::samplePath("h264_aac.mp4");
    ASSERT_TRUE(dropOnto(w.mirror.get(), {QUrl::fromLocalFile(mp4), QUrl::fromLocalFile(webm)}));
    ASSERT_TRUE(test::waitFor([&] { return dialogs.shown.size() >= 4; })) << dialogs.shown.join(" | ").toStdString();
    EXPECT_EQ(p.currentFile(), mp4) << "the first of the files dropped";

    for (const QUrl &refused : {QUrl::fromLocalFile(test::samplePath("dir with spaces")),
                                QUrl(QStringLiteral("http://example.org/v.webm"))}) {
        EXPECT_FALSE(dropOnto(&p, {refused})) << refused.toString().toStdString();
    }
    EXPECT_FALSE(test::waitFor([&] { return dialogs.shown.size() > 4; }, 500));
    EXPECT_EQ(p.currentFile(), mp4);

    // Where the program has a playlist, the files dropped become it, in
    // their order, and its first entry opens as "Apri Video" opens a file.
    auto *playlist = new PlaylistPlayer(&p, [this](const QString &path, OpenMode mode) {
        p.openVideoFile(path, &p, mode);
    });
    p.setPlaylist(playlist);
    ASSERT_TRUE(dropOnto(&p, {QUrl::fromLocalFile(webm), QUrl::fromLocalFile(mp4)}));
    ASSERT_TRUE(test::waitFor([&] { return dialogs.shown.size() >= 6; })) << dialogs.shown.join(" | ").toStdString();
    EXPECT_EQ(dialogs.shown.mid(4), QStringList({"message: Buffer inizializzato...", "confirm: Avviare la riproduzione?"}));
    EXPECT_EQ(playlist->entries(), QStringList({webm, mp4}));
    EXPECT_EQ(p.currentFile(), webm) << "the playlist's first entry";
}
