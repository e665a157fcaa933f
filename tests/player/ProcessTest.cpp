// A real ZentaraSlave on a two-monitor X display of its own, driven through
// its real menu, file dialog and boxes.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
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
    EXPECT_EQ(slave.waitForExit(), 0) << slave.output().toStdString();
}

// With no GStreamer plug-ins at all the media layer cannot be built: each
// program shows the error box, writes the error to stderr with the missing
// element named, and exits with a failure status once the box is closed; it
// does not abort.
TEST(SlaveProcess, StartUpWithoutThePlugInsItNeedsEndsWithTheErrorBoxNotAnAbort)
{
    for (const QString &name : {QStringLiteral("ZentaraSlave"), QStringLiteral("ZentaraMaster")}) {
        const QTemporaryDir registry; // an empty plug-in path must not rewrite the user's registry
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GST_PLUGIN_SYSTEM_PATH"), QString());
        env.insert(QStringLiteral("GST_PLUGIN_PATH"), QString());
        env.insert(QStringLiteral("GST_REGISTRY"), registry.filePath(QStringLiteral("registry.bin")));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QDir(qEnvironmentVariable("ZENTARA_BIN_DIR")).filePath(name));
        ASSERT_TRUE(p.waitForStarted(10000));

        const XWindow box = waitForNewWindow(p.processId(), {}, QStringLiteral("^Zentara$"));
        ASSERT_NE(box, 0u) << name.toStdString() << ": the error box";
        focus(box);
        pressKeys({QStringLiteral("Return")});
        ASSERT_TRUE(p.waitForFinished(15000)) << name.toStdString() << ": ends once the box is closed";
        const QString output = QString::fromLocal8Bit(p.readAll());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_NE(p.exitCode(), 0);
        EXPECT_TRUE(output.contains(QStringLiteral("Zentara: error: The SampleGrabber Filter is not available")))
            << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("\"videoconvert\""))) << "the element is named";
        EXPECT_FALSE(output.contains(QStringLiteral("terminate called"))) << output.toStdString();
    }
}

// From "Apri Video" on, a graph that stands still shows in the video area the
// frame the mirror shows (letterboxed): after the open, after a seek while
// stopped, after a resize of the player window.
TEST(SlaveProcess, TheVideoAreaShowsTheMirrorsFrameFromTheOpenOn)
{
    const QString file = samplePath(QStringLiteral("colours_320x240.webm"));
    Program slave(QStringLiteral("ZentaraSlave"));
    ASSERT_TRUE(slave.started()) << slave.output().toStdString();
    ASSERT_TRUE(slave.openVideo(file, false)) << slave.output().toStdString();

    // The middle of the video area (502 x 283 above the 36-pixel panel) and
    // of the mirror.
    auto videoCentre = [&] {
        const QImage i = grabWindow(slave.player());
        return i.isNull() ? QRgb(0) : i.pixel(i.width() / 2, (i.height() - 36) / 2);
    };
    auto mirrorCentre = [&] {
        const QImage i = grabWindow(slave.mirror());
        return i.isNull() ? QRgb(0) : i.pixel(i.width() / 2, i.height() / 2);
    };
    auto sameFrame = [&](QColor expected) {
        return waitFor([&] { return near(videoCentre(), expected) && near(mirrorCentre(), expected); }, 10000);
    };
    EXPECT_TRUE(sameFrame(Qt::red)) << "after the open: video " << qPrintable(QColor(videoCentre()).name())
                                    << ", mirror " << qPrintable(QColor(mirrorCentre()).name())
                                    << slave.output().toStdString();

    // A click on the seek bar's groove pages to the end of the 4 s media:
    // the last frame, white.
    clickAt(slave.player(), 16 + 140, 319 - 36 + 8 + 12);
    EXPECT_TRUE(sameFrame(Qt::white)) << "after a seek: video " << qPrintable(QColor(videoCentre()).name())
                                      << ", mirror " << qPrintable(QColor(mirrorCentre()).name());

    xdotool({QStringLiteral("windowsize"), QString::number(slave.player()), QStringLiteral("640"),
             QStringLiteral("400")});
    EXPECT_TRUE(sameFrame(Qt::white)) << "after a resize: video " << qPrintable(QColor(videoCentre()).name());
}
