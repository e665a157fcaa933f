#pragma once
// Follow mode's command-line options and their start-up.
#include <QString>

#include "player/ProgramKind.h"

class QCommandLineParser;

namespace zentara {

class TFormPlaySnap;

namespace follow {

// Adds the options of the program's side: --publish [ADDRESS:]PORT
// (master) or --follow HOST:PORT (slave), and --key-file FILE (both).
void addOptions(QCommandLineParser &parser, ProgramKind kind);

// Once the event loop runs: starts publishing or following as the options
// ask, adds the slave's "Segui master..." menu item (after the existing
// ones), and, when the environment variable ZENTARA_FRAME_LOG names a file,
// logs every frame the player window shows to it. A failure to start shows
// the error display.
void applyOptions(const QCommandLineParser &parser, TFormPlaySnap *player);

// Splits "[ADDRESS:]PORT" / "HOST:PORT"; false when it is not one.
bool parseEndpoint(const QString &text, bool hostRequired, QString &host, quint16 &port);

} // namespace follow
} // namespace zentara
