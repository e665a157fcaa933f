#pragma once
// What a SharedClock holds: shared by the clock itself (NetClock.cpp) and the
// graph that runs on it (GraphTimeline.cpp). Include it before any Qt header:
// gst/net/net.h includes GIO, whose "signals" Qt's moc keyword would rename.
#include <gst/gst.h>
#include <gst/net/net.h>

#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ClockServer.h"
#include "GstPtr.h"
#include "media/NetClock.h"

namespace zentara {

struct SharedClock::Impl {
    detail::GstRef<GstClock> clock;                // the clock every graph of this process uses
    std::unique_ptr<detail::ClockServer> server;   // a publisher only
    detail::GstRef<GstClock> heard;                // a follower only: the GstNetClientClock
    quint16 port = 0;
    // A follower: readings of the heard clock, (internal time of `clock`,
    // heard time), oldest first: taken but not checked yet, and adopted over
    // the last half minute. UI thread.
    std::vector<std::pair<GstClockTime, GstClockTime>> pending;
    std::deque<std::pair<GstClockTime, GstClockTime>> adopted;
    bool calibrated = false;
    // A follower: the internal time of the last adoption, and since when the
    // heard clock has been further from the graphs' clock than it may move
    // them. UI thread.
    GstClockTime lastAdopted = 0;
    std::optional<GstClockTime> apartSince;
};

} // namespace zentara
