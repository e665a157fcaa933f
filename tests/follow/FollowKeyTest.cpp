// The key file: 64 hexadecimal digits, its owner's only. Anything else is
// refused with a message that says what is wrong and how to mend it.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "follow/FollowKey.h"
#include "media/Errors.h"

using namespace zentara;

namespace {

// The first half has lower-case letters and the second upper-case ones, so a key that loads shows
// that both are read. The 64 digits decode to 32 bytes.
const QByteArray kDigits = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

struct KeyCase {
    const char *what;
    QByteArray text;
    mode_t mode;
    const char *refusal; // part of the message; null when the key is taken
};

} // namespace

TEST(FollowKey, OnlyAWholeKeyOfItsOwnerIsTaken)
{
    const std::vector<KeyCase> cases = {
        {"64 digits, mode 0600", kDigits + '\n', 0600, nullptr},
        {"64 digits without a newline, mode 0400", kDigits, 0400, nullptr},
        {"readable by the group", kDigits + '\n', 0640, "chmod 600"},
        {"readable by everyone", kDigits + '\n', 0644, "mode 0644"},
        {"writable by others", kDigits + '\n', 0602, "is open to others"},
        {"32 digits", kDigits.left(32) + '\n', 0600, "64 hexadecimal digits"},
        {"65 digits", kDigits + "0\n", 0600, "holds no key"},
        {"a digit that is not hexadecimal", kDigits.left(63) + "g\n", 0600, "holds no key"},
        {"two keys", kDigits + '\n' + kDigits + '\n', 0600, "holds no key"},
        {"empty", QByteArray(), 0600, "holds no key"},
    };
    QTemporaryDir dir;
    for (const KeyCase &c : cases) {
        // The description doubles as the file name, "two keys" becoming "two_keys". Descriptions
        // must differ, or a case would reopen an earlier one's file, which may be read-only by
        // then.
        const QString path = dir.filePath(QString::fromLatin1(c.what).replace(QLatin1Char(' '), QLatin1Char('_')));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.text);
        file.close();
        // The mode is set after the text is written, as 0400 would keep an ordinary user from
        // opening the file for writing. chmod also sets the exact bits, whatever the umask left at
        // creation.
        ASSERT_EQ(chmod(QFile::encodeName(path).constData(), c.mode), 0);
        try {
            const QByteArray key = follow::loadKey(path, false);
            EXPECT_EQ(c.refusal, nullptr) << c.what << ": taken";
            EXPECT_EQ(key, QByteArray::fromHex(kDigits)) << c.what;
        } catch (const Exception &e) {
            // An ASSERT, because the check below builds a string from refusal and needs it to be
            // non-null.
            ASSERT_NE(c.refusal, nullptr) << c.what << ": " << e.message().toStdString();
            const QString all = e.message() + QLatin1Char(' ') + e.details();
            EXPECT_TRUE(all.contains(QLatin1String(c.refusal))) << c.what << ": " << all.toStdString();
            EXPECT_TRUE(e.message().contains(path)) << c.what;
        }
    }
}

TEST(FollowKey, AMissingKeyIsMadeForItsOwnerOnly)
{
    QTemporaryDir dir;
    // The directory "sub" does not exist yet, so loadKey has to make it along with the file.
    const QString path = dir.filePath(QStringLiteral("sub/follow.key"));
    const QByteArray key = follow::loadKey(path, true);
    EXPECT_EQ(key.size(), 32);
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(follow::loadKey(path, true), key) << "made once, then read";
    EXPECT_THROW(follow::loadKey(dir.filePath(QStringLiteral("none.key")), false), Exception)
        << "a follower never makes one";
}
