// A real ZentaraSlave on a two-monitor X display of its own, driven through
// its real menu, file dialog and boxes.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include "Accessibility.h"
#include "ProgramDriver.h"
#include "TestSupport.h"

using namespace zentara::test;

namespace {

// Compares channel by channel, because decoded video does not give back exact colours. For example
// (230, 20, 15) passes as red: it is off by 25, 20 and 15, all within 40.
bool near(QRgb a, QColor b, int tolerance = 40)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
        && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// One of the colours of the sample: red, green, blue, white, one a second.
bool isSampleColour(QRgb c)
{
    // Black is not in the list, so a window that has not drawn a frame yet does not pass.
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
    // The player is checked by its corner, the mirror by its whole rectangle.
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
    // Frames arrive some time after the boxes close, so this polls. A null image means the grab
    // failed and has to be ruled out before pixels are read. Both points lie 3 pixels in from
    // their corner.
    EXPECT_TRUE(waitFor([&] {
        mirror = grabWindow(slave.mirror());
        return !mirror.isNull() && isSampleColour(mirror.pixel(3, 3))
            && isSampleColour(mirror.pixel(mirror.width() - 4, mirror.height() - 4));
    }, 15000));

    // The video area letterboxes the 4:3 picture: coloured in the middle,
    // black bars left and right of the 502-wide area.
    QImage player;
    // 251 is half of the 502-pixel width, and 140 is about half of the 283-pixel height of the
    // video area.
    EXPECT_TRUE(waitFor([&] {
        player = grabWindow(slave.player());
        return !player.isNull() && isSampleColour(player.pixel(251, 140));
    }, 10000));
    // At 283 pixels high a 4:3 picture is about 377 wide, which leaves bars of about 62 pixels on
    // each side. Columns 4 and 497 lie well inside them.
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
        // Merged channels let one readAll() return what the program wrote to stderr.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QDir(qEnvironmentVariable("ZENTARA_BIN_DIR")).filePath(name));
        ASSERT_TRUE(p.waitForStarted(10000));

        // No window is known yet, so the list of windows to pass over is empty. The anchored
        // pattern matches the bare title of the box and not the longer titles of the two main
        // windows.
        const XWindow box = waitForNewWindow(p.processId(), {}, QStringLiteral("^Zentara$"));
        ASSERT_NE(box, 0u) << name.toStdString() << ": the error box";
        focus(box);
        pressKeys({QStringLiteral("Return")});
        ASSERT_TRUE(p.waitForFinished(15000)) << name.toStdString() << ": ends once the box is closed";
        const QString output = QString::fromLocal8Bit(p.readAll());
        // A program killed by a signal would report CrashExit, so this and the non-zero code
        // together mean that it chose to end with a failure.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_NE(p.exitCode(), 0);
        EXPECT_TRUE(output.contains(QStringLiteral("zentara.player: error: The SampleGrabber Filter is not available")))
            << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("\"videoconvert\""))) << "the element is named";
        // The C++ runtime prints these words when an exception goes uncaught.
        EXPECT_FALSE(output.contains(QStringLiteral("terminate called"))) << output.toStdString();
    }
}

