#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

#include "ClockCheck.h"
#include "FollowPlan.h"
#include "FollowWire.h"
#include "media/HResult.h"

class QTcpSocket;

namespace zentara {
class IMediaSeeking;
}

namespace zentara {

class PlaylistPlayer;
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
    // This follower's own list: it plays its entry of the number the
    // master's timeline says, counted round the list (a single file is
    // played whatever the master's entry).
    void setPlaylist(PlaylistPlayer *playlist);

    static constexpr int kRetryMs = 500;
    static constexpr int kSilenceMs = 3000;      // the master says something every second
    static constexpr int kSeekRetryMs = 200;     // a seek that failed is tried again
    static constexpr int kSampleMs = 50;         // readings of the heard clock
    // A hand-over from one entry to the next, which master and follower make
    // at the same instant, is said by the one a moment before the other: an
    // entry other than the master's is waited on that long first.
    static constexpr int kHandOverMs = 1000;
    static constexpr Position kEndSlack = 500'000; // 50 ms: an entry's end, as a word read late places it
    static constexpr int kEntryRetryMs = 5000;   // an entry that did not open is tried again
    static constexpr int kClockWaitReportMs = 5000; // a wait for the clock this long is told
    static constexpr std::chrono::seconds kMaxWordAge{2}; // older words count as this old

signals:
    // The timeline was applied (for tests and logs).
    void timelineApplied();

private:
    void connectToMaster();
    void onConnected();
    void onReadyRead();
    void onLost(const QString &why);
    void apply();
    // Whether the graph plays the master's entry; if not, opens it or
    // waits for a hand-over under way.
    bool onMastersEntry(const Timeline &t);
    bool carryOut(const Step &step, const Timeline &t, IMediaSeeking &seeking);
    bool goToEnd(Position masterPosition, IMediaSeeking &seeking);
    bool seekFailed(HRESULT hr, Position position);
    // Once the master's new file it opened is rendered: what the open took,
    // from the word, said to the master.
    void reportOpened();
    void checkClock();
    void reportClockWait();
    ClockTime roundTrip() const;

    TFilterGraph *m_graph;                 // UI thread
    QPointer<TFilterGraph> m_graphAlive;   // UI thread; the same graph, while it exists
    const QString m_host;
    const quint16 m_port;
    const QByteArray m_key;
    std::shared_ptr<SharedClock> m_clock;  // UI thread
    QTcpSocket *m_socket = nullptr;        // UI thread; child of this
    QByteArray m_in;                       // UI thread; received, not yet handled
    QByteArray m_nonce;                    // UI thread; ours, of this connection
    std::optional<Session> m_session;      // UI thread; once the master's hello came
    std::optional<Timeline> m_timeline;    // UI thread; the master's last word
    std::optional<ClockTime> m_sent;       // UI thread; the master's clock when it said it...
    QElapsedTimer m_sentReceived;          // UI thread; ...and since when this follower knows it
    ClockCheck m_clockCheck;               // UI thread
    bool m_clockRefused = false;           // UI thread; holding the last good clock
    QElapsedTimer m_clockWait;             // UI thread; since a timeline waits for the clock
    bool m_clockWaitReported = false;      // UI thread
    int m_seekFailures = 0;                // UI thread; seeks failed in a row
    std::optional<Timeline> m_applied;     // UI thread; what the graph was put on
    QTimer m_retry;                        // UI thread; reconnects, and waits for the clock
    QTimer m_silence;                      // UI thread; the master went quiet
    QTimer m_sample;                       // UI thread; reads the heard clock
    QElapsedTimer m_lockedAt;              // UI thread; since the last (re)lock
    qint64 m_lockDueMs = 0;                // UI thread; from the lock to its first frame
    std::chrono::milliseconds m_seekCost{300}; // UI thread; how long a lock takes here (smoothed)
    ClockTime m_wordAge{0};                // UI thread; how old the master's last word was when read here
    bool m_lostReported = false;           // UI thread
    bool m_shortReported = false;          // UI thread; per file
    bool m_atEnd = false;                  // UI thread; shows its end: the timeline is past it
    QPointer<PlaylistPlayer> m_playlist;   // UI thread
    QElapsedTimer m_entryOffSince;         // UI thread; its entry is not the master's since
    QElapsedTimer m_entryOpened;           // UI thread; it last opened an entry for the master...
    int m_entryOpenedIndex = -1;           // UI thread; ...this one
    QElapsedTimer m_opening;               // UI thread; opening the master's entry since, until rendered
    ClockTime m_openingWordAge{0};         // UI thread; the age of the word that had it open that entry
    bool m_endsEarly = false;              // UI thread; its media ends at the master's shorter end
};

} // namespace follow
} // namespace zentara
