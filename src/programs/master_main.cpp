// ZentaraMaster: the player window with the "Sincronizza slave" button, the
// mirror window, and the hidden sender that brings ZentaraSlave to the
// master's position.
#include "follow/FollowExtension.h"
#include "mpris/Mpris.h"
#include "player/Application.h"
#include "player/TFormPlaySnap.h"
#include "sync/TSenderMainForm.h"
#include "wall/WallExtension.h"

int main(int argc, char **argv)
{
    using namespace zentara;
    return runProgram(ProgramKind::Master, argc, argv, [](TFormPlaySnap *player) -> QWidget * {
        auto *sender = new TSenderMainForm(player);
        player->setSyncSender([sender](QObject *from) { sender->SendDataButtonClick(from); });
        return sender;
    }, {mprisExtension(ProgramKind::Master), follow::extension(ProgramKind::Master), wall::extension()});
}
