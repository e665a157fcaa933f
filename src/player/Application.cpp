#include "Application.h"

#include <QFile>
#include <QIcon>
#include <QTimer>
#include <memory>

#include "ErrorDisplay.h"
#include "Kiosk.h"
#include "MirrorPlacement.h"
#include "Monitors.h"
#include "PlaylistPlayer.h"
#include "TForm1.h"
#include "TFormPlaySnap.h"
#include "Termination.h"
#include "ToolkitArguments.h"
#include "media/Memory.h"
#include "media/TFilterGraph.h"

namespace zentara {

ZentaraApplication::ZentaraApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Zentara"));
    setOrganizationName(QStringLiteral("Zentara"));
    setApplicationVersion(QStringLiteral(ZENTARA_VERSION));
    const QString icon = QStringLiteral(":/icons/zentara-256.png");
    if (QFile::exists(icon))
        setWindowIcon(QIcon(icon));
}

bool ZentaraApplication::notify(QObject *receiver, QEvent *event)
{
    // Handlers run through runHandler(); this only catches what escapes an
    // event override so that the program goes on.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showUncaughtError(std::current_exception());
        return true;
    }
}

int runProgram(ProgramKind kind, int argc, char **argv,
               const std::function<QWidget *(TFormPlaySnap *player)> &createSyncWindow,
               std::vector<CommandLineExtension> extensions)
{
    limitAllocatorArenas(); // before any other thread runs

    CommandLine commandLine(kind, std::move(extensions));
    {
        // The command line is read before the display is opened, so that a
        // bad one is refused the same way with a display and without one:
        // one line, exit status 2, never Qt's "could not connect to display".
        QStringList raw;
        for (int i = 0; i < argc; ++i)
            raw << QString::fromLocal8Bit(argv[i]);
        const QStringList arguments = withoutToolkitArguments(raw);
        if (CommandLine::asksForHelpOrVersion(arguments)) {
            QCoreApplication core(argc, argv); // the help text names the program through it
            return commandLine.parse(arguments).value_or(0);
        }
        if (const std::optional<int> exitCode = commandLine.parse(arguments))
            return *exitCode;
    }

    // The media framework starts beside the display and the windows.
    TFilterGraph::startMediaEarly();

    ZentaraApplication app(argc, argv);
    if (const std::optional<int> exitCode = commandLine.validateOnDisplay())
        return *exitCode;

    // Creation order: the player window (the main window), the hidden mirror
    // window, the hidden sync window. The application owns all three; they
    // are destroyed in the reverse order when this returns. A window that
    // cannot be built (the media layer finds a GStreamer element missing)
    // ends the program with the error box and a failure status, never with
    // an abort.
    std::unique_ptr<TFormPlaySnap> player;
    std::unique_ptr<TForm1> mirror;
    std::unique_ptr<QWidget> syncWindow;
    try {
        player = std::make_unique<TFormPlaySnap>(kind);
        mirror = std::make_unique<TForm1>(player.get());
        player->setMirror(mirror.get());
        syncWindow.reset(createSyncWindow(player.get()));
    } catch (...) {
        showUncaughtError(std::current_exception());
        return 1;
    }

    TFormPlaySnap *window = player.get();
    auto *playlist = new PlaylistPlayer(window, [window, &commandLine](const QString &path, OpenMode mode) {
        commandLine.openFile(*window, path, mode);
    });
    playlist->setEntries(commandLine.files());
    playlist->setUnattended(commandLine.kiosk());
    if (commandLine.loop())
        playlist->setLoopStatus(commandLine.files().size() > 1 ? LoopStatus::Playlist : LoopStatus::Track);
    playlist->installKeys(window);
    playlist->installKeys(mirror.get());
    window->setPlaylist(playlist);
    endOnTerminationSignals(window);

    if (commandLine.mirrorScreen())
        window->setMirrorMonitor(*commandLine.mirrorScreen());
    if (commandLine.kiosk())
        prepareKiosk(window);

    player->show(); // FormShow places the windows and shows the mirror first
    // Monitors that come and go take the mirror along.
    new MirrorPlacement(mirror.get(), commandLine.mirrorScreen().value_or(1));
    commandLine.apply(*player);
    if (commandLine.fullscreenMirror())
        mirror->setFullScreen(true);
    if (commandLine.kiosk())
        applyKiosk(window, mirror.get());
    if (!commandLine.files().isEmpty()) {
        // From the message loop, as the menu command would run.
        QTimer::singleShot(0, window, [playlist, &commandLine] {
            runHandler([&] { playlist->start(commandLine.play() ? OpenMode::Play : OpenMode::Ask); });
        });
    }
    return app.exec();
}

} // namespace zentara
