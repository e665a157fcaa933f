#pragma once

class QWidget;

namespace zentara {

// SIGTERM (what a service manager sends to stop a program) and SIGINT (^C)
// end the program as "Esci" does: the main window closes, its graph is
// released and the program exits 0. The signal handler only writes a byte
// to a pipe; the UI thread reads it and closes the window. Installed once,
// on the UI thread, after the main window exists.
void endOnTerminationSignals(QWidget *mainWindow);

} // namespace zentara
