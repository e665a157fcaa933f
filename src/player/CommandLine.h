#pragma once
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "OpenMode.h"
#include "ProgramKind.h"

namespace zentara {

class TFormPlaySnap;

// What a subsystem adds to the programs' start-up: its options on the
// command line, a check of their values, and what it does with them once the
// windows are up. Every part may be left empty; a subsystem with no options
// (a service that always starts) gives only `apply`.
struct CommandLineExtension {
    // Adds the subsystem's options to the parser (before parsing).
    std::function<void(QCommandLineParser &parser)> addOptions;
    // Checks the parsed values: an empty text when they are fine, otherwise
    // the one-line reason the program refuses to start. Runs before the
    // application object and the display exist (a bad command line is
    // refused without a display too), so it may look at the values and the
    // file system only.
    std::function<QString(const QCommandLineParser &parser)> validate;
    // The checks that need the display (the monitors, say), in the same
    // form: once the application object exists, before any window is made.
    std::function<QString(const QCommandLineParser &parser)> validateOnDisplay;
    // Runs on the UI thread once the player window and the mirror are shown,
    // before the file given on the command line is opened.
    std::function<void(const QCommandLineParser &parser, TFormPlaySnap &player)> apply;
    // Opens the file given on the command line in place of "Apri Video"'s
    // way (with its message and question), when the subsystem's options ask
    // for that; true when it did. UI thread, from the message loop.
    std::function<bool(const QCommandLineParser &parser, TFormPlaySnap &player, const QString &file)> openFile;
};

// The command line of ZentaraMaster and ZentaraSlave:
//   PROGRAM [--fullscreen-mirror] [--play] [--loop] [--kiosk]
//           [--mirror-screen N] [FILE | file://URI | PLAYLIST.m3u[8]]...
// plus --help, --version and whatever the extensions add. Several FILEs, or
// a playlist, make a playlist played one entry after the other.
class CommandLine {
public:
    CommandLine(ProgramKind kind, std::vector<CommandLineExtension> extensions = {});

    // Parses `arguments` (program name first, Qt's own arguments left out:
    // withoutToolkitArguments) and runs the extensions' validate. The exit
    // code when the program ends here: 0 after --help or --version (printed
    // on stdout), 2 for a bad command line, after one line on stderr.
    // Nothing when it should run. Needs no application object, except for
    // --help (asksForHelpOrVersion).
    std::optional<int> parse(const QStringList &arguments);
    // The checks that need the display (the monitor of --mirror-screen is
    // there) and the extensions' validateOnDisplay, with the same outcome as
    // parse's.
    std::optional<int> validateOnDisplay();

    // True when the arguments ask for --help or --version, which need an
    // application object (QCoreApplication will do) but no display.
    static bool asksForHelpOrVersion(const QStringList &arguments);

    // The file to open at start-up as "Apri Video" would, as a local path;
    // empty when none was given. With a playlist, its first entry.
    QString file() const { return m_files.value(0); }
    // Every entry, in order: the FILEs and the playlists' entries, as local
    // absolute paths (an entry of a playlist need not exist).
    QStringList files() const { return m_files; }
    bool fullscreenMirror() const { return m_fullscreenMirror; }
    // Start playing without "Buffer inizializzato..." and the question.
    bool play() const { return m_play || m_kiosk; }
    // Play the file, or the playlist, again and again.
    bool loop() const { return m_loop; }
    // An unattended screen: --play, the mirror full screen, no cursor over
    // the windows at rest, no box ever (errors go to the log), files that
    // cannot be opened retried.
    bool kiosk() const { return m_kiosk; }
    // The monitor the mirror goes on (0 is the primary); absent: monitor 1.
    std::optional<int> mirrorScreen() const { return m_mirrorScreen; }

    // Runs every extension's apply (UI thread, windows shown).
    void apply(TFormPlaySnap &player) const;
    // Opens file() as "Apri Video" would, unless an extension opens it its
    // own way (UI thread, from the message loop).
    void openFile(TFormPlaySnap &player) const;
    // The same for one entry of the playlist, opened as `mode` says.
    void openFile(TFormPlaySnap &player, const QString &path, OpenMode mode) const;

    const QCommandLineParser &parser() const { return m_parser; }
    QString programName() const { return m_programName; }

    // The exit code of a bad command line (after its one line on stderr).
    static constexpr int kUsageError = 2;

private:
    QString checkFiles(const QStringList &positional);
    QString checkFile(const QString &argument, QString *path) const;
    int usageError(const QString &reason) const;

    QCommandLineParser m_parser;
    std::vector<CommandLineExtension> m_extensions;
    QString m_programName;
    QStringList m_files;
    bool m_fullscreenMirror = false;
    bool m_play = false;
    bool m_loop = false;
    bool m_kiosk = false;
    std::optional<int> m_mirrorScreen;
};

} // namespace zentara
