// A real ZentaraSlave on a two-monitor X display of its own, driven through
// its real menu, file dialog and boxes.
#include <QFile>
#include <gtest/gtest.h>

#include "ProgramDriver.h"
#include "TestSupport.h"

using namespace zentara::test;

namespace {

bool near(QRgb a, QColor b, int tolerance = 40)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
        && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// One of the colours of the sample: red, green, blue, white, one a second.
bool isSampleColour(QRgb c)
{
    for (const QColor &k : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue), QColor(Qt::white)})
        if (near(c, k))
            return true;
    return false;
}

} // namespace

TEST(SlaveProcess, WindowsLandOnTheirMonitors)
{
    Program slave(QStringLiteral("ZentaraSlave"));
    ASSERT_TRUE(slave.started()) << slave.output().toStdString();
    EXPECT_EQ(windowGeometry(slave.player()).topLeft(), QPoint(197, 107));
    EXPECT_EQ(windowGeometry(slave.mirror()), QRect(1024, 229, 502, 319));
}

TEST(SlaveProcess, OpeningThroughTheRealDialogAndBoxesPlaysInBothWindows)
{
    const QString file = samplePath(QStringLiteral("colours_320x240.webm"));
    ASSERT_TRUE(QFile::exists(file));
    Program slave(QStringLiteral("ZentaraSlave"));
    ASSERT_TRUE(slave.started()) << slave.output().toStdString();
    ASSERT_TRUE(slave.openVideo(file, true)) << slave.output().toStdString();

    // The mirror on monitor 1 shows the frames stretched over its whole
    // client area: its corners have the frame's colour.
    QImage mirror;
    EXPECT_TRUE(waitFor([&] {
        mirror = grabWindow(slave.mirror());
        return !mirror.isNull() && isSampleColour(mirror.pixel(3, 3))
            && isSampleColour(mirror.pixel(mirror.width() - 4, mirror.height() - 4));
    }, 15000));

    // The video area letterboxes the 4:3 picture: coloured in the middle,
    // black bars left and right of the 502-wide area.
    QImage player;
    EXPECT_TRUE(waitFor([&] {
        player = grabWindow(slave.player());
        return !player.isNull() && isSampleColour(player.pixel(251, 140));
    }, 10000));
    EXPECT_TRUE(near(player.pixel(4, 140), Qt::black, 10));
    EXPECT_TRUE(near(player.pixel(497, 140), Qt::black, 10));

    // "Esci" ends the program.
    ASSERT_TRUE(slave.menuExit());
    EXPECT_EQ(slave.waitForExit(), 0);
}
