// Full screen of the mirror and of the player window, driven by the keys and
// the mouse as a user would, under a real window manager (openbox) and
// without one, on whatever monitors the display has (ctest runs it on one,
// two and three): the window covers exactly its monitor, the picture fills
// it to its edges as the whole-screen grab shows, and leaving puts the
// window back where it was.
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

#include "ProgramDriver.h"
#include "TestSupport.h"

using namespace zentara::test;

namespace {

const char *kFullScreenState = "_NET_WM_STATE_FULLSCREEN";

// The monitors as the programs number them: the primary first.
QList<QRect> monitors()
{
    QList<QRect> list{QGuiApplication::primaryScreen()->geometry()};
    for (const QScreen *s : QGuiApplication::screens())
        if (s != QGuiApplication::primaryScreen())
            list << s->geometry();
    return list;
}

bool near(QRgb a, QColor b, int tolerance = 40)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
        && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// Pixels of the rectangle's border (its outermost rows and columns, inside
// it) and of its middle that are not `colour`, in a whole-screen grab: none
// when the picture fills the rectangle to its edges.
int offColourPixels(const QImage &screen, const QRect &r, QColor colour)
{
    int off = 0;
    auto check = [&](int x, int y) {
        if (!near(screen.pixel(x, y), colour))
            ++off;
    };
    for (int x = r.left(); x <= r.right(); ++x) {
        check(x, r.top());
        check(x, r.bottom());
        check(x, r.center().y());
    }
    for (int y = r.top(); y <= r.bottom(); ++y) {
        check(r.left(), y);
        check(r.right(), y);
        check(r.center().x(), y);
    }
    return off;
}

// On one monitor the two windows overlap: the one clicked is raised first,
// as a user would bring it forward.
void doubleClick(XWindow window, QPoint at)
{
    xdotool({QStringLiteral("windowraise"), QString::number(window)});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window), QString::number(at.x()),
             QString::number(at.y()), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
             QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
}

// A program with both windows up: on one monitor it first says so in a
// box, answered here as a user would.
std::unique_ptr<Program> start(const QString &name, const QStringList &arguments)
{
    if (monitors().size() > 1)
        return std::make_unique<Program>(name, arguments);
    auto program = std::make_unique<Program>(name, arguments, QProcessEnvironment::systemEnvironment(),
                                             QStringList{}, false);
    const XWindow message = waitForNewWindow(program->pid(), {}, QStringLiteral("^Zentara$"));
    if (message) {
        focus(message);
        pressKeys({QStringLiteral("Return")});
        waitUntilGone(program->pid(), message);
        program->findWindows();
    }
    return program;
}

struct Way {
    const char *name;
    bool mirror;   // the mirror window, or the player window
    bool enterByKey; // F11, or a double-click (on the video area in the player window)
    const char *leaveKey; // "Escape", "F11", or nullptr for a double-click
};

class FullScreen : public ::testing::TestWithParam<bool> {};

} // namespace

