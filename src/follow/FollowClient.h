#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

#include "FollowWire.h"

class QTcpSocket;

namespace zentara {

class SharedClock;
class TFilterGraph;

namespace follow {

// A follower: runs its graph on the master's clock and keeps it on the
// master's timeline (playing, paused, stopped, ended) while it is connected;
// on its last timeline when the master goes, until it comes back.
class FollowClient : public QObject {
    Q_OBJECT
public:
    FollowClient(TFilterGraph *graph, QString host, quint16 port, QByteArray key, QObject *parent = nullptr);
    ~FollowClient() override;

    void start();
    bool connected() const { return m_session.has_value(); }

    static constexpr int kRetryMs = 500;
    static constexpr int kSilenceMs = 3000;      // the master says something every 500 ms
    static constexpr auto kLockTolerance = std::chrono::milliseconds(4);

signals:
    // The timeline was applied (for tests and logs).
    void timelineApplied();

private:
    void connectToMaster();
    void onConnected();
    void onReadyRead();
    void onLost(const QString &why);
    void apply();
    void goToEnd(Position masterPosition);

    TFilterGraph *m_graph;                 // UI thread
    const QString m_host;
    const quint16 m_port;
    const QByteArray m_key;
    std::shared_ptr<SharedClock> m_clock;  // UI thread
    QTcpSocket *m_socket = nullptr;        // UI thread; child of this
    QByteArray m_in;                       // UI thread; received, not yet handled
    QByteArray m_nonce;                    // UI thread; ours, of this connection
    std::optional<Session> m_session;      // UI thread; once the master's hello came
    std::optional<Timeline> m_timeline;    // UI thread; the master's last word
    std::optional<Timeline> m_applied;     // UI thread; what the graph was put on
    QTimer m_retry;                        // UI thread; reconnects, and waits for the clock
    QTimer m_silence;                      // UI thread; the master went quiet
    QElapsedTimer m_lockedAt;              // UI thread; since the last (re)lock
    std::chrono::milliseconds m_seekCost{300}; // UI thread; how long a lock takes here (smoothed)
    bool m_lostReported = false;           // UI thread
    bool m_shortReported = false;          // UI thread; per file
    bool m_atEnd = false;                  // UI thread; shows its end: the timeline is past it
};

} // namespace follow
} // namespace zentara
