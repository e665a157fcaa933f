// ZentaraSlave: the player window, the mirror window, and the hidden receiver
// that moves the slave to the position ZentaraMaster sends.
#include "follow/FollowExtension.h"
#include "mpris/Mpris.h"
#include "player/Application.h"
#include "player/TFormPlaySnap.h"
#include "sync/SyncServer.h"
#include "sync/TReceiverMainForm.h"
#include "wall/WallExtension.h"

int main(int argc, char **argv)
{
    using namespace zentara;
    raiseOpenFileLimit();
    return runProgram(ProgramKind::Slave, argc, argv, [](TFormPlaySnap *player) -> QWidget * {
        return new TReceiverMainForm(player);
    }, {mprisExtension(ProgramKind::Slave), follow::extension(ProgramKind::Slave), wall::extension()});
}
