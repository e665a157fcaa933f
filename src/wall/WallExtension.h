#pragma once
#include "player/CommandLine.h"

namespace zentara::wall {

// The video wall on the programs' command line (WallOptions.h): checked
// before the display is opened and again against the monitors; once the
// windows are shown, each mirror is given its tile and, on a wall, its
// monitor in full screen, with one more mirror window for each further tile.
CommandLineExtension extension();

} // namespace zentara::wall
