/*
 * Turns the program's arguments into settings and a list of absolute file paths, and refuses bad
 * ones with one line on stderr and a usage exit status. Checking has two stages: parse() needs no
 * display, while validateOnDisplay() compares against the real monitors. In both, a returned
 * number means exit with it and an empty result means carry on. After that apply() and openFile()
 * hand the result to the player window. Extensions take part at each stage, from adding options to
 * taking over the opening of a file, and may leave any hook unset.
 */
#include "CommandLine.h"

#include <QFileInfo>
#include <QUrl>
#include <cstdio>

#include "Log.h"
#include "Monitors.h"
#include "Playlist.h"
#include "TFormPlaySnap.h"

namespace zentara {

namespace {

const QString kFullscreenMirror = QStringLiteral("fullscreen-mirror");
const QString kPlay = QStringLiteral("play");
const QString kLoop = QStringLiteral("loop");
const QString kKiosk = QStringLiteral("kiosk");
const QString kMirrorScreen = QStringLiteral("mirror-screen");

void printTo(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    // Flushed at once, since the program usually ends right after such a message.
    std::fflush(stream);
}

} // namespace

CommandLine::CommandLine(ProgramKind kind, std::vector<CommandLineExtension> extensions)
    : m_extensions(std::move(extensions)),
      m_programName(kind == ProgramKind::Master ? QStringLiteral("ZentaraMaster") : QStringLiteral("ZentaraSlave"))
{
    m_parser.setApplicationDescription(
        kind == ProgramKind::Master
            ? QStringLiteral("Plays a video on two monitors and brings Zentara Slave to the same position.")
            : QStringLiteral("Plays a video on two monitors, following Zentara Master."));
    m_parser.addHelpOption();
    m_parser.addVersionOption();
    m_parser.addOption(QCommandLineOption(kFullscreenMirror,
                                          QStringLiteral("Start with the mirror window filling its monitor.")));
    m_parser.addOption(QCommandLineOption(kPlay, QStringLiteral("Play FILE at once, without the message and the question.")));
    m_parser.addOption(QCommandLineOption(kLoop, QStringLiteral("Play FILE, or the playlist, again and again.")));
    m_parser.addOption(QCommandLineOption(
        kKiosk, QStringLiteral("An unattended screen: --play, the mirror full screen, the mouse cursor hidden at rest, "
                               "errors to the log instead of a box, a file that cannot be opened tried again.")));
    m_parser.addOption(QCommandLineOption(kMirrorScreen,
                                          QStringLiteral("Put the mirror window on monitor N (0 is the primary)."),
                                          QStringLiteral("N")));
    // Walks the member, because the parameter's contents were moved away in the initialiser list.
    // The built-in options are already in the parser, which refuses a second option of the same
    // name.
    for (const CommandLineExtension &e : m_extensions)
        if (e.addOptions)
            e.addOptions(m_parser);
    m_parser.addPositionalArgument(QStringLiteral("FILE"),
                                   QStringLiteral("The video to open at start-up, as \"Apri Video\" would "
                                                  "(a path or a file:// URI). Several, or an .m3u/.m3u8 "
                                                  "playlist, play one after the other."),
                                   QStringLiteral("[FILE...]"));
}

// A plain scan made before the real parse, because the answer decides whether a text-only
// application object is enough. Index 0 is the program's own name and is skipped.
bool CommandLine::asksForHelpOrVersion(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        // What follows a bare "--" is file names, so "-- --help" means a file called --help.
        if (a == QLatin1String("--"))
            return false;
        if (a == QLatin1String("--help") || a == QLatin1String("-h") || a == QLatin1String("--help-all")
            || a == QLatin1String("--version") || a == QLatin1String("-v"))
            return true;
    }
    return false;
}

