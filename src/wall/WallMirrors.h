#pragma once
// The mirror windows of a wall.
#include "WallOptions.h"

namespace zentara {
class TFormPlaySnap;
}

namespace zentara::wall {

// Gives the player's mirror its tile (and turn); on a wall, puts it in full
// screen on its tile's monitor, and makes one more mirror window for each
// further tile, in full screen on its own monitor, fed by the same frames.
// The windows made live as long as the player window. UI thread, once the
// windows are shown; the options checked on the monitors.
void showWall(const WallOptions &options, TFormPlaySnap &player);

} // namespace zentara::wall
