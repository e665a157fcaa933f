/*
 * Builds the fixed list of MIME type names, WebM first, afresh on each call, so a caller may
 * change its list without affecting another's. The names are full types without wildcards, so a
 * type missing here is not covered by its family.
 */
#include "VideoTypes.h"

namespace zentara {

QStringList videoMimeTypes()
{
    // Keep in step with packaging/zentara-*.desktop (a test compares them).
    return {
        QStringLiteral("video/webm"),        QStringLiteral("video/x-matroska"), QStringLiteral("video/mp4"),
        QStringLiteral("video/x-m4v"),       QStringLiteral("video/quicktime"),  QStringLiteral("video/ogg"),
        QStringLiteral("video/x-theora+ogg"), QStringLiteral("video/x-ogm+ogg"), QStringLiteral("video/x-msvideo"),
        QStringLiteral("video/mpeg"),        QStringLiteral("video/mp2t"),       QStringLiteral("video/x-flv"),
        QStringLiteral("video/3gpp"),        QStringLiteral("video/3gpp2"),      QStringLiteral("video/x-ms-wmv"),
        QStringLiteral("video/x-ms-asf"),    QStringLiteral("video/dv"),         QStringLiteral("video/x-mjpeg"),
    };
}

} // namespace zentara
