/*
 * Sends one message over a Unix stream socket and waits for the answer. sendSyncMessage resolves
 * the checked endpoint and hands its path to sendSyncMessageTo, which connects, writes the header
 * and then the payload, and reads the result. Two helper loops hide partial transfers and
 * interrupted calls, and the descriptor is closed on every return path. Calls share no state here;
 * a failure is told by the returned outcome.
 */
#include "SyncClient.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Log.h"
#include "SyncEndpoint.h"
#include "SyncEnvelope.h"

namespace zentara {

namespace {

// Closes the descriptor it holds.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor number twice, and by the second time that number
    // could belong to another open file.
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Writes all of [data, data + size); false when the peer went away.
bool sendAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would by default end the whole program. The call may also take only part of the data,
        // hence the loop.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly `size` bytes; false on end of stream or error first.
bool receiveAll(int fd, unsigned char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        // The sign is tested first because errno means nothing after a return of 0, which is the
        // end of the stream and fails below.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

SyncSendResult sendSyncMessageTo(const QString &socketPath, std::int32_t wParam, std::uint32_t dwData,
                                 const QByteArray &payload)
{
    using Outcome = SyncSendResult::Outcome;
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The comparison is >= so that one byte stays for the terminating NUL, which the zeroed
    // address already holds. With the 108-byte sun_path of Linux, a path of 107 bytes passes and
    // one of 108 does not.
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof address.sun_path)
        return {Outcome::NoReceiver, 0};
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));

    const FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return {Outcome::NoReceiver, 0};
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Kept at once, because building the log line below may itself change errno.
        const int error = errno;
        if (error == ENOENT || error == ECONNREFUSED)
            return {Outcome::NoReceiver, 0}; // no socket file, or nobody accepting
        // Something is there but would not take the connection.
        qCWarning(lcSync).noquote() << QStringLiteral("sync not sent: the receiver at %1 refused the connection: %2")
                                           .arg(socketPath, QString::fromLocal8Bit(std::strerror(error)));
        return {Outcome::NoReceiver, 0};
    }

    SyncHeader header;
    header.wParam = wParam;
    header.dwData = dwData;
    header.cbData = static_cast<std::uint32_t>(payload.size());
    const QByteArray head = encodeHeader(header);
    // A receiver that took the connection and closed it without a result
    // refused the message (or died handling it); the sender's user may want
    // to know, so it is said, once per send.
    const auto closed = [&](const char *when) {
        qCWarning(lcSync).noquote() << QStringLiteral("sync not answered: the receiver at %1 closed the connection %2")
                                           .arg(socketPath, QLatin1String(when));
        return SyncSendResult{Outcome::Closed, 0};
    };
    // The order is fixed by the protocol: the receiver learns from the header how many payload
    // bytes follow. An empty payload sends nothing here and still succeeds.
    if (!sendAll(fd.get(), head.constData(), static_cast<std::size_t>(head.size()))
        || !sendAll(fd.get(), payload.constData(), static_cast<std::size_t>(payload.size())))
        return closed("before the whole message was sent");

    unsigned char result[kSyncResultSize];
    // This wait has no limit, so a receiver that keeps the connection open without answering holds
    // the calling thread.
    if (!receiveAll(fd.get(), result, sizeof result))
        return closed("without sending a result");
    return {Outcome::Answered, decodeResult(result)};
}

SyncSendResult sendSyncMessage(std::int32_t wParam, std::uint32_t dwData, const QByteArray &payload)
{
    QString refusal;
    const std::optional<SyncEndpoint> endpoint = resolveSyncEndpoint(EndpointUse::Send, &refusal);
    if (!endpoint) {
        // An empty reason means that the directory does not exist, the ordinary case of no
        // receiver running, so it is not logged.
        if (refusal.isEmpty())
            return {SyncSendResult::Outcome::NoReceiver, 0};
        qCWarning(lcSync).noquote() << "sync not sent:" << refusal;
        return {SyncSendResult::Outcome::Refused, 0};
    }
    return sendSyncMessageTo(endpoint->socketPath, wParam, dwData, payload);
}

} // namespace zentara
