/*
 * Turns the key file into the raw key bytes that sessions are built on, after writing a new file
 * if the caller allows it. A key just created gets no shortcut: it is read back through the same
 * owner, mode and format checks as an old one. Failures leave as an Exception, so a caller that
 * gets a value has a whole key.
 */
#include "FollowKey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "Log.h"
#include "media/Errors.h"

namespace zentara::follow {

namespace {

constexpr int kKeyBytes = 32;

void createKeyFile(const QString &path)
{
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    // Counted in 32-bit words: 32 bytes are 8 of them. The key's size has to stay a multiple of 4,
    // or its last bytes would stay uninitialized.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()), kKeyBytes / 4);
    // The result is not looked at: without the directory the open below fails, and that throws.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // NewOnly: never over a file that appeared meanwhile; the permissions
    // are those of the new file from the start.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(key.toHex() + '\n') != kKeyBytes * 2 + 1 || !file.flush()) {
        throw Exception(QStringLiteral("The key file %1 could not be created.").arg(path), file.errorString());
    }
    qCInfo(lcFollow) << "created the key file" << path << "- give followers a copy of it";
}

} // namespace

QString defaultKeyFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Zentara/follow.key");
}

QByteArray loadKey(const QString &path, bool createMissing)
{
    if (createMissing && !QFileInfo::exists(path))
        createKeyFile(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("The key file %1 could not be read.").arg(path), file.errorString());
    // As ssh does with a private key: one that others can read is no secret
    // any more, and one that others can write is not this user's.
    struct stat st {};
    // Asked of the open descriptor, not of the path, so the file judged is the one read below.
    if (fstat(file.handle(), &st) != 0)
        throw Exception(QStringLiteral("The key file %1 could not be read.").arg(path), QString::fromLocal8Bit(strerror(errno)));
    // One bit for group or others is enough: 0640 & 077 is 040 and is refused, 0600 gives 0.
    if ((st.st_mode & 077) != 0 || st.st_uid != geteuid()) {
        const QString mode = QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'));
        throw Exception(QStringLiteral("The key file %1 is open to others (mode %2, owner uid %3) and is refused: "
                                       "make it yours and readable by you only (chmod 600 %1)")
                            .arg(path, mode)
                            .arg(st.st_uid),
                        QStringLiteral("group or other users may read or write it, or another user owns it"));
    }
    const QByteArray text = file.read(4096).trimmed();
    const bool hexOnly = std::all_of(text.begin(), text.end(),
                                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    // fromHex skips characters that are not hexadecimal, so they have to be caught here. An empty
    // file passes hexOnly and fails on its size.
    if (!hexOnly || text.size() != kKeyBytes * 2) {
        throw Exception(QStringLiteral("The key file %1 holds no key.").arg(path),
                        QStringLiteral("a key is %1 hexadecimal digits on one line").arg(kKeyBytes * 2));
    }
    return QByteArray::fromHex(text);
}

} // namespace zentara::follow
