#include "TilePictures.h"

#include <cstring>

#include "FrameToTile.h"

namespace zentara::detail {

namespace {

bool sameView(const TileView &a, const TileView &b)
{
    return a.wall.columns == b.wall.columns && a.wall.rows == b.wall.rows && a.wall.bezelH == b.wall.bezelH
           && a.wall.bezelV == b.wall.bezelV && a.wall.aspect == b.wall.aspect && a.tile == b.tile
           && a.rotation == b.rotation;
}

} // namespace

void TilePictures::set(std::vector<TBitmap *> pictures)
{
    m_tiles.clear();
    for (TBitmap *p : pictures) {
        Tile tile;
        tile.picture = p;
        m_tiles.push_back(std::move(tile));
    }
}

const TileStretch *TilePictures::stretchFor(Tile &tile, QSize frame, GstVideoFormat format, bool &hidden)
{
    QSize shownAt = tile.picture->shownSize();
    hidden = shownAt.isEmpty();
    if (hidden)
        shownAt = tile.picture->windowSize();
    if (shownAt.isEmpty())
        return nullptr; // never had a size: nothing to make it for
    const TileView view = tile.picture->view();
    if (!tile.stretch || tile.frame != frame || tile.format != format || tile.shownAt != shownAt
        || !sameView(tile.view, view)) {
        tile.stretch = std::make_shared<const TileStretch>(
            tileStretchFor(format, planTile(frame, view.wall, view.tile, shownAt, view.rotation)));
        tile.frame = frame;
        tile.format = format;
        tile.shownAt = shownAt;
        tile.view = view;
    }
    return tile.stretch.get();
}

template <typename Convert>
void TilePictures::fillOne(Tile &tile, QSize frame, GstVideoFormat format, const Convert &convert)
{
    bool hidden = false;
    const TileStretch *stretch = stretchFor(tile, frame, format, hidden);
    if (!stretch)
        return;
    FramePool &pool = tile.picture->pool();
    // Held from here to the hand-over (the fill holds the pool's lock), so
    // that the picture and the stretch its paints use change together.
    TCanvasLock lock(tile.picture);
    // A hidden picture gets the rows alone, not stretched: the window shown
    // again (paused, say) stretches the frame it missed in its first paint
    // instead of showing the one before it was hidden.
    if (!hidden) {
        // The stretch alone when one is free: the region's rows go through
        // a band in the cache and no picture of them is kept (a pixel
        // stands for them).
        FramePool::Request request;
        request.rows = QSize(1, 1);
        request.stretchTo = stretch->plan().window;
        request.overShown = true;
        FramePool::Fill fill = pool.take(request);
        if (!fill.isNull() && fill.stretch()) {
            QImage *out = fill.stretch();
            if (convert(*stretch, nullptr, 0, out->bits(), out->bytesPerLine())) {
                tile.picture->setTile(tile.stretch);
                pool.handOver(fill, false);
            }
            return;
        }
    }
    // The last stretch is still on the screen: the rows, which the paint
    // stretches into it once it is free.
    const QRect region = stretch->converted();
    FramePool::Request request;
    request.rows = stretch->plan().isEmpty() ? QSize(1, 1) : region.size();
    request.overShown = true;
    FramePool::Fill fill = pool.take(request);
    if (fill.isNull())
        return;
    if (convert(*stretch, fill.rows(), std::size_t(fill.rowStride()), nullptr, 0)) {
        tile.picture->setTile(tile.stretch);
        pool.handOver(fill, false);
    }
}

void TilePictures::fill(const GstVideoFrame &frame)
{
    const GstVideoInfo &info = frame.info;
    const QSize size(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
    for (Tile &tile : m_tiles) {
        fillOne(tile, size, GST_VIDEO_INFO_FORMAT(&info),
                [&](const TileStretch &stretch, uchar *rows, std::size_t rowStride, uchar *out, qsizetype outStride) {
                    return yuvFrameToTile(frame, stretch, rows, rowStride, out, outStride);
                });
    }
}

void TilePictures::fill(const std::uint8_t *rows, std::size_t stride, QSize frame)
{
    for (Tile &tile : m_tiles) {
        fillOne(tile, frame, GST_VIDEO_FORMAT_BGR,
                [&](const TileStretch &stretch, uchar *kept, std::size_t keptStride, uchar *out, qsizetype outStride) {
                    const QRect region = stretch.converted();
                    const std::uint8_t *first = rows + std::size_t(region.y()) * stride + std::size_t(region.x()) * 3;
                    if (out) {
                        stretch.picture(first, qsizetype(stride), out, outStride);
                        return true;
                    }
                    if (!kept)
                        return false;
                    const std::size_t rowBytes = std::size_t(region.width()) * 3;
                    for (int y = 0; y < region.height() && !stretch.plan().isEmpty(); ++y)
                        std::memcpy(kept + y * keptStride, first + y * stride, rowBytes);
                    return true;
                });
    }
}

} // namespace zentara::detail
