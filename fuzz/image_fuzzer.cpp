// The image reader on any payload: it either gives a picture or raises one of
// its two errors; it never crashes, and 1 to 13 bytes always fail with
// "Stream read error".
#include <QImageReader>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/Errors.h"
#include "sync/SyncImage.h"
#include "FuzzSupport.h"

using zentara::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QImageReader::setAllocationLimit(64); // MiB: keeps huge headers cheap
    const QByteArray payload(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        const QImage image = zentara::imageFromBmpPayload(payload);
        check(size == 0 ? image.isNull() : !image.isNull());
    } catch (const zentara::Exception &e) {
        check(size > 0);
        check(e.message() == QLatin1String("Stream read error") || e.message() == QLatin1String("Bitmap image is not valid"));
        if (size < 14)
            check(e.message() == QLatin1String("Stream read error"));
    }
    return 0;
}
