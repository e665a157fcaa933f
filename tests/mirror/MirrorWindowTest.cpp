// The mirror window on the X display: black before the first frame, the
// picture stretched over the whole client area at any size and in either row
// order, merged repaints, the blank first canvas, the shared menu and the
// tooltip, and closing that only hides.
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>
#include <thread>

#include "MirrorSupport.h"
#include "TestSupport.h"
#include "player/TForm1.h"
#include "player/TFormPlaySnap.h"

using namespace zentara;

namespace {

class MirrorWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        mirror.move(0, 0); // every size below stays on the first monitor
        mirror.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&mirror));
    }

    // Puts a frame into the picture from another thread, as the streaming
    // thread does.
    void deliver(const ConnectedMediaType &type, const std::vector<std::uint8_t> &bytes)
    {
        std::thread streaming([&] {
            TBitmap *canvas = mirror.Image->Canvas();
            TCanvasLock lock(canvas);
            EXPECT_TRUE(copyFrameToBitmap(type, mirror.Image->Bitmap(), bytes.data(), std::int32_t(bytes.size())));
        });
        streaming.join();
    }

    // Waits until the screen shows the quadrants over the whole client area.
    void expectQuadrantsOnScreen()
    {
        QString why;
        const bool shown = test::waitFor([&] { return test::showsQuadrants(test::grabOnScreen(&mirror), &why); });
        EXPECT_TRUE(shown) << why.toStdString() << " at window size " << mirror.width() << "x" << mirror.height();
    }

    TForm1 mirror{nullptr};
};

struct StretchCase {
    QSize window;
    bool bottomUp;
    const char *name;
};

class MirrorStretch : public MirrorWindow, public ::testing::WithParamInterface<StretchCase> {};

} // namespace

TEST_F(MirrorWindow, HasItsDesignAndIsBlackBeforeTheFirstFrame)
{
    EXPECT_EQ(mirror.windowTitle(), QStringLiteral("Zentara - monitor secondario"));
    EXPECT_EQ(mirror.size(), QSize(502, 319));
    EXPECT_FALSE(mirror.testAttribute(Qt::WA_QuitOnClose));
    EXPECT_EQ(mirror.Image->geometry(), mirror.rect()) << "the picture fills the client area";
    EXPECT_TRUE(mirror.Image->Bitmap()->isEmpty());
    const QImage screen = test::grabOnScreen(&mirror);
    EXPECT_TRUE(test::isUniform(screen, Qt::black, 0));
    EXPECT_EQ(mirror.Image->paintCount(), 0u);
}

TEST_F(MirrorWindow, TheFirstCanvasIsABlankWhitePictureOfTheControlsSize)
{
    TBitmap *canvas = nullptr;
    std::thread streaming([&] { canvas = mirror.Image->Canvas(); });
    streaming.join();
    ASSERT_EQ(canvas, mirror.Image->Bitmap());
    const QImage blank = canvas->image();
    EXPECT_EQ(blank.size(), mirror.Image->size());
    EXPECT_TRUE(test::isUniform(blank, Qt::white, 0));
    // The blank picture is a change: it is painted.
    EXPECT_TRUE(test::waitFor([&] { return test::isUniform(test::grabOnScreen(&mirror), Qt::white, 0); }));
    // Later calls keep the picture.
    EXPECT_EQ(mirror.Image->Canvas()->image().cacheKey(), blank.cacheKey());
}

