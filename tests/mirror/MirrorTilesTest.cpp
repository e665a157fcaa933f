// Mirror windows showing tiles of the frames, on a real graph: four windows
// that are the tiles of a 2x2 wall, one turned window and one of the whole
// frame twice their size, all fed by one decode, beside a player of its own
// whose plain mirror (the whole frame, as it always was) is that size too.
// On the screen the four tiles put side by side are the plain mirror's
// picture pixel for pixel, and the turned window is it turned: at the first
// frame and at the last, after playing through (every frame through the
// tiles' own path, the grabber and the paints on their threads).
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "MirrorSupport.h"
#include "ProgramDriver.h"
#include "TestSupport.h"
#include "media/TFilterGraph.h"
#include "player/TForm1.h"
#include "player/TFormPlaySnap.h"

using namespace zentara;

namespace {

const QSize kTile(160, 120);

class MirrorTiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        player.setMirror(&whole);
        const WallLayout wall{2, 2, 0, 0, WallLayout::Aspect::Fill};
        for (int i = 0; i < 4; ++i) {
            tiles.push_back(std::make_unique<TForm1>(&player));
            tiles[i]->setView(TileView{wall, QPoint(i % 2, i / 2), Rotation::None});
            player.addMirror(tiles[i].get());
        }
        turned.setView(TileView{WallLayout{}, QPoint(0, 0), Rotation::Right});
        player.addMirror(&turned);
        player.show();
        // Side by side on monitor 0 and 1, none over another.
        player.move(0, 400);
        for (int i = 0; i < 4; ++i)
            place(*tiles[i], QRect(QPoint((i % 2) * kTile.width(), (i / 2) * kTile.height()), kTile));
        place(whole, QRect(QPoint(400, 0), 2 * kTile));
        place(turned, QRect(QPoint(800, 0), (2 * kTile).transposed()));
        plainPlayer.setMirror(&plain);
        plainPlayer.show();
        plainPlayer.move(600, 400);
        place(plain, QRect(QPoint(1100, 0), 2 * kTile));
        QObject::connect(player.FilterGraph, &TFilterGraph::endOfStream, [this] { ++ended; });
        QObject::connect(plainPlayer.FilterGraph, &TFilterGraph::endOfStream, [this] { ++ended; });
    }

    // "Apri Video" in both players, answering the question with `play`.
    void open(const QString &video, bool play)
    {
        for (TFormPlaySnap *p : {&player, &plainPlayer}) {
            dialogs.files = {video};
            dialogs.answers = {play};
            p->Apri1->trigger();
        }
    }

    void TearDown() override
    {
        player.FilterGraph->setActive(false);
        plainPlayer.FilterGraph->setActive(false);
    }

    static void place(TForm1 &mirror, const QRect &where)
    {
        mirror.show();
        mirror.setGeometry(where);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&mirror));
        ASSERT_TRUE(test::waitFor([&] { return mirror.Image->size() == where.size(); }));
    }

    // The four tiles side by side, as on the wall.
    QImage stitched()
    {
        QImage wall(2 * kTile, QImage::Format_RGB32);
        for (int i = 0; i < 4; ++i) {
            const QImage t = test::grabOnScreen(tiles[i]->Image).convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < kTile.height() && y < t.height(); ++y)
                std::memcpy(wall.scanLine((i / 2) * kTile.height() + y) + (i % 2) * kTile.width() * 4, t.constScanLine(y),
                            std::size_t(std::min(t.width(), kTile.width())) * 4);
        }
        return wall;
    }

    // Whether the tiles, the turned window and the wall player's own whole
    // mirror show the plain mirror's picture; `why` says what differs when
    // not. Read one after the other: the caller asks again until they agree.
    bool agree(QString &why)
    {
        const QImage reference = test::grabOnScreen(plain.Image).convertToFormat(QImage::Format_RGB32);
        if (test::isUniform(reference, Qt::black, 0)) {
            why = QStringLiteral("no frame yet");
            return false;
        }
        const int apart = test::differingPixels(stitched(), reference, 0);
        const QImage turnedShown = test::grabOnScreen(turned.Image).convertToFormat(QImage::Format_RGB32);
        const int turnedApart = test::differingPixels(turnedShown, reference.transformed(QTransform().rotate(90)), 0);
        const int wholeApart = test::differingPixels(
            test::grabOnScreen(whole.Image).convertToFormat(QImage::Format_RGB32), reference, 0);
        why = QStringLiteral("%1 pixels of the tiles, %2 of the turned window and %3 of the whole frame differ")
                  .arg(apart)
                  .arg(turnedApart)
                  .arg(wholeApart);
        return apart == 0 && turnedApart == 0 && wholeApart == 0;
    }

    // Whether the tiles and the turned window show the picture of the wall
    // player's own whole mirror (the same decode); `why` as above.
    bool showTheWhole(QString &why)
    {
        const QImage reference = test::grabOnScreen(whole.Image).convertToFormat(QImage::Format_RGB32);
        const int apart = test::differingPixels(stitched(), reference, 0);
        const int turnedApart = test::differingPixels(
            test::grabOnScreen(turned.Image).convertToFormat(QImage::Format_RGB32),
            reference.transformed(QTransform().rotate(90)), 0);
        why = QStringLiteral("%1 pixels of the tiles and %2 of the turned window differ").arg(apart).arg(turnedApart);
        return apart == 0 && turnedApart == 0;
    }

    test::ScriptedDialogs dialogs;
    TFormPlaySnap player{ProgramKind::Slave};
    TForm1 whole{&player};
    std::vector<std::unique_ptr<TForm1>> tiles;
    TForm1 turned{&player};
    TFormPlaySnap plainPlayer{ProgramKind::Slave};
    TForm1 plain{&plainPlayer};
    int ended = 0; // UI thread
};

} // namespace

