#pragma once
// What the follow benchmarks share: their clip, a wait that only lets time
// pass, and a process's CPU time. Header-only, as Goal.h is.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSize>
#include <QString>
#include <cstdint>
#include <unistd.h>

#include "../tests/follow/FollowTestSupport.h"
#include "TestSupport.h"

namespace zentara::test {

// `frames` frames of a moving ball at `size`, 30 frames per second, every
// frame different, made once into the cache as `name`; empty when it could
// not be made.
inline QString makeBallVideo(const QString &cache, const QString &name, QSize size, int frames)
{
    const QString path = cache + QLatin1Char('/') + name;
    if (QFileInfo(path).size() > 0)
        return path;
    const QString part = path + QStringLiteral(".part");
    QProcess p;
    p.start(QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("gst-launch-1.0 -q videotestsrc num-buffers=%2 pattern=ball "
                            "! video/x-raw,width=%3,height=%4,framerate=30/1 ! timeoverlay "
                            "! vp8enc deadline=1 keyframe-max-dist=30 ! webmmux ! filesink location=\"%1\"")
                 .arg(part)
                 .arg(frames)
                 .arg(size.width())
                 .arg(size.height())});
    if (!p.waitForFinished(900000) || p.exitCode() != 0)
        return {};
    QFile::rename(part, path);
    return path;
}

// Lets `ns` pass while the event loop runs.
inline void sleepFor(std::int64_t ns)
{
    const std::int64_t until = monotonicNow() + ns;
    waitFor([&] { return monotonicNow() >= until; }, int(ns / 1'000'000) + 5000);
}

// The CPU time (user and system) process `pid` has used, in seconds; -1
// when it cannot be read.
inline double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime: fields 14 and 15 of the line, 12 and 13 after the name.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

} // namespace zentara::test
