#include "SyncServer.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zentara {

namespace {

void complain(const QString &text)
{
    std::fprintf(stderr, "Zentara: %s\n", text.toLocal8Bit().constData());
}

// True when something accepts connections at `path` (a live receiver).
bool somebodyListens(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (static_cast<std::size_t>(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const bool live = rc == 0 || errno == EAGAIN; // EAGAIN: alive, its backlog full
    ::close(fd);
    return live;
}

} // namespace

struct SyncServer::Connection {
    QPointer<QLocalSocket> socket;
    EnvelopeReader reader;
    QTimer stallTimer;
    bool queued = false; // complete: waiting for or in the handler
};

SyncServer::SyncServer(Handler handler, QObject *parent) : QObject(parent), m_handler(std::move(handler)) {}

SyncServer::~SyncServer()
{
    for (const std::unique_ptr<Connection> &c : m_connections) {
        if (c->socket) {
            QObject::disconnect(c->socket, nullptr, this, nullptr);
            c->socket->abort();
        }
    }
    m_connections.clear();
    m_queue.clear();
    if (m_server)
        m_server->close(); // removes the socket file
    if (m_lockFd >= 0)
        ::close(m_lockFd); // releases the endpoint
}

bool SyncServer::isListening() const
{
    return m_server && m_server->isListening();
}

bool SyncServer::listen()
{
    if (isListening())
        return true;
    QString refusal;
    const std::optional<SyncEndpoint> endpoint = resolveSyncEndpoint(EndpointUse::Listen, &refusal);
    if (!endpoint) {
        complain(QStringLiteral("not listening for sync messages: %1").arg(refusal));
        return false;
    }
    m_endpoint = *endpoint;

    const QByteArray lockName = QFile::encodeName(m_endpoint.lockPath);
    const int lockFd = ::open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) {
        complain(QStringLiteral("not listening for sync messages: cannot open %1: %2")
                     .arg(m_endpoint.lockPath, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    const QString taken = QStringLiteral("another receiver already listens for sync messages at %1; "
                                         "this one leaves the endpoint to it and does not listen")
                              .arg(m_endpoint.socketPath);
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0 || somebodyListens(m_endpoint.socketPath)) {
        ::close(lockFd);
        complain(taken);
        return false;
    }

    // Ours now: whatever socket file is left there belongs to a receiver that
    // has gone.
    QLocalServer::removeServer(m_endpoint.socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_endpoint.socketPath)) {
        complain(QStringLiteral("not listening for sync messages at %1: %2")
                     .arg(m_endpoint.socketPath, m_server->errorString()));
        delete m_server;
        m_server = nullptr;
        ::close(lockFd);
        return false;
    }
    m_lockFd = lockFd;
    connect(m_server, &QLocalServer::newConnection, this, &SyncServer::acceptConnections);
    return true;
}

SyncServer::Connection *SyncServer::find(const Connection *connection) const
{
    for (const std::unique_ptr<Connection> &c : m_connections)
        if (c.get() == connection)
            return c.get();
    return nullptr;
}

void SyncServer::acceptConnections()
{
    while (m_server->hasPendingConnections()) {
        QLocalSocket *socket = m_server->nextPendingConnection();
        auto connection = std::make_unique<Connection>();
        Connection *c = connection.get();
        c->socket = socket;
        c->stallTimer.setSingleShot(true);
        c->stallTimer.setInterval(m_stallTimeoutMs);
        connect(&c->stallTimer, &QTimer::timeout, this, [this, c] {
            if (find(c))
                dropConnection(c, "the sender stalled");
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, c] {
            if (find(c))
                readFrom(c);
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, c] {
            // What arrived before the end still counts: a sender that shut
            // down its side after a complete message is handled (it cannot
            // get the result any more).
            if (find(c) && !c->queued)
                readFrom(c);
            if (find(c) && !c->queued)
                dropConnection(c, "the connection closed");
        });
        m_connections.push_back(std::move(connection));
        c->stallTimer.start();
        readFrom(c);
    }
}

void SyncServer::readFrom(Connection *c)
{
    if (c->queued || !c->socket)
        return;
    char buffer[64 * 1024];
    bool progress = false;
    while (!c->reader.finished() && c->socket->bytesAvailable() > 0) {
        const qint64 n = c->socket->read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        c->reader.feed(buffer, static_cast<std::size_t>(n)); // bytes past the message are ignored
        progress = true;
    }
    if (c->reader.state() == EnvelopeReader::State::Oversize) {
        complain(QStringLiteral("sync message refused: its payload of %1 bytes is larger than the limit of "
                                "%2 bytes")
                     .arg(c->reader.header().cbData)
                     .arg(kMaxSyncPayload));
        dropConnection(c, nullptr);
        return;
    }
    if (c->reader.state() == EnvelopeReader::State::Complete) {
        c->stallTimer.stop();
        c->queued = true;
        QObject::disconnect(c->socket, &QLocalSocket::readyRead, this, nullptr);
        m_queue.push_back(c);
        handleQueue();
        return;
    }
    if (progress)
        c->stallTimer.start();
    // A peer that closed before its readyRead was handled: what came is all.
    if (c->socket->state() == QLocalSocket::UnconnectedState && c->socket->bytesAvailable() == 0)
        dropConnection(c, "the connection closed");
}

void SyncServer::dropConnection(Connection *c, const char *why)
{
    if (why && c->reader.received() > 0) {
        const QString expected = c->reader.state() == EnvelopeReader::State::Header
                                     ? QString::number(kSyncHeaderSize)
                                     : QString::number(kSyncHeaderSize + c->reader.header().cbData);
        complain(QStringLiteral("sync message dropped unhandled: %1 after %2 of %3 bytes")
                     .arg(QLatin1String(why))
                     .arg(c->reader.received())
                     .arg(expected));
    }
    if (c->socket) {
        QObject::disconnect(c->socket, nullptr, this, nullptr);
        if (c->socket->state() != QLocalSocket::UnconnectedState && c->socket->state() != QLocalSocket::ClosingState)
            c->socket->abort();
        c->socket->deleteLater();
    }
    m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), c), m_queue.end());
    m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                       [c](const std::unique_ptr<Connection> &p) { return p.get() == c; }),
                        m_connections.end());
}

void SyncServer::handleQueue()
{
    // A handler may run a nested event loop (an error box); messages that
    // complete meanwhile wait here for their turn.
    if (m_handling)
        return;
    m_handling = true;
    while (!m_queue.empty()) {
        Connection *c = m_queue.front();
        m_queue.pop_front();
        const SyncMessage message = c->reader.takeMessage();
        std::int32_t result = 0;
        try {
            result = m_handler ? m_handler(message) : 0;
        } catch (...) {
            // The receiver runs its handling through the error display; this
            // only keeps the channel alive.
            complain(QStringLiteral("sync message handler failed"));
        }
        ++m_handled;
        if (find(c))
            finish(c, result);
    }
    m_handling = false;
}

void SyncServer::finish(Connection *c, std::int32_t result)
{
    if (c->socket && c->socket->state() == QLocalSocket::ConnectedState) {
        c->socket->write(encodeResult(result));
        c->socket->flush(); // 4 bytes: they go to the kernel at once
        c->socket->disconnectFromServer();
    }
    dropConnection(c, nullptr);
}

} // namespace zentara
