#include "Bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "Errors.h"

namespace zentara {

// --- TBitmap ----------------------------------------------------------------

bool TBitmap::isEmpty() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_image.isNull();
}

QImage TBitmap::image() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_image;
}

bool TBitmap::bottomUp() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_bottomUp;
}

TBitmap::Snapshot TBitmap::snapshot() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return {m_image, m_bottomUp, m_stretched};
}

TBitmap::Snapshot TBitmap::snapshot(QSize shownAt) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_image.isNull() && m_stretched.size() == shownAt && m_stretched.format() == QImage::Format_RGB32)
        return {QImage(), m_bottomUp, m_stretched, true};
    return {m_image, m_bottomUp, m_stretched};
}

uchar *TBitmap::rewritableBits(const uchar *expected, QSize size, QImage::Format format)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // isDetached(): no paint (nor anyone else) holds a copy; bits() of a
    // detached image is its own, not a copy.
    if (m_image.isNull() || !expected || m_image.constBits() != expected || m_image.size() != size
        || m_image.format() != format || !m_image.isDetached())
        return nullptr;
    return m_image.bits();
}

QImage *TBitmap::rewritableStretch(QSize size)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_stretched.isNull() || m_stretched.size() != size || !m_stretched.isDetached())
        return nullptr;
    return &m_stretched;
}

void TBitmap::imageRewritten(QImage *stretched)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (stretched)
        std::swap(m_stretched, *stretched);
    if (m_onChange)
        m_onChange();
}

void TBitmap::releaseCopy(QImage &copy)
{
    // The reference count drops under the lock, so a frame that finds the
    // buffer free afterwards also sees every read the paint made of it.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    copy = QImage();
}

void TBitmap::setImage(QImage image, bool bottomUp)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_spare = std::exchange(m_image, std::move(image));
    m_stretched = QImage(); // the new image came without one
    m_bottomUp = bottomUp;
    if (m_onChange)
        m_onChange();
}

QImage TBitmap::replaceImage(QImage image, bool bottomUp, QImage *stretched)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    QImage replaced = std::exchange(m_image, std::move(image));
    if (stretched)
        std::swap(m_stretched, *stretched);
    else
        m_stretched = QImage();
    m_spare = QImage(); // the frame's owner keeps its own buffers
    m_bottomUp = bottomUp;
    if (m_onChange)
        m_onChange();
    return replaced;
}

void TBitmap::setShownSize(QSize size)
{
    const auto w = static_cast<std::uint32_t>(std::max(0, size.width()));
    const auto h = static_cast<std::uint32_t>(std::max(0, size.height()));
    m_shownSize.store(std::uint64_t(w) << 32 | h, std::memory_order_relaxed);
}

QSize TBitmap::shownSize() const
{
    const std::uint64_t s = m_shownSize.load(std::memory_order_relaxed);
    return QSize(int(s >> 32), int(s & 0xffffffffu));
}

QImage TBitmap::newStretchBuffer(QSize size)
{
    std::function<QImage(QSize)> allocator;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (m_spareStretch.size() == size && m_spareStretch.isDetached())
            return std::exchange(m_spareStretch, QImage());
        allocator = m_stretchAllocator;
    }
    QImage buffer = allocator ? allocator(size) : QImage();
    return buffer.isNull() ? QImage(size, QImage::Format_RGB32) : buffer;
}

void TBitmap::offerStretchBuffer(QImage buffer)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!buffer.isNull() && buffer.format() == QImage::Format_RGB32)
        m_spareStretch = std::move(buffer);
}

QImage TBitmap::takeStretchBuffer(QSize size)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const auto held = [&](const QImage &picture) { return picture.size() == size && !picture.isDetached(); };
    if (!(m_spareStretch.size() == size && m_spareStretch.isDetached()) && (held(m_stretched) || held(m_spareStretch)))
        return QImage();
    return newStretchBuffer(size);
}

void TBitmap::setStretchAllocator(std::function<QImage(QSize)> allocator)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_stretchAllocator = std::move(allocator);
    m_spareStretch = QImage(); // made by the allocator before
}

QImage TBitmap::writableImage(int width, int height, QImage::Format format)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // isDetached(): no paint (nor anyone else) still holds a copy of it.
    if (!m_spare.isNull() && m_spare.isDetached() && m_spare.width() == width
        && m_spare.height() == height && m_spare.format() == format)
        return std::exchange(m_spare, QImage());
    m_spare = QImage(); // wrong size or still painted: let it go
    return QImage(width, height, format);
}