TEST_P(MirrorStretch, ThePictureFillsTheWholeClientAreaAtAnySize)
{
    const StretchCase c = GetParam();
    // 64 x 48 and 640 x 480 frames: smaller and larger than the window.
    for (const QSize frame : {QSize(64, 48), QSize(640, 480)}) {
        SCOPED_TRACE(testing::Message() << "frame " << frame.width() << "x" << frame.height());
        const int dibHeight = c.bottomUp ? frame.height() : -frame.height();
        deliver(test::videoType(frame.width(), dibHeight), test::quadrantFrame(frame.width(), frame.height(), c.bottomUp));
        EXPECT_EQ(mirror.Image->Bitmap()->bottomUp(), c.bottomUp);
        mirror.resize(c.window);
        ASSERT_TRUE(test::waitFor([&] { return mirror.Image->size() == c.window; }));
        expectQuadrantsOnScreen();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MirrorStretch,
    ::testing::Values(StretchCase{{502, 319}, false, "design_size"}, StretchCase{{900, 200}, false, "wide"},
                      StretchCase{{150, 600}, false, "tall"}, StretchCase{{1000, 740}, false, "nearly_the_monitor"},
                      StretchCase{{502, 319}, true, "bottom_up_design_size"},
                      StretchCase{{900, 200}, true, "bottom_up_wide"}),
    [](const ::testing::TestParamInfo<StretchCase> &info) { return std::string(info.param.name); });

// Frames that arrive while the UI thread is busy are painted once, as the
// latest of them.
TEST_F(MirrorWindow, ABusyUiThreadPaintsOnlyTheLatestFrame)
{
    deliver(test::videoType(32, -32), test::quadrantFrame(32, 32));
    ASSERT_TRUE(test::waitFor([&] { return mirror.Image->paintCount() > 0; }));
    expectQuadrantsOnScreen();
    const quint64 before = mirror.Image->paintCount();

    // Forty frames while the UI thread does nothing else; the last is green.
    std::thread streaming([&] {
        for (int i = 0; i < 40; ++i) {
            QImage img(32, 32, QImage::Format_BGR888);
            img.fill(i == 39 ? QColor(Qt::green) : QColor(i * 6, 0, 255 - i * 6));
            const std::vector<std::uint8_t> bytes(img.constBits(), img.constBits() + img.sizeInBytes());
            TBitmap *canvas = mirror.Image->Canvas();
            TCanvasLock lock(canvas);
            copyFrameToBitmap(test::videoType(32, -32), mirror.Image->Bitmap(), bytes.data(),
                              std::int32_t(bytes.size()));
        }
    });
    streaming.join();
    EXPECT_TRUE(test::waitFor([&] { return test::isUniform(test::grabOnScreen(&mirror), Qt::green); }));
    EXPECT_EQ(mirror.Image->paintCount() - before, 1u);
}

TEST_F(MirrorWindow, ClosingOnlyHidesItAndFramesStillReachThePicture)
{
    mirror.close();
    EXPECT_TRUE(mirror.isHidden());
    deliver(test::videoType(40, -20), test::quadrantFrame(40, 20));
    const QImage picture = mirror.Image->Bitmap()->image();
    ASSERT_EQ(picture.size(), QSize(40, 20));
    EXPECT_TRUE(test::showsQuadrants(picture));
}

// With the real player window: the mirror's menu is the player's, and the
// hint shows as the picture's tooltip.
TEST(MirrorWithPlayer, RightClickOpensThePlayersMenuAndTheTooltipIsTheHint)
{
    TFormPlaySnap player(ProgramKind::Slave);
    TForm1 mirror(&player);
    player.setMirror(&mirror);
    mirror.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mirror));
    ASSERT_EQ(mirror.Image->popupMenu(), player.PopupMenu1);

    const QPoint at(120, 80);
    // A right press on the window, as the window system delivers it (a
    // synthetic release right after would land on the menu's first item).
    QTest::mousePress(mirror.windowHandle(), Qt::RightButton, {}, mirror.Image->mapTo(&mirror, at));
    ASSERT_TRUE(test::waitFor([&] { return player.PopupMenu1->isVisible(); }));
    EXPECT_LE((player.PopupMenu1->pos() - mirror.Image->mapToGlobal(at)).manhattanLength(), 2);
    player.PopupMenu1->close();
    QTest::mouseRelease(mirror.windowHandle(), Qt::RightButton, {}, mirror.Image->mapTo(&mirror, at));

    QHelpEvent help(QEvent::ToolTip, at, mirror.Image->mapToGlobal(at));
    QCoreApplication::sendEvent(mirror.Image, &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Usa tasto destro mouse per accedere al menu"));
    QToolTip::hideText();
}
