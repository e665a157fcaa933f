// Monitors that come and go under a running program, on an X display of
// three 1024x768 monitors of its own (RandR monitors M0, M1, M2 side by
// side), changed with xrandr as a monitor unplugged and plugged back is.
#include <QProcess>
#include <gtest/gtest.h>

#include "ProgramDriver.h"
#include "TestSupport.h"

using namespace zentara::test;

namespace {

bool xrandr(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xrandr"), args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool unplug(int monitor)
{
    return xrandr({QStringLiteral("--delmonitor"), QStringLiteral("M%1").arg(monitor)});
}

bool plugBack(int monitor)
{
    return xrandr({QStringLiteral("--setmonitor"), QStringLiteral("M%1").arg(monitor),
                   QStringLiteral("1024/270x768/203+%1+0").arg(monitor * 1024), QStringLiteral("none")});
}

// M1 and M2 plugged back in this order: the system lists M0, M1, M2 again
// (one plugged back comes last in its list).
bool inOrder()
{
    return unplug(2) && unplug(1) && plugBack(1) && plugBack(2);
}

QRect monitorRect(int monitor)
{
    return {monitor * 1024, 0, 1024, 768};
}

struct Unplugged {
    const char *name;
    QStringList arguments;
    int home;      // where the mirror is at start
    int unplugged; // the monitor that goes
    int meanwhile; // where it goes meanwhile (which of the three places)
};

// Full screen or not, the mirror leaves a monitor that goes for the one the
// start-up rule gives now, and comes back when its monitor returns; a third
// monitor is one like the second. A window manager moves a full-screen
// window off a monitor that goes by itself, at once: the monitor then comes
// back within one burst of changes for the program.
void unplugAndPlugBack()
{
    const std::vector<Unplugged> cases = {
        {"the third monitor, full screen", {QStringLiteral("--mirror-screen"), QStringLiteral("2"), QStringLiteral("--fullscreen-mirror")}, 2, 2, 1},
        {"the third monitor, in a window", {QStringLiteral("--mirror-screen"), QStringLiteral("2")}, 2, 2, 1},
        // Without M1 the monitors are M0 and M2: the second monitor is M2.
        // (Last: M1 plugged back comes last in the system's list.)
        {"the second monitor, full screen", {QStringLiteral("--fullscreen-mirror")}, 1, 1, 2},
    };
    for (const Unplugged &c : cases) {
        ASSERT_TRUE(inOrder());
        SCOPED_TRACE(c.name);
        Program slave(QStringLiteral("ZentaraSlave"), c.arguments);
        ASSERT_TRUE(slave.started()) << slave.output().toStdString();
        const bool fullScreen = c.arguments.contains(QStringLiteral("--fullscreen-mirror"));
        auto on = [&](int monitor) {
            return waitFor([&] {
                const QRect g = windowGeometry(slave.mirror());
                return fullScreen ? g == monitorRect(monitor) : monitorRect(monitor).contains(g);
            });
        };
        EXPECT_TRUE(on(c.home)) << "at start";
        const QRect before = windowGeometry(slave.mirror());
        ASSERT_TRUE(unplug(c.unplugged));
        EXPECT_TRUE(on(c.meanwhile)) << "after the unplug";
        ASSERT_TRUE(plugBack(c.unplugged));
        EXPECT_TRUE(on(c.home)) << "back with its monitor\n" << slave.output().toStdString();
        // A window manager's full screen too, not just the size of one.
        if (fullScreen && windowManagerRuns())
            EXPECT_TRUE(windowStates(slave.mirror()).contains(QStringLiteral("_NET_WM_STATE_FULLSCREEN")));
        // Where it was (a window manager may place its frame a pixel off).
        const QRect after = windowGeometry(slave.mirror());
        EXPECT_LE((after.topLeft() - before.topLeft()).manhattanLength(), 4) << "where it was";
        EXPECT_EQ(after.size(), before.size());
        EXPECT_TRUE(waitFor([&] { return slave.output().contains(QLatin1String("the mirror goes to monitor")); }));
    }
}

} // namespace

TEST(Monitors, TheMirrorLeavesAMonitorThatGoesAndComesBackWithIt)
{
    unplugAndPlugBack();
}

TEST(Monitors, TheMirrorLeavesAMonitorThatGoesAndComesBackWithItUnderAWindowManager)
{
    WindowManager wm;
    ASSERT_TRUE(wm.running());
    unplugAndPlugBack();
}
