#pragma once
// Reading the per-frame logs that ZENTARA_FRAME_LOG makes a program write
// ("<position ns> <CLOCK_MONOTONIC ns>" per frame shown, "# file" before
// each file's frames), and the skew between two of them. Header-only: the
// follow tests and the follow benchmark share it.
#include <QFile>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace zentara::test {

// The sections of one log: for each file opened, position -> instant shown
// (the last showing of a position wins: after a seek it is shown anew).
using FrameSections = std::vector<std::map<std::int64_t, std::int64_t>>;

inline FrameSections readFrameLog(const QString &path)
{
    FrameSections sections;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return sections;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('#')) {
            sections.emplace_back();
            continue;
        }
        const qsizetype space = line.indexOf(' ');
        if (space <= 0 || sections.empty())
            continue; // a line cut short by a killed process
        bool ok1 = false, ok2 = false;
        const std::int64_t pos = line.left(space).toLongLong(&ok1);
        const std::int64_t mono = line.mid(space + 1).toLongLong(&ok2);
        if (ok1 && ok2)
            sections.back()[pos] = mono;
    }
    return sections;
}

struct Skew {
    std::size_t frames = 0;       // frames both showed
    double medianMs = 0, p99Ms = 0, worstMs = 0; // of |follower - master|
    std::vector<double> sortedMs; // every frame's |follower - master|, smallest first
    // How many of the frames were further apart than `ms`.
    std::size_t framesBeyond(double ms) const
    {
        return std::size_t(sortedMs.end() - std::upper_bound(sortedMs.begin(), sortedMs.end(), ms));
    }
};

// The skew of the frames both showed, matched by position: the master at or
// after `fromMono` (and before `toMono`), the follower at or after
// `followerSince` (a frame it last showed before that was shown in an
// earlier pass over the same positions, before a seek back or a restart).
inline Skew frameSkew(const std::map<std::int64_t, std::int64_t> &master,
                      const std::map<std::int64_t, std::int64_t> &follower, std::int64_t fromMono = 0,
                      std::int64_t toMono = INT64_MAX, std::int64_t followerSince = 0)
{
    std::vector<double> d;
    for (const auto &[pos, mono] : master) {
        if (mono < fromMono || mono >= toMono)
            continue;
        const auto it = follower.find(pos);
        if (it != follower.end() && it->second >= followerSince)
            d.push_back(std::abs(double(it->second - mono)) / 1e6);
    }
    Skew s;
    s.frames = d.size();
    if (d.empty())
        return s;
    std::sort(d.begin(), d.end());
    s.medianMs = d[d.size() / 2];
    s.p99Ms = d[std::min(d.size() - 1, d.size() * 99 / 100)];
    s.worstMs = d.back();
    s.sortedMs = std::move(d);
    return s;
}

} // namespace zentara::test
