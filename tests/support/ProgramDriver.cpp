/*
 * Drives a program under test from outside: helpers wrap xdotool, xprop, xwininfo and xcb, and
 * Program runs the child process and builds user actions from them. Program first finds its two
 * windows and the middle of the video area, on which the context-menu steps depend. A menu action
 * notes the visible windows, right-clicks, takes the window that appears as the menu, sends keys
 * and waits until it is gone. Keys go to whichever window has the focus, so the order of waiting,
 * focusing and typing matters. Failures come back as empty, null, 0 or false values, with details
 * of some collected in m_output.
 */
#include "ProgramDriver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QPixmap>
#include <QScreen>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

#include "Accessibility.h"
#include "TestSupport.h"

namespace zentara::test {

// The exit code is not looked at: a search that matches nothing, a tool that cannot start and one
// killed after 10 s can all come back as an empty string.
QString xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

namespace {

// How deep below the root a program's top-level windows lie: 1, or 2 where
// a reparenting window manager has put each of them into a frame of its own.
QString topLevelDepth()
{
    // Used as xdotool's --maxdepth. With depth 1 under a reparenting manager a search would stop
    // at the frames and miss the program's own windows inside them.
    return windowManagerRuns() ? QStringLiteral("2") : QStringLiteral("1");
}

// Same bound and same empty result on failure as xdotool(), but the output is not trimmed, so
// callers trim the pieces they cut out of it.
QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

} // namespace

bool windowManagerRuns()
{
    // "_NET_SUPPORTING_WM_CHECK(WINDOW): window id # 0x20020b", on the root
    // and on that window itself (a window manager gone may leave the root's).
    const QString check = QStringLiteral("_NET_SUPPORTING_WM_CHECK");
    // When the property is missing, the text has no "window id #", section 1 is empty, and the
    // second xprop is not run.
    const QString id = run(QStringLiteral("xprop"), {QStringLiteral("-root"), check})
                           .section(QLatin1String("window id #"), 1).trimmed();
    // A stale id on the root names a window that is gone, so this second query yields nothing
    // equal to it. A live manager's window names itself.
    return !id.isEmpty()
        && run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, check}).section(QLatin1String("window id #"), 1).trimmed() == id;
}

WindowManager::WindowManager()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // A started process is not yet a manager: windows shown before its check window is set could
    // be left unframed, so the constructor waits for both. m_running keeps this first result and
    // does not follow the process later.
    m_running = m_process.waitForStarted(10000) && waitFor([] { return windowManagerRuns(); }, kProgramBoundMs);
}

// Asks openbox to end and gives it 10 s, then kills it, and waits in both cases so that no child
// process outlives the object.
WindowManager::~WindowManager()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

// Built from xwininfo's text; when the tool gives nothing the rectangle stays null.
QRect clientGeometry(XWindow window)
{
    // "Absolute upper-left X:  1024", ..., "Width: 502", "Height: 319"
    QRect r;
    const QString out = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    // The order of the lines does not matter: moveLeft keeps the size and setWidth keeps the left
    // edge. X 1024 and then Width 502 gives columns 1024 to 1525.
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString key = line.section(QLatin1Char(':'), 0, 0).trimmed();
        // Lines whose value is not a number become 0 here, which does no harm because the value is
        // used just for the four keys below.
        const int value = line.section(QLatin1Char(':'), 1).trimmed().toInt();
        if (key == QLatin1String("Absolute upper-left X"))
            r.moveLeft(value);
        else if (key == QLatin1String("Absolute upper-left Y"))
            r.moveTop(value);
        else if (key == QLatin1String("Width"))
            r.setWidth(value);
        else if (key == QLatin1String("Height"))
            r.setHeight(value);
    }
    return r;
}

