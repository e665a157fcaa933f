#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "FollowWire.h"
#include "media/NetClock.h"
#include "media/TFilterGraph.h"

class QTcpServer;

namespace zentara {

class SharedClock;

namespace follow {

// The master's side: serves the graph's clock (UDP) and its timeline (TCP)
// on one port number. Everything runs on the UI thread without blocking: a
// follower that does not keep up is dropped, never waited for.
class FollowPublisher : public QObject {
    Q_OBJECT
public:
    FollowPublisher(TFilterGraph *graph, QByteArray key, QObject *parent = nullptr);
    ~FollowPublisher() override;

    // Starts serving; raises zentara::Exception when a port cannot be bound.
    // Port 0 picks a free one (the same number for both).
    void listen(const QHostAddress &address, quint16 port);
    quint16 port() const;
    int followerCount() const; // followers that proved the key
    // The entry of the playlist that plays (0 for a single file), said in
    // the timeline from now on.
    void setEntry(std::uint32_t entry);
    // A list the graph plays in a loop, entry after entry: the length of
    // each entry in order, and how to open one. The run's first file then
    // goes to the list's phase on the shared clock, as a looping file does.
    struct LoopedList {
        std::vector<Position> durations;
        std::function<void(int entry)> open;
    };
    void setLoopedList(std::optional<LoopedList> list);

    // Bounds: connections that have not proved the key yet, from one
    // address and from all (beyond them the oldest waiting is closed, so a
    // flood cannot keep a newcomer out); the time one has to prove it (a
    // follower needs one round trip); what may wait for one follower that
    // does not read, the kernel's send queue included.
    static constexpr int kMaxPendingPerAddress = 8;
    static constexpr int kMaxPending = 256;
    static constexpr int kJoinTimeoutMs = 2000;
    static constexpr qint64 kMaxQueued = 4 * 1024;
    static constexpr int kPollMs = 20;
    static constexpr int kHeartbeatMs = 1000;
    // Leads beyond what the followers report their locks take: of a run or
    // a seek, of a pause, and the moment until the last has read the word.
    // The least lead once every follower has reported, and while one has
    // not.
    static constexpr std::chrono::milliseconds kRunMargin{30};
    static constexpr std::chrono::milliseconds kPauseMargin{30};
    static constexpr std::chrono::milliseconds kWordMargin{10};
    static constexpr std::chrono::milliseconds kLeastLead{50};
    static constexpr std::chrono::milliseconds kUnreportedLead{100};
    // A follower's hello is kept by (never closed to make room) when its
    // time is within this of the master's wall clock, and once only.
    static constexpr qint64 kHelloFreshMs = 60'000;
    static constexpr int kMaxHelloNonces = 4096;

private:
    struct Peer;
    class Listener;
    void accept(int descriptor);
    void readFrom(Peer *peer);
    // Handles what came in `peer`'s buffer; false once it is refused.
    bool take(Peer *peer);
    // On each tick: joined followers are looked at then, not watched.
    void serveFollowers();
    void drop(Peer *peer, const QString &why);
    void refuse(Peer *peer, const QString &why);
    void poll();
    // A looping file's first play goes to its phase on the shared clock;
    // until then no timeline is said (holdingTimeline).
    void takeUpLoopPhase();
    void takeUpListPhase();
    // Plays the graph on `anchor`, the timeline its phase says.
    void runInPhase(const PlayAnchor &anchor, int tries = 1);
    bool holdingTimeline() const;
    void expirePending();
    void makeRoomFor(const Peer *newcomer);
    bool has(const Peer *peer) const;
    void takeHello(Peer *peer, const FollowerHello &hello);
    Timeline currentTimeline() const;
    // Whether `now` holds one half of a hand-over to a list's next entry
    // only (for a moment at most): then it is not said yet.
    bool halfAHandOver(const Timeline &now);
    void send(Peer *peer, const Timeline &timeline);
    // A change the graph scheduled: said to every follower at once.
    void announce(Timeline::State state, const PlayAnchor &at);
    // The graph holds its frame and opens a new file: followers open theirs
    // meanwhile.
    void announceOpening();
    void sendToAll(const Timeline &timeline);
    // How far ahead a change is scheduled for the followers: what their
    // locks took (their reports) and the way to them.
    std::chrono::milliseconds followersLead(TFilterGraph::LeadFor what) const;
    // What opening a new file takes the slowest follower that opens files
    // (their reports), or, before any has said, what this program's own
    // open took.
    std::chrono::nanoseconds openCost() const;
    bool announcing() const;

    TFilterGraph *m_graph;                 // UI thread
    QByteArray m_key;                      // UI thread
    std::shared_ptr<SharedClock> m_clock;  // UI thread
    Listener *m_server = nullptr;          // UI thread; child of this
    std::vector<std::unique_ptr<Peer>> m_peers; // UI thread
    QTimer m_poll;                         // UI thread
    Timeline m_sent;                       // UI thread; last sent to all
    qint64 m_sentAt = 0;                   // UI thread; ms since epoch of that
    QElapsedTimer m_halfHandOver;          // UI thread; one half of a hand-over read since
    std::uint32_t m_file = 0;              // UI thread; files rendered so far
    std::uint32_t m_entry = 0;             // UI thread; the playlist entry playing
    bool m_ended = false;                  // UI thread; the media reached its end
    bool m_phasePending = false;           // UI thread; a file opened, its loop not in its phase yet
    std::optional<ClockTime> m_phaseFrom;  // UI thread; the loop plays in its phase from then on
    std::optional<LoopedList> m_list;      // UI thread
    bool m_listPhaseDone = false;          // UI thread; taken, or too late to take (a later file)
    bool m_openingForPhase = false;        // UI thread; opening the entry the list's phase is in
    int m_phaseOpens = 0;                  // UI thread; entries opened for the phase
    QSet<QString> m_refusalsLogged;        // UI thread; reasons already logged
    QHash<QByteArray, qint64> m_helloNonces; // UI thread; nonces of hellos kept by, till m_uptime ms
    QElapsedTimer m_uptime;                // UI thread; the pending peers' deadlines count on it
    std::optional<ClockTime> m_announcedUntil; // UI thread; the graph is on its way to what was announced
    QPointer<TFilterGraph> m_scheduledGraph; // UI thread; the graph whose changes this schedules
    QElapsedTimer m_opening;               // UI thread; a graph activated since, its file not rendered yet
    std::chrono::nanoseconds m_ownOpenCost{0}; // UI thread; what the last file's open took here
    QElapsedTimer m_openingSaid;           // UI thread; followers were told of the file opening since
};

} // namespace follow
} // namespace zentara