// A file that needs a decoder or demuxer this GStreamer lacks (made so by
// ranking the installed ones out): the box names what is missing and the
// Debian package that brings it, the log says the same, and the program goes
// on. A video whose pictures cannot be decoded is an error also while its
// sound could play.
TEST(SlaveProcess, AMissingDecoderOrDemuxerIsNamedWithItsPackageAndTheProgramGoesOn)
{
    struct Case {
        const char *name;
        const char *ranks;
        const char *says;
    };
    const std::vector<Case> cases = {
        {"the video decoder, the sound playable", "avdec_h264:NONE,openh264dec:NONE",
         "Your GStreamer installation is missing a plug-in: H.264 (Main Profile) decoder (Debian package "
         "gstreamer1.0-libav) ($8004110C)."},
        {"the demuxer", "qtdemux:NONE", "Quicktime demuxer (Debian package gstreamer1.0-plugins-good)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GST_PLUGIN_FEATURE_RANK"), QString::fromLatin1(c.ranks));
        Program slave(QStringLiteral("ZentaraSlave"), {samplePath(QStringLiteral("h264_aac.mp4"))}, env);
        ASSERT_TRUE(slave.started()) << slave.output().toStdString();
        const XWindow box = waitForNewWindow(slave.pid(), {slave.player(), slave.mirror()}, QStringLiteral("^Zentara$"));
        ASSERT_NE(box, 0u) << slave.output().toStdString();
        // In the box (a label of its, as its accessible tree has it) and in the log.
        EXPECT_TRUE(waitForAccessible(slave.pid(), [&](const AccessibleWidget &w) {
            return w.name.contains(QLatin1String(c.says));
        })) << "the box does not say: " << c.says;
        EXPECT_TRUE(waitFor([&] { return slave.output().contains(QLatin1String(c.says)); })) << slave.output().toStdString();
        focus(box);
        pressKeys({QStringLiteral("Return")});
        EXPECT_TRUE(waitUntilGone(slave.pid(), box));
        EXPECT_TRUE(visibleWindows(slave.pid(), QStringLiteral("^Confirm$")).empty()) << "no play question";
        EXPECT_TRUE(slave.running());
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
    // Answering No keeps the graph stopped, so the frames compared below do not come from
    // playback.
    ASSERT_TRUE(slave.openVideo(file, false)) << slave.output().toStdString();

    // The middle of the video area (502 x 283 above the 36-pixel panel) and
    // of the mirror.
    auto videoCentre = [&] {
        // A failed grab gives 0, which is near neither red nor white, so the polling goes on.
        const QImage i = grabWindow(slave.player());
        // The height is taken from the grabbed image, so the point follows a resize: (319 - 36) /
        // 2 is row 141, and at a height of 400 it is row 182.
        return i.isNull() ? QRgb(0) : i.pixel(i.width() / 2, (i.height() - 36) / 2);
    };
    auto mirrorCentre = [&] {
        const QImage i = grabWindow(slave.mirror());
        return i.isNull() ? QRgb(0) : i.pixel(i.width() / 2, i.height() / 2);
    };
    // Both windows have to show the colour in the same pass; one that lags behind keeps the wait
    // going.
    auto sameFrame = [&](QColor expected) {
        return waitFor([&] { return near(videoCentre(), expected) && near(mirrorCentre(), expected); }, 10000);
    };
    // Red is the first second of the sample, so this is the frame at position 0.
    EXPECT_TRUE(sameFrame(Qt::red)) << "after the open: video " << qPrintable(QColor(videoCentre()).name())
                                    << ", mirror " << qPrintable(QColor(mirrorCentre()).name())
                                    << slave.output().toStdString();

    // A click on the seek bar's groove pages to the end of the 4 s media:
    // the last frame, white.
    clickAt(slave.player(), 16 + 140, 319 - 36 + 8 + 12);
    EXPECT_TRUE(sameFrame(Qt::white)) << "after a seek: video " << qPrintable(QColor(videoCentre()).name())
                                      << ", mirror " << qPrintable(QColor(mirrorCentre()).name());

    // The new size has another shape, so the video area must draw its still frame again without a
    // new one arriving from playback.
    xdotool({QStringLiteral("windowsize"), QString::number(slave.player()), QStringLiteral("640"),
             QStringLiteral("400")});
    EXPECT_TRUE(sameFrame(Qt::white)) << "after a resize: video " << qPrintable(QColor(videoCentre()).name());
}

// --- The command line -------------------------------------------------------

namespace {

// An exit code of -1 stands for a program that did not end by itself; it cannot be mistaken for a
// real status.
struct ProgramRun {
    int exitCode = -1;
    QString out, err;
};

// Runs the program to its end, on the test's display or with none at all.
ProgramRun runProgram(const QString &name, const QStringList &arguments, bool withDisplay = true)
{
    QProcess p;
    if (!withDisplay) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
    }
    p.start(QDir(qEnvironmentVariable("ZENTARA_BIN_DIR")).filePath(name), arguments);
    ProgramRun r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    // What Qt and the audio layer may say on their own is not ours.
    for (const QString &line : QString::fromLocal8Bit(p.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.startsWith(QLatin1String("Zentara")))
            r.err += line + QLatin1Char('\n');
    return r;
}

struct BadArguments {
    const char *name;
    QStringList arguments;
    const char *says;
    bool needsDisplay = false; // only the display knows its monitors
};

} // namespace

