// GLib's headers first: Qt's "signals" keyword breaks GIO's.
#include <gst/net/net.h>

#include "ClockServer.h"

#include "media/Errors.h"

namespace zentara::detail {

// Everything that can throw runs on the caller's thread before serve() starts, so a failure leaves
// no thread to join and the members already set release what they hold.
ClockServer::ClockServer(GstClock *clock, const QString &address, quint16 port)
    : m_clock(GstRef<GstClock>::ref(clock)), m_stop(g_cancellable_new())
{
    const QString where = QStringLiteral("%1:%2").arg(address.isEmpty() ? QStringLiteral("*") : address).arg(port);
    // Takes ownership of `error`. It is null only for an address that did not parse, since GLib's
    // parser returns null without giving a GError.
    auto fail = [&](GError *error) {
        const ErrorPtr owned(error);
        return Exception(QStringLiteral("The clock could not be served on %1.").arg(where),
                         QString::fromUtf8(error ? error->message : "no such address"));
    };
    const QByteArray host = address.isEmpty() ? QByteArrayLiteral("0.0.0.0") : address.toUtf8();
    const GObjectPtr<GInetAddress> inet(g_inet_address_new_from_string(host.constData()));
    if (!inet)
        throw fail(nullptr);
    GError *error = nullptr;
    m_socket.reset(g_socket_new(g_inet_address_get_family(inet.get()), G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP,
                                &error));
    if (!m_socket)
        throw fail(error);
    const GObjectPtr<GSocketAddress> bindTo(g_inet_socket_address_new(inet.get(), port));
    // Without SO_REUSEADDR: no other socket of this machine can share it.
    if (!g_socket_bind(m_socket.get(), bindTo.get(), FALSE, &error))
        throw fail(error);
    const GObjectPtr<GSocketAddress> bound(g_socket_get_local_address(m_socket.get(), &error));
    if (!bound)
        throw fail(error);
    // Read back from the bound socket, because for port 0 the kernel has picked the number only
    // now.
    m_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
    g_socket_set_blocking(m_socket.get(), FALSE);
    m_thread = std::thread([this] { serve(); });
}

ClockServer::~ClockServer()
{
    // Cancelling wakes the wait in serve(), which has no timeout of its own. The join must follow
    // before the members go: the thread uses the socket and the clock, and destroying a
    // std::thread that is still joinable ends the program.
    g_cancellable_cancel(m_stop.get());
    if (m_thread.joinable())
        m_thread.join();
}

void ClockServer::serve()
{
    for (;;) {
        GError *error = nullptr;
        // A failed wait ends the thread only once the destructor has cancelled m_stop; after any
        // other error the loop waits again.
        if (!g_socket_condition_wait(m_socket.get(), G_IO_IN, m_stop.get(), &error)) {
            const ErrorPtr owned(error);
            if (g_cancellable_is_cancelled(m_stop.get()))
                return;
            continue;
        }
        GSocketAddress *from = nullptr;
        GstNetTimePacket *packet = gst_net_time_packet_receive(m_socket.get(), &from, &error);
        const ErrorPtr owned(error);
        const GObjectPtr<GSocketAddress> sender(from);
        const std::unique_ptr<GstNetTimePacket, GFree> question(packet);
        // Not a time packet (its datagram is read and gone): no answer.
        if (!question || !sender)
            continue;
        // Only the remote time is filled in; the asker's own time goes back as it came. An asker
        // that sent at 100, heard back at 140 and reads 1120 here can set 1120 against its
        // midpoint 120, an offset of 1000.
        question->remote_time = gst_clock_get_time(m_clock.get());
        gst_net_time_packet_send(question.get(), m_socket.get(), sender.get(), nullptr);
    }
}

} // namespace zentara::detail
