/*
 * Starts masters and followers for the follow tests and judges them by the frame logs they write.
 * FollowRig gives each program its own log through the environment, and the wait functions read
 * that log again at each poll until it shows what is asked or the time runs out. A log is a list
 * of sections, each mapping positions to the monotonic times their frames were due. Those times
 * compare directly with monotonicNow(), because processes on one machine share that clock.
 */
#include "FollowTestSupport.h"

#include <QImage>
#include <QTcpServer>
#include <QUdpSocket>
#include <time.h>

#include "TestSupport.h"

namespace zentara::test {

// The system picks a free TCP port, and the same number must then be free for UDP on all
// addresses, else another is tried. Both sockets close on return so that a program can bind the
// port. 0 after 50 failed attempts.
quint16 freePort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer tcp;
        if (!tcp.listen(QHostAddress::LocalHost, 0))
            continue;
        QUdpSocket udp;
        if (udp.bind(QHostAddress::Any, tcp.serverPort()))
            return tcp.serverPort();
    }
    return 0;
}

std::int64_t monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before multiplying, so that a 32-bit time_t can't overflow: 5 s and 250000000 ns
    // give 5250000000.
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// `name` picks the frame log, so programs running side by side need different names.
QProcessEnvironment FollowRig::environment(const QString &name) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZENTARA_FRAME_LOG"), frameLog(name));
    // The default key file lives under the configuration directory: keep
    // it out of the user's.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    return env;
}

std::unique_ptr<Program> FollowRig::master(const QString &name, quint16 port, const QString &video,
                                           const QString &address) const
{
    // No video must become an empty list, not a list holding an empty string, which would reach
    // the program as an argument.
    return master(name, port, video.isEmpty() ? QStringList() : QStringList{video}, address);
}

// The program is returned even if it did not start or its boxes were not answered; the caller
// checks.
std::unique_ptr<Program> FollowRig::master(const QString &name, quint16 port, const QStringList &videos,
                                           const QString &address) const
{
    const QStringList args = QStringList{QStringLiteral("--publish"), address + QLatin1Char(':') + QString::number(port),
                                         QStringLiteral("--key-file"), keyFile}
        + videos;
    auto program = std::make_unique<Program>(QStringLiteral("ZentaraMaster"), args, environment(name));
    // The file opens as "Apri Video" would: OK, and No to playing it.
    if (program->started() && !videos.isEmpty())
        program->answerOpenBoxes(false);
    return program;
}

// An empty `key` means the rig's own key file, the one master() passes; another path lets a test
// run a follower with a different key.
std::unique_ptr<Program> FollowRig::follower(const QString &name, const QString &host, quint16 port,
                                             const QString &video, const QString &key,
                                             const QStringList &wrapper) const
{
    const QStringList args{QStringLiteral("--follow"), host + QLatin1Char(':') + QString::number(port),
                           QStringLiteral("--key-file"), key.isEmpty() ? keyFile : key, video};
    return std::make_unique<Program>(QStringLiteral("ZentaraSlave"), args, environment(name), wrapper);
}

std::unique_ptr<Program> FollowRig::follower(const QString &name, const QString &host, quint16 port,
                                             const QStringList &videos, const QStringList &wrapper) const
{
    const QStringList args = QStringList{QStringLiteral("--follow"), host + QLatin1Char(':') + QString::number(port),
                                         QStringLiteral("--key-file"), keyFile}
        + videos;
    return std::make_unique<Program>(QStringLiteral("ZentaraSlave"), args, environment(name), wrapper);
}

void raise(XWindow window)
{
    xdotool({QStringLiteral("windowraise"), QString::number(window)});
}

QImage settledMirror(XWindow mirror)
{
    raise(mirror);
    return settledPicture(mirror, 10000);
}

bool waitForFrames(const QString &log, std::size_t sections, int timeoutMs)
{
    return waitFor(
        [&] {
            const FrameSections s = readFrameLog(log);
            return s.size() >= sections;
        },
        timeoutMs);
}

// Only the last section counts, and a frame must be both at or past `position` and due no earlier
// than `fromMono`.
bool waitForPosition(const QString &log, std::int64_t position, std::int64_t fromMono, int timeoutMs)
{
    return waitFor(
        [&] {
            const FrameSections s = readFrameLog(log);
            if (s.empty())
                return false;
            // Goes on past the first match, since that frame may have been due before `fromMono`
            // while a later one was not.
            for (auto it = s.back().lower_bound(position); it != s.back().end(); ++it) {
                if (it->second >= fromMono)
                    return true;
            }
            return false;
        },
        timeoutMs);
}

// Compares the newest section of each log only. If either log has none, the result is a default
// Skew rather than an error.
Skew lastSectionSkew(const QString &masterLog, const QString &followerLog, std::int64_t fromMono,
                     std::int64_t toMono, std::int64_t followerSince)
{
    const FrameSections m = readFrameLog(masterLog);
    const FrameSections f = readFrameLog(followerLog);
    if (m.empty() || f.empty())
        return {};
    return frameSkew(m.back(), f.back(), fromMono, toMono, followerSince);
}

} // namespace zentara::test
