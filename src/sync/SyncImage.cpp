/*
 * Converts between QImage and complete BMP files held in memory, throwing Exception when either
 * direction fails. Encoding goes through Qt's writer into a byte array. Decoding tests the size
 * and the "BM" mark, then the header fields and row extent, and only then lets Qt decode the
 * pixels. The functions share no state beyond constants.
 */
#include "SyncImage.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtEndian>

#include "media/Errors.h"

namespace zentara {

namespace {

constexpr qsizetype kFileHeaderSize = 14;

const QString kStreamReadError = QStringLiteral("Stream read error");
const QString kInvalidBitmap = QStringLiteral("Bitmap image is not valid");

// No bounds check here: the caller must already know that the bytes at `at` exist. The offset need
// not be aligned.
std::uint32_t u32(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

std::int32_t i32(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<qint32>(b.constData() + at);
}

std::uint16_t u16(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

// Qt's reader fills pixels missing from a short file with zeros; a file cut
// short is an error here, as any read past the end of the stream is. Checks
// the headers and, for uncompressed rows, that every row is there.
void checkComplete(const QByteArray &file)
{
    const qsizetype size = file.size();
    if (size < kFileHeaderSize + 4)
        throw Exception(kStreamReadError);
    const std::uint32_t infoSize = u32(file, kFileHeaderSize);
    if (infoSize < 12)
        throw Exception(kInvalidBitmap);
    // Guards the fixed offsets below: a 20-byte info header means at least 34 bytes, just enough
    // for the compression field at 30 to 33. The sum is 64-bit, so a huge infoSize cannot wrap.
    if (static_cast<std::uint64_t>(size) < kFileHeaderSize + static_cast<std::uint64_t>(infoSize))
        throw Exception(kStreamReadError);

    std::int64_t width;
    // A negative height is accepted and its magnitude counts the rows; 64 bits let even -2^31 be
    // negated.
    std::int64_t height;
    std::uint32_t bitCount;
    std::uint32_t compression = 0;
    if (infoSize == 12) { // BITMAPCOREHEADER
        width = static_cast<std::int16_t>(u16(file, 18));
        height = static_cast<std::int16_t>(u16(file, 20));
        bitCount = u16(file, 24);
    } else {
        if (infoSize < 16)
            throw Exception(kInvalidBitmap);
        width = i32(file, 18);
        height = i32(file, 22);
        bitCount = infoSize >= 16 ? u16(file, 28) : 0;
        compression = infoSize >= 20 ? u32(file, 30) : 0;
    }
    constexpr std::uint32_t kRgb = 0, kBitfields = 3, kAlphaBitfields = 6;
    if (compression != kRgb && compression != kBitfields && compression != kAlphaBitfields)
        return; // run-length or embedded data: Qt's reader checks it
    if (width <= 0 || height == 0 || bitCount == 0 || bitCount > 32)
        throw Exception(kInvalidBitmap);
    // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, so 12
    // bytes. Extreme dimensions bring stride * rows close to 2^64, beyond a signed 64-bit integer.
    const unsigned __int128 stride = ((static_cast<unsigned __int128>(width) * bitCount + 31) / 32) * 4;
    const unsigned __int128 rows = static_cast<unsigned __int128>(height < 0 ? -height : height);
    const unsigned __int128 needed = static_cast<unsigned __int128>(u32(file, 10)) + stride * rows;
    if (needed > static_cast<unsigned __int128>(size))
        throw Exception(kStreamReadError);
}

} // namespace

QByteArray bmpPayload(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "bmp");
    // Converting to RGB888 first fixes the output at 24 bits per pixel and drops any alpha
    // channel.
    if (!writer.write(image.convertToFormat(QImage::Format_RGB888)))
        throw Exception(QStringLiteral("Cannot write the picture as a BMP file: %1").arg(writer.errorString()));
    return bytes;
}

QImage imageFromBmpPayload(const QByteArray &payload)
{
    if (payload.isEmpty())
        return {};
    if (payload.size() < kFileHeaderSize)
        throw Exception(kStreamReadError);
    if (payload[0] != 'B' || payload[1] != 'M')
        throw Exception(kInvalidBitmap);
    checkComplete(payload);
    QImage image;
    if (!image.loadFromData(payload, "BMP"))
        throw Exception(kInvalidBitmap);
    return image;
}

} // namespace zentara