TEST_P(FullScreen, EachWindowCoversItsMonitorWithThePictureAndGoesBackWhereItWas)
{
    const bool managed = GetParam();
    std::optional<WindowManager> wm;
    if (managed) {
        wm.emplace();
        ASSERT_TRUE(wm->running()) << "openbox did not start";
    }
    ASSERT_FALSE(monitors().isEmpty());
    const QRect playerMonitor = monitors().at(0);
    const QRect mirrorMonitor = monitors().size() > 1 ? monitors().at(1) : monitors().at(0);
    ASSERT_EQ(grabDesktop().size(), QGuiApplication::primaryScreen()->virtualGeometry().size());

    // Stopped on the sample's first frame, red, in both windows. The sample
    // is 4:3 as the monitors are, so letterboxed it still fills them.
    const std::unique_ptr<Program> program =
        start(QStringLiteral("ZentaraMaster"), {samplePath(QStringLiteral("colours_320x240.webm"))});
    Program &master = *program;
    ASSERT_TRUE(master.started()) << master.output().toStdString();
    ASSERT_TRUE(master.answerOpenBoxes(false)) << master.output().toStdString();

    const std::vector<Way> ways = {
        {"the mirror by F11, left by Escape", true, true, "Escape"},
        {"the mirror by a double-click, left by another", true, false, nullptr},
        {"the player window by F11, left by Escape", false, true, "Escape"},
        {"the player window by a double-click on the video, left by F11", false, false, "F11"},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(std::string(way.name) + (managed ? ", under openbox" : ", without a window manager"));
        const XWindow window = way.mirror ? master.mirror() : master.player();
        const QRect monitor = way.mirror ? mirrorMonitor : playerMonitor;
        const QRect before = clientGeometry(window);
        ASSERT_TRUE(before.isValid());
        // The video area's middle, above the panel; anywhere on the mirror.
        const QPoint inside = way.mirror ? QPoint(100, 100) : QPoint(before.width() / 2, (before.height() - 36) / 2);

        if (way.enterByKey) {
            focus(window);
            pressKeys({QStringLiteral("F11")});
        } else {
            doubleClick(window, inside);
        }
        EXPECT_TRUE(waitFor([&] { return clientGeometry(window) == monitor; }, kProgramBoundMs))
            << "covers " << qPrintable(QStringLiteral("%1,%2 %3x%4").arg(clientGeometry(window).x())
                                           .arg(clientGeometry(window).y()).arg(clientGeometry(window).width())
                                           .arg(clientGeometry(window).height()));
        if (managed) {
            EXPECT_TRUE(windowStates(window).contains(QLatin1String(kFullScreenState)));
        }
        EXPECT_TRUE(waitFor([&] { return offColourPixels(grabDesktop(), monitor, Qt::red) == 0; }, kProgramBoundMs))
            << offColourPixels(grabDesktop(), monitor, Qt::red) << " pixels of the monitor are not the picture";

        if (way.leaveKey) {
            focus(window);
            pressKeys({QString::fromLatin1(way.leaveKey)});
        } else {
            doubleClick(window, inside);
        }
        EXPECT_TRUE(waitFor([&] { return clientGeometry(window) == before; }, kProgramBoundMs))
            << "back at " << qPrintable(QStringLiteral("%1,%2 %3x%4").arg(clientGeometry(window).x())
                                            .arg(clientGeometry(window).y()).arg(clientGeometry(window).width())
                                            .arg(clientGeometry(window).height())) << master.output().toStdString();
        EXPECT_FALSE(windowStates(window).contains(QLatin1String(kFullScreenState)));
    }
}

// Full screen asked for on the command line, before the window manager has
// even managed the mirror.
TEST_P(FullScreen, TheMirrorStartsInFullScreenOnItsMonitor)
{
    const bool managed = GetParam();
    std::optional<WindowManager> wm;
    if (managed) {
        wm.emplace();
        ASSERT_TRUE(wm->running()) << "openbox did not start";
    }
    const QRect mirrorMonitor = monitors().size() > 1 ? monitors().at(1) : monitors().at(0);
    const std::unique_ptr<Program> program = start(QStringLiteral("ZentaraSlave"), {QStringLiteral("--fullscreen-mirror")});
    Program &slave = *program;
    ASSERT_TRUE(slave.started()) << slave.output().toStdString();
    EXPECT_TRUE(waitFor([&] { return clientGeometry(slave.mirror()) == mirrorMonitor; }, kProgramBoundMs));
    if (managed) {
        EXPECT_TRUE(waitFor([&] { return windowStates(slave.mirror()).contains(QLatin1String(kFullScreenState)); }));
    }
    // Black before any file, to the monitor's edges: no frame of the window
    // manager shows.
    EXPECT_TRUE(waitFor([&] { return offColourPixels(grabDesktop(), mirrorMonitor, Qt::black) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindowManager, FullScreen, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("UnderOpenbox") : std::string("WithoutAWindowManager");
                         });