// Prints for example "ZentaraMaster: 'a.mp4': no such file (see ZentaraMaster --help)". The status
// is returned, so that a caller can report and leave in one statement.
int CommandLine::usageError(const QString &reason) const
{
    printTo(stderr, m_programName + QStringLiteral(": ") + reason + QStringLiteral(" (see ") + m_programName
                        + QStringLiteral(" --help)\n"));
    return kUsageError;
}

std::optional<int> CommandLine::parse(const QStringList &arguments)
{
    // QCommandLineParser's parse() only reports errors, whereas its process() would print and end
    // the program by itself. This way the wording and the exit status stay with usageError().
    if (!m_parser.parse(arguments))
        return usageError(m_parser.errorText());
    // Answered before any file is looked at, so help and version work even beside a wrong FILE.
    if (m_parser.isSet(QStringLiteral("help")) || m_parser.isSet(QStringLiteral("help-all"))) {
        QString help = m_parser.helpText();
        // The usage line names the program as the user knows it.
        const qsizetype end = help.indexOf(QLatin1Char(' '), 7);
        // "Usage: " is 7 characters long, so the program name runs from index 7 to the next space.
        // In "Usage: ./bin/x [options]" that space is at 14, and the 7 characters between are
        // replaced. Text that starts differently is left as it is.
        if (help.startsWith(QLatin1String("Usage: ")) && end > 0)
            help.replace(7, end - 7, m_programName);
        printTo(stdout, help);
        return 0;
    }
    if (m_parser.isSet(QStringLiteral("version"))) {
        printTo(stdout, m_programName + QStringLiteral(" " ZENTARA_VERSION "\n"));
        return 0;
    }

    // Must be set before checkFiles(), because checkFile() reads it to decide whether a missing
    // file is acceptable.
    m_kiosk = m_parser.isSet(kKiosk);
    const QString fileError = checkFiles(m_parser.positionalArguments());
    if (!fileError.isEmpty())
        return usageError(fileError);
    m_fullscreenMirror = m_parser.isSet(kFullscreenMirror);
    m_play = m_parser.isSet(kPlay);
    m_loop = m_parser.isSet(kLoop);
    // Can only be judged after checkFiles() has filled the list, playlist entries included.
    if (m_loop && m_files.isEmpty())
        return usageError(QStringLiteral("--loop needs a FILE or a playlist to play"));
    if (m_parser.isSet(kMirrorScreen)) {
        bool ok = false;
        const int n = m_parser.value(kMirrorScreen).toInt(&ok);
        // Text such as "1x" fails the conversion. Only the lower bound can be checked here; the
        // upper one needs the display and waits for validateOnDisplay().
        if (!ok || n < 0)
            return usageError(QStringLiteral("--mirror-screen: \"%1\" is not a monitor number (0, 1, 2, ...)")
                                  .arg(m_parser.value(kMirrorScreen)));
        m_mirrorScreen = n;
    }
    // Extensions are asked in the order given, and the first one to return a message ends the
    // start-up.
    for (const CommandLineExtension &e : m_extensions) {
        if (!e.validate)
            continue;
        const QString error = e.validate(m_parser);
        if (!error.isEmpty())
            return usageError(error);
    }
    return std::nullopt;
}

std::optional<int> CommandLine::validateOnDisplay()
{
    const int monitors = int(monitorList().size());
    // Monitor numbers start at 0, so the count itself is already out of range: with two monitors,
    // 2 is refused with "there is no monitor 2, only 2 (0 to 1)". Without --mirror-screen there is
    // nothing to compare.
    if (m_mirrorScreen && *m_mirrorScreen >= monitors) {
        return usageError(QStringLiteral("--mirror-screen %1: there is no monitor %1, only %2 (0 to %3)")
                              .arg(*m_mirrorScreen)
                              .arg(monitors)
                              .arg(monitors - 1));
    }
    for (const CommandLineExtension &e : m_extensions) {
        if (!e.validateOnDisplay)
            continue;
        const QString error = e.validateOnDisplay(m_parser);
        if (!error.isEmpty())
            return usageError(error);
    }
    return std::nullopt;
}