TEST(CommandLine, BadArgumentsGetOneLineOnStderrAndExitCode2)
{
    const QString video = samplePath(QStringLiteral("vp8_vorbis.webm"));
    const std::vector<BadArguments> cases = {
        {"a missing file", {QStringLiteral("/nonexistent/video.webm")}, "no such file"},
        {"a directory", {samplePath(QStringLiteral("dir with spaces"))}, "is a directory"},
        {"--loop without a file", {QStringLiteral("--loop")}, "--loop needs a FILE or a playlist"},
        {"a playlist that is a folder", {samplePath(QStringLiteral("lists.m3u"))}, "the playlist cannot be read"},
        {"a missing playlist", {QStringLiteral("/nonexistent/show.m3u8")}, "no such file"},
        {"a playlist with no entry", {samplePath(QStringLiteral("empty.m3u"))}, "the playlist has no entry"},
        {"--mirror-screen 7 on two monitors", {QStringLiteral("--mirror-screen"), QStringLiteral("7")},
         "there is no monitor 7, only 2", true},
        {"--mirror-screen of no number", {QStringLiteral("--mirror-screen"), QStringLiteral("left")},
         "is not a monitor number"},
        {"an unknown option", {QStringLiteral("--no-such-option")}, "Unknown option 'no-such-option'"},
        {"a remote URI", {QStringLiteral("http://example.org/v.webm")}, "only local files"},
        {"a file URI of a missing file", {QStringLiteral("file:///nonexistent/v.webm")}, "no such file"},
        // Qt's own arguments are Qt's: the programs' checks see past them.
        {"Qt's arguments before a missing file",
         {QStringLiteral("-style"), QStringLiteral("Fusion"), QStringLiteral("--reverse"),
          QStringLiteral("/nonexistent/video.webm")},
         "no such file"},
        {"an unknown option after Qt's", {QStringLiteral("-name"), QStringLiteral("z"), QStringLiteral("--nope")},
         "Unknown option 'nope'"},
    };
    // The same answer whether a display is there or not: the command line is
    // read before the display is opened.
    for (const bool withDisplay : {true, false}) {
        for (const QString &program : {QStringLiteral("ZentaraSlave"), QStringLiteral("ZentaraMaster")}) {
            for (const BadArguments &c : cases) {
                if (c.needsDisplay && !withDisplay)
                    continue;
                SCOPED_TRACE(program.toStdString() + ": " + c.name + (withDisplay ? "" : ", no display"));
                const ProgramRun r = runProgram(program, c.arguments, withDisplay);
                EXPECT_EQ(r.exitCode, 2);
                EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
                EXPECT_TRUE(r.err.startsWith(program + QStringLiteral(": "))) << r.err.toStdString();
                EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err.toStdString();
            }
        }
    }
}

TEST(CommandLine, HelpAndVersionGoToStdoutAndExit0WithoutADisplay)
{
    const ProgramRun help = runProgram(QStringLiteral("ZentaraMaster"), {QStringLiteral("--help")}, false);
    const ProgramRun version = runProgram(QStringLiteral("ZentaraSlave"), {QStringLiteral("--version")}, false);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QLatin1String("Usage: ZentaraMaster [options] [FILE...]"))) << help.out.toStdString();
    for (const char *option : {"--fullscreen-mirror", "--play", "--loop", "--kiosk", "--mirror-screen <N>"})
        EXPECT_TRUE(help.out.contains(QLatin1String(option))) << option;
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QStringLiteral("ZentaraSlave " ZENTARA_VERSION "\n"));
}

TEST(CommandLine, AFileArgumentOpensAsApriVideoDoesInBothWindows)
{
    Program slave(QStringLiteral("ZentaraSlave"), {samplePath(QStringLiteral("colours_320x240.webm"))});
    ASSERT_TRUE(slave.started()) << slave.output().toStdString();
    // A file from the command line still brings the message and the question, and both have to be
    // answered before it plays.
    ASSERT_TRUE(slave.answerOpenBoxes(true)) << slave.output().toStdString();
    EXPECT_TRUE(waitFor([&] {
        const QImage mirror = grabWindow(slave.mirror());
        return !mirror.isNull() && isSampleColour(mirror.pixel(3, 3))
            && isSampleColour(mirror.pixel(mirror.width() - 4, mirror.height() - 4));
    }, 15000));
    EXPECT_TRUE(waitFor([&] {
        const QImage player = grabWindow(slave.player());
        return !player.isNull() && isSampleColour(player.pixel(251, 140));
    }, 10000));
}

