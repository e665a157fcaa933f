#include "SyncServer.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <optional>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Log.h"
#include "media/Errors.h"

namespace zentara {

namespace {

// Owns one descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : m_fd(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

std::optional<sockaddr_un> socketAddress(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || static_cast<std::size_t>(name.size()) >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    return address;
}

// True when something accepts connections at `path` (a live receiver).
bool somebodyListens(const QString &path)
{
    const std::optional<sockaddr_un> address = socketAddress(path);
    if (!address)
        return false;
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return false;
    const int rc = ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&*address), sizeof *address);
    return rc == 0 || errno == EAGAIN; // EAGAIN: alive, its backlog full
}

// A listening socket at `path`, for this user only; *error says why not.
UniqueFd listenAt(const QString &path, QString *error)
{
    const std::optional<sockaddr_un> address = socketAddress(path);
    if (!address) {
        *error = QStringLiteral("the path is too long for a socket");
        return {};
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        *error = errnoText(errno);
        return {};
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&*address), sizeof *address) != 0) {
        *error = errnoText(errno);
        return {};
    }
    // The directory admits nobody else; the socket's own mode says the same.
    if (::chmod(address->sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
        *error = errnoText(errno);
        ::unlink(address->sun_path);
        return {};
    }
    return fd;
}

} // namespace

void raiseOpenFileLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        qCWarning(lcSync, "cannot raise the limit of open files from %llu to %llu: %s",
                  static_cast<unsigned long long>(before), static_cast<unsigned long long>(limit.rlim_max),
                  std::strerror(errno));
}

// One sender's connection; its socket is read straight into the reader.
struct SyncServer::Connection {
    explicit Connection(UniqueFd socketFd)
        : fd(std::move(socketFd)), notifier(fd.get(), QSocketNotifier::Read)
    {
    }
    UniqueFd fd;
    QSocketNotifier notifier; // readable; off once the message is complete
    EnvelopeReader reader;
    QTimer stallTimer;
    std::size_t reserved = 0; // payload bytes set aside for it
    bool waiting = false;     // its payload did not fit yet: unread, no stall timer
    bool queued = false;      // complete: waiting for or in the handler
    std::chrono::steady_clock::time_point adopted = std::chrono::steady_clock::now();
};

// The endpoint while this server owns it.
struct SyncServer::Listener {
    UniqueFd lock;   // flock'ed for as long as the server listens
    UniqueFd socket; // the listening socket
    QByteArray path; // the socket file, removed when the server stops
    QSocketNotifier notifier;
    QTimer retry;    // the next accept after a failed one

    Listener(UniqueFd lockFd, UniqueFd socketFd, QByteArray socketPath)
        : lock(std::move(lockFd)), socket(std::move(socketFd)), path(std::move(socketPath)),
          notifier(socket.get(), QSocketNotifier::Read)
    {
        retry.setSingleShot(true);
    }
    ~Listener()
    {
        notifier.setEnabled(false);
        ::unlink(path.constData()); // before the lock goes: nobody else owns the file yet
    }
};

SyncServer::SyncServer(Handler handler, QObject *parent) : QObject(parent), m_handler(std::move(handler)) {}

SyncServer::~SyncServer()
{
    m_connections.clear(); // closes them
    m_queue.clear();
    m_listener.reset(); // removes the socket file, then releases the endpoint
}

bool SyncServer::isListening() const
{
    return m_listener != nullptr;
}

void SyncServer::warnOnce(Trouble kind, const QString &text)
{
    bool &said = m_said[static_cast<int>(kind)];
    if (said) {
        qCDebug(lcSync).noquote() << text;
        return;
    }
    said = true;
    qCWarning(lcSync).noquote() << text << "(said once; the next ones at debug level)";
}

bool SyncServer::listen()
{
    if (isListening())
        return true;
    QString refusal;
    const std::optional<SyncEndpoint> endpoint = resolveSyncEndpoint(EndpointUse::Listen, &refusal);
    if (!endpoint) {
        qCWarning(lcSync).noquote() << "not listening for sync messages:" << refusal;
        return false;
    }
    m_endpoint = *endpoint;

    const QByteArray lockName = QFile::encodeName(m_endpoint.lockPath);
    UniqueFd lockFd(::open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lockFd.valid()) {
        qCWarning(lcSync).noquote() << QStringLiteral("not listening for sync messages: cannot open %1: %2")
                                           .arg(m_endpoint.lockPath, errnoText(errno));
        return false;
    }
    if (::flock(lockFd.get(), LOCK_EX | LOCK_NB) != 0 || somebodyListens(m_endpoint.socketPath)) {
        qCWarning(lcSync).noquote()
            << QStringLiteral("another receiver already listens for sync messages at %1; "
                              "this one leaves the endpoint to it and does not listen")
                   .arg(m_endpoint.socketPath);
        return false;
    }

    // Ours now: whatever socket file is left there belongs to a receiver that
    // has gone.
    const QByteArray socketName = QFile::encodeName(m_endpoint.socketPath);
    ::unlink(socketName.constData());
    QString error;
    UniqueFd socketFd = listenAt(m_endpoint.socketPath, &error);
    if (!socketFd.valid()) {
        qCWarning(lcSync).noquote()
            << QStringLiteral("not listening for sync messages at %1: %2").arg(m_endpoint.socketPath, error);
        return false;
    }
    m_listener = std::make_unique<Listener>(std::move(lockFd), std::move(socketFd), socketName);
    connect(&m_listener->notifier, &QSocketNotifier::activated, this, &SyncServer::acceptConnections);
    connect(&m_listener->retry, &QTimer::timeout, this, [this] {
        m_listener->notifier.setEnabled(true);
        acceptConnections();
    });
    return true;
}

