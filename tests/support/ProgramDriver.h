#pragma once
// Driving the real programs from outside, as a user would: processes started
// with their own environment, input through xdotool (XTEST), windows found by
// their process and title, widgets found where the program's accessibility
// interface says they are (Accessibility.h), pixels read from the X server.
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <set>

namespace zentara::test {

using XWindow = unsigned long;

// How long the driver waits for a program to answer (a window to appear or
// go, the program to end): a sanitizer build on two busy cores takes many
// seconds to open a file, and a bound that is met costs nothing.
constexpr int kProgramBoundMs = 60000;

// xdotool with a bound; its standard output, trimmed.
QString xdotool(const QStringList &args);

// The visible top-level windows of a process whose title matches `regex`.
std::set<XWindow> visibleWindows(qint64 pid, const QString &regex = QStringLiteral(".*"));
// Every window of a process, shown or not: what a later window is new
// against when any window would count. A window seen as not viewable for a
// moment (on two starved cores the main window once was) is no new window.
std::set<XWindow> knownWindows(qint64 pid);
// Waits until a visible window of the process that is not in `before` and
// whose title matches appears; 0 when none did within the bound.
XWindow waitForNewWindow(qint64 pid, const std::set<XWindow> &before, const QString &regex, int timeoutMs = kProgramBoundMs);
// Waits until `window` is no longer visible.
bool waitUntilGone(qint64 pid, XWindow window, int timeoutMs = kProgramBoundMs);

// The window's outer rectangle in root coordinates.
QRect windowGeometry(XWindow window);
// The window's own area (without a window manager's frame) in root
// coordinates, as the X server has it.
QRect clientGeometry(XWindow window);
// The window's _NET_WM_STATE atoms ("_NET_WM_STATE_FULLSCREEN", ...).
QStringList windowStates(XWindow window);
// The whole X screen, every monitor, read in one GetImage of the root.
QImage grabDesktop();
// One GetImage of that area of the root window (desktop coordinates).
QImage grabDesktop(const QRect &area);

// Whether an EWMH window manager runs on the display.
bool windowManagerRuns();
// openbox, Debian's small EWMH window manager, on the test's display for as
// long as this lives; the windows the programs show from then on are
// managed by it (framed, placed, put in full screen).
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    // Running and answering as a window manager (its check window is set).
    bool running() const { return m_running; }

private:
    QProcess m_process;
    bool m_running = false;
};

void clickAt(XWindow window, int x, int y, int button = 1);
void pressKeys(const QStringList &keys);
void typeText(const QString &text);
void moveWindow(XWindow window, int x, int y);
// Gives the window the keyboard focus and waits until it has it.
void focus(XWindow window);

// The window's pixels as the X server holds them.
QImage grabWindow(XWindow window);
// Pixels whose colour differs by more than `tolerance` in some channel.
int differingPixels(const QImage &a, const QImage &b, int tolerance = 24);
// The window's pixels once two grabs 200 ms apart agree (a paused graph's
// mirror); null when they still change after `timeoutMs`.
QImage settledPicture(XWindow window, int timeoutMs = kProgramBoundMs);

// A real ZentaraMaster or ZentaraSlave, killed when this goes away.
class Program {
public:
    // name: "ZentaraMaster" or "ZentaraSlave", from ZENTARA_BIN_DIR, started
    // with `arguments`.
    explicit Program(const QString &name, const QStringList &arguments = {});
    // With an environment too, and a command that runs it (for instance
    // "ip netns exec NS"); it waits for the two windows unless
    // `waitForWindows` is false.
    Program(const QString &name, const QStringList &args, const QProcessEnvironment &env,
            const QStringList &wrapper = {}, bool waitForWindows = true);
    ~Program();
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    void kill();
    // The player window and the mirror window, once both are visible.
    XWindow player() const { return m_player; }
    XWindow mirror() const { return m_mirror; }
    bool started() const { return m_player && m_mirror; }
    // Waits for the two windows, for a program started without waiting
    // (after answering what comes first: the one-monitor message); started().
    bool findWindows();
    QString output(); // what it wrote so far (stdout and stderr)

    // "Apri Video" through the context menu and the file dialog, then the
    // two boxes: OK, and Yes or No to the play question.
    bool openVideo(const QString &path, bool play);
    // The two boxes that follow opening a file (by the menu or the command
    // line): OK to "Buffer inizializzato...", Yes or No to the question.
    bool answerOpenBoxes(bool play);
    // Riproduzione > Play / Pausa through the context menu.
    bool menuPlay() { return riproduzione(kPlay); }
    bool menuPause() { return riproduzione(kPausa); }
    bool menuStop() { return riproduzione(kStop); }
    // "Esci", the menu's last item, picked with the keyboard.
    bool menuExit();
    // Waits (bounded) for the program to end by itself; its exit code, or
    // nothing when it did not end or crashed.
    std::optional<int> waitForExit(int timeoutMs = kProgramBoundMs);
    // Right click on the video area; true when the menu opened (then closed
    // again with Escape).
    bool menuOpens(int timeoutMs);
    // A right click on the video area, found when the program started: this
    // asks the program nothing, so it works while the program is busy.
    void rightClickVideoArea();

    // Where the player window's widget of this accessible role and name
    // (empty: any) is, in the window's coordinates; nothing when it is not
    // there (the program must answer: not while its UI thread is blocked).
    std::optional<QRect> widgetRect(const QString &role, const QString &name = {});
    // A left click in the middle of that widget; false when it is not there.
    bool clickWidget(const QString &role, const QString &name);

private:
    // The entries' places in the context menu and in its Riproduzione submenu.
    static constexpr int kApriVideo = 0, kRiproduzione = 1;
    static constexpr int kPlay = 0, kPausa = 1, kStop = 2;
    bool riproduzione(int item);
    // For a failed step: whether the program still runs, its visible
    // windows and their titles, and its threads' stacks.
    QByteArray describe();
    // Picks the item-th entry of the context menu, or the subItem-th of the
    // submenu it opens.
    bool chooseFromMenu(int item, int subItem = -1);
    XWindow openMenu(int timeoutMs = kProgramBoundMs); // the menu's window, 0 when it did not open
    // The player window on the screen, as its accessible interface says.
    std::optional<QRect> playerRect();

    QProcess m_process;
    QByteArray m_output;
    QString m_playerTitle;
    XWindow m_player = 0;
    XWindow m_mirror = 0;
    QPoint m_videoPoint; // the middle of the video area, in the player window's coordinates
};

// Where the end-to-end tests keep their generated media and the pictures of
// a failed comparison: ZENTARA_E2E_MEDIA (ctest sets it to the build tree),
// or a folder in the temporary directory when a test binary is run by hand.
QString e2eMediaDir();

// A generated video whose every frame looks different (a scrolling test
// pattern with the running time written over it): 40 s, 25 frames per
// second, made once.
QString distinctFramesVideo();

} // namespace zentara::test
