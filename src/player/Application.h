#pragma once
#include <QApplication>
#include <functional>
#include <vector>

#include "CommandLine.h"
#include "ProgramKind.h"

namespace zentara {

class TFormPlaySnap;
class TForm1;

// The application object: title "Zentara", and the backstop that turns an
// error escaping any event into the error display.
class ZentaraApplication : public QApplication {
    Q_OBJECT
public:
    ZentaraApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// The start-up of either program: reads the command line (with the options
// the extensions add), creates the player window, the hidden mirror window
// and the program's hidden sync window (made by createSyncWindow), shows the
// player window, applies the command line (the extensions, full screen, the
// file to open) and runs the message loop until the player window closes.
int runProgram(ProgramKind kind, int argc, char **argv,
               const std::function<QWidget *(TFormPlaySnap *player)> &createSyncWindow,
               std::vector<CommandLineExtension> extensions = {});

} // namespace zentara
