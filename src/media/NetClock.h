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
#include <optional>

#include "ClockMath.h"

namespace zentara {

class SharedClock {
public:
    // Serves this machine's monotonic clock on UDP `address`:`port` (an empty
    // address means every interface). Raises zentara::Exception when the port
    // cannot be bound.
    static std::shared_ptr<SharedClock> publish(const QString &address, quint16 port);
    // Tracks the clock served at `host`:`port`. The clock heard on UDP is not
    // taken as it is: the graphs run on a clock that follows it only as far
    // as adopt() says (see FollowClient), and holds its last adopted
    // calibration in between.
    static std::shared_ptr<SharedClock> follow(const QString &host, quint16 port);

    ~SharedClock();
    SharedClock(const SharedClock &) = delete;
    SharedClock &operator=(const SharedClock &) = delete;

    // The clock the graphs run on.
    ClockTime now() const;
    // A published clock always is; a followed one once a reading of the
    // heard clock has been adopted.
    bool synced() const;
    // The UDP port it serves (the one asked, or the one chosen for port 0).
    quint16 servedPort() const;

    // A followed clock: the served clock as heard on UDP now, once it has
    // heard from the provider (absent before, or for a published clock).
    std::optional<ClockTime> heard() const;
    // A followed clock: takes a reading of the heard clock, to be adopted
    // or discarded once it has been checked.
    void sample();
    // A followed clock: the readings taken since the last check are good.
    // From now on the clock reads what they and the good ones before them
    // say the heard clock reads: its offset the median of the last seconds'
    // readings (the heard clock's own steps behind a jittery link do not
    // pass into the graphs), its rate that of the last half minute.
    void adopt();
    // A followed clock: the readings taken since the last check are not.
    void discard();

    struct Impl;
    Impl *impl() const { return d.get(); }

private:
    explicit SharedClock(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace zentara
