#pragma once
// The mirror pictures that show a tile of the frames (TileGeometry.h): a wall
// on one computer, a follower's tile, a turned mirror. Each frame is made
// into each of them straight from its own region of the frame, stretched and
// turned for the size the picture is shown at, and handed over to its pool;
// one decode and one delivery for all of them. Streaming thread, under the
// grabber's lock; the list changes on the UI thread under that lock.
#include <gst/video/video.h>

#include <memory>
#include <optional>
#include <vector>

#include "media/Bitmap.h"
#include "media/TileStretch.h"

namespace zentara::detail {

class TilePictures {
public:
    // The pictures, each with its view (TBitmap::view); empty: none.
    void set(std::vector<TBitmap *> pictures);
    bool isEmpty() const { return m_tiles.empty(); }

    // A YUV frame, mapped, into every picture.
    void fill(const GstVideoFrame &frame);
    // A frame of 24-bit rows (top-down, `stride` bytes a row) into every one.
    void fill(const std::uint8_t *rows, std::size_t stride, QSize frame);

private:
    struct Tile {
        TBitmap *picture = nullptr;
        // The stretch of the last frame, for its frame size and format, the
        // view and the size the picture was shown at; also handed to the
        // picture, whose paints use it when a frame comes without its stretch.
        std::shared_ptr<const TileStretch> stretch;
        QSize frame;
        GstVideoFormat format = GST_VIDEO_FORMAT_UNKNOWN;
        TileView view;
        QSize shownAt;
    };

    // The tile's stretch for this frame, made anew when something it
    // depends on changed; for a hidden picture, the stretch for its window's
    // size (`hidden` says so); null when it has no size yet.
    const TileStretch *stretchFor(Tile &tile, QSize frame, GstVideoFormat format, bool &hidden);

    // One picture: its stretch when one is free to fill (convert(stretch,
    // nullptr, 0, out, outStride)), otherwise the tile's rows for its paint
    // to stretch (convert(stretch, rows, rowStride, nullptr, 0)).
    template <typename Convert>
    void fillOne(Tile &tile, QSize frame, GstVideoFormat format, const Convert &convert);

    std::vector<Tile> m_tiles;
};

} // namespace zentara::detail
