/*
 * Turns M3U text into a list of absolute local paths and holds the arithmetic for moving through
 * such a list. Nothing here keeps state between calls. Failures come back as an empty optional, so
 * a playlist that can be read but names no file yields an empty list instead.
 */
#include "Playlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

namespace zentara {

QString loopStatusName(LoopStatus status)
{
    switch (status) {
    case LoopStatus::Track:
        return QStringLiteral("Track");
    case LoopStatus::Playlist:
        return QStringLiteral("Playlist");
    case LoopStatus::None:
        break;
    }
    return QStringLiteral("None");
}

std::optional<LoopStatus> loopStatusFromName(const QString &name)
{
    for (LoopStatus s : {LoopStatus::None, LoopStatus::Track, LoopStatus::Playlist})
        if (loopStatusName(s) == name)
            return s;
    return std::nullopt;
}

bool isPlaylistFile(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("m3u") || suffix == QLatin1String("m3u8");
}

std::optional<QStringList> readPlaylist(const QString &path, QString *error, QStringList *skipped)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    // A playlist is a short text; a huge file is no playlist.
    constexpr qint64 kMaxBytes = 16 * 1024 * 1024;
    if (file.size() > kMaxBytes) {
        if (error)
            *error = QStringLiteral("larger than 16 MiB, not a playlist");
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }

    // Stateless makes a character cut off at the end of the file count as an error instead of
    // being held for more input, so that too sends an .m3u to the Latin-1 reading below.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError() && QFileInfo(path).suffix().toLower() == QLatin1String("m3u"))
        text = QString::fromLatin1(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    const QDir base = QFileInfo(path).absoluteDir();
    QStringList entries;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed(); // also the CR of CR LF lines
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QString local = line;
        if (line.contains(QLatin1String("://"))) {
            const QUrl url(line);
            if (!url.isValid() || !url.isLocalFile()) {
                if (skipped)
                    *skipped << line;
                continue;
            }
            local = url.toLocalFile();
        }
        // An absolute entry ignores the base folder; cleanPath then folds the dots: "../b.mkv" in
        // a playlist of /v/lists becomes /v/b.mkv.
        entries << QDir::cleanPath(base.absoluteFilePath(local));
    }
    return entries;
}

std::optional<int> stepInList(int index, int step, int count, bool wrap)
{
    if (count <= 0)
        return std::nullopt;
    const int to = index + step;
    if (to >= 0 && to < count)
        return to;
    if (!wrap)
        return std::nullopt;
    // A C++ remainder keeps the sign of its dividend, so count is added before the second one:
    // from 0 by -1 among 3, -1 + 3 gives 2; from 2 by 1, 3 % 3 gives 0.
    return ((to % count) + count) % count;
}

} // namespace zentara
