#include "Bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "Errors.h"

namespace zentara {

// --- TBitmap -----------------------------------------------------------------

void TBitmap::setView(const TileView &view)
{
    std::lock_guard<FramePool> lock(m_pool);
    m_view = view;
}

TileView TBitmap::view() const
{
    std::lock_guard<FramePool> lock(m_pool);
    return m_view;
}

void TBitmap::setTile(std::shared_ptr<const TileStretch> tile)
{
    std::lock_guard<FramePool> lock(m_pool);
    m_tile = std::move(tile);
}

std::shared_ptr<const TileStretch> TBitmap::tile() const
{
    std::lock_guard<FramePool> lock(m_pool);
    return m_tile;
}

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

    FramePool::Request request;
    request.rows = QSize(width, rows);
    request.format = *format;
    FramePool::Fill fill = bitmap->pool().take(request);
    if (fill.isNull())
        throw Exception(QStringLiteral("Out of system resources"),
                        QStringLiteral("no memory for a %1 x %2 frame image").arg(width).arg(rows));

    // The picture's own size bounds the copy even when the header claims more.
    const std::size_t capacity = fill.rowBytes();
    std::size_t frameSize = h.imageSize ? std::min<std::size_t>(h.imageSize, capacity) : capacity;
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(bufferLen), frameSize);

    std::uint8_t *pixels = fill.rows();
    std::memcpy(pixels, buffer, count);
    if (count < capacity)
        std::memset(pixels + count, 0, capacity - count);

    bitmap->pool().handOver(fill, h.height > 0);
    return true;
}

bool showFilledFrame(const ConnectedMediaType &type, TBitmap *bitmap, FramePool::Fill &fill, std::int32_t bufferLen)
{
    if (!bitmap || fill.isNull())
        return false;
    const std::optional<QImage::Format> format = frameFormat(type);
    const VideoInfoHeader &h = type.header;
    if (!format || fill.format() != *format || fill.rowSize() != QSize(h.width, std::abs(h.height))
        || (h.imageSize && fill.rowBytes() < h.imageSize))
        return false;
    // Rows written over the picture on show are the bitmap's already; rows of
    // their own must all have been passed.
    if (!fill.writesOver(bitmap->pool()) && (bufferLen < 0 || std::size_t(bufferLen) < fill.rowBytes()))
        return false;
    return bitmap->pool().handOver(fill, h.height > 0);
}

} // namespace zentara
