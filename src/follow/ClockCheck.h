#pragma once
// The clock heard on UDP carries no authentication: a follower checks it
// against the master's own readings of the clock, which every timeline
// carries over the authenticated channel. A reading of the heard clock at
// the moment a timeline arrives is at least the master's reading at sending
// and at most that plus the way there, which the round trip bounds; a heard
// clock outside those bounds (plus a margin for the follower's own
// lateness in reading) is refused and the last good calibration held.
#include <chrono>
#include <deque>
#include <optional>

#include "media/ClockMath.h"

namespace zentara::follow {

class ClockCheck {
public:
    // Measured on a loaded machine: GStreamer's client clock itself strays
    // by up to some 30 ms from the served one while it converges (after a
    // start, after the process was stopped), and a follower's UI thread
    // reads a timeline a few ms after it arrived; more lateness is that of a
    // blocked thread, which the step rule below tells from a forgery.
    static constexpr auto kMargin = std::chrono::milliseconds(50);
    // What the heard clock may move from the held one between two checks
    // while a reading is late: the corrections of a clock that is right.
    static constexpr auto kStep = std::chrono::milliseconds(2);
    // How long late readings may go on before they count against the clock.
    static constexpr auto kWindow = std::chrono::milliseconds(1500);

    struct Reading {
        ClockTime sent;                 // the master's reading, extrapolated to now
        ClockTime heard;                // the heard clock now
        std::optional<ClockTime> held;  // the graphs' clock now; absent before the first adoption
        ClockTime roundTrip;            // of the channel, with its variation
        std::chrono::milliseconds at;   // the follower's monotonic time now
    };
    enum class Verdict { Adopt, Hold };
    Verdict check(const Reading &r);

    // The heard clock's offset from the master's reading at the last check.
    ClockTime offset() const { return m_offset; }
    ClockTime allowed(const Reading &r) const;

private:
    std::deque<std::pair<std::chrono::milliseconds, bool>> m_late; // (when, beyond the bound), last kWindow
    ClockTime m_offset{0};
};

} // namespace zentara::follow
