#pragma once
// Attackers without the key and a peer with it, speaking the follow channel
// themselves on the loopback: for the follow tests and the benchmark.
#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <vector>

class QTcpSocket;

namespace zentara::test {

// The connections of an attacker without the key, from `addresses` (in
// 127/8, as from other machines): each one the master closes is opened
// again at once (at most `reopens` in all). Idle ones say nothing; slow ones
// send a byte of a hello now and then.
class Attack : public QObject {
public:
    Attack(quint16 port, QStringList addresses, int reopens);
    ~Attack() override;

    // Opens one more connection, idle or slow, kept until the master closes
    // it (and then reopened) or, with a lifetime, closed after it.
    void open(bool slow, int lifetimeMs = 0);
    // One that says a byte of a hello as soon as it is connected, so the
    // master takes it in at once, and is opened again as soon as closed.
    void openEager();
    int opened() const { return m_opened; }
    int open() const; // connected now

private:
    enum class Kind { Idle, Slow, Eager };
    void open(Kind kind, int lifetimeMs);
    void closed(QTcpSocket *s, Kind kind, bool reopen);

    quint16 m_port;
    QStringList m_addresses;
    int m_reopens;
    int m_opened = 0;
    bool m_stopping = false;
    QTimer m_trickle;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
};

// 127.0.0.2, 127.0.0.3, ...: `count` addresses of other "machines".
QStringList attackerAddresses(int count);

// A peer with the key speaking the channel itself: the ms from its
// connection to the first timeline, or -1 when none came within 10 s.
qint64 joinMs(quint16 port, const QByteArray &key);

} // namespace zentara::test
