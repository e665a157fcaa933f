// Screens nobody sits at: real programs started with --play, --loop and
// playlists, ended by the signals a service manager sends; what they show is
// read from the frame log and from the mirror's pixels.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "NumberedClip.h"
#include "ProgramDriver.h"
#include "TestSupport.h"

using namespace zentara::test;

namespace {

// The frame log in the order it was written: per file opened, each frame's
// position and the instant it is due on screen (ns).
struct LoggedFrame {
    qint64 position = 0, due = 0;
};
std::vector<std::vector<LoggedFrame>> readFrameSequence(const QString &path)
{
    std::vector<std::vector<LoggedFrame>> sections;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return sections;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('#')) {
            sections.emplace_back();
            continue;
        }
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2 && !sections.empty())
            sections.back().push_back({fields[0].toLongLong(), fields[1].toLongLong()});
    }
    return sections;
}

qint64 frameCount(const QString &path)
{
    qint64 n = 0;
    for (const auto &s : readFrameSequence(path))
        n += qint64(s.size());
    return n;
}

QProcessEnvironment withFrameLog(const QString &log)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZENTARA_FRAME_LOG"), log);
    return env;
}

// The boxes a program may open: the plain message, the error display, the
// question.
bool anyBox(qint64 pid)
{
    return !visibleWindows(pid, QStringLiteral("^(Zentara|Confirm)$")).empty();
}

constexpr qint64 kInterval = 40'000'000; // 25 frames per second
constexpr qint64 kSlack = 2'000'000;     // what "one frame interval" allows

ClipSpec numbered(const QString &name, int frames)
{
    ClipSpec recipe;
    recipe.name = name;
    recipe.frames = frames;
    return recipe;
}

// The frames of one log section from the first frame of steady play on
// (after the open's preroll and the first Play's rewind to the start).
std::vector<LoggedFrame> steady(const std::vector<LoggedFrame> &section)
{
    std::size_t from = 0;
    for (std::size_t i = 1; i < section.size() && i < 6; ++i)
        if (section[i].position < section[i - 1].position)
            from = i;
    return {section.begin() + qsizetype(from), section.end()};
}

// Whether the X server shows a cursor now (XFixes: the image of the current
// cursor has a pixel that is not transparent).
bool cursorVisible()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return true;
    bool visible = false;
    if (XFixesCursorImage *image = XFixesGetCursorImage(display)) {
        for (int i = 0; i < image->width * image->height && !visible; ++i)
            visible = (image->pixels[i] >> 24) != 0;
        XFree(image);
    }
    XCloseDisplay(display);
    return visible;
}

} // namespace

TEST(Unattended, PlayStartsWithoutAMessageOrAQuestionAndThePictureMoves)
{
    const QString clip = numberedClip(numbered(QStringLiteral("numbered_50.webm"), 50));
    ASSERT_FALSE(clip.isEmpty());
    for (const QString &name : {QStringLiteral("ZentaraSlave"), QStringLiteral("ZentaraMaster")}) {
        SCOPED_TRACE(name.toStdString());
        Program program(name, {QStringLiteral("--play"), clip});
        ASSERT_TRUE(program.started()) << program.output().toStdString();
        std::optional<int> first;
        EXPECT_TRUE(waitFor([&] {
            const QImage mirror = grabWindow(program.mirror());
            const std::optional<int> n = readFrameNumber(mirror, mirror.rect());
            if (n && !first)
                first = n;
            return n && first && *n != *first;
        }, kProgramBoundMs)) << program.output().toStdString();
        EXPECT_FALSE(anyBox(program.pid())) << program.output().toStdString();
    }
}

struct SignalCase {
    const char *program;
    int signal;
    const char *says;
};

