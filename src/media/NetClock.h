#pragma once
// One clock for graphs in several processes and on several machines:
// GStreamer's network clock. A master serves its pipeline clock (this
// machine's monotonic system clock) with a GstNetTimeProvider; each follower's
// pipeline runs on a GstNetClientClock that tracks it. Graphs that share the
// clock and the mapping from media position to clock instant (a PlayAnchor)
// show the same frame at the same instant.
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>

#include "Position.h"

namespace zentara {

// An instant of the shared clock, in nanoseconds.
using ClockTime = std::chrono::nanoseconds;

// A running graph's timeline: the frame at `position` is shown at the shared
// clock's instant `clock`; every later frame follows at the media's rate.
struct PlayAnchor {
    Position position = 0;
    ClockTime clock{0};
};

// The instant at which the anchor's timeline shows position 0: two anchors
// of one timeline have the same origin.
ClockTime timelineOrigin(const PlayAnchor &anchor);

class SharedClock {
public:
    // Serves this machine's monotonic clock on UDP `address`:`port` (an empty
    // address means every interface). Raises zentara::Exception when the port
    // cannot be bound.
    static std::shared_ptr<SharedClock> publish(const QString &address, quint16 port);
    // Tracks the clock served at `host`:`port`. It calibrates in the
    // background; synced() says when it has.
    static std::shared_ptr<SharedClock> follow(const QString &host, quint16 port);

    ~SharedClock();
    SharedClock(const SharedClock &) = delete;
    SharedClock &operator=(const SharedClock &) = delete;

    ClockTime now() const;
    // A published clock always is; a followed one once it has heard from the
    // provider.
    bool synced() const;
    // The UDP port it serves (the one asked, or the one chosen for port 0).
    quint16 servedPort() const;

    struct Impl;
    Impl *impl() const { return d.get(); }

private:
    explicit SharedClock(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace zentara
