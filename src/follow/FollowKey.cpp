/*
 * Keeps the key that master and followers share as hexadecimal text in a file and turns it back
 * into raw bytes. loadKey is the way in: when asked to, it has createKeyFile write a missing file,
 * then reads and checks the text whether it is new or old. Failures are raised as an Exception, so
 * a returned key has passed the checks.
 */
#include "FollowKey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include "Log.h"
#include "media/Errors.h"

namespace zentara::follow {

namespace {

constexpr int kKeyBytes = 32;
constexpr int kMinKeyBytes = 16;

void createKeyFile(const QString &path)
{
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    // fillRange counts 32-bit words: 32 bytes are 8 of them, so kKeyBytes must stay a multiple of
    // 4.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()), kKeyBytes / 4);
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
    // Trimming takes off the line break that createKeyFile writes after the digits, which would
    // otherwise fail the digit check.
    const QByteArray text = file.read(4096).trimmed();
    const QByteArray key = QByteArray::fromHex(text);
    // fromHex skips characters that are not hexadecimal digits, so other text could still yield
    // bytes; the text itself has to be checked.
    const bool hexOnly = !text.isEmpty()
        && std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    if (!hexOnly || text.size() % 2 != 0 || key.size() < kMinKeyBytes) {
        throw Exception(QStringLiteral("The key file %1 holds no key.").arg(path),
                        QStringLiteral("a key is at least %1 hexadecimal digits").arg(kMinKeyBytes * 2));
    }
    return key;
}

} // namespace zentara::follow