TEST(Unattended, SigtermAndSigintEndEitherProgramCleanlyWithStatus0)
{
    const QString clip = numberedClip(numbered(QStringLiteral("numbered_50.webm"), 50));
    for (const SignalCase &c : {SignalCase{"ZentaraSlave", SIGTERM, "SIGTERM received: closing"},
                                SignalCase{"ZentaraMaster", SIGTERM, "SIGTERM received: closing"},
                                SignalCase{"ZentaraSlave", SIGINT, "SIGINT received: closing"}}) {
        SCOPED_TRACE(std::string(c.program) + " " + c.says);
        Program program(QString::fromLatin1(c.program), {QStringLiteral("--play"), QStringLiteral("--loop"), clip});
        ASSERT_TRUE(program.started()) << program.output().toStdString();
        ASSERT_TRUE(waitFor([&] {
            const QImage mirror = grabWindow(program.mirror());
            return readFrameNumber(mirror, mirror.rect()).has_value();
        }, kProgramBoundMs));
        ::kill(pid_t(program.pid()), c.signal);
        EXPECT_EQ(program.waitForExit(), 0) << program.output().toStdString();
        EXPECT_TRUE(program.output().contains(QLatin1String(c.says))) << program.output().toStdString();
    }
}

// After the last frame comes the first: due one frame interval later, every
// frame of each pass given to the screen once, and on the mirror never a
// black frame nor a frame out of order.
TEST(Loop, WrapsFromTheLastFrameToTheFirstWithoutAGap)
{
    constexpr int kFrames = 50;
    const QString clip = numberedClip(numbered(QStringLiteral("numbered_50.webm"), kFrames));
    ASSERT_FALSE(clip.isEmpty());
    const QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("frames.log"));
    Program slave(QStringLiteral("ZentaraSlave"), {QStringLiteral("--play"), QStringLiteral("--loop"), clip},
                  withFrameLog(log));
    ASSERT_TRUE(slave.started()) << slave.output().toStdString();

    // The mirror's pictures over two wraps and more, with when each was read.
    struct Seen {
        std::optional<int> number;
        qint64 atMs;
    };
    std::vector<Seen> seen;
    QElapsedTimer clock;
    clock.start();
    int wraps = 0;
    waitFor([&] {
        const QImage mirror = grabWindow(slave.mirror());
        const std::optional<int> n = readFrameNumber(mirror, mirror.rect());
        if (!seen.empty() && n && seen.back().number && *n < *seen.back().number)
            ++wraps;
        if (n || !seen.empty()) // before the first picture there is none to see
            seen.push_back({n, clock.elapsed()});
        return wraps >= 3;
    }, kProgramBoundMs);
    EXPECT_GE(wraps, 3) << slave.output().toStdString();
    for (std::size_t i = 1; i < seen.size(); ++i) {
        ASSERT_TRUE(seen[i].number) << "no picture or a black frame on the mirror after frame " << *seen[i - 1].number;
        const int before = *seen[i - 1].number, now = *seen[i].number;
        // Frames the grabs may have missed between two looks.
        const int missed = int((seen[i].atMs - seen[i - 1].atMs) / 40) + 2;
        if (now < before) {
            EXPECT_GE(before, kFrames - 1 - missed) << "wrapped from frame " << before << " to " << now;
            EXPECT_LE(now, missed) << "wrapped from frame " << before << " to " << now;
        } else {
            EXPECT_LE(now - before, missed) << "from frame " << before << " to " << now;
        }
    }

    ASSERT_TRUE(waitFor([&] { return frameCount(log) >= 3 * kFrames + 10; }, kProgramBoundMs));
    const auto sections = readFrameSequence(log);
    ASSERT_EQ(sections.size(), 1u) << "a loop is one graph, opened once";
    // From a few frames in: the first Play's rewind to the start is no wrap.
    const std::vector<LoggedFrame> all = steady(sections.front());
    ASSERT_GT(all.size(), 5u);
    const std::vector<LoggedFrame> frames(all.begin() + 5, all.end());
    int passes = 0;
    int expected = 5;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const int number = int((frames[i].position + kInterval / 2) / kInterval);
        ASSERT_EQ(number, expected) << "frame " << i << " of the log";
        if (i > 0) {
            EXPECT_NEAR(double(frames[i].due - frames[i - 1].due), double(kInterval), double(kSlack))
                << "between frames " << (expected + kFrames - 1) % kFrames << " and " << expected << " of pass " << passes;
        }
        expected = (expected + 1) % kFrames;
        if (expected == 0)
            ++passes;
    }
    EXPECT_GE(passes, 3);
}

