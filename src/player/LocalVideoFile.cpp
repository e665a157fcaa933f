#include "LocalVideoFile.h"

#include <QFileInfo>
#include <QUrl>

namespace zentara {

LocalVideoFile localVideoFile(const QString &argument)
{
    QString path = argument;
    // A URI as file managers pass it (%U); anything with a scheme other
    // than file: is not a local file.
    const QUrl url(argument, QUrl::StrictMode);
    if (argument.contains(QLatin1String("://")) && url.isValid()) {
        if (!url.isLocalFile())
            return {{}, QStringLiteral("'%1': only local files (file://) can be opened").arg(argument)};
        path = url.toLocalFile();
    }
    const QFileInfo info(path);
    if (!info.exists())
        return {{}, QStringLiteral("'%1': no such file").arg(argument)};
    if (info.isDir())
        return {{}, QStringLiteral("'%1' is a directory, not a video file").arg(argument)};
    if (!info.isReadable())
        return {{}, QStringLiteral("'%1': permission denied").arg(argument)};
    return {info.absoluteFilePath(), {}};
}

} // namespace zentara
