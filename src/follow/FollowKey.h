#pragma once
// The pre-shared key of follow mode: a file holding 32 random bytes as 64
// hexadecimal digits, readable by its owner only.
#include <QByteArray>
#include <QString>

namespace zentara::follow {

// Where the key lives when no --key-file is given: follow.key in the user's
// configuration directory for Zentara.
QString defaultKeyFile();

// The key in `path`. With `createMissing` (the master), a missing file is
// first created, mode 0600, with a new key from the system's random source.
// Raises zentara::Exception when the file cannot be read, created or holds
// no key.
QByteArray loadKey(const QString &path, bool createMissing);

} // namespace zentara::follow