// Three entries, the middle one no video at all: the first plays to its end,
// the broken one is said in the log and skipped, the third plays; no box.
// Then entries of the same format follow each other one interval apart.
TEST(Playlist, ABrokenEntryIsSkippedAndSaidAndTheNextFollowsWithoutAGap)
{
    const QString a = numberedClip(numbered(QStringLiteral("numbered_50.webm"), 50));
    const QString b = numberedClip(numbered(QStringLiteral("numbered_30.webm"), 30));
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    const QTemporaryDir dir;
    QFile broken(dir.filePath(QStringLiteral("clips/broken.webm")));
    QDir().mkpath(dir.filePath(QStringLiteral("clips")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a video\n");
    broken.close();
    QFile list(dir.filePath(QStringLiteral("show.m3u8")));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("#EXTM3U\n#EXTINF:2,first\n" + a.toUtf8() + "\n# the broken one, relative\nclips/broken.webm\n"
               + b.toUtf8() + "\n");
    list.close();

    const QString log = dir.filePath(QStringLiteral("frames.log"));
    Program slave(QStringLiteral("ZentaraSlave"), {QStringLiteral("--play"), list.fileName()}, withFrameLog(log));
    ASSERT_TRUE(slave.started()) << slave.output().toStdString();
    EXPECT_TRUE(waitFor([&] {
        const auto sections = readFrameSequence(log);
        return sections.size() == 2 && !sections.back().empty() && sections.back().back().position >= 29 * kInterval;
    }, kProgramBoundMs)) << slave.output().toStdString();
    EXPECT_TRUE(slave.output().contains(QLatin1String("entry 2 of 3 (") + dir.filePath(QStringLiteral("clips/broken.webm"))
                                        + QLatin1String(") cannot be played, skipped")))
        << slave.output().toStdString();
    EXPECT_FALSE(anyBox(slave.pid()));
    const auto sections = readFrameSequence(log);
    ASSERT_EQ(sections.size(), 2u);
    // To its end, but for its last frame: playbin gives up the frame still
    // on its way when the entry handed over fails.
    EXPECT_GE(steady(sections[0]).back().position / kInterval, 48) << "the first entry played to its end";

    // Two good entries: one graph, the second's first frame one interval
    // after the first's last.
    QFile pair(dir.filePath(QStringLiteral("pair.m3u")));
    ASSERT_TRUE(pair.open(QIODevice::WriteOnly));
    pair.write(b.toUtf8() + "\n" + a.toUtf8() + "\n");
    pair.close();
    const QString log2 = dir.filePath(QStringLiteral("frames2.log"));
    Program master(QStringLiteral("ZentaraMaster"), {QStringLiteral("--play"), pair.fileName()}, withFrameLog(log2));
    ASSERT_TRUE(master.started()) << master.output().toStdString();
    ASSERT_TRUE(waitFor([&] {
        const auto sections = readFrameSequence(log2);
        return frameCount(log2) >= 30 + 50 && sections.back().back().position >= 49 * kInterval;
    }, kProgramBoundMs)) << master.output().toStdString();
    const auto played = readFrameSequence(log2);
    ASSERT_EQ(played.size(), 1u);
    const std::vector<LoggedFrame> frames = steady(played.front());
    ASSERT_GE(frames.size(), 80u);
    EXPECT_EQ(frames[29].position / kInterval, 29);
    EXPECT_EQ(frames[30].position, 0) << "the second entry starts at its first frame";
    EXPECT_NEAR(double(frames[30].due - frames[29].due), double(kInterval), double(kSlack));
}

// An unattended screen: started before its file exists, it says so in the
// log, opens no box and tries again until the file is there; then the mirror
// covers its monitor, and the cursor hides over it at rest and comes back
// when the mouse moves.
TEST(Kiosk, WaitsForItsFileWithoutABoxThenPlaysFullScreenWithTheCursorHiddenAtRest)
{
    const QString clip = numberedClip(numbered(QStringLiteral("numbered_50.webm"), 50));
    const QTemporaryDir dir;
    const QString late = dir.filePath(QStringLiteral("usb/show.webm")); // not there yet
    // The player window goes out of the way: only the mirror is looked for.
    Program slave(QStringLiteral("ZentaraSlave"), {QStringLiteral("--kiosk"), QStringLiteral("--loop"), late},
                  QProcessEnvironment::systemEnvironment(), {}, false);
    const XWindow mirrorWindow = waitForNewWindow(slave.pid(), {}, QStringLiteral("^Zentara - monitor secondario$"));
    ASSERT_NE(mirrorWindow, 0u) << slave.output().toStdString();
    EXPECT_TRUE(waitFor([&] { return slave.output().contains(QLatin1String("trying again every 5 s")); }))
        << slave.output().toStdString();
    EXPECT_FALSE(anyBox(slave.pid()));

    QDir().mkpath(dir.filePath(QStringLiteral("usb")));
    ASSERT_TRUE(QFile::copy(clip, late));
    EXPECT_TRUE(waitFor([&] {
        const QImage mirror = grabWindow(mirrorWindow);
        return readFrameNumber(mirror, mirror.rect()).has_value();
    }, kProgramBoundMs)) << slave.output().toStdString();
    EXPECT_TRUE(waitFor([&] { return windowGeometry(mirrorWindow) == QRect(1024, 0, 1024, 768); }))
        << "the mirror covers monitor 1";
    EXPECT_FALSE(anyBox(slave.pid()));

    const QRect mirror = windowGeometry(mirrorWindow);
    auto moveTo = [](QPoint p) {
        xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
    };
    moveTo(mirror.center());
    EXPECT_TRUE(waitFor([&] { return !cursorVisible(); }, kProgramBoundMs)) << "hidden at rest";
    // A move brings it back (a few moves: one may come before the hiding).
    EXPECT_TRUE(waitFor([&] {
        moveTo(mirror.center() + QPoint(QRandomGenerator::global()->bounded(-50, 50), 10));
        return cursorVisible();
    })) << "shown when the mouse moves";
    EXPECT_TRUE(waitFor([&] { return !cursorVisible(); }, kProgramBoundMs)) << "hidden again at rest";
}

TEST(MirrorScreen, PutsTheMirrorOnTheMonitorAsked)
{
    Program slave(QStringLiteral("ZentaraSlave"), {QStringLiteral("--mirror-screen"), QStringLiteral("0")});
    ASSERT_TRUE(slave.started()) << slave.output().toStdString();
    EXPECT_TRUE(QRect(0, 0, 1024, 768).contains(windowGeometry(slave.mirror()))) << "monitor 0";
    EXPECT_EQ(windowGeometry(slave.player()).topLeft(), QPoint(197, 107)) << "the player window where it always is";
}

// Under a window manager (openbox): the mirror full screen by the window
// manager, the player window minimised.
TEST(Kiosk, UnderAWindowManagerTheMirrorIsFullScreenAndThePlayerWindowMinimised)
{
    WindowManager wm;
    ASSERT_TRUE(wm.running()) << "openbox did not start";
    const QString clip = numberedClip(numbered(QStringLiteral("numbered_50.webm"), 50));
    Program slave(QStringLiteral("ZentaraSlave"), {QStringLiteral("--kiosk"), QStringLiteral("--loop"), clip},
                  QProcessEnvironment::systemEnvironment(), {}, false);
    const XWindow mirror = waitForNewWindow(slave.pid(), {}, QStringLiteral("^Zentara - monitor secondario$"));
    ASSERT_NE(mirror, 0u) << slave.output().toStdString();
    EXPECT_TRUE(waitFor([&] {
        return windowGeometry(mirror) == QRect(1024, 0, 1024, 768)
            && windowStates(mirror).contains(QStringLiteral("_NET_WM_STATE_FULLSCREEN"));
    })) << "the mirror full screen on monitor 1";
    EXPECT_TRUE(waitFor([&] {
        for (XWindow w : knownWindows(slave.pid()))
            if (xdotool({QStringLiteral("getwindowname"), QString::number(w)})
                    == QLatin1String("Zentara Slave - monitor principale")
                && windowStates(w).contains(QStringLiteral("_NET_WM_STATE_HIDDEN")))
                return true;
        return false;
    })) << "the player window minimised";
    EXPECT_FALSE(anyBox(slave.pid()));
}
