#include "FollowAttack.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <algorithm>
#include <optional>

#include "TestSupport.h"
#include "follow/FollowWire.h"

namespace zentara::test {

Attack::Attack(quint16 port, QStringList addresses, int reopens)
    : m_port(port), m_addresses(std::move(addresses)), m_reopens(reopens)
{
    m_trickle.setInterval(200);
    connect(&m_trickle, &QTimer::timeout, this, [this] {
        for (auto &s : m_sockets) {
            if (s->state() == QAbstractSocket::ConnectedState && s->property("slow").toBool())
                s->write("Z", 1);
        }
    });
    m_trickle.start();
}

Attack::~Attack()
{
    m_stopping = true;
    for (auto &s : m_sockets) {
        s->disconnect(this);
        s->abort();
    }
}

void Attack::open(bool slow, int lifetimeMs)
{
    open(slow ? Kind::Slow : Kind::Idle, lifetimeMs);
}

void Attack::openEager()
{
    open(Kind::Eager, 0);
}

void Attack::open(Kind kind, int lifetimeMs)
{
    if (m_stopping || m_opened >= m_reopens)
        return;
    ++m_opened;
    auto socket = std::make_unique<QTcpSocket>();
    QTcpSocket *s = socket.get();
    s->setProperty("slow", kind == Kind::Slow);
    s->bind(QHostAddress(m_addresses[m_opened % m_addresses.size()]), 0);
    connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
    if (kind == Kind::Eager)
        connect(s, &QTcpSocket::connected, s, [s] { s->write("Z", 1); });
    connect(s, &QTcpSocket::disconnected, this, [this, s, kind, lifetimeMs] { closed(s, kind, lifetimeMs == 0); });
    connect(s, &QTcpSocket::errorOccurred, this, [this, s, kind, lifetimeMs] { closed(s, kind, lifetimeMs == 0); });
    s->connectToHost(QStringLiteral("127.0.0.1"), m_port);
    if (lifetimeMs > 0)
        QTimer::singleShot(lifetimeMs, s, [s] { s->abort(); });
    m_sockets.push_back(std::move(socket));
}

int Attack::open() const
{
    return int(std::count_if(m_sockets.begin(), m_sockets.end(),
                             [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; }));
}

void Attack::closed(QTcpSocket *s, Kind kind, bool reopen)
{
    if (s->property("gone").toBool())
        return;
    s->setProperty("gone", true);
    s->disconnect(this);
    const auto it = std::find_if(m_sockets.begin(), m_sockets.end(), [s](const auto &p) { return p.get() == s; });
    if (it != m_sockets.end()) {
        it->release()->deleteLater();
        m_sockets.erase(it);
    }
    if (reopen)
        QTimer::singleShot(0, this, [this, kind] { open(kind, 0); });
}

QStringList attackerAddresses(int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QStringLiteral("127.0.0.%1").arg(2 + i);
    return out;
}

qint64 joinMs(quint16 port, const QByteArray &key)
{
    QElapsedTimer took;
    took.start();
    QTcpSocket socket;
    QByteArray in;
    std::optional<follow::Session> session;
    bool got = false;
    // As a follower does: its hello goes out as soon as it is connected.
    const QByteArray hello = follow::makeFollowerHello(key, QDateTime::currentMSecsSinceEpoch());
    QObject::connect(&socket, &QTcpSocket::connected, &socket, [&] { socket.write(hello); });
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    waitFor([&] {
        in += socket.readAll();
        if (!session && in.size() >= follow::kHelloSize) {
            const auto nonce = follow::parseHello(in.left(follow::kHelloSize));
            if (!nonce)
                return true;
            in.remove(0, follow::kHelloSize);
            session.emplace(key, follow::Role::Follower, *nonce, hello.mid(follow::kMagicSize, follow::kNonceSize));
            socket.write(session->seal(follow::MessageType::Join, {}));
        }
        follow::Session::Message m;
        QString why;
        got = session && session->take(in, m, why) == follow::Session::Result::Message;
        return got;
    }, 10000);
    return got ? took.elapsed() : -1;
}

} // namespace zentara::test
