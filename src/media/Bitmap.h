#pragma once
#include <QImage>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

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

// A picture shared between the streaming thread and the UI thread: its image
// is replaced whole under Lock()/Unlock() (a recursive lock, the canvas lock).
// A change calls the change handler, which must not wait for the UI thread.
class TBitmap {
public:
    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }

    // The image with its row order, taken together under the lock.
    struct Snapshot {
        QImage image; // a shallow copy
        bool bottomUp = false;
        QImage stretched; // the image's stretch, when one came with it (see replaceImage)
        bool stretchOnly = false; // image left out: see snapshot(QSize)
    };

    // Each of these takes the lock itself (it is recursive).
    bool isEmpty() const;
    // Shallow copy taken under the lock; the caller paints it outside the lock.
    QImage image() const;
    bool bottomUp() const;
    Snapshot snapshot() const;
    // The same, but without the image when a stretch to `shownAt` came with
    // it (32-bit, stretchOnly): a paint that shows only the stretch holds no
    // copy of the frame, which the next frame may so be written over.
    Snapshot snapshot(QSize shownAt) const;
    // Drops a copy that snapshot() or image() gave, under the lock, so that
    // the next frame may fill that pixel buffer again (see writableImage).
    void releaseCopy(QImage &copy);
    // Replaces the image (and its row order) and signals the change. The
    // replaced image is kept as the spare buffer for a later frame.
    void setImage(QImage image, bool bottomUp = false);

    // Replaces the image like setImage(), but hands the replaced one back
    // instead of keeping it (and lets go of the spare buffer): for a caller
    // that keeps frame buffers of its own.
    // With `stretched`, the image comes with its stretch to shownSize()
    // (32-bit, made from the same rows by the caller), which a paint may
    // show instead of stretching the image itself; *stretched gets the
    // stretch of the replaced image (or null).
    QImage replaceImage(QImage image, bool bottomUp, QImage *stretched = nullptr);

    // The size the picture is shown at: told by the control that paints it
    // (its UI thread), read by any thread that wants to supply a stretch.
    void setShownSize(QSize size);
    QSize shownSize() const;
    // A buffer for a stretch of the picture (pixels undefined): the spare
    // one (offerStretchBuffer) when it has this size and nobody holds it,
    // else one made by the allocator the painting control set (memory its
    // screen reads directly), otherwise an ordinary 32-bit image. Any thread.
    QImage newStretchBuffer(QSize size);
    void setStretchAllocator(std::function<QImage(QSize)> allocator);
    // A stretch buffer its owner no longer needs, kept (one at most) for the
    // next newStretchBuffer: whoever stretches next, the frame's supplier or
    // the paint, goes over the same picture instead of making another
    // (3 MB each at 1024x768). It may still be read (a paint's copy, the
    // screen's): it is handed out once nobody else holds it.
    void offerStretchBuffer(QImage buffer);
    // For the frames' supplier: like newStretchBuffer, but null while a
    // picture of this size (the current stretch or the spare) is still held
    // by somebody else (a paint, the screen): that frame then comes without
    // a stretch, and the paint stretches it into the spare once it is free,
    // rather than a second picture being made.
    QImage takeStretchBuffer(QSize size);

    // Under the lock: an image of this size and format that nobody else
    // holds, for the caller to fill and pass to setImage(). It is the spare
    // buffer when no paint still holds it and its geometry fits, otherwise a
    // new image (null when memory runs out). Its pixels are undefined.
    QImage writableImage(int width, int height, QImage::Format format);

    // Under the lock, for a frame written over the current one: the current
    // image's pixels when they are `expected`, of this size and format, and
    // nobody else holds a copy of the image; null otherwise. The caller
    // writes the whole newer frame there (same row order) and then calls
    // imageRewritten() before it lets go of the lock.
    uchar *rewritableBits(const uchar *expected, QSize size, QImage::Format format);
    // Likewise the current stretch, when nobody else holds it and it has
    // this size; null otherwise.
    QImage *rewritableStretch(QSize size);
    // The image was written over in place: signals the change. `stretched`
    // as in replaceImage (swapped in, the replaced one handed back);
    // nullptr: the stretch was written over in place too.
    void imageRewritten(QImage *stretched);

    void setOnChange(std::function<void()> handler) { m_onChange = std::move(handler); }

private:
    // A std::recursive_mutex rather than Qt's: ThreadSanitizer sees it.
    mutable std::recursive_mutex m_lock;
    QImage m_image;          // guarded by m_lock
    QImage m_spare;          // guarded by m_lock: the image before m_image
    bool m_bottomUp = false; // guarded by m_lock
    QImage m_stretched;      // guarded by m_lock: m_image's stretch, or null
    QImage m_spareStretch;   // guarded by m_lock: see offerStretchBuffer
    std::function<QImage(QSize)> m_stretchAllocator; // guarded by m_lock
    std::atomic<std::uint64_t> m_shownSize{0}; // written by the painting thread, read by any: width << 32 | height
    std::function<void()> m_onChange; // set once on the UI thread before frames flow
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

// The same result for a frame that already is an image of the header's size
// and format holding the whole frame: the bitmap takes `frame` itself instead
// of a copy of its bytes. `replaced` gets the image the bitmap held before
// when nobody else holds it any more (for the caller to fill with a later
// frame), otherwise null. False, nothing changed, where copyFrameToBitmap
// would refuse or the image does not fit the header.
// With `stretched`, the bitmap also takes that stretch of the frame (see
// TBitmap::replaceImage), and *stretched gets the replaced one, which a
// paint may still hold (isDetached() under the bitmap's lock says).
bool adoptFrameImage(const ConnectedMediaType &type, TBitmap *bitmap, QImage &frame, QImage &replaced,
                     QImage *stretched = nullptr);

// The same result for a frame that was written over the bitmap's own image
// (TBitmap::rewritableBits): the bitmap keeps that image and signals the
// change, `stretched` as in TBitmap::imageRewritten. False, nothing changed,
// where the header does not describe the bitmap's image.
bool adoptRewrittenImage(const ConnectedMediaType &type, TBitmap *bitmap, QImage *stretched);

} // namespace zentara