QStringList windowStates(XWindow window)
{
    // "_NET_WM_STATE(ATOM) = _NET_WM_STATE_FULLSCREEN, _NET_WM_STATE_ABOVE"
    const QString out = run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window),
                                                      QStringLiteral("_NET_WM_STATE")});
    // A window without the property gets a message with no " = " in it, which means no states
    // rather than an error.
    if (!out.contains(QLatin1String(" = ")))
        return {};
    QStringList states;
    for (const QString &s : out.section(QLatin1String(" = "), 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        states << s.trimmed();
    return states;
}

QImage grabDesktop()
{
    // A null rectangle stands for the whole root window in the overload below.
    return grabDesktop(QRect());
}

QImage grabDesktop(const QRect &area)
{
    // The root window: every monitor, every window, in one GetImage. (Qt's
    // grab of the root stops at its screen's monitor.)
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // There is no X11 interface when Qt runs on another platform plugin; the result is then a null
    // image.
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c)
        return {};
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const QRect whole(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    // GetImage fails for a rectangle that reaches outside the root, so the area is clipped first.
    // The picture may then be smaller than asked, and its pixel (0,0) is the corner of the clipped
    // area: x -10 with width 100 gives 90 columns starting at x 0.
    const QRect r = area.isNull() ? whole : area & whole;
    if (r.isEmpty())
        return {};
    // xcb hands over a malloc'ed reply, hence free as the deleter. The null error argument drops
    // the error itself, so a failed request shows up as a null reply.
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, r.x(), r.y(), r.width(),
                                             r.height(), ~0u), nullptr),
        &std::free);
    const int w = r.width(), h = r.height();
    // The image is built over w * 4 bytes a line, so a shorter reply would be read past its end;
    // 1920x1080 needs 8294400 bytes. The copy() that follows is needed because QImage merely wraps
    // the reply's memory, which is freed on return.
    if (!image || image->depth != 24 || xcb_get_image_data_length(image.get()) < w * h * 4)
        return {};
    // 24-bit depth is 32 bits a pixel, 0x00RRGGBB in the server's order:
    // Format_RGB32 on a little-endian server as these are.
    return QImage(xcb_get_image_data(image.get()), w, h, w * 4, QImage::Format_RGB32).copy();
}

// --all makes xdotool require both the pid and the title; by default a match on either is enough.
// The search has no depth limit, so child windows with a matching title are in the set too.
std::set<XWindow> visibleWindows(qint64 pid, const QString &regex)
{
    std::set<XWindow> found;
    const QString out = xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"), regex});
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        found.insert(line.toULong());
    return found;
}

std::set<XWindow> knownWindows(qint64 pid)
{
    std::set<XWindow> found;
    // Without --onlyvisible, unmapped windows are listed as well.
    const QString out = xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--pid"),
                                 QString::number(pid), QStringLiteral("--name"), QStringLiteral(".*")});
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        found.insert(line.toULong());
    return found;
}

// Take `before` ahead of the action that opens the window, or a fast window would already be in it
// and be missed. With an empty set a window that is already visible counts as new, which is how
// findWindows uses it.
XWindow waitForNewWindow(qint64 pid, const std::set<XWindow> &before, const QString &regex, int timeoutMs)
{
    XWindow result = 0;
    waitFor(
        [&] {
            // The set is ordered, so when several new windows match, the one with the lowest id is
            // returned.
            for (XWindow w : visibleWindows(pid, regex))
                if (!before.count(w)) {
                    result = w;
                    return true;
                }
            return false;
        },
        timeoutMs);
    return result;
}

bool waitUntilGone(qint64 pid, XWindow window, int timeoutMs)
{
    // This asks about visibility, not existence: a window that is hidden but not destroyed counts
    // as gone.
    return waitFor([&] { return !visibleWindows(pid).count(window); }, timeoutMs);
}

QRect windowGeometry(XWindow window)
{
    // X=, Y=, WIDTH=, HEIGHT= lines
    QRect r;
    // With --shell the answer is one KEY=value a line; keys other than the four below are skipped,
    // and no output leaves a null rectangle.
    const QString out = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window)});
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString key = line.section(QLatin1Char('='), 0, 0), value = line.section(QLatin1Char('='), 1);
        if (key == QLatin1String("X"))
            r.moveLeft(value.toInt());
        else if (key == QLatin1String("Y"))
            r.moveTop(value.toInt());
        else if (key == QLatin1String("WIDTH"))
            r.setWidth(value.toInt());
        else if (key == QLatin1String("HEIGHT"))
            r.setHeight(value.toInt());
    }
    return r;
}

// The coordinates are relative to the window, but the click goes to whatever lies under the
// pointer there, so a window covering that point receives it instead. Move and click share one
// xdotool run, so no other call comes between them.
void clickAt(XWindow window, int x, int y, int button)
{
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window), QString::number(x),
             QString::number(y), QStringLiteral("click"), QString::number(button)});
}

// No window is named, so the keys reach the one that has the focus: call focus() first when it
// matters. The 60 ms between keys give menus time to follow.
void pressKeys(const QStringList &keys)
{
    xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")} + keys);
}

// Goes to the focused window like pressKeys, with 10 ms between characters.
void typeText(const QString &text)
{
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), text});
}