SyncServer::Connection *SyncServer::find(const Connection *connection) const
{
    for (const std::unique_ptr<Connection> &c : m_connections)
        if (c.get() == connection)
            return c.get();
    return nullptr;
}

void SyncServer::pauseAccepting(int ms)
{
    m_listener->notifier.setEnabled(false);
    if (ms > 0)
        m_listener->retry.start(ms);
}

void SyncServer::acceptConnections()
{
    if (!m_listener)
        return;
    // Accepting never ends the endpoint: a failure only pauses it. At the
    // cap, a connection that has sent nothing since it was taken some time
    // ago makes room: a crowd of idle ones, however large, then holds a sync
    // behind it only for the moments it takes to take them in turn.
    for (;;) {
        if (static_cast<int>(m_connections.size()) >= m_maxConnections && (!connectionWaits() || !makeRoom()))
            break;
        const int fd = ::accept4(m_listener->socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            m_backoffMs = 0;
            adopt(fd);
            continue;
        }
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED || error == EPROTO)
            continue; // that one connection is gone; the next may be fine
        if (error == EAGAIN || error == EWOULDBLOCK)
            return; // all taken
        // Out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM), or
        // worse: wait a little, longer each time it fails again, and retry.
        m_backoffMs = std::clamp(m_backoffMs * 2, 50, 1000);
        warnOnce(Trouble::AcceptFailed,
                 QStringLiteral("cannot accept a sync connection: %1; still listening, retrying in %2 ms")
                     .arg(errnoText(error))
                     .arg(m_backoffMs));
        pauseAccepting(m_backoffMs);
        return;
    }
    // At the cap, none of them idle long enough: the next connections wait
    // in the backlog until one ends or becomes old enough to make room.
    // (With none waiting, the listener stays on: a newcomer is looked at
    // when it comes.)
    if (!connectionWaits())
        return;
    warnOnce(Trouble::AtCap, QStringLiteral("%1 sync connections are open, the most served at once; "
                                            "new ones wait until one of them ends or has sent nothing for %2 ms")
                                 .arg(m_connections.size())
                                 .arg(kIdleGraceMs));
    const std::optional<int> wait = idleWait();
    pauseAccepting(wait ? std::max(1, *wait) : 0);
}

std::optional<int> SyncServer::idleWait() const
{
    // The oldest connection that has sent nothing: it makes room once it has
    // been idle for the grace (a sender writes its message as it connects).
    const auto now = std::chrono::steady_clock::now();
    for (const std::unique_ptr<Connection> &c : m_connections) {
        if (c->reader.received() == 0 && !c->queued && !c->waiting) {
            const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - c->adopted).count();
            return static_cast<int>(std::max<long long>(0, kIdleGraceMs - idle));
        }
    }
    return std::nullopt;
}

