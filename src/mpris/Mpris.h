#pragma once
#include "player/CommandLine.h"
#include "player/ProgramKind.h"

namespace zentara {

// The desktop's remote control of the player (MPRIS 2 on the session bus:
// media keys, the desktop's media controls, playerctl). Started with the
// program when a session bus exists; without one nothing happens.
CommandLineExtension mprisExtension(ProgramKind kind);

} // namespace zentara