void focus(XWindow window)
{
    // --sync blocks until the focus has arrived, but xdotool() gives up after 10 s and nothing is
    // reported, so a caller learns of a failure from a later step.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
}

void moveWindow(XWindow window, int x, int y)
{
    // Without --sync the call may return before the window has moved.
    xdotool({QStringLiteral("windowmove"), QString::number(window), QString::number(x), QString::number(y)});
}

QImage grabWindow(XWindow window)
{
    // The conversion gives each pixel 32 bits, the layout differingPixels reads its lines in.
    return QGuiApplication::primaryScreen()->grabWindow(window).toImage().convertToFormat(QImage::Format_RGB32);
}

int differingPixels(const QImage &a, const QImage &b, int tolerance)
{
    // Different sizes cannot be compared pixel by pixel. The sum of both areas exceeds either
    // picture's own pixel count, so a test for "few differences" fails: 160x120 against 320x240
    // gives 96000.
    if (a.size() != b.size())
        return a.width() * a.height() + b.width() * b.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        // Both images must be in a 32-bit format such as RGB32; any other would be misread here.
        const auto *ra = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            // A pixel counts once however many channels differ. The bound is exclusive: with
            // tolerance 24 a difference of 24 passes and 25 counts.
            if (std::abs(qRed(ra[x]) - qRed(rb[x])) > tolerance || std::abs(qGreen(ra[x]) - qGreen(rb[x])) > tolerance
                || std::abs(qBlue(ra[x]) - qBlue(rb[x])) > tolerance)
                ++n;
        }
    }
    return n;
}

QImage settledPicture(XWindow window, int timeoutMs)
{
    // Grabs a few frames apart: a window that still plays changes between
    // them (a pause may take effect a moment after the call that asks for
    // it: a follow-mode master pauses at an instant it gives).
    constexpr qint64 kApartMs = 200;
    QImage last = grabWindow(window);
    QImage settled;
    QElapsedTimer since;
    since.start();
    waitFor(
        [&] {
            // waitFor may poll faster than 200 ms; two grabs that close could both show the same
            // frame of a playing clip and look settled.
            if (since.elapsed() < kApartMs)
                return false;
            since.restart();
            const QImage now = grabWindow(window);
            const bool same = differingPixels(now, last, 0) == 0;
            // Each grab is compared with the one before it, not with the first, so a picture that
            // moves for a while and then stops still settles.
            last = now;
            if (same)
                settled = now;
            return same;
        },
        timeoutMs);
    return settled;
}

Program::Program(const QString &name, const QStringList &arguments)
    : Program(name, arguments, QProcessEnvironment::systemEnvironment()) // DISPLAY, XDG_RUNTIME_DIR
{
}

// Does not report failure itself: if the process cannot start, both window ids stay 0 and
// started() is false.
Program::Program(const QString &name, const QStringList &args, const QProcessEnvironment &env,
                 const QStringList &wrapper, bool waitForWindows)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    const QString binary = QDir(qEnvironmentVariable("ZENTARA_BIN_DIR")).filePath(name);
    if (wrapper.isEmpty()) {
        m_process.setProgram(binary);
        m_process.setArguments(args);
    } else {
        m_process.setProgram(wrapper.first());
        // A wrapper {"ip", "netns", "exec", "NS"} runs ip with netns exec NS, the binary and its
        // arguments. pid() is then the wrapper's, so the wrapper must replace itself with the
        // program (exec) for the window searches to find anything.
        m_process.setArguments(wrapper.mid(1) + QStringList{binary} + args);
    }
    m_process.setProcessEnvironment(env);
    // Any name other than ZentaraMaster gets the slave's title, which must match the real window
    // title exactly, since findWindows anchors it at both ends.
    m_playerTitle = name == QLatin1String("ZentaraMaster") ? QStringLiteral("Zentara Master - monitor principale")
                                                           : QStringLiteral("Zentara Slave - monitor principale");
    m_process.start();
    if (!m_process.waitForStarted(10000) || !waitForWindows)
        return;
    findWindows();
}

