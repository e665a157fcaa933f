// Reading M3U / M3U8 playlists as players do, and stepping through a list.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "player/Playlist.h"

using namespace zentara;

namespace {

// Creates the missing parent folders first, since QFile does not, so a name such as "lists/a.m3u"
// works in a fresh directory. The file is closed when f goes out of scope, so the bytes are on
// disk before the caller reads the path.
QString write(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

struct PlaylistCase {
    const char *name;
    const char *file;  // in a "lists" folder of the temporary directory
    // Raw bytes rather than a QString, so that a case can hold a byte order mark or a Latin-1 byte
    // that is not valid UTF-8.
    QByteArray text;
    QStringList expected; // relative to the temporary directory, or absolute
};

} // namespace

TEST(Playlist, EntriesAreReadAsPlayersReadThem)
{
    const QTemporaryDir dir;
    const QString root = dir.path();
    const std::vector<PlaylistCase> cases = {
        {"relative paths from the playlist's folder", "lists/a.m3u", "one.webm\n../two.mp4\nsub/three.ogv\n",
         {"lists/one.webm", "two.mp4", "lists/sub/three.ogv"}},
        {"comments, #EXTM3U, #EXTINF and empty lines skipped; CR LF", "lists/b.m3u8",
         "#EXTM3U\r\n#EXTINF:12,Title\r\n\r\none.webm\r\n  # indented comment\r\n", {"lists/one.webm"}},
        {"absolute paths and file:// URIs, percent-encoded", "lists/c.m3u8",
         QByteArray("/srv/show/a.webm\nfile:///srv/show/b%20c.webm\n"), {"/srv/show/a.webm", "/srv/show/b c.webm"}},
        {"remote entries left out", "lists/d.m3u", "http://example.org/x.webm\none.webm\n", {"lists/one.webm"}},
        {"UTF-8 with a byte order mark", "lists/e.m3u8", "\xEF\xBB\xBFvid\xC3\xA9o.webm\n", {"lists/vidéo.webm"}},
        {"an .m3u in Latin-1", "lists/f.m3u", "vid\xE9o.webm\n", {"lists/vidéo.webm"}},
        {"nothing but comments", "lists/g.m3u", "#EXTM3U\n", {}},
    };
    for (const PlaylistCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write(dir, QString::fromLatin1(c.file), c.text);
        QStringList expected;
        // Expected paths are absolute and cleaned, so an entry "../two.mp4" read from lists/ must
        // come back as root/two.mp4, with no ".." left in it.
        for (const QString &e : c.expected)
            expected << (e.startsWith(QLatin1Char('/')) ? e : QDir::cleanPath(root + QLatin1Char('/') + e));
        QString error;
        QStringList skipped;
        const std::optional<QStringList> entries = readPlaylist(path, &error, &skipped);
        // A list of nothing but comments must pass here too: it is read successfully and yields an
        // empty list, not nullopt.
        ASSERT_TRUE(entries) << error.toStdString();
        EXPECT_EQ(*entries, expected) << entries->join(QLatin1Char(' ')).toStdString();
    }
}

TEST(Playlist, AnUnreadablePlaylistSaysWhy)
{
    QString error;
    EXPECT_FALSE(readPlaylist(QStringLiteral("/nonexistent/list.m3u"), &error));
    EXPECT_FALSE(error.isEmpty());
    // The answer comes from the name alone, in either case of the extension; none of these files
    // has to exist.
    EXPECT_TRUE(isPlaylistFile(QStringLiteral("/a/B.M3U8")));
    EXPECT_TRUE(isPlaylistFile(QStringLiteral("x.m3u")));
    EXPECT_FALSE(isPlaylistFile(QStringLiteral("x.webm")));
}

TEST(Playlist, StepsWrapOnlyWhenAsked)
{
    // The arguments are the current index, the step, the number of entries and whether to wrap.
    // From index 2 of 3, a step of 1 gives 0 with wrapping and nothing without it.
    EXPECT_EQ(stepInList(0, 1, 3, false), 1);
    EXPECT_EQ(stepInList(2, 1, 3, false), std::nullopt);
    EXPECT_EQ(stepInList(2, 1, 3, true), 0);
    EXPECT_EQ(stepInList(0, -1, 3, true), 2);
    EXPECT_EQ(stepInList(0, -1, 3, false), std::nullopt);
    // An empty list has no index to land on, even when wrapping is asked for.
    EXPECT_EQ(stepInList(0, 1, 0, true), std::nullopt);
    for (LoopStatus s : {LoopStatus::None, LoopStatus::Track, LoopStatus::Playlist})
        EXPECT_EQ(loopStatusFromName(loopStatusName(s)), s);
    EXPECT_EQ(loopStatusFromName(QStringLiteral("track")), std::nullopt); // the names are case-sensitive
}
