#pragma once
#include <QImage>
#include <QRecursiveMutex>
#include <atomic>
#include <cstdint>
#include <functional>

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

    // Under the lock.
    bool isEmpty() const { return m_image.isNull(); }
    // Shallow copy taken under the lock; the caller paints it outside the lock.
    QImage image() const;
    bool bottomUp() const;
    // Replaces the image (and its row order) and signals the change.
    void setImage(QImage image, bool bottomUp = false);

    void setOnChange(std::function<void()> handler) { m_onChange = std::move(handler); }

private:
    mutable QRecursiveMutex m_lock;
    QImage m_image;          // guarded by m_lock
    bool m_bottomUp = false; // guarded by m_lock
    std::function<void()> m_onChange; // set once on the UI thread before frames flow
};

// The frame-to-bitmap conversion: false, bitmap untouched, without a bitmap,
// with a buffer of length 0, with an unconnected input, a type other than
// video, or a format block that is no video header. Otherwise a new image from
// the header, min(bufferLen, imageSize) bytes copied to the start of its
// pixels, made the bitmap's image; true.
bool copyFrameToBitmap(const ConnectedMediaType &type, TBitmap *bitmap,
                       const std::uint8_t *buffer, std::int32_t bufferLen);

} // namespace zentara