// The two waits run one after the other, each with its own 60 s bound. A missing player ends the
// search; a missing mirror still lets the video area be found, but makes the result false.
bool Program::findWindows()
{
    m_player = waitForNewWindow(pid(), {}, QLatin1Char('^') + m_playerTitle + QLatin1Char('$'));
    m_mirror = waitForNewWindow(pid(), {}, QStringLiteral("^Zentara - monitor secondario$"));
    if (!m_player)
        return false;
    // The video area is the player window's largest part (above the panel
    // with the seek bar and the buttons).
    const std::optional<QRect> window = playerRect();
    std::optional<QRect> video;
    for (const AccessibleWidget &w : accessibleWidgets(pid())) {
        // Depth 1 is the window itself (see playerRect), so depth 2 is its direct children. The
        // containment test leaves out children of windows elsewhere on the screen, and on equal
        // areas the first one stays.
        if (w.depth == 2 && window && window->contains(w.rect)
            && (!video || w.rect.width() * w.rect.height() > video->width() * video->height()))
            video = w.rect;
    }
    // Accessible rectangles are in screen coordinates and clickAt wants window ones. With the
    // window at (100,50) and an 800x600 video area at its top left, the centre (499,349) becomes
    // (399,299). If nothing is found the point stays null and openMenu refuses to click.
    if (window && video)
        m_videoPoint = video->center() - window->topLeft();
    else
        m_output += "\n[test] the video area was not found in the accessibility tree\n";
    return started();
}

Program::~Program()
{
    kill();
}

// Waiting after the kill lets the process be reaped and its last output stay readable through
// output().
void Program::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

QByteArray Program::describe()
{
    m_output += m_process.readAll(); // what it said up to now goes before this
    if (m_process.state() != QProcess::Running) {
        return QByteArray("[test] the program has ended: ")
            + (m_process.exitStatus() == QProcess::CrashExit ? QByteArray("it crashed")
                                                              : "exit code " + QByteArray::number(m_process.exitCode()))
            + '\n';
    }
    QByteArray text = "[test] the program runs; its visible top-level windows:\n";
    // The depth limit keeps child windows, such as native ones in the video area, out of the list.
    const QString listed = xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--maxdepth"), topLevelDepth(), QStringLiteral("--pid"),
                                    QString::number(pid()), QStringLiteral("--name"), QStringLiteral(".*")});
    for (const QString &w : listed.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        text += "  " + w.toLatin1() + " \"" + xdotool({QStringLiteral("getwindowname"), w}).toLocal8Bit() + "\"\n";
    // Where its threads are: a program that shows nothing may be blocked.
    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    gdb.start(QStringLiteral("gdb"), {QStringLiteral("-p"), QString::number(pid()), QStringLiteral("-batch"),
                                      QStringLiteral("-nx"), QStringLiteral("-ex"),
                                      QStringLiteral("thread apply all bt 30")});
    // gdb stops the program while it reads the stacks, and may take up to a minute, so this
    // belongs on failure paths.
    if (gdb.waitForStarted(5000) && gdb.waitForFinished(60000)) {
        const QByteArray said = gdb.readAll();
        QByteArray stacks;
        // Keeps the thread headings and the numbered frames and drops gdb's other messages. If no
        // such line came, the last 600 bytes are shown instead, where gdb's reason is likely to
        // stand.
        for (const QByteArray &line : said.split('\n'))
            if (line.startsWith("Thread ") || line.startsWith('#'))
                stacks += "  " + line + '\n';
        text += stacks.isEmpty() ? "[test] gdb could not read its threads:\n" + said.right(600) + '\n'
                                 : "[test] its threads:\n" + stacks;
    } else {
        gdb.kill();
        gdb.waitForFinished();
        text += "[test] gdb gave no stacks\n";
    }
    return text;
}

QString Program::output()
{
    // readAll empties the process's buffer, so the text is gathered in m_output and later calls
    // still return it from the start. Decoding the whole of it each time keeps a multi-byte
    // character split between two reads intact.
    m_output += m_process.readAll();
    return QString::fromLocal8Bit(m_output);
}

std::optional<QRect> Program::playerRect()
{
    // Goes through the accessibility tree, so the program must be able to answer. An empty
    // rectangle is treated as not there yet and waited out.
    const std::optional<AccessibleWidget> window = waitForAccessible(pid(), [this](const AccessibleWidget &w) {
        return w.depth == 1 && w.name == m_playerTitle && !w.rect.isEmpty();
    });
    if (!window)
        return std::nullopt;
    return window->rect;
}

std::optional<QRect> Program::widgetRect(const QString &role, const QString &name)
{
    const std::optional<QRect> window = playerRect();
    if (!window)
        return std::nullopt;
    // The search covers the whole process; requiring the rectangle to lie inside the player window
    // keeps out a widget of the same role and name placed elsewhere.
    const std::optional<AccessibleWidget> widget = waitForAccessible(pid(), [&](const AccessibleWidget &w) {
        return w.depth >= 2 && w.role == role && (name.isEmpty() || w.name == name) && !w.rect.isEmpty()
            && window->contains(w.rect);
    });
    if (!widget)
        return std::nullopt;
    return widget->rect.translated(-window->topLeft());
}

