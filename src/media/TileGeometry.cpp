/*
 * Works out in integer arithmetic which frame pixels one screen of a wall samples and which window
 * pixels show them. planTile lays the picture on the wall in as-seen coordinates and cuts the
 * tile's stretch out of it, one axis at a time. The plan's own methods then derive the frame
 * region and the window rectangle from those two axes, turning coordinates only at the end.
 */
#include "TileGeometry.h"

#include <algorithm>

namespace zentara {

namespace {

bool turned(Rotation r)
{
    return r == Rotation::Right || r == Rotation::Left;
}

// The picture's rectangle on the wall: all of it, or the largest one of the
// frame's aspect, centred (the bars split evenly, the odd pixel after).
QRect pictureOnWall(QSize frame, QSize wall, WallLayout::Aspect aspect)
{
    if (aspect == WallLayout::Aspect::Fill)
        return QRect(QPoint(0, 0), wall);
    // 64-bit, as the doubled products below can pass the int range. A 1920x1080 frame on a
    // 1000x1000 wall keeps the width and gets h = 2161920 / 3840 = 563, with 218 black rows above
    // and 219 below.
    const qint64 fw = frame.width(), fh = frame.height(), ww = wall.width(), wh = wall.height();
    qint64 w = ww, h = wh;
    if (fw * wh <= fh * ww)
        w = std::max<qint64>(1, (2 * fw * wh + fh) / (2 * fh)); // narrower than the wall: full height
    else
        h = std::max<qint64>(1, (2 * fh * ww + fw) / (2 * fw));
    return QRect(int((ww - w) / 2), int((wh - h) / 2), int(w), int(h));
}

// One axis: the tile from `start` to start + length on the wall, the
// picture from `from` to from + span.
TileAxis axis(int frame, int from, int span, int start, int length)
{
    // Overlap of tile and picture, ends exclusive: tile 0..500 and picture 218..781 give lead 218,
    // offset 0, count 282.
    const int first = std::max(start, from), end = std::min(start + length, from + span);
    TileAxis a;
    a.frame = frame;
    a.span = span;
    if (end <= first)
        return a; // in the bars
    a.offset = first - from;
    a.count = end - first;
    a.lead = first - start;
    return a;
}

} // namespace

QSize wallSize(const WallLayout &wall, QSize tile)
{
    return QSize(wall.columns * tile.width() + (wall.columns - 1) * wall.bezelH,
                 wall.rows * tile.height() + (wall.rows - 1) * wall.bezelV);
}

QRect TilePlan::source() const
{
    if (isEmpty())
        return {};
    // sample() never decreases, so the first and last pixels bound the region; both corners are
    // inclusive.
    const int left = x.sample(0), top = y.sample(0);
    return QRect(QPoint(left, top), QPoint(x.sample(x.count - 1), y.sample(y.count - 1)));
}

QPoint TilePlan::toWindow(QPoint p) const
{
    const int w = seen.width(), h = seen.height();
    switch (rotation) {
    case Rotation::None: return p;
    case Rotation::Right: return QPoint(h - 1 - p.y(), p.x());
    case Rotation::Half: return QPoint(w - 1 - p.x(), h - 1 - p.y());
    case Rotation::Left: return QPoint(p.y(), w - 1 - p.x());
    }
    return p;
}

QRect TilePlan::shownOnWindow() const
{
    const QRect r = shownAsSeen();
    if (r.isEmpty())
        return {};
    // A turn can swap which corner comes first, hence the min and max.
    const QPoint a = toWindow(r.topLeft()), b = toWindow(r.bottomRight());
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

TilePlan planTile(QSize frame, const WallLayout &wall, QPoint tile, QSize window, Rotation rotation)
{
    TilePlan plan;
    plan.window = window;
    plan.rotation = rotation;
    plan.seen = turned(rotation) ? window.transposed() : window;
    if (frame.isEmpty() || window.isEmpty() || wall.columns < 1 || wall.rows < 1)
        return plan;
    const QSize tileSize = plan.seen;
    const QRect picture = pictureOnWall(frame, wallSize(wall, tileSize), wall.aspect);
    const int left = tile.x() * (tileSize.width() + wall.bezelH);
    const int top = tile.y() * (tileSize.height() + wall.bezelV);
    plan.x = axis(frame.width(), picture.x(), picture.width(), left, tileSize.width());
    plan.y = axis(frame.height(), picture.y(), picture.height(), top, tileSize.height());
    // Both counts go to zero together, because TileStretch::band loops on y.count alone.
    if (plan.isEmpty())
        plan.x.count = plan.y.count = 0;
    return plan;
}

} // namespace zentara
