/*
 * Works out where the socket and its lock file live and decides whether that directory may be
 * used. The path comes from the environment; a listener then creates the directory if needed,
 * while a sender stops quietly when there is none. Both go through the same checks, and the first
 * reason found ends the lookup. That reason travels in one string, where empty means no objection.
 */
#include "SyncEndpoint.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zentara {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Returns the reason the directory may not be used, or an empty string.
QString checkDirectory(const QByteArray &path)
{
    struct stat st {};
    // lstat looks at the name itself. stat would follow a symbolic link and report its target, so
    // the link test below could never succeed.
    if (::lstat(path.constData(), &st) != 0)
        return QStringLiteral("cannot inspect %1: %2").arg(QString::fromLocal8Bit(path), errnoText(errno));
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1 is a symbolic link, not a directory of its own").arg(QString::fromLocal8Bit(path));
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a directory").arg(QString::fromLocal8Bit(path));
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 is owned by user %2, not by this user (%3)")
            .arg(QString::fromLocal8Bit(path))
            .arg(st.st_uid)
            .arg(::geteuid());
    // Any permission bit for group or others is enough to refuse: 0750 & 077 leaves 050, while
    // 0700 leaves 0.
    if ((st.st_mode & 077) != 0)
        return QStringLiteral("%1 is open to other users (mode %2; it must be 0700)")
            .arg(QString::fromLocal8Bit(path))
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

} // namespace

QString syncDirectoryPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return QDir::cleanPath(runtime) + QStringLiteral("/zentara");
    return QStringLiteral("/tmp/zentara-%1").arg(::geteuid());
}

std::optional<SyncEndpoint> resolveSyncEndpoint(EndpointUse use, QString *refusal)
{
    QString why;
    SyncEndpoint endpoint;
    endpoint.directory = syncDirectoryPath();
    endpoint.socketPath = endpoint.directory + QLatin1Char('/') + QLatin1String(kSyncSocketName);
    endpoint.lockPath = endpoint.directory + QLatin1Char('/') + QLatin1String(kSyncLockName);
    const QByteArray dir = QFile::encodeName(endpoint.directory);

    if (use == EndpointUse::Listen) {
        // An existing entry is no error here, but it may be anything, so the checks below run on
        // it as well as on a directory just created.
        if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST)
            why = QStringLiteral("cannot create %1: %2").arg(endpoint.directory, errnoText(errno));
    } else {
        struct stat st {};
        if (::lstat(dir.constData(), &st) != 0 && errno == ENOENT) {
            // Cleared so that text left from an earlier call is not taken for a refusal.
            if (refusal)
                refusal->clear();
            return std::nullopt; // no directory, so no receiver
        }
    }
    if (why.isEmpty())
        why = checkDirectory(dir);
    // Measured in encoded bytes, as the socket address stores them, since one character may take
    // several.
    if (why.isEmpty() && QFile::encodeName(endpoint.socketPath).size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        why = QStringLiteral("the socket path %1 is too long for a Unix socket").arg(endpoint.socketPath);

    if (refusal)
        *refusal = why;
    if (!why.isEmpty())
        return std::nullopt;
    return endpoint;
}

} // namespace zentara
