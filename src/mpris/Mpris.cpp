/*
 * Supplies the start-up extension whose apply step creates the bus service for the player window
 * and deletes it again when registration fails.
 */
#include "Mpris.h"

#include "MprisService.h"
#include "player/TFormPlaySnap.h"

namespace zentara {

CommandLineExtension mprisExtension(ProgramKind kind)
{
    CommandLineExtension e;
    e.apply = [kind](const QCommandLineParser &, TFormPlaySnap &player) {
        auto *service = new MprisService(kind, &player); // owned by the player window
        if (!service->registerOnSessionBus())
            delete service;
    };
    return e;
}

} // namespace zentara
