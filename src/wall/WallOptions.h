#pragma once
// The video wall's command-line options and what they say.
#include <QList>
#include <QPoint>
#include <QString>
#include <optional>

#include "media/TileGeometry.h"

class QCommandLineParser;

namespace zentara::wall {

// What the options ask of the mirror. With none of them given the mirror
// shows the whole frame, upright, as it always did.
struct WallOptions {
    bool wall = false;          // --wall given
    WallLayout layout;          // 1x1, no bezels, fill, without --wall
    std::optional<QPoint> tile; // --tile COL,ROW: this program shows that tile alone
    Rotation rotation = Rotation::None; // --rotate
    QList<int> monitors;        // --wall-monitors: the monitors of the tiles, in tile order

    // The tiles this program shows, in reading order (left to right, top to
    // bottom): the one of --tile, else every tile of the wall (one a monitor),
    // else the whole frame as a 1x1 wall's only tile.
    QList<QPoint> tiles() const;
    // Whether anything differs from the plain mirror.
    bool changesMirror() const { return wall || rotation != Rotation::None; }
};

// Adds --wall, --tile, --bezel, --wall-aspect, --rotate and --wall-monitors.
void addOptions(QCommandLineParser &parser);

// Reads the options into `options`: an empty text when they are fine,
// otherwise the one-line reason they are refused (a bad value, a tile outside
// the wall, an option that needs --wall without it). Needs no display.
QString readOptions(const QCommandLineParser &parser, WallOptions &options);

// The checks that need the monitors (`monitors`, monitor 0 first): enough
// monitors for the tiles, each one named by --wall-monitors there, and
// bezels narrower than the tiles they lie between. Empty when fine.
QString checkOnMonitors(const WallOptions &options, const QList<QRect> &monitors);

} // namespace zentara::wall
