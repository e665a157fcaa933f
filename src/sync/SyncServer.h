#pragma once
// The receiving side of the sync channel: listens on the endpoint, assembles
// each connection's message without ever blocking, and hands complete
// messages to the handler one at a time, in the order they completed, on the
// thread the server lives in (the GUI thread in the slave).
#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "SyncEndpoint.h"
#include "SyncEnvelope.h"

namespace zentara {

// Raises this process's soft limit of open files to its hard limit, so that
// a flood of connections from elsewhere runs into the connection cap long
// before the process runs out of descriptors. Said on the log when it fails.
void raiseOpenFileLimit();

class SyncServer : public QObject {
    Q_OBJECT
public:
    // Returns the message's result, which is written back to the sender.
    using Handler = std::function<std::int32_t(const SyncMessage &message)>;

    explicit SyncServer(Handler handler, QObject *parent = nullptr);
    ~SyncServer() override;

    // Takes the endpoint: checks (creating) its directory, leaves it to a
    // live receiver that holds it already, removes a stale socket, listens.
    // Every refusal is said on the log (zentara.sync). True when listening.
    bool listen();
    bool isListening() const;
    QString socketPath() const { return m_endpoint.socketPath; }

    // A connection that gets no byte for this long before its message is
    // complete is closed (default 5000 ms).
    void setStallTimeout(int ms) { m_stallTimeoutMs = ms; }

    // How much of each message's payload the handler looks at; the rest is
    // read off the socket and dropped. All of it unless set.
    void setKeepLimit(EnvelopeReader::KeepLimit limit) { m_keepLimit = std::move(limit); }

    // Connections served at once (default kMaxConnections). Beyond it, new
    // connections wait in the listening socket's backlog until one ends or
    // one that has sent nothing for kIdleGraceMs since it was taken makes
    // room (it is closed).
    static constexpr int kMaxConnections = 256;
    static constexpr int kIdleGraceMs = 250;
    void setMaxConnections(int n) { m_maxConnections = n; }
    int connectionCount() const { return static_cast<int>(m_connections.size()); }

    // The payload bytes held at once for messages not yet handled (default
    // kMaxHeldPayload). A message's kept bytes are set aside when its header
    // is in; one that does not fit waits, unread, until others are handled.
    static constexpr std::size_t kMaxHeldPayload = 256u * 1024u * 1024u;
    void setMaxHeldPayload(std::size_t bytes) { m_maxHeld = bytes; }
    std::size_t heldPayload() const { return m_held; }

private:
    struct Connection;
    struct Listener;
    enum class Trouble { AtCap, AcceptFailed, Oversize, Dropped, PayloadWait, Count };

    void acceptConnections();
    void adopt(int fd);
    void pauseAccepting(int ms);
    // At the cap: closes the oldest connection idle for the grace; false
    // when there is none.
    bool makeRoom();
    bool connectionWaits() const; // one waits in the listening socket's backlog
    // How long until the oldest connection that has sent nothing has been
    // idle for the grace (0: it has); none when every one has sent bytes.
    std::optional<int> idleWait() const;
    void warnOnce(Trouble kind, const QString &text);
    bool reserve(Connection *connection);
    void release(Connection *connection);
    void resumeWaiting();
    void readFrom(Connection *connection);
    void dropConnection(Connection *connection, const char *why);
    void handleQueue();
    void finish(Connection *connection, std::int32_t result);
    Connection *find(const Connection *connection) const;

    // All of this is owned by the thread the server lives in.
    Handler m_handler;
    SyncEndpoint m_endpoint;
    std::unique_ptr<Listener> m_listener; // the listening socket and the lock, while listening
    int m_stallTimeoutMs = 5000;
    EnvelopeReader::KeepLimit m_keepLimit;
    int m_maxConnections = kMaxConnections;
    int m_backoffMs = 0;          // the wait before the next accept after a failed one; 0: none failed
    bool m_said[static_cast<int>(Trouble::Count)] = {}; // each kind of trouble is warned about once
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::deque<Connection *> m_queue; // complete messages, in completion order
    std::deque<Connection *> m_waiting; // headers in, payloads not yet set aside: unread
    std::size_t m_maxHeld = kMaxHeldPayload;
    std::size_t m_held = 0; // payload bytes set aside for messages not yet handled
    bool m_handling = false;          // a handler is running (it may run a nested event loop)
};

} // namespace zentara