TEST_F(MirrorTiles, TilesAndATurnedMirrorShowTheWholeMirrorsPicture)
{
    // An odd size: the tiles' edges fall inside the frame's chroma pairs.
    const QString video = test::makeMedia(QStringLiteral("tiles_331x187.webm"),
                                          QStringLiteral("videotestsrc num-buffers=90 pattern=smpte horizontal-speed=3"
                                                         " ! video/x-raw,format=I420,width=331,height=187,framerate=30/1"
                                                         " ! vp8enc deadline=1 ! webmmux ! OUT"));
    QString why;
    open(video, false);
    EXPECT_TRUE(test::waitFor([&] { return agree(why); })) << "at the first frame: " << why.toStdString();
    open(video, true);
    ASSERT_TRUE(test::waitFor([&] { return ended == 2; }, 30000));
    EXPECT_TRUE(test::waitFor([&] { return agree(why); })) << "at the last frame: " << why.toStdString();
}

// A tile's window hidden while the frames went on, shown again once paused
// with "Pausa": it shows the frame the others show, not the one it had
// when it was hidden.
TEST_F(MirrorTiles, ATileShownAgainWhilePausedShowsTheFrameOfTheOthers)
{
    const QString video = test::makeMedia(QStringLiteral("tiles_hidden_320x180.webm"),
                                          QStringLiteral("videotestsrc num-buffers=150 pattern=smpte horizontal-speed=3"
                                                         " ! video/x-raw,format=I420,width=320,height=180,framerate=30/1"
                                                         " ! vp8enc deadline=1 ! webmmux ! OUT"));
    QString why;
    open(video, true);
    ASSERT_TRUE(test::waitFor([&] {
        return !test::isUniform(test::grabOnScreen(whole.Image).convertToFormat(QImage::Format_RGB32), Qt::black, 0);
    }));
    const QRect tileAt = tiles[3]->geometry(), turnedAt = turned.geometry();
    tiles[3]->hide();
    turned.hide();
    // Hidden while at least one frame more is shown.
    const QImage atHiding = test::grabOnScreen(whole.Image).convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(test::waitFor([&] {
        return test::differingPixels(test::grabOnScreen(whole.Image).convertToFormat(QImage::Format_RGB32), atHiding,
                                     0) > 0;
    }));
    player.Pausa1->trigger();
    place(*tiles[3], tileAt);
    place(turned, turnedAt);
    EXPECT_TRUE(test::waitFor([&] { return showTheWhole(why); })) << why.toStdString();
}
