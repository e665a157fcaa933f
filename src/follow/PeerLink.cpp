/*
 * Reads and writes one connected TCP socket without waiting for it. send() queues bytes in m_out
 * and flush() passes on what the kernel takes; nothing here watches for room, so the owner must
 * call flush() again while bytes remain. Input is fetched with read() once the notifier's callback
 * or readableAmong() has announced it. After close() the object lives on with m_fd at -1, which
 * marks it as closed.
 */
#include "PeerLink.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zentara::follow {

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

PeerLink::PeerLink(int descriptor) : m_fd(descriptor)
{
    const int flags = fcntl(m_fd, F_GETFL);
    // A failed F_GETFL gives -1, and or-ing into that would set every flag.
    if (flags != -1)
        fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    fcntl(m_fd, F_SETFD, FD_CLOEXEC);
    // A timeline is one small frame that is due now.
    const int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

PeerLink::~PeerLink()
{
    close();
}

QString PeerLink::peerAddress() const
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getpeername(m_fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return {};
    QHostAddress host(reinterpret_cast<const sockaddr *>(&address));
    bool v4 = false;
    const quint32 ipv4 = host.toIPv4Address(&v4);
    return v4 ? QHostAddress(ipv4).toString() : host.toString();
}

void PeerLink::watch(std::function<void()> readable)
{
    if (m_fd < 0)
        return;
    m_readable = std::move(readable);
    if (!m_notifier) {
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
            if (m_readable)
                m_readable();
        });
    }
    m_notifier->setEnabled(true);
}

void PeerLink::unwatch()
{
    m_readable = nullptr;
    // Not deleted here: this may run inside its notification.
    if (m_notifier)
        m_notifier->setEnabled(false);
}

void PeerLink::close()
{
    // Disabled first, so the notifier does not watch a descriptor number the kernel may hand out
    // again.
    unwatch();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_out.clear();
}

qsizetype PeerLink::read(QByteArray &into, qsizetype max, QString &why)
{
    if (m_fd < 0) {
        why = QStringLiteral("closed");
        return -1;
    }
    const qsizetype at = into.size();
    into.resize(at + max);
    const ssize_t got = ::recv(m_fd, into.data() + at, size_t(max), MSG_DONTWAIT);
    // Saved before resize(), which may change errno.
    const int error = errno;
    into.resize(at + std::max<qsizetype>(got, 0));
    if (got > 0)
        return got;
    // Zero means the peer's orderly end only for a max above 0: asking for no bytes gives 0 too.
    if (got == 0) {
        why = QStringLiteral("left");
        return -1;
    }
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
        return 0;
    why = errorText(error);
    return -1;
}

bool PeerLink::send(const QByteArray &bytes, QString &why)
{
    m_out.append(bytes);
    return flush(why);
}

bool PeerLink::flush(QString &why)
{
    while (!m_out.isEmpty()) {
        if (m_fd < 0) {
            why = QStringLiteral("closed");
            return false;
        }
        // MSG_NOSIGNAL turns a write to a broken connection into an error here; otherwise SIGPIPE
        // would by default end the process.
        const ssize_t sent = ::send(m_fd, m_out.constData(), size_t(m_out.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            // The kernel may take only a part: if it takes 50 of 86 bytes, the 36 left go first
            // next time.
            m_out.remove(0, sent);
            continue;
        }
        const int error = errno;
        if (sent < 0 && error == EINTR)
            continue;
        if (sent < 0 && (error == EAGAIN || error == EWOULDBLOCK))
            return true; // the kernel's queue is full: the rest waits here
        why = sent < 0 ? errorText(error) : QStringLiteral("nothing sent");
        return false;
    }
    return true;
}

qint64 PeerLink::queued() const
{
    int inKernel = 0;
    // On Linux this also counts bytes sent but not yet acknowledged; if it fails, only m_out
    // counts.
    if (m_fd < 0 || ioctl(m_fd, TIOCOUTQ, &inKernel) != 0)
        inKernel = 0;
    return m_out.size() + inKernel;
}

std::vector<PeerLink *> PeerLink::readableAmong(const std::vector<PeerLink *> &links)
{
    std::vector<pollfd> fds;
    fds.reserve(links.size());
    // A closed link's -1 is skipped by poll, which leaves its revents 0.
    for (const PeerLink *l : links)
        fds.push_back({l->m_fd, POLLIN, 0});
    std::vector<PeerLink *> out;
    if (fds.empty() || ::poll(fds.data(), nfds_t(fds.size()), 0) <= 0)
        return out;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        // Errors and hang-ups count as well, so that read() gets to report them.
        if (fds[i].revents != 0)
            out.push_back(links[i]);
    }
    return out;
}

} // namespace zentara::follow
