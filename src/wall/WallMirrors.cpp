#include "WallMirrors.h"

#include <QGuiApplication>
#include <QScreen>

#include "Log.h"
#include "WallMonitors.h"
#include "player/Monitors.h"
#include "player/TForm1.h"
#include "player/TFormPlaySnap.h"

namespace zentara::wall {

namespace {

// Full screen on `monitor`: the window's centre there first, which is how
// full screen finds its monitor.
void fillMonitor(TForm1 *mirror, const QRect &monitor)
{
    mirror->move(placeOnMonitor(mirror->frameGeometry(), monitor));
    mirror->setFullScreen(true);
}

} // namespace

void showWall(const WallOptions &options, TFormPlaySnap &player)
{
    TForm1 *first = player.mirror();
    if (!first)
        return;
    const QList<QPoint> tiles = options.tiles();
    const auto view = [&](QPoint tile) { return TileView{options.layout, tile, options.rotation}; };
    first->setView(view(tiles.first()));
    if (!options.wall)
        return; // a turned mirror where it always was
    const QList<QRect> &monitors = monitorList();
    const QList<int> chosen = monitorsForTiles(monitors, int(tiles.size()), options.layout.columns, options.monitors);
    if (chosen.size() != tiles.size())
        return; // refused before the windows were made
    for (qsizetype i = 0; i < tiles.size(); ++i) {
        TForm1 *mirror = first;
        if (i > 0) {
            // Destroyed with the first mirror, while the player window and
            // its grabber still exist: each takes itself out of the frames.
            mirror = new TForm1(&player);
            QObject::connect(first, &QObject::destroyed, mirror, [mirror] { delete mirror; });
            mirror->setView(view(tiles.at(i)));
            player.addMirror(mirror);
            mirror->show();
        }
        fillMonitor(mirror, monitors.at(chosen.at(int(i))));
        qCInfo(lcWall).noquote() << QStringLiteral("tile %1,%2 on monitor %3")
                                        .arg(tiles.at(i).x())
                                        .arg(tiles.at(i).y())
                                        .arg(chosen.at(int(i)));
    }
}

} // namespace zentara::wall
