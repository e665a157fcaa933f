#pragma once
// A clock served on UDP: answers the time packets of GStreamer's
// GstNetClientClock (GstNetTimePacket) with the clock's time, on a thread of
// its own, as GstNetTimeProvider does, but on a socket bound without
// SO_REUSEADDR. GstNetTimeProvider binds with it, and so does every
// GstNetClientClock for the port it asks from; the kernel may then give a
// follower on the master's own machine the very port the master serves on.
// That follower's questions went from the master's port to the master's
// port: the master answered itself at full speed, and the follower never
// heard a clock. A port bound alone is the master's only.
#include <gio/gio.h>
#include <gst/gst.h>

#include <QString>
#include <thread>

#include "GstPtr.h"

namespace zentara::detail {

class ClockServer {
public:
    // Serves `clock` on `address` (a numeric address; empty: every IPv4
    // interface) and `port` (0: a free one). Raises zentara::Exception when
    // the port cannot be bound.
    ClockServer(GstClock *clock, const QString &address, quint16 port);
    ~ClockServer();
    ClockServer(const ClockServer &) = delete;
    ClockServer &operator=(const ClockServer &) = delete;

    quint16 port() const { return m_port; }

private:
    void serve(); // the serving thread

    GstRef<GstClock> m_clock;
    GObjectPtr<GSocket> m_socket;
    GObjectPtr<GCancellable> m_stop;
    quint16 m_port = 0;
    std::thread m_thread; // last: started once the rest is set
};

} // namespace zentara::detail
