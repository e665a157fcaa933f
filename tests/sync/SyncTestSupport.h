#pragma once
// Helpers of the sync tests: a private endpoint directory per test, a client
// that sends from its own thread (the receiver needs the GUI thread), raw
// socket access for broken senders, and a receiver on a worker thread for
// the sender's tests.
#include <QByteArray>
#include <QStringList>
#include <ostream>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "sync/SyncClient.h"
#include "sync/SyncEnvelope.h"

// Readable failure output for Qt's strings.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << '{';
    for (const QString &s : l)
        *os << '"' << s.toStdString() << "\", ";
    *os << '}';
}
inline void PrintTo(const QByteArray &b, std::ostream *os) { *os << b.size() << " bytes " << b.left(64).toHex().toStdString(); }

namespace zentara::test {

// Points XDG_RUNTIME_DIR at a fresh 0700 directory for its lifetime.
class RuntimeDir {
public:
    RuntimeDir();
    ~RuntimeDir();
    QString path() const { return m_dir.path(); }
    QString syncDir() const { return m_dir.path() + QStringLiteral("/zentara"); }
    QString socketPath() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious;
};

// sendSyncMessage on a thread of its own; wait() keeps the GUI thread's
// events running until the send has returned (bounded).
class AsyncSend {
public:
    AsyncSend(std::int32_t wParam, std::uint32_t dwData, QByteArray payload);
    ~AsyncSend();
    bool finished() const;
    // Processes events until the send returns; false when it did not within
    // the bound.
    bool wait(int timeoutMs = 20000);
    SyncSendResult result();

private:
    std::future<SyncSendResult> m_future;
    bool m_taken = false;
    SyncSendResult m_result;
};

// Sends and waits: the result value, or -1000 when the send did not return.
std::int32_t sendAndWait(std::uint32_t dwData, const QByteArray &payload, std::int32_t wParam = 1234);

// A connected raw Unix socket to `path` (-1 on failure), for senders that
// misbehave. closeFd() closes it.
int rawConnect(const QString &path);
bool rawWrite(int fd, const QByteArray &bytes);
// Waits (processing events) until the peer closes; returns every byte that
// came before the end, or "<timeout>" when it did not close within the bound.
QByteArray rawReadUntilClosed(int fd, int timeoutMs = 10000);
void closeFd(int fd);

// A receiver on a worker thread that records every message and answers with
// a fixed result, after `delayMs` (a slow slave).
class ThreadedReceiver {
public:
    explicit ThreadedReceiver(std::int32_t result = 5, int delayMs = 0);
    ~ThreadedReceiver();
    bool listening() const { return m_listening; }
    std::vector<SyncMessage> messages() const;
    // Set just before each handler returns.
    int answered() const { return m_answered.load(); }

private:
    QThread m_thread;
    QObject *m_server = nullptr; // lives in m_thread
    bool m_listening = false;
    mutable std::mutex m_lock;
    std::vector<SyncMessage> m_messages; // guarded by m_lock
    std::atomic<int> m_answered{0};
};

} // namespace zentara::test