bool Program::clickWidget(const QString &role, const QString &name)
{
    const std::optional<QRect> r = widgetRect(role, name);
    if (!r)
        return false;
    // True means that the click was sent, not that the program has acted on it.
    clickAt(m_player, r->center().x(), r->center().y());
    return true;
}

void Program::rightClickVideoArea()
{
    // The point was measured once in findWindows and is not updated if the window's layout changes
    // later.
    clickAt(m_player, m_videoPoint.x(), m_videoPoint.y(), 3);
}

XWindow Program::openMenu(int timeoutMs)
{
    // Without a known video point the click would land in the window's corner, so no menu is
    // tried.
    if (m_videoPoint.isNull())
        return 0;
    // Must come before the click, so that the menu is the window that is new.
    const std::set<XWindow> before = visibleWindows(pid());
    rightClickVideoArea();
    return waitForNewWindow(pid(), before, QStringLiteral(".*"), timeoutMs);
}

bool Program::menuOpens(int timeoutMs)
{
    const XWindow menu = openMenu(timeoutMs);
    if (!menu)
        return false;
    pressKeys({QStringLiteral("Escape")});
    // Escape gets 2 s; if the menu is still there, the click in the player's corner is the second
    // try.
    if (waitUntilGone(pid(), menu, 2000))
        return true;
    clickAt(m_player, 5, 5); // a click outside closes it too
    return waitUntilGone(pid(), menu);
}

// True means that the menu closed after the keys, not that the chosen entry did its work.
bool Program::chooseFromMenu(int item, int subItem)
{
    // Qt publishes no popup menu in the accessibility tree (only events say
    // one opened): the entries are picked with the keyboard, as a user may,
    // in the menu the real right click opened. It opens with no entry
    // active: Down makes the first one active.
    const XWindow menu = openMenu();
    if (!menu)
        return false;
    focus(menu);
    QStringList keys;
    // Entries count from 0 and the first Down activates entry 0, so item + 1 presses are needed.
    // Item 1 with subItem 2 (menuStop) sends Down Down Right Down Down Return; the submenu takes
    // one Down fewer because Right already activates its first entry.
    for (int i = 0; i <= item; ++i)
        keys << QStringLiteral("Down");
    if (subItem >= 0) {
        keys << QStringLiteral("Right"); // opens the submenu with its first entry active
        for (int i = 0; i < subItem; ++i)
            keys << QStringLiteral("Down");
    }
    keys << QStringLiteral("Return");
    pressKeys(keys);
    return waitUntilGone(pid(), menu);
}

// The entry is found by position: one inserted above Esci needs one more Down here. True means
// that the menu closed; waitForExit tells whether the program ended.
bool Program::menuExit()
{
    const XWindow menu = openMenu();
    if (!menu)
        return false;
    // Down from the top: Apri Video, Riproduzione, Conta monitor del pc,
    // About Zentara, Esci (separators are skipped); items added after it
    // do not move it.
    pressKeys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
               QStringLiteral("Down"), QStringLiteral("Return")});
    return waitUntilGone(pid(), menu);
}

