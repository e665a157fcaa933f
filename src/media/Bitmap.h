#pragma once
#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>

#include "FramePool.h"
#include "TileStretch.h"

namespace zentara {

// The format header of a video connection: what a BITMAPINFOHEADER says of a
// frame. A positive height means bottom-up rows (the DIB convention), a
// negative one top-down rows. Rows are padded to a multiple of 4 bytes.
struct VideoInfoHeader {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bitCount = 24;
    std::uint32_t imageSize = 0; // stride * |height|
};

// The media type of a grabber's input connection.
struct ConnectedMediaType {
    enum class Major { Video, Audio, Other };
    enum class Format { VideoInfo, VideoInfo2, None };
    bool connected = false;
    Major major = Major::Other;
    Format format = Format::None;
    VideoInfoHeader header;
};

// The mirror's picture: the bitmap whose image each frame replaces whole,
// under Lock()/Unlock() (a recursive lock, the canvas lock). The same object
// from the first frame to the end. A change calls the change handler, which
// must not wait for the UI thread. Its pictures and their reuse are its
// pool's (FramePool.h), whose lock is the canvas lock.
class TBitmap {
public:
    void Lock() { m_pool.lock(); }
    void Unlock() { m_pool.unlock(); }

    // Each of these takes the lock itself (it is recursive).
    bool isEmpty() const { return m_pool.isEmpty(); }
    // Shallow copy taken under the lock; the caller paints it outside the lock.
    QImage image() const { return m_pool.image(); }
    bool bottomUp() const { return m_pool.bottomUp(); }
    // The image with its row order and its stretch, taken together.
    using Snapshot = FramePool::Shown;
    Snapshot snapshot() const { return m_pool.shown(); }
    Snapshot snapshot(QSize shownAt) const { return m_pool.shown(shownAt); }
    // Drops a copy that snapshot() or image() gave, under the lock, so that
    // a later frame may fill that picture again.
    void releaseCopy(QImage &copy) { m_pool.giveBack(copy); }
    // Replaces the image (and its row order) and signals the change.
    void setImage(QImage image, bool bottomUp = false) { m_pool.show(std::move(image), bottomUp); }

    // The size the picture is shown at (see FramePool::setShownSize).
    void setShownSize(QSize size) { m_pool.setShownSize(size); }
    QSize shownSize() const { return m_pool.shownSize(); }
    // The size of its window, shown or hidden (see FramePool::setWindowSize).
    void setWindowSize(QSize size) { m_pool.setWindowSize(size); }
    QSize windowSize() const { return m_pool.windowSize(); }

    void setOnChange(std::function<void()> handler) { m_pool.setOnChange(std::move(handler)); }

    FramePool &pool() { return m_pool; }

    // What the picture shows of the frames: the whole frame unless a wall or
    // a turn says otherwise. Set by its window (UI thread) before frames
    // flow; read by whoever makes its pictures.
    void setView(const TileView &view);
    TileView view() const;
    // The stretch that made the picture on show from a tile of its frame, or
    // null for a whole frame: rows that came without their stretch (the last
    // one was still on the screen) are stretched with it. Set by whoever
    // makes the pictures, under the lock, with the picture it goes with.
    void setTile(std::shared_ptr<const TileStretch> tile);
    std::shared_ptr<const TileStretch> tile() const;

private:
    mutable FramePool m_pool;
    TileView m_view;                          // guarded by the pool's lock
    std::shared_ptr<const TileStretch> m_tile; // guarded by the pool's lock
};

// Holds a bitmap's lock for a scope (the canvas lock of the frame handler).
class TCanvasLock {
public:
    explicit TCanvasLock(TBitmap *bitmap) : m_bitmap(bitmap) { m_bitmap->Lock(); }
    ~TCanvasLock() { m_bitmap->Unlock(); }
    TCanvasLock(const TCanvasLock &) = delete;
    TCanvasLock &operator=(const TCanvasLock &) = delete;

private:
    TBitmap *m_bitmap;
};

// The frame-to-bitmap conversion: false, bitmap untouched, without a bitmap,
// with a buffer of length 0, with an unconnected input, a type other than
// video, or a format block that is no video header. Otherwise a new image from
// the header, min(bufferLen, imageSize) bytes copied to the start of its
// pixels, made the bitmap's image; true. Pixels beyond a shorter buffer are
// black (zero), as in a freshly made DIB. A header this layer cannot
// represent (a bit count other than 24 or 32, an empty size) is refused like
// a missing one. Raises zentara::Exception when memory for the image runs out.
bool copyFrameToBitmap(const ConnectedMediaType &type, TBitmap *bitmap,
                       const std::uint8_t *buffer, std::int32_t bufferLen);

// The same result for a frame its supplier filled in the bitmap's pool (or
// in a pool of its own): the bitmap shows that picture instead of a copy of
// its bytes. False, nothing changed, where copyFrameToBitmap would refuse,
// where the picture does not fit the header or bufferLen falls short of it,
// or where it was written over another bitmap's picture.
bool showFilledFrame(const ConnectedMediaType &type, TBitmap *bitmap, FramePool::Fill &fill,
                     std::int32_t bufferLen);

} // namespace zentara
