#pragma once
// Real masters and followers for the follow tests: each a real program with
// its own arguments and per-frame log, on the test's X display.
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "FrameLogStats.h"
#include "ProgramDriver.h"

namespace zentara::test {

// A TCP port (and the same UDP port) free at the moment of asking.
quint16 freePort();

// CLOCK_MONOTONIC now, in ns: the clock of the frame logs.
std::int64_t monotonicNow();

struct FollowRig {
    QTemporaryDir dir;
    QString keyFile = dir.filePath(QStringLiteral("follow.key"));

    QString frameLog(const QString &name) const { return dir.filePath(name + QStringLiteral(".frames")); }
    QProcessEnvironment environment(const QString &name) const;

    // A master publishing on 127.0.0.1:port, or a follower of it, that
    // opens `video` at start-up; its frames go to frameLog(name).
    std::unique_ptr<Program> master(const QString &name, quint16 port, const QString &video,
                                    const QString &address = QStringLiteral("127.0.0.1")) const;
    // The same with a playlist of `videos`.
    std::unique_ptr<Program> master(const QString &name, quint16 port, const QStringList &videos,
                                    const QString &address = QStringLiteral("127.0.0.1")) const;
    std::unique_ptr<Program> follower(const QString &name, const QString &host, quint16 port, const QString &video,
                                      const QString &keyFile = {}, const QStringList &wrapper = {}) const;
    std::unique_ptr<Program> follower(const QString &name, const QString &host, quint16 port,
                                      const QStringList &videos, const QStringList &wrapper = {}) const;
};

// Raises the window above the others (the programs' windows overlap).
void raise(XWindow window);

// The mirror's picture once it has stopped changing.
QImage settledMirror(XWindow mirror);

// Waits until the log holds `sections` sections: the program has opened as
// many files.
bool waitForFrames(const QString &log, std::size_t sections, int timeoutMs = 30000);
// Waits until the log's last section showed a frame at or after `position`
// (ns), due at or after `fromMono`.
bool waitForPosition(const QString &log, std::int64_t position, std::int64_t fromMono, int timeoutMs = 30000);

// The skew of the follower's last section against the master's, over the
// frames the master showed in [fromMono, toMono) and the follower showed
// since `followerSince`.
Skew lastSectionSkew(const QString &masterLog, const QString &followerLog, std::int64_t fromMono,
                     std::int64_t toMono = INT64_MAX, std::int64_t followerSince = 0);

} // namespace zentara::test
