#pragma once
// Which monitor shows which tile of the wall.
#include <QList>
#include <QRect>

namespace zentara::wall {

// The monitor (an index into `monitors`, monitor 0 first, as monitorList()
// gives them) of each of `tileCount` tiles of a wall `columns` wide, the
// tiles in reading order (left to right, top to bottom). `chosen`, when
// given, is that list already (--wall-monitors). Otherwise one tile goes
// where the mirror always went (monitor 1, or monitor 0 when it is the only
// one), and several go to monitors 1 to tileCount, put in reading order by
// their geometry: sorted top to bottom (then left to right), cut into rows
// of `columns`, each row sorted left to right (by their centres), so that the
// monitors' own layout becomes the wall's. Empty when there are too few monitors.
QList<int> monitorsForTiles(const QList<QRect> &monitors, int tileCount, int columns, const QList<int> &chosen = {});

} // namespace zentara::wall
