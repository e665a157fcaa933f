#pragma once
// One connection of the master to a follower, on its bare descriptor: read
// and written without blocking, straight through the kernel. While a peer
// has not joined, a read notifier watches it; a joined follower, which says
// little (a report after a lock), is not watched by the event loop at all
// but looked at on the publisher's tick (readableAmong), and what is sent to
// it goes to the kernel at once. So followers add nothing to each turn of
// the UI thread's event loop, which turns hundreds of times a second.
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace zentara::follow {

class PeerLink {
public:
    // Takes over a connected TCP descriptor (closed with the link).
    explicit PeerLink(int descriptor);
    ~PeerLink();
    PeerLink(const PeerLink &) = delete;
    PeerLink &operator=(const PeerLink &) = delete;

    int descriptor() const { return m_fd; }
    // The peer's address, an IPv4 one as such also on a dual-stack socket.
    QString peerAddress() const;

    // Calls `readable` on this thread whenever something can be read (or the
    // peer closed), until unwatch() or close().
    void watch(std::function<void()> readable);
    void unwatch();
    // Closes the connection now; the link stays, closed, until it is deleted
    // (which may have to wait: this may run inside its own notification).
    void close();

    // Appends to `into` what arrived, at most `max` bytes: their count, 0
    // when nothing is there now, -1 (with `why`) when the peer closed or the
    // connection failed.
    qsizetype read(QByteArray &into, qsizetype max, QString &why);
    // Sends `bytes` now; what the kernel does not take now is kept and sent
    // by flush(). False (with `why`) when the connection failed.
    bool send(const QByteArray &bytes, QString &why);
    bool flush(QString &why);
    bool hasUnsent() const { return !m_out.isEmpty(); }
    // What waits to reach the peer: kept here and in the kernel's send queue.
    qint64 queued() const;

    // The links of `links` that can be read (or whose peer closed), found
    // with one poll of them all that does not wait.
    static std::vector<PeerLink *> readableAmong(const std::vector<PeerLink *> &links);

private:
    int m_fd = -1;                               // owned
    QByteArray m_out;                            // not taken by the kernel yet
    std::unique_ptr<QSocketNotifier> m_notifier; // while watched
    std::function<void()> m_readable;
};

} // namespace zentara::follow
