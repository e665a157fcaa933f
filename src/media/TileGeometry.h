#pragma once
// Where each screen of a video wall takes its part of the frame from and
// where that part lands on the screen, exact to the pixel. The wall is one
// picture over columns x rows screens of the same size; the strips their
// frames hide (the bezels) are part of the wall but shown by no screen, so
// that a line crossing two screens stays straight. Every pixel of every tile
// samples the frame as the whole wall would: the frame pixel under the centre
// of the wall pixel, nearest neighbour, as the mirror's stretch does. Pure
// functions; any thread.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QtGlobal>

namespace zentara {

// A turn of the picture on its screen, clockwise (xrandr's "right" for 90):
// for a screen mounted turned the other way.
enum class Rotation { None = 0, Right = 90, Half = 180, Left = 270 };

// The wall: its screens and what lies between them.
struct WallLayout {
    enum class Aspect {
        Fill, // the frame stretched over the whole wall, as the mirror is over its window
        Fit,  // the frame's aspect kept, bars on the wall's outer edges only
    };
    int columns = 1;
    int rows = 1;
    int bezelH = 0; // output pixels hidden between two columns
    int bezelV = 0; // output pixels hidden between two rows
    Aspect aspect = Aspect::Fill;
};

// What one mirror window shows: its tile of the wall, turned. The default
// is the whole frame, upright, as the mirror always showed it.
struct TileView {
    WallLayout wall;
    QPoint tile;
    Rotation rotation = Rotation::None;

    bool isWholeFrame() const
    {
        return wall.columns == 1 && wall.rows == 1 && rotation == Rotation::None;
    }
};

// The wall's size in output pixels (bezels included) for screens of
// `tile` pixels each, as seen (after any turn).
QSize wallSize(const WallLayout &wall, QSize tile);

// One axis of a tile: its `count` pixels, from `lead` on (the bar before
// them), show pixels offset .. offset + count - 1 of the picture, which is
// `span` pixels long on the wall and samples `frame` pixels of the frame.
struct TileAxis {
    int frame = 0;
    qint64 span = 1;
    qint64 offset = 0;
    int count = 0;
    int lead = 0;

    // The frame pixel shown by the tile's pixel lead + i (0 <= i < count).
    int sample(int i) const { return int((2 * (offset + i) + 1) * frame / (2 * span)); }
};

// What one screen shows: its window, its turn, and the frame region it
// samples. Coordinates "as seen" are those of the upright picture on the
// screen (the window's, turned for 90 and 270); the rest of the window
// outside shownOnWindow() is black.
struct TilePlan {
    QSize window;
    Rotation rotation = Rotation::None;
    QSize seen;     // the window's size as seen
    TileAxis x, y;  // as seen

    bool isEmpty() const { return x.count <= 0 || y.count <= 0; }
    // The frame pixels the tile samples (every other one is never read).
    QRect source() const;
    // Where the picture lies, as seen and in the window.
    QRect shownAsSeen() const { return isEmpty() ? QRect() : QRect(x.lead, y.lead, x.count, y.count); }
    QRect shownOnWindow() const;
    // The window pixel that shows the pixel seen at `p`.
    QPoint toWindow(QPoint p) const;
};

// The plan of the tile at (column, row) of `wall` (0-based, left to right
// and top to bottom) for a frame of `frame` pixels on a window of `window`
// pixels turned by `rotation`; every screen of the wall has that size.
// Empty when the tile lies wholly in the bars of a fitted picture, or when
// the frame or the window is empty.
TilePlan planTile(QSize frame, const WallLayout &wall, QPoint tile, QSize window, Rotation rotation);

} // namespace zentara