// --- The frame-to-bitmap conversion -------------------------------------------

namespace {

// The image format that holds a DIB's rows as they are: QImage rows are
// padded to 4 bytes like DIB rows, and both store blue, green, red (and an
// unused byte for 32 bits) in that order on a little-endian machine.
std::optional<QImage::Format> dibFormat(std::uint16_t bitCount)
{
    switch (bitCount) {
    case 24: return QImage::Format_BGR888;
    case 32: return QImage::Format_RGB32;
    default: return std::nullopt;
    }
}

} // namespace

namespace {

// The image format of a frame of this type, or nothing when the type is not
// one a bitmap can be made from (see copyFrameToBitmap).
std::optional<QImage::Format> frameFormat(const ConnectedMediaType &type)
{
    if (!type.connected || type.major != ConnectedMediaType::Major::Video)
        return std::nullopt;
    if (type.format != ConnectedMediaType::Format::VideoInfo
        && type.format != ConnectedMediaType::Format::VideoInfo2)
        return std::nullopt;
    const VideoInfoHeader &h = type.header;
    const std::optional<QImage::Format> format = dibFormat(h.bitCount);
    if (!format || h.width <= 0 || h.height == 0 || h.height == INT32_MIN)
        return std::nullopt;
    return format;
}

} // namespace

bool copyFrameToBitmap(const ConnectedMediaType &type, TBitmap *bitmap, const std::uint8_t *buffer,
                       std::int32_t bufferLen)
{
    if (!bitmap || bufferLen == 0)
        return false;
    const std::optional<QImage::Format> format = frameFormat(type);
    if (!format)
        return false;
    // Frames come with their address; there is no buffered sample to fall
    // back on, so no address and a negative length copy nothing.
    if (!buffer || bufferLen < 0)
        return false;

    const VideoInfoHeader &h = type.header;
    const int width = h.width;
    const int rows = std::abs(h.height);

    TCanvasLock lock(bitmap);
    QImage image = bitmap->writableImage(width, rows, *format);
    if (image.isNull())
        throw Exception(QStringLiteral("Out of system resources"),
                        QStringLiteral("no memory for a %1 x %2 frame image").arg(width).arg(rows));

    // The image's own size bounds the copy even when the header claims more.
    const std::size_t capacity = static_cast<std::size_t>(image.sizeInBytes());
    std::size_t frameSize = h.imageSize ? std::min<std::size_t>(h.imageSize, capacity) : capacity;
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(bufferLen), frameSize);

    std::uint8_t *pixels = image.bits();
    std::memcpy(pixels, buffer, count);
    if (count < capacity)
        std::memset(pixels + count, 0, capacity - count);

    bitmap->setImage(std::move(image), h.height > 0);
    return true;
}

bool adoptFrameImage(const ConnectedMediaType &type, TBitmap *bitmap, QImage &frame, QImage &replaced,
                     QImage *stretched)
{
    if (!bitmap || frame.isNull())
        return false;
    const std::optional<QImage::Format> format = frameFormat(type);
    const VideoInfoHeader &h = type.header;
    if (!format || frame.format() != *format || frame.width() != h.width || frame.height() != std::abs(h.height)
        || (h.imageSize && static_cast<std::size_t>(frame.sizeInBytes()) < h.imageSize))
        return false;
    TCanvasLock lock(bitmap);
    replaced = bitmap->replaceImage(std::move(frame), h.height > 0, stretched);
    // Under the lock: a paint lets go of its copy under it too, so an image
    // found unshared here may be written again.
    if (!replaced.isDetached())
        replaced = QImage();

    return true;
}

bool adoptRewrittenImage(const ConnectedMediaType &type, TBitmap *bitmap, QImage *stretched)
{
    if (!bitmap)
        return false;
    const std::optional<QImage::Format> format = frameFormat(type);
    const VideoInfoHeader &h = type.header;
    TCanvasLock lock(bitmap);
    const QImage image = bitmap->image(); // a copy only for the look, dropped under the lock
    if (!format || image.isNull() || image.format() != *format || image.width() != h.width
        || image.height() != std::abs(h.height) || bitmap->bottomUp() != (h.height > 0)
        || (h.imageSize && static_cast<std::size_t>(image.sizeInBytes()) < h.imageSize))
        return false;
    bitmap->imageRewritten(stretched);
    return true;
}

} // namespace zentara
