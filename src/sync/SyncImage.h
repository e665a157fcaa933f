#pragma once
// The cdkImage payload: a complete BMP file, byte for byte.
#include <QByteArray>
#include <QImage>

namespace zentara {

// The image as a BMP file (Qt's BMP writer; 24 bits per pixel). Raises
// zentara::Exception when it cannot be written.
QByteArray bmpPayload(const QImage &image);

// The picture in a BMP payload. 0 bytes: an empty (null) image, no error.
// Raises zentara::Exception: "Stream read error" for 1 to 13 bytes (shorter
// than the file header), "Bitmap image is not valid" when the file does not
// start with "BM" or any other part of it is damaged or cut short.
QImage imageFromBmpPayload(const QByteArray &payload);

} // namespace zentara
