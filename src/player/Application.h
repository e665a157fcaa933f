#pragma once
#include <QApplication>
#include <functional>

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

// The start-up of either program: creates the player window, the hidden
// mirror window and the program's hidden sync window (made by
// createSyncWindow, which hands over the window it makes), shows the player
// window and runs the message loop until it closes.
int runProgram(ProgramKind kind, int argc, char **argv,
               const std::function<QWidget *(TFormPlaySnap *player)> &createSyncWindow);

} // namespace zentara
