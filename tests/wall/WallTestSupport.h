#pragma once
// What a wall must show, worked out apart from the programs: a frame of the
// test video decoded here and converted as the mirror converts it, laid over
// the whole wall by the mirror's stretch, and the tiles cut out of that; and
// what the screen shows, read in one X request.
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <cstdint>

#include "media/TileGeometry.h"

namespace zentara::test {

// A generated video for the walls: 640x360, a scrolling test pattern with
// the running time written over it, every frame different; 20 s at 25 frames
// a second, made once.
QString wallVideo();

// The frame of `video` at stream time `position` (ns), as 24-bit rows
// converted as the mirror converts them; null when it cannot be decoded.
QImage decodeFrame(const QString &video, std::int64_t position);

// The position (ns) of the frame a program showed last, by its frame log
// (read once it has settled: paused or ended); -1 before any.
std::int64_t lastShownPosition(const QString &frameLog);

// The whole X screen (every monitor) in one GetImage.
QImage grabScreen();

// `frame` stretched over the whole wall of `tile`-sized screens (the bars of
// a fitted picture black), as the wall would show it with no bezels hiding
// anything; and the part of it that the tile at `at` shows.
QImage frameOverWall(const QImage &frame, const WallLayout &wall, QSize tile);
QImage tileOfWall(const QImage &wallPicture, const WallLayout &wall, QSize tile, QPoint at);

} // namespace zentara::test
