/*
 * Provides both ends of a real socket exchange inside one test process. RuntimeDir redirects the
 * endpoint path through the environment, so it has to exist before a sender or receiver looks the
 * path up. AsyncSend and rawReadUntilClosed wait by way of waitFor, which lets a receiver on the
 * calling thread work meanwhile; ThreadedReceiver turns this round and keeps the receiver on its
 * own thread.
 */
#include "SyncTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "TestSupport.h"
#include "sync/SyncEndpoint.h"
#include "sync/SyncServer.h"

namespace zentara::test {

// The separate flag is needed because qgetenv returns an empty array both for an unset variable
// and for an empty one.
RuntimeDir::RuntimeDir()
    : m_previous(qgetenv("XDG_RUNTIME_DIR")), m_hadPrevious(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
{
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
}

// The variable is restored before m_dir is destroyed, so it never names a directory already
// removed.
RuntimeDir::~RuntimeDir()
{
    if (m_hadPrevious)
        qputenv("XDG_RUNTIME_DIR", m_previous);
    else
        qunsetenv("XDG_RUNTIME_DIR");
}

QString RuntimeDir::socketPath() const
{
    return syncDir() + QLatin1Char('/') + QLatin1String(kSyncSocketName);
}

// The payload is moved into the closure, so the thread depends on nothing of the caller's. The
// async policy forces a real thread; a deferred task would never report ready to finished().
AsyncSend::AsyncSend(std::int32_t wParam, std::uint32_t dwData, QByteArray payload)
    : m_future(std::async(std::launch::async, [wParam, dwData, payload = std::move(payload)] {
          return sendSyncMessage(wParam, dwData, payload);
      }))
{
}

AsyncSend::~AsyncSend()
{
    if (!m_taken)
        wait(60000); // the thread must not outlive what it reads
}

bool AsyncSend::finished() const
{
    return m_future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// m_taken is tested first because get() leaves the future without a state, and asking it again
// would be undefined.
bool AsyncSend::wait(int timeoutMs)
{
    return m_taken || waitFor([this] { return finished(); }, timeoutMs);
}

// The future can be read once, so the value is cached for later calls. After a timeout the
// default-constructed result is returned.
SyncSendResult AsyncSend::result()
{
    if (!m_taken && wait()) {
        m_result = m_future.get();
        m_taken = true;
    }
    return m_result;
}

std::int32_t sendAndWait(std::uint32_t dwData, const QByteArray &payload, std::int32_t wParam)
{
    AsyncSend send(wParam, dwData, payload);
    if (!send.wait())
        return -1000;
    return send.result().result;
}

int rawConnect(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of the zeroed array, which keeps the path terminated.
    std::memcpy(address.sun_path, name.constData(), std::min<std::size_t>(name.size(), sizeof address.sun_path - 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool rawWrite(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into a false return instead of a signal that ends the process.
        const ssize_t n = ::send(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done),
                                 MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QByteArray rawReadUntilClosed(int fd, int timeoutMs)
{
    QByteArray got;
    bool closed = false;
    waitFor(
        [&] {
            pollfd p {fd, POLLIN, 0};
            // A zero timeout keeps poll from blocking, so events run between attempts. A failing
            // recv counts as closed, like a regular end.
            while (::poll(&p, 1, 0) > 0) {
                char buffer[4096];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    closed = true;
                    return true;
                }
                got.append(buffer, n);
            }
            return false;
        },
        timeoutMs);
    return closed ? got : QByteArrayLiteral("<timeout>");
}

void closeFd(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

ThreadedReceiver::ThreadedReceiver(std::int32_t result, int delayMs)
{
    m_thread.start();
    std::promise<bool> started;
    auto *server = new SyncServer([this, result, delayMs](const SyncMessage &m) {
        {
            // The lock covers just the append, so messages() stays usable during the delay.
            std::lock_guard<std::mutex> guard(m_lock);
            m_messages.push_back(m);
        }
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs)); // a slave busy seeking
        ++m_answered;
        return result;
    });
    server->moveToThread(&m_thread);
    m_server = server;
    // listen() runs on the worker thread, where the server now lives. Capturing the local promise
    // by reference works because the constructor blocks until it is set.
    QMetaObject::invokeMethod(server, [server, &started] { started.set_value(server->listen()); },
                              Qt::QueuedConnection);
    m_listening = started.get_future().get();
}

ThreadedReceiver::~ThreadedReceiver()
{
    // The server is deleted on its own thread while that thread's event loop still runs; the
    // blocking call ends before quit().
    QMetaObject::invokeMethod(m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

std::vector<SyncMessage> ThreadedReceiver::messages() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_messages;
}

} // namespace zentara::test