// Appends to m_files in command-line order and unfolds a playlist where it stands: a.mp4, a list
// holding x.mp4 and y.mp4, then b.mp4 gives a, x, y, b. The first error stops the walk and its
// text is returned; an empty string means all were accepted.
QString CommandLine::checkFiles(const QStringList &positional)
{
    for (const QString &argument : positional) {
        QString path;
        const QString error = checkFile(argument, &path);
        if (!error.isEmpty())
            return error;
        if (!isPlaylistFile(path)) {
            m_files << path;
            continue;
        }
        QString why;
        QStringList skipped;
        const std::optional<QStringList> entries = readPlaylist(path, &why, &skipped);
        // No result means the playlist could not be read, which is an error; an empty list is a
        // different case with its own message below.
        if (!entries)
            return QStringLiteral("'%1': the playlist cannot be read: %2").arg(argument, why);
        // Entries left out are only logged, so one remote address does not keep the rest of the
        // list from playing.
        for (const QString &entry : std::as_const(skipped))
            qCWarning(lcPlayer).noquote() << "playlist" << path << ": only local files play, leaving out" << entry;
        if (entries->isEmpty())
            return QStringLiteral("'%1': the playlist has no entry to play").arg(argument);
        // Entries are added as readPlaylist() gave them, without passing through checkFile(), so a
        // missing one does not stop the start-up here.
        m_files << *entries;
    }
    return {};
}

QString CommandLine::checkFile(const QString &argument, QString *path) const
{
    *path = argument;
    // A URI as file managers pass it (%U); anything with a scheme other
    // than file: is not a local file.
    const QUrl url(argument, QUrl::StrictMode);
    if (argument.contains(QLatin1String("://")) && url.isValid()) {
        if (!url.isLocalFile())
            return QStringLiteral("'%1': only local files (file://) can be opened").arg(argument);
        *path = url.toLocalFile();
    }
    // A relative name is resolved against the current directory now, so the stored path does not
    // depend on it later.
    const QFileInfo info(*path);
    *path = info.absoluteFilePath();
    // An unattended screen waits for a file that is not there yet (a USB
    // stick plugged in late, a share not mounted yet); a playlist must be
    // readable at once, since its entries are needed.
    if (!info.exists() && m_kiosk && !isPlaylistFile(*path))
        return {};
    // Existence is tested before readability, since a missing file is not readable either and
    // would be reported as "permission denied".
    if (!info.exists())
        return QStringLiteral("'%1': no such file").arg(argument);
    // A directory whose name marks it as a playlist passes this test and is left to
    // readPlaylist().
    if (info.isDir() && !isPlaylistFile(*path))
        return QStringLiteral("'%1' is a directory, not a video file").arg(argument);
    if (!info.isReadable())
        return QStringLiteral("'%1': permission denied").arg(argument);
    return {};
}

void CommandLine::apply(TFormPlaySnap &player) const
{
    // Gives each extension the parsed options together with the player window, so the window must
    // exist by now and parse() must have succeeded.
    for (const CommandLineExtension &e : m_extensions)
        if (e.apply)
            e.apply(m_parser, player);
}

void CommandLine::openFile(TFormPlaySnap &player) const
{
    openFile(player, file(), play() ? OpenMode::Play : OpenMode::Ask);
}

void CommandLine::openFile(TFormPlaySnap &player, const QString &path, OpenMode mode) const
{
    // The first extension that returns true has taken the file, and the later ones are not asked.
    // The hook receives the path but not the open mode.
    for (const CommandLineExtension &e : m_extensions)
        if (e.openFile && e.openFile(m_parser, player, path))
            return;
    // Reached only when no extension took the file; the window then opens it in the requested
    // mode.
    player.openVideoFile(path, &player, mode);
}

} // namespace zentara