bool SyncServer::connectionWaits() const
{
    pollfd p{m_listener->socket.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool SyncServer::makeRoom()
{
    const std::optional<int> wait = idleWait();
    if (!wait || *wait > 0)
        return false;
    for (const std::unique_ptr<Connection> &c : m_connections) {
        if (c->reader.received() == 0 && !c->queued && !c->waiting) {
            dropConnection(c.get(), nullptr); // it sent nothing: nothing to say
            return true;
        }
    }
    return false;
}

void SyncServer::adopt(int fd)
{
    auto connection = std::make_unique<Connection>(UniqueFd(fd));
    Connection *c = connection.get();
    c->reader.setKeepLimit(m_keepLimit);
    c->stallTimer.setSingleShot(true);
    c->stallTimer.setInterval(m_stallTimeoutMs);
    connect(&c->stallTimer, &QTimer::timeout, this, [this, c] {
        if (find(c))
            dropConnection(c, "the sender stalled");
    });
    connect(&c->notifier, &QSocketNotifier::activated, this, [this, c] {
        if (find(c))
            readFrom(c);
    });
    m_connections.push_back(std::move(connection));
    c->stallTimer.start();
    readFrom(c);
}

void SyncServer::readFrom(Connection *c)
{
    if (c->queued)
        return;
    // At most this much per turn, so that one large message does not keep
    // the others (and the rest of the thread) waiting; the notifier calls
    // again while more is there.
    constexpr std::size_t kTurn = 1024 * 1024;
    char buffer[64 * 1024];
    std::size_t taken = 0;
    bool ended = false; // the sender closed its side, or the connection broke
    if (c->waiting)
        return;
    while (!c->reader.finished() && taken < kTurn) {
        // Once the header is in, the payload's kept bytes are set aside
        // first; what came with the header is at most one buffer's worth.
        if (c->reader.state() == EnvelopeReader::State::Payload && c->reserved == 0 && !reserve(c))
            return;
        const ssize_t n = ::recv(c->fd.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            c->reader.feed(buffer, static_cast<std::size_t>(n)); // bytes past the message are ignored
            taken += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        ended = true;
        break;
    }
    if (c->reader.state() == EnvelopeReader::State::Oversize) {
        warnOnce(Trouble::Oversize,
                 QStringLiteral("sync message refused: its payload of %1 bytes is larger than the limit of "
                                "%2 bytes")
                     .arg(c->reader.header().cbData)
                     .arg(kMaxSyncPayload));
        dropConnection(c, nullptr);
        return;
    }
    if (c->reader.state() == EnvelopeReader::State::Complete) {
        // What arrived before the end still counts: a sender that shut down
        // its side after a complete message is handled (it cannot get the
        // result any more).
        c->stallTimer.stop();
        c->notifier.setEnabled(false);
        c->queued = true;
        m_queue.push_back(c);
        handleQueue();
        return;
    }
    if (ended) {
        dropConnection(c, "the connection closed");
        return;
    }
    if (taken > 0)
        c->stallTimer.start();
}

bool SyncServer::reserve(Connection *c)
{
    const std::size_t need = std::max<std::size_t>(c->reader.payloadKept(), 1);
    if (m_held + need > m_maxHeld && m_held > 0) {
        warnOnce(Trouble::PayloadWait,
                 QStringLiteral("%1 bytes of sync messages are held, the most at once; a message of %2 bytes "
                                "waits, unread, until others are handled")
                     .arg(m_held)
                     .arg(c->reader.header().cbData));
        c->waiting = true;
        c->notifier.setEnabled(false);
        c->stallTimer.stop(); // it is this end that waits
        m_waiting.push_back(c);
        return false;
    }
    c->reserved = need;
    m_held += need;
    return true;
}

void SyncServer::release(Connection *c)
{
    if (c->reserved == 0)
        return;
    m_held -= c->reserved;
    c->reserved = 0;
    resumeWaiting();
}

void SyncServer::resumeWaiting()
{
    // In arrival order; the first that does not fit keeps the rest waiting
    // behind it, so a large message is not overtaken for ever.
    while (!m_waiting.empty()) {
        Connection *c = m_waiting.front();
        const std::size_t need = std::max<std::size_t>(c->reader.payloadKept(), 1);
        if (m_held + need > m_maxHeld && m_held > 0)
            return;
        m_waiting.pop_front();
        c->waiting = false;
        c->reserved = need;
        m_held += need;
        c->notifier.setEnabled(true);
        c->stallTimer.start();
    }
}

void SyncServer::dropConnection(Connection *c, const char *why)
{
    if (why && c->reader.received() > 0) {
        const QString expected = c->reader.state() == EnvelopeReader::State::Header
                                     ? QString::number(kSyncHeaderSize)
                                     : QString::number(kSyncHeaderSize + c->reader.header().cbData);
        warnOnce(Trouble::Dropped, QStringLiteral("sync message dropped unhandled: %1 after %2 of %3 bytes")
                                       .arg(QLatin1String(why))
                                       .arg(c->reader.received())
                                       .arg(expected));
    }
    m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), c), m_queue.end());
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), c), m_waiting.end());
    const std::size_t reserved = c->reserved;
    c->reserved = 0;
    m_held -= reserved;
    // Closing it is safe even from its own notifier's or timer's signal:
    // Qt allows deleting the sender of the signal being handled.
    m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                       [c](const std::unique_ptr<Connection> &p) { return p.get() == c; }),
                        m_connections.end());
    // A slot is free: accept again, unless a failed accept's wait runs.
    if (m_listener && !m_listener->retry.isActive()
        && static_cast<int>(m_connections.size()) < m_maxConnections)
        m_listener->notifier.setEnabled(true);
    if (reserved > 0)
        resumeWaiting();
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
        release(c); // the handler holds the payload now, and frees it
        std::int32_t result = 0;
        try {
            result = m_handler ? m_handler(message) : 0;
        } catch (...) {
            // The receiver runs its handling through the error display; this
            // only keeps the channel alive, and says what went wrong.
            const ErrorText error = errorText(std::current_exception());
            qCWarning(lcSync).noquote() << "sync message handler failed:" << error.message
                                        << (error.details.isEmpty() ? QString() : QStringLiteral("(%1)").arg(error.details));
        }
        if (find(c))
            finish(c, result);
    }
    m_handling = false;
}

void SyncServer::finish(Connection *c, std::int32_t result)
{
    // 4 bytes into an empty socket buffer: they go at once, or the sender
    // has gone (EPIPE), which is no trouble of ours. They reach the sender
    // before the end of the connection.
    const QByteArray bytes = encodeResult(result);
    ssize_t n;
    do {
        n = ::send(c->fd.get(), bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    dropConnection(c, nullptr);
}

} // namespace zentara
