#pragma once
#include <QString>
#include <QStringList>
#include <optional>

namespace zentara {

// The MPRIS loop modes: None plays the list once, Track plays the current
// entry again and again, Playlist starts the list again after its last entry.
enum class LoopStatus { None, Track, Playlist };
QString loopStatusName(LoopStatus status);               // "None", "Track", "Playlist"
std::optional<LoopStatus> loopStatusFromName(const QString &name);

// True for the names players take as M3U playlists: *.m3u and *.m3u8.
bool isPlaylistFile(const QString &path);

// The entries of an M3U / M3U8 playlist as local absolute paths, in order:
// one entry per line; empty lines and lines starting with '#' (#EXTM3U,
// #EXTINF, any comment) skipped; a path relative to the playlist's folder or
// absolute, or a file:// URI. Text is UTF-8 (a byte order mark is skipped);
// an .m3u that is not valid UTF-8 is read as Latin-1, as players do. An entry
// of another scheme (http://...) is left out and said in `skipped`. Absent,
// with the reason in `error`, when the file cannot be read.
std::optional<QStringList> readPlaylist(const QString &path, QString *error, QStringList *skipped = nullptr);

// The entry `step` places from `index` in a list of `count` entries, wrapping
// round when `wrap`; absent past either end otherwise.
std::optional<int> stepInList(int index, int step, int count, bool wrap);

} // namespace zentara