std::optional<int> Program::waitForExit(int timeoutMs)
{
    if (!m_process.waitForFinished(timeoutMs) || m_process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process.exitCode();
}

bool Program::riproduzione(int item)
{
    return chooseFromMenu(kRiproduzione, item);
}

bool Program::openVideo(const QString &path, bool play)
{
    auto fail = [this](const char *step) {
        // describe() runs before the append and first drains the program's pending output into
        // m_output, so the failure note lands after what the program had written.
        m_output += QByteArray("\n[test] openVideo failed at: ") + step + '\n' + describe();
        return false;
    };
    const std::set<XWindow> before = visibleWindows(pid());
    if (!chooseFromMenu(kApriVideo))
        return fail("the context menu");
    // Any title is accepted, so the menu has to be gone before this search; chooseFromMenu has
    // waited for that.
    const XWindow dialog = waitForNewWindow(pid(), before, QStringLiteral(".*"));
    if (!dialog)
        return fail("the file dialog");
    // A message box in its place: a key meant for the menu went elsewhere.
    if (xdotool({QStringLiteral("getwindowname"), QString::number(dialog)}) == QLatin1String("Zentara"))
        return fail("the file dialog (a message box came up instead)");
    // The dialog opens with the focus in its file-name field.
    focus(dialog);
    typeText(path);
    pressKeys({QStringLiteral("Return")});
    // A quarter of the bound, 15 s, before a retry is considered.
    if (!waitUntilGone(pid(), dialog, kProgramBoundMs / 4)) {
        // On a loaded machine the typed name was seen lost once (the keys
        // reached the dialog before its field had the focus, most likely).
        // Typed again over whatever the field holds, but only while the
        // dialog is there: keys for a closed dialog would reach the player.
        if (visibleWindows(pid()).count(dialog)) {
            m_output += "\n[test] the file dialog is still open: typing its name again\n";
            focus(dialog);
            // Selects what the field holds, so the typed path replaces it instead of being added
            // to it.
            pressKeys({QStringLiteral("ctrl+a")});
            typeText(path);
            pressKeys({QStringLiteral("Return")});
        }
        // If the dialog closed between the two checks, this returns at once and the open goes on
        // as normal.
        if (!waitUntilGone(pid(), dialog))
            return fail("closing the file dialog");
    }
    return answerOpenBoxes(play);
}

bool Program::answerOpenBoxes(bool play)
{
    auto fail = [this](const char *step) {
        m_output += QByteArray("\n[test] answering the boxes failed at: ") + step + '\n' + describe();
        return false;
    };
    // Top-level windows only: the video area's native windows may bear the
    // application's title too.
    auto box = [this](const QString &title) {
        XWindow found = 0;
        waitFor([&] {
            found = xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--maxdepth"), topLevelDepth(), QStringLiteral("--pid"),
                             QString::number(pid()), QStringLiteral("--name"), title})
                        .section(QLatin1Char('\n'), 0, 0)
                        .toULong();
            return found != 0;
        }, kProgramBoundMs); // the program itself gives an open 15 s, then the box has to come up
        return found;
    };
    // The anchors matter: without them "Zentara - monitor secondario" would match too.
    const XWindow message = box(QStringLiteral("^Zentara$"));
    if (!message)
        return fail("the message Buffer inizializzato...");
    focus(message);
    pressKeys({QStringLiteral("Return")});
    // The first box must be gone before the second is answered, so that its Return cannot reach
    // the wrong window.
    if (!waitUntilGone(pid(), message))
        return fail("closing the message");
    const XWindow question = box(QStringLiteral("^Confirm$"));
    if (!question)
        return fail("the play question");
    focus(question);
    // Return takes the question's default button, Yes; alt+n is the shortcut of No.
    pressKeys({play ? QStringLiteral("Return") : QStringLiteral("alt+n")});
    if (!waitUntilGone(pid(), question))
        return fail("closing the play question");
    return true;
}

QString e2eMediaDir()
{
    const QString dir = qEnvironmentVariable("ZENTARA_E2E_MEDIA");
    // Made absolute so that the result does not depend on a later change of the working directory.
    // The folder is not created here; distinctFramesVideo does that itself.
    if (!dir.isEmpty())
        return QDir(dir).absolutePath();
    return QDir::temp().filePath(QStringLiteral("zentara-e2e-media"));
}

QString distinctFramesVideo()
{
    const QString dir = e2eMediaDir();
    const QString path = dir + QStringLiteral("/distinct_frames.webm");
    // A missing file has size 0. An existing clip is reused as it is, so after changing the
    // pipeline below the old file must be deleted.
    if (QFileInfo(path).size() > 0)
        return path;
    QDir().mkpath(dir);
    // Written under another name and renamed when complete, so an interrupted run leaves no half
    // clip that the size check would accept.
    const QString part = path + QStringLiteral(".part");
    // 1000 frames at 25 a second make 40 s, with a key frame at least every 50 frames, that is 2
    // s.
    const QString pipeline =
        QStringLiteral("videotestsrc num-buffers=1000 pattern=smpte horizontal-speed=1 "
                       "! video/x-raw,format=I420,width=320,height=240,framerate=25/1 "
                       "! timeoverlay font-desc=\"Sans 28\" halignment=center valignment=center "
                       "! vp8enc deadline=1 keyframe-max-dist=50 ! webmmux ! filesink location=\"%1\"")
            .arg(part);
    QProcess p;
    // The shell resolves the quotes around the font description and the path before gst-launch
    // sees them.
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("gst-launch-1.0 -q ") + pipeline});
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return {};
    QFile::rename(part, path);
    return path;
}

} // namespace zentara::test