TEST(CommandLine, AFileUriAsFileManagersPassItWithSpacesAndAccents)
{
    const QString file = samplePath(QStringLiteral("dir with spaces/vidéo ñ.webm"));
    ASSERT_TRUE(QFile::exists(file));
    // Encoding turns spaces into %20 and accented letters into escaped UTF-8 bytes. The result is
    // plain ASCII, so reading it as Latin-1 loses nothing.
    const QString uri = QString::fromLatin1(QUrl::fromLocalFile(file).toEncoded());
    // Makes sure that the argument really holds an escape for the program to decode.
    ASSERT_TRUE(uri.contains(QLatin1String("%20"))) << uri.toStdString();
    Program master(QStringLiteral("ZentaraMaster"), {uri});
    ASSERT_TRUE(master.started()) << master.output().toStdString();
    ASSERT_TRUE(master.answerOpenBoxes(true)) << master.output().toStdString();
    // The test pattern's bars reach the mirror's corners.
    EXPECT_TRUE(waitFor([&] {
        // The pattern's colours are not those of the other sample, so it is enough that the corner
        // is no longer black.
        const QImage mirror = grabWindow(master.mirror());
        return !mirror.isNull() && !near(mirror.pixel(3, 3), Qt::black, 30);
    }, 15000));
}

TEST(CommandLine, AFileThatDoesNotPlayShowsTheErrorBoxAndTheProgramGoesOn)
{
    Program slave(QStringLiteral("ZentaraSlave"), {samplePath(QStringLiteral("notmedia.txt"))});
    ASSERT_TRUE(slave.started()) << slave.output().toStdString();
    // The two main windows are already up, so they are passed over in the search for the box.
    const XWindow box = waitForNewWindow(slave.pid(), {slave.player(), slave.mirror()}, QStringLiteral("^Zentara$"));
    ASSERT_NE(box, 0u);
    focus(box);
    pressKeys({QStringLiteral("Return")});
    EXPECT_TRUE(waitUntilGone(slave.pid(), box));
    // The question must not follow the error: this file never reached the point of being playable.
    EXPECT_TRUE(visibleWindows(slave.pid(), QStringLiteral("^Confirm$")).empty());
    EXPECT_TRUE(slave.running());
    // Output from the child can arrive after the box is gone, so it is polled.
    EXPECT_TRUE(waitFor([&] { return slave.output().contains(QLatin1String("Could not determine type of stream")); }))
        << slave.output().toStdString();
}

// Each step starts from the state the last one left: full screen from the option, normal by F11,
// full by double-click, normal by Escape. The wait after each step keeps the next input from
// arriving too early.
TEST(CommandLine, FullScreenMirrorCoversMonitor1AndF11DoubleClickEscapeToggleIt)
{
    const QRect monitor1(1024, 0, 1024, 768), normal(1024, 229, 502, 319);
    Program master(QStringLiteral("ZentaraMaster"), {QStringLiteral("--fullscreen-mirror")});
    ASSERT_TRUE(master.started()) << master.output().toStdString();
    const XWindow m = master.mirror();
    EXPECT_TRUE(waitFor([&] { return windowGeometry(m) == monitor1; }));
    focus(m);
    pressKeys({QStringLiteral("F11")});
    EXPECT_TRUE(waitFor([&] { return windowGeometry(m) == normal; }));
    // Two clicks of button 1, 80 ms apart, make up the double-click.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(m), QStringLiteral("100"),
             QStringLiteral("100"), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
             QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    EXPECT_TRUE(waitFor([&] { return windowGeometry(m) == monitor1; }));
    focus(m);
    pressKeys({QStringLiteral("Escape")});
    EXPECT_TRUE(waitFor([&] { return windowGeometry(m) == normal; }));
}
