// The video area: the picture drawn into the native window, letterboxed with
// black bars whatever the window's shape, and the context menu.
#include <QContextMenuEvent>
#include <QMenu>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QScreen>
#include <QTest>

#include "MediaFixture.h"
#include "media/HResult.h"

namespace zentara::test {
namespace {

// Runs under either sink: the one this machine chooses, and glimagesink,
// which Xvfb's software GL runs too.
class VideoWindow : public MediaFixture, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // Under a sanitizer's slow unwinder, llvmpipe's shader JIT (on
        // glimagesink's GL thread) and the unwinder deadlock in libgcc's
        // frame registry: GL is left to the plain build.
        if (GetParam())
            GTEST_SKIP() << "glimagesink on llvmpipe is not run under sanitizers";
#endif
        TDSVideoWindowEx2::overrideSinkFactory(GetParam());
        MediaFixture::SetUp();
    }
    void TearDown() override
    {
        if (graph)
            MediaFixture::TearDown();
        TDSVideoWindowEx2::overrideSinkFactory(nullptr);
    }

    // What the X server shows in the video area's window.
    QImage shown() const { return video->screen()->grabWindow(video->winId()).toImage(); }

    void seek(Position p)
    {
        ASSERT_EQ(graph->mediaSeeking().SetPositions(p, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning),
                  S_OK);
    }

    static bool near(QColor c, QColor expected)
    {
        return std::abs(c.red() - expected.red()) < 40 && std::abs(c.green() - expected.green()) < 40
            && std::abs(c.blue() - expected.blue()) < 40;
    }

    // Waits until the pixel at `at` shows `expected`.
    bool shows(QPoint at, QColor expected)
    {
        return waitFor([&] { return near(shown().pixelColor(at), expected); });
    }
};

TEST_P(VideoWindow, LetterboxesAWidePictureWithBarsLeftAndRight)
{
    video->resize(400, 150); // the 4:3 picture is 200 x 150 in the middle
    ASSERT_EQ(open(QStringLiteral("colours_320x240.webm")), S_OK);
    EXPECT_TRUE(shows({200, 75}, Qt::red)) << qPrintable(shown().pixelColor(200, 75).name());
    EXPECT_TRUE(near(shown().pixelColor(105, 75), Qt::red));
    EXPECT_TRUE(near(shown().pixelColor(295, 75), Qt::red));
    EXPECT_TRUE(near(shown().pixelColor(20, 75), Qt::black));
    EXPECT_TRUE(near(shown().pixelColor(380, 75), Qt::black));

    // A paused graph shows the frame a seek lands on.
    seek(kSecond);
    EXPECT_TRUE(shows({200, 75}, Qt::green));
}

TEST_P(VideoWindow, ATallWindowGetsBarsAboveAndBelowAfterAResize)
{
    ASSERT_EQ(open(QStringLiteral("colours_320x240.webm")), S_OK);
    EXPECT_TRUE(shows({160, 120}, Qt::red));
    video->resize(200, 300); // the picture becomes 200 x 150, from y 75 to 225
    graph->Play();
    ASSERT_TRUE(waitFor([&] { return position() > 1200 * kMillisecond; }));
    graph->Pause();
    seek(2 * kSecond);
    EXPECT_TRUE(shows({100, 150}, Qt::blue));
    EXPECT_TRUE(near(shown().pixelColor(100, 80), Qt::blue));
    EXPECT_TRUE(near(shown().pixelColor(100, 30), Qt::black));
    EXPECT_TRUE(near(shown().pixelColor(100, 270), Qt::black));
}

TEST_P(VideoWindow, APausedPictureIsScaledAgainToTheNewSize)
{
    ASSERT_EQ(open(QStringLiteral("colours_320x240.webm")), S_OK);
    seek(kSecond); // green
    EXPECT_TRUE(shows({160, 120}, Qt::green));
    frames.clear();
    video->resize(400, 150); // the picture becomes 200 x 150 in the middle
    const auto letterboxed = [&] {
        const QImage i = shown();
        // x 60 and 340 lie inside the unscaled 320-wide picture, outside the scaled one.
        return near(i.pixelColor(105, 75), Qt::green) && near(i.pixelColor(295, 75), Qt::green)
            && near(i.pixelColor(60, 75), Qt::black) && near(i.pixelColor(340, 75), Qt::black);
    };
    EXPECT_TRUE(waitFor(letterboxed, 15000));
    EXPECT_EQ(position(), kSecond); // where it stood
    EXPECT_EQ(graph->playState(), TFilterGraph::PlayState::Stopped);
}

TEST_P(VideoWindow, RightClickOpensThePopupMenuWhereTheMouseIs)
{
    QMenu menu;
    menu.addAction(QStringLiteral("Apri Video"));
    video->setPopupMenu(&menu);
    const QPoint at(50, 60);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, video->mapToGlobal(at));
    QCoreApplication::sendEvent(video, &event);
    ASSERT_TRUE(waitFor([&] { return menu.isVisible(); }));
    EXPECT_LE((menu.pos() - video->mapToGlobal(at)).manhattanLength(), 2);
    menu.close();
}

INSTANTIATE_TEST_SUITE_P(Sinks, VideoWindow, ::testing::Values(nullptr, "glimagesink"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param ? info.param : "chosen");
                         });

// The GL renderer string this display offers, or empty without GL.
QString glRendererHere()
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        return {};
    const auto *text = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    const QString renderer = text ? QString::fromLatin1(text) : QString();
    context.doneCurrent();
    return renderer;
}

TEST(VideoWindowSink, IsGlImageSinkOnlyWhereGlRunsOnAGpu)
{
    // Under Xvfb that is Mesa's llvmpipe, a software rasteriser: ximagesink.
    const QString renderer = glRendererHere();
    const bool gpu = !renderer.isEmpty() && !TDSVideoWindowEx2::isSoftwareGlRenderer(renderer);
    EXPECT_STREQ(TDSVideoWindowEx2::chosenSinkFactory(), gpu ? "glimagesink" : "ximagesink")
        << "GL renderer: " << renderer.toStdString();
}

struct Renderer {
    const char *name;
    bool software;
};

class GlRenderer : public ::testing::TestWithParam<Renderer> {};

TEST_P(GlRenderer, IsSoftwareOnlyForTheRasterisersThatRunOnTheCpu)
{
    EXPECT_EQ(TDSVideoWindowEx2::isSoftwareGlRenderer(QString::fromLatin1(GetParam().name)), GetParam().software);
}

INSTANTIATE_TEST_SUITE_P(Names, GlRenderer,
                         ::testing::Values(Renderer{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
                                           Renderer{"softpipe", true}, Renderer{"Software Rasterizer", true},
                                           Renderer{"Mesa DRI swrast", true},
                                           Renderer{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                                           Renderer{"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49)", false},
                                           Renderer{"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false}));

} // namespace
} // namespace zentara::test
