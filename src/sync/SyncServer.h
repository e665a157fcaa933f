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
#include <vector>

#include "SyncEndpoint.h"
#include "SyncEnvelope.h"

class QLocalServer;

namespace zentara {

class SyncServer : public QObject {
    Q_OBJECT
public:
    // Returns the message's result, which is written back to the sender.
    using Handler = std::function<std::int32_t(const SyncMessage &message)>;

    explicit SyncServer(Handler handler, QObject *parent = nullptr);
    ~SyncServer() override;

    // Takes the endpoint: checks (creating) its directory, leaves it to a
    // live receiver that holds it already, removes a stale socket, listens.
    // Every refusal goes to stderr. True when listening.
    bool listen();
    bool isListening() const;
    QString socketPath() const { return m_endpoint.socketPath; }

    // A connection that gets no byte for this long before its message is
    // complete is closed (default 5000 ms).
    void setStallTimeout(int ms) { m_stallTimeoutMs = ms; }

    // Messages handled so far.
    quint64 handledCount() const { return m_handled; }

private:
    struct Connection;

    void acceptConnections();
    void readFrom(Connection *connection);
    void dropConnection(Connection *connection, const char *why);
    void handleQueue();
    void finish(Connection *connection, std::int32_t result);
    Connection *find(const Connection *connection) const;

    // All of this is owned by the thread the server lives in.
    Handler m_handler;
    SyncEndpoint m_endpoint;
    QLocalServer *m_server = nullptr;
    int m_lockFd = -1; // flock'ed while this server owns the endpoint
    int m_stallTimeoutMs = 5000;
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::deque<Connection *> m_queue; // complete messages, in completion order
    bool m_handling = false;          // a handler is running (it may run a nested event loop)
    quint64 m_handled = 0;
};

} // namespace zentara
