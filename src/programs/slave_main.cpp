// ZentaraSlave: the player window, the mirror window, and the hidden receiver
// that moves the slave to the position ZentaraMaster sends.
#include "follow/FollowOptions.h"
#include "player/Application.h"
#include "player/TFormPlaySnap.h"
#include "sync/TReceiverMainForm.h"

int main(int argc, char **argv)
{
    using namespace zentara;
    return runProgram(ProgramKind::Slave, argc, argv, [](TFormPlaySnap *player) -> QWidget * {
        auto *receiver = new TReceiverMainForm(player);
        follow::startFromCommandLine(player);
        return receiver;
    });
}
