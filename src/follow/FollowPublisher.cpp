#include "FollowPublisher.h"

#include <QDateTime>
#include <QTcpServer>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "FollowPlan.h"
#include "Log.h"
#include "PeerLink.h"
#include "media/Errors.h"
#include "media/NetClock.h"
#include "media/TFilterGraph.h"
#include "media/UiThread.h"

namespace zentara::follow {

// Little is kept for a peer that has not joined: its socket, what it sent
// (at most a hello and a join), our nonce and its deadline.
struct FollowPublisher::Peer {
    explicit Peer(int descriptor) : link(descriptor) {}
    PeerLink link;                  // its connection
    QByteArray in;                  // received, not yet handled
    QByteArray nonce;               // ours, sent in our hello
    std::optional<Session> session; // once the follower's hello came
    bool proven = false;            // its hello proved the key, in time and not replayed: never closed to make room
    bool joined = false;            // the follower proved the key on this connection
    std::chrono::nanoseconds cost{0}; // what its locks take, as it reports them (a decaying maximum)
    std::chrono::nanoseconds openCost{0}; // what opening a new file takes it, the same way
    QString address;
    qint64 deadline = 0;            // m_uptime ms by which it proves the key
};

namespace {

// How far ahead of the clock a loop's phase is taken up: the seek there is
// done by then.
constexpr auto kPhaseAhead = std::chrono::milliseconds(300);
constexpr int kPhaseTries = 4;                                 // seeks into the loop's phase, at most
constexpr auto kPhaseRetry = std::chrono::milliseconds(250);   // between two of them

// A hello and a join with its empty body: all a peer sends before it is in.
constexpr qsizetype kJoinBytes = kFollowerHelloSize + kHeaderSize + kMacSize;

} // namespace

// The listening socket, handing each connection over as its bare
// descriptor (a PeerLink), never as a QTcpSocket.
class FollowPublisher::Listener : public QTcpServer {
public:
    Listener(FollowPublisher *owner) : QTcpServer(owner), m_owner(owner) {}

protected:
    void incomingConnection(qintptr descriptor) override { m_owner->accept(int(descriptor)); }

private:
    FollowPublisher *m_owner;
};

FollowPublisher::FollowPublisher(TFilterGraph *graph, QByteArray key, QObject *parent)
    : QObject(parent), m_graph(graph), m_key(std::move(key))
{
    ZENTARA_ASSERT_UI_THREAD();
    // What an open takes here: from the new graph to its file rendered.
    connect(graph, &TFilterGraph::activated, this, [this] { m_opening.start(); });
    connect(graph, &TFilterGraph::fileRendered, this, [this] {
        if (m_opening.isValid())
            m_ownOpenCost = std::chrono::nanoseconds(m_opening.nsecsElapsed());
        m_opening.invalidate();
        ++m_file;
        m_ended = false;
        m_phasePending = true;
        // A list's phase is the run's first file's: one opened later by a
        // person (Next, "Apri Video") stays where it was asked for.
        if (m_file > 1 && !m_openingForPhase)
            m_listPhaseDone = true;
    });
    connect(graph, &TFilterGraph::endOfStream, this, [this] { m_ended = true; });
    for (auto signal : {&TFilterGraph::playStarting, &TFilterGraph::pauseStarting, &TFilterGraph::stopStarting})
        connect(graph, signal, this, [this] { m_ended = false; });
    m_uptime.start();
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &FollowPublisher::poll);
}

FollowPublisher::~FollowPublisher()
{
    if (m_scheduledGraph)
        m_scheduledGraph->scheduleChanges(nullptr, {});
    m_peers.clear(); // their links close with them
}


void FollowPublisher::listen(const QHostAddress &address, quint16 port)
{
    ZENTARA_ASSERT_UI_THREAD();
    m_server = new Listener(this);
    // A flood fills the kernel's queue of connections not yet accepted: a
    // long one lets a follower's connection in among them rather than have
    // its first attempt dropped (and retried a second later).
    m_server->setListenBacklogSize(1024);
    if (!m_server->listen(address, port)) {
        throw Exception(QStringLiteral("Follow mode could not listen on %1:%2.").arg(address.toString()).arg(port),
                        m_server->errorString());
    }
    // A connection that says nothing stays in the kernel (for a second,
    // then it comes in as any other): a flood of idle ones costs the master
    // nothing, and a follower's connection comes in with its hello, which
    // proves the key before anything else from its address can close it.
    const int deferSeconds = 1;
    if (setsockopt(int(m_server->socketDescriptor()), IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds) != 0)
        qCWarning(lcFollow) << "could not defer accepting connections until they speak:" << strerror(errno);
    const QString clockAddress = address == QHostAddress::Any ? QString() : address.toString();
    m_clock = SharedClock::publish(clockAddress, m_server->serverPort());
    // Every graph of the master runs on the clock it serves.
    auto useClock = [this] { m_graph->useSharedClock(*m_clock); };
    connect(m_graph, &TFilterGraph::activated, this, useClock);
    if (m_graph->Active())
        useClock();
    // Every change is shown on every screen at the same instant: the graph
    // schedules it far enough ahead, and it is said before it is shown.
    m_scheduledGraph = m_graph;
    m_graph->scheduleChanges(m_clock.get(), [this](TFilterGraph::LeadFor what) { return followersLead(what); });
    connect(m_graph, &TFilterGraph::changeScheduled, this, [this](bool running, const PlayAnchor &at) {
        announce(running ? Timeline::State::Running : Timeline::State::Paused, at);
    });
    connect(m_graph, &TFilterGraph::stopScheduled, this,
            [this](const PlayAnchor &at) { announce(Timeline::State::Stopped, at); });
    // After the listeners that say the new file's entry.
    connect(m_graph, &TFilterGraph::heldForChange, this, &FollowPublisher::announceOpening);
    m_poll.start();
    qCInfo(lcFollow).noquote() << "publishing on" << address.toString() + ':' + QString::number(this->port());
}

quint16 FollowPublisher::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

int FollowPublisher::followerCount() const
{
    return int(std::count_if(m_peers.begin(), m_peers.end(), [](const auto &p) { return p->joined; }));
}

bool FollowPublisher::has(const Peer *peer) const
{
    return std::any_of(m_peers.begin(), m_peers.end(), [peer](const auto &q) { return q.get() == peer; });
}

void FollowPublisher::makeRoomFor(const Peer *newcomer)
{
    // The oldest waiting ones go first. A follower's hello proves the key
    // in its first bytes, so its connection never counts here: a peer
    // without the key at the follower's own address can open connection
    // after connection and still never close the follower's.
    const QString &address = newcomer->address;
    Peer *oldestHere = nullptr;
    Peer *oldest = nullptr;
    int here = 0;
    int all = 0;
    for (const auto &p : m_peers) {
        if (p->joined || p->proven || p.get() == newcomer)
            continue;
        ++all;
        if (!oldest)
            oldest = p.get();
        if (p->address == address) {
            ++here;
            if (!oldestHere)
                oldestHere = p.get();
        }
    }
    if (here >= kMaxPendingPerAddress)
        refuse(oldestHere, QStringLiteral("too many connections from one address that have not proved the key"));
    else if (all >= kMaxPending)
        refuse(oldest, QStringLiteral("too many connections that have not proved the key"));
}

void FollowPublisher::accept(int descriptor)
{
    auto peer = std::make_unique<Peer>(descriptor);
    Peer *p = peer.get();
    p->address = p->link.peerAddress();
    const QByteArray hello = makeHello();
    p->nonce = hello.sliced(kMagicSize);
    p->deadline = m_uptime.elapsed() + kJoinTimeoutMs;
    m_peers.push_back(std::move(peer));
    QString why;
    if (!p->link.send(hello, why))
        return drop(p, why);
    p->link.watch([this, p] { readFrom(p); });
    // A follower's connection comes in with its hello: read now, it proves
    // the key before the next connection is taken in.
    readFrom(p);
    if (has(p) && !p->proven && !p->joined)
        makeRoomFor(p);
}

void FollowPublisher::expirePending()
{
    const qint64 now = m_uptime.elapsed();
    std::vector<Peer *> late;
    for (const auto &p : m_peers) {
        if (!p->joined && now > p->deadline)
            late.push_back(p.get());
    }
    for (Peer *p : late)
        refuse(p, QStringLiteral("no proof of the key in time"));
    for (auto it = m_helloNonces.begin(); it != m_helloNonces.end();)
        it = it.value() < now ? m_helloNonces.erase(it) : std::next(it);
}

void FollowPublisher::takeHello(Peer *p, const FollowerHello &hello)
{
    // A hello recorded from the network and sent again would get a
    // connection kept: it is refused while its time is fresh, and after
    // that its time is too old to be kept by.
    if (m_helloNonces.contains(hello.nonce))
        return refuse(p, QStringLiteral("a replayed hello"));
    const qint64 wall = QDateTime::currentMSecsSinceEpoch();
    if (hello.wallMs < wall - kHelloFreshMs || hello.wallMs > wall + kHelloFreshMs) {
        const QString key = p->address + QStringLiteral(" clock");
        if (!m_refusalsLogged.contains(key) && m_refusalsLogged.size() < 1024) {
            m_refusalsLogged.insert(key);
            qCWarning(lcFollow).noquote()
                << "the clock of" << p->address << "is more than" << kHelloFreshMs / 1000
                << "s from this machine's: its connections are not kept under a flood (set both clocks by NTP)";
        }
    } else if (m_helloNonces.size() < kMaxHelloNonces) {
        m_helloNonces.insert(hello.nonce, m_uptime.elapsed() + 2 * kHelloFreshMs);
        p->proven = true;
    }
    p->session.emplace(m_key, Role::Master, p->nonce, hello.nonce);
}

void FollowPublisher::readFrom(Peer *p)
{
    for (;;) {
        // Before the join one byte more than may come is read: it tells.
        const qsizetype room = p->joined ? kMaxFrameSize * 4 : kJoinBytes + 1 - p->in.size();
        QString why;
        const qsizetype got = p->link.read(p->in, room, why);
        if (got < 0)
            return drop(p, why);
        if (got == 0 || !take(p) || got < room)
            return;
    }
}

bool FollowPublisher::take(Peer *p)
{
    auto refused = [this, p](const QString &why) {
        refuse(p, why);
        return false;
    };
    // Before the join nothing more than a hello and an empty join may come.
    if (!p->joined && p->in.size() > (p->session ? kJoinBytes - kFollowerHelloSize : kJoinBytes))
        return refused(QStringLiteral("more than a hello and a join"));
    if (!p->session) {
        // Another release's or no hello at all is told by its first bytes.
        const bool ours = p->in.size() < kMagicSize || p->in.startsWith(QByteArrayView(kMagic, kMagicSize));
        if (ours && p->in.size() < kFollowerHelloSize)
            return true;
        QString why;
        const std::optional<FollowerHello> hello =
            parseFollowerHello(QByteArrayView(p->in).first(std::min<qsizetype>(p->in.size(), kFollowerHelloSize)), m_key, why);
        if (!hello) {
            const bool keyed = ours && p->in.size() >= kFollowerHelloSize;
            return refused(keyed ? QStringLiteral("a wrong key (%1)").arg(why) : why);
        }
        p->in.remove(0, kFollowerHelloSize);
        takeHello(p, *hello);
        if (!has(p))
            return false;
    }
    for (;;) {
        Session::Message message;
        QString why;
        switch (p->session->take(p->in, message, why)) {
        case Session::Result::Incomplete:
            if (p->in.size() > kMaxFrameSize)
                return refused(QStringLiteral("too much unread data"));
            return true;
        case Session::Result::Refused:
            return refused(p->joined ? why : QStringLiteral("a wrong key (%1)").arg(why));
        case Session::Result::Message:
            if (!p->joined && message.type == MessageType::Join && message.body.isEmpty()) {
                p->joined = true;
                // From now on the tick looks at it (serveFollowers).
                p->link.unwatch();
                qCInfo(lcFollow).noquote() << "follower" << p->address << "joined;" << followerCount() << "follow";
                if (announcing())
                    send(p, m_sent);
                else if (!holdingTimeline())
                    send(p, currentTimeline());
                if (!has(p))
                    return false;
            } else if (p->joined && (message.type == MessageType::Report || message.type == MessageType::Opened)) {
                const std::optional<std::chrono::nanoseconds> cost = decodeReport(message.body);
                if (!cost)
                    return refused(QStringLiteral("a report out of its range"));
                // A lock onto a play costs less than one onto a seek: the
                // dearer ones fade slowly.
                std::chrono::nanoseconds &kept = message.type == MessageType::Report ? p->cost : p->openCost;
                kept = std::max(*cost, kept * 7 / 8);
                qCDebug(lcFollow).noquote() << "follower" << p->address
                                            << (message.type == MessageType::Report ? "locked in" : "opened and locked in")
                                            << double(cost->count()) / 1e6 << "ms";
            } else {
                return refused(QStringLiteral("an unexpected message"));
            }
            break;
        }
    }
}

void FollowPublisher::serveFollowers()
{
    // What followers said (a report, or that they left) and what the kernel
    // could not take for them before, all with one poll that does not wait.
    std::vector<PeerLink *> links;
    std::vector<Peer *> unsent;
    for (const auto &p : m_peers) {
        if (!p->joined)
            continue;
        links.push_back(&p->link);
        if (p->link.hasUnsent())
            unsent.push_back(p.get());
    }
    for (Peer *p : unsent) {
        QString why;
        if (has(p) && !p->link.flush(why))
            drop(p, why);
    }
    for (PeerLink *link : PeerLink::readableAmong(links)) {
        const auto it = std::find_if(m_peers.begin(), m_peers.end(), [link](const auto &q) { return &q->link == link; });
        if (it != m_peers.end())
            readFrom(it->get());
    }
}

void FollowPublisher::refuse(Peer *p, const QString &why)
{
    // One line per reason and address: a flood is not a flood of lines.
    const QString key = p->address + QLatin1Char(' ') + why.section(QLatin1Char(' '), 0, 3);
    if (!m_refusalsLogged.contains(key) && m_refusalsLogged.size() < 1024) {
        m_refusalsLogged.insert(key);
        qCWarning(lcFollow).noquote() << "refused" << p->address + ':' << why;
    }
    drop(p, {});
}

void FollowPublisher::drop(Peer *p, const QString &why)
{
    const auto it = std::find_if(m_peers.begin(), m_peers.end(), [p](const auto &q) { return q.get() == p; });
    if (it == m_peers.end())
        return;
    std::unique_ptr<Peer> peer = std::move(*it);
    m_peers.erase(it);
    if (peer->joined && !why.isEmpty())
        qCInfo(lcFollow).noquote() << "follower" << peer->address << "dropped:" << why;
    peer->link.close();
    // This may run inside its link's own notification: it goes later.
    QTimer::singleShot(0, this, [gone = std::shared_ptr<Peer>(std::move(peer))] {});
}

void FollowPublisher::setEntry(std::uint32_t entry)
{
    m_entry = std::min(entry, kMaxEntry);
}

Timeline FollowPublisher::currentTimeline() const
{
    Timeline t;
    t.file = m_file;
    t.entry = m_entry;
    if (!m_graph->hasFileRendered())
        return t;
    const IMediaSeeking seeking = m_graph->mediaSeeking();
    t.duration = seeking.GetDuration();
    if (m_ended) {
        t.state = Timeline::State::Ended;
        t.position = t.duration.value_or(seeking.GetCurrentPosition().value_or(0));
        return t;
    }
    switch (m_graph->playState()) {
    case TFilterGraph::PlayState::Running:
        if (const std::optional<PlayAnchor> anchor = m_graph->playAnchor()) {
            t.state = Timeline::State::Running;
            t.position = anchor->position;
            t.clock = anchor->clock.count();
        } else {
            t = m_sent; // between states: what was last said still holds
        }
        break;
    case TFilterGraph::PlayState::Paused:
    case TFilterGraph::PlayState::Stopped:
        t.state = m_graph->playState() == TFilterGraph::PlayState::Paused ? Timeline::State::Paused
                                                                           : Timeline::State::Stopped;
        // The frame the master shows, which followers then show too.
        t.position = m_graph->shownFramePosition().value_or(seeking.GetCurrentPosition().value_or(0));
        break;
    }
    return t;
}

bool FollowPublisher::holdingTimeline() const
{
    if (m_graph->firstFrameHeld())
        return true; // a new file's first frame: said with the change that shows it
    if (m_phaseFrom && m_clock && m_clock->now() < *m_phaseFrom)
        return true; // its position reads the target until the clock is there
    if (!m_graph->hasFileRendered())
        return false;
    if (m_list && !m_listPhaseDone)
        return true;
    return m_phasePending && m_graph->loopsCurrentFile();
}

void FollowPublisher::setLoopedList(std::optional<LoopedList> list)
{
    m_list = std::move(list);
    // A list looped from the middle of the run has no phase to go to.
    if (m_file > 0 && !m_phasePending)
        m_listPhaseDone = true;
}

void FollowPublisher::takeUpLoopPhase()
{
    // A loop's phase is anchored to the shared clock, this machine's
    // monotonic clock: the pass that would play now had the show run
    // without a break since the clock's 0. A master killed and started
    // again comes back on the very timeline its followers still play, and
    // they go on without a seek.
    if (!m_phasePending || !m_graph->hasFileRendered() || m_graph->playState() != TFilterGraph::PlayState::Running)
        return;
    m_phasePending = false;
    if (m_list && !m_listPhaseDone)
        return takeUpListPhase();
    if (!m_graph->loopsCurrentFile())
        return;
    const std::optional<Position> duration = m_graph->mediaSeeking().GetDuration();
    if (!duration || *duration <= 0)
        return;
    runInPhase(withinLoop(PlayAnchor{0, ClockTime(0)}, *duration, m_clock->now() + kPhaseAhead));
}

void FollowPublisher::takeUpListPhase()
{
    // The list's passes one after the other since the clock's 0, each entry
    // after the one before without a gap: the entry that plays then, and
    // where in it.
    Position total = 0;
    for (Position d : m_list->durations)
        total += d;
    if (total <= 0) {
        m_listPhaseDone = true;
        return;
    }
    const ClockTime at = m_clock->now() + kPhaseAhead;
    const PlayAnchor pass = withinLoop(PlayAnchor{0, ClockTime(0)}, total, at);
    const Position inPass = positionAt(pass, at);
    int entry = 0;
    Position start = 0;
    while (entry + 1 < int(m_list->durations.size()) && inPass >= start + m_list->durations[entry])
        start += m_list->durations[entry++];
    if (std::uint32_t(entry) != m_entry) {
        // A few tries: an entry that takes longer to open than it plays
        // would be passed by the phase again and again.
        if (++m_phaseOpens > 3) {
            m_listPhaseDone = true;
            qCWarning(lcFollow) << "could not take up the list's phase: its entries open too slowly";
            return;
        }
        qCInfo(lcFollow).noquote() << "the list's phase is in entry" << entry + 1;
        m_openingForPhase = true;
        m_list->open(entry); // its rendering and play bring this back
        m_openingForPhase = false;
        return;
    }
    m_listPhaseDone = true;
    runInPhase({pass.position - start, pass.clock});
}

void FollowPublisher::runInPhase(const PlayAnchor &anchor, int tries)
{
    const HRESULT hr = m_graph->runOnTimeline(anchor, *m_clock, kPhaseAhead);
    // Its first frame is due `kPhaseAhead` from the seek's start; a moment
    // after it the position is read from the clock again.
    m_phaseFrom = m_clock->now() + kPhaseAhead + std::chrono::milliseconds(100);
    if (hr >= 0) {
        qCInfo(lcFollow).noquote() << "the loop plays in its phase from" << double(positionAt(anchor, m_clock->now())) / 1e7 << "s";
        return;
    }
    // The graph is paused for the seek it refused. A file just opened on a
    // starved machine may not answer seeks yet: tried again a moment later,
    // while the same file is open; in the end it plays on from where it is
    // rather than stand still.
    const std::uint32_t file = m_file, entry = m_entry;
    if (tries < kPhaseTries) {
        QTimer::singleShot(kPhaseRetry, this, [this, anchor, tries, file, entry] {
            if (m_file == file && m_entry == entry && m_graph->playState() == TFilterGraph::PlayState::Paused)
                runInPhase(anchor, tries + 1);
        });
        return;
    }
    qCWarning(lcFollow) << "could not take up the loop's phase: code" << Qt::hex << quint32(hr) << "; it plays on from here";
    m_phaseFrom.reset();
    try {
        m_graph->Play();
    } catch (const EDirectShowException &e) {
        qCWarning(lcFollow).noquote() << "and could not play on:" << e.what();
    }
}

std::chrono::milliseconds FollowPublisher::followersLead(TFilterGraph::LeadFor what) const
{
    // Each follower reports what its last lock took it, counted from this
    // master's word: the way, its wake-up, its pause, seek and preroll.
    using std::chrono::milliseconds;
    std::chrono::nanoseconds cost{0};
    bool unreported = false;
    for (const auto &p : m_peers) {
        if (!p->joined)
            continue;
        cost = std::max(cost, p->cost);
        unreported = unreported || p->cost.count() == 0;
    }
    auto costMs = std::chrono::duration_cast<milliseconds>(cost);
    switch (what) {
    case TFilterGraph::LeadFor::Word: // until the last has read the word
        return costMs + kWordMargin;
    case TFilterGraph::LeadFor::Pause: // the word is read, and they pause then
        return std::clamp(costMs + kPauseMargin, kLeastLead, milliseconds(500));
    case TFilterGraph::LeadFor::Run:
        break;
    }
    if (m_graph->firstFrameHeld()) {
        // A new file: what is left of the slowest follower's open, which
        // began when it was told, and its lock after it. An open varies
        // more than a seek: the larger least lead.
        const std::chrono::nanoseconds since(m_openingSaid.isValid() ? m_openingSaid.nsecsElapsed() : 0);
        costMs += std::chrono::duration_cast<milliseconds>(std::max(std::chrono::nanoseconds(0), openCost() - since));
        unreported = true;
    }
    // A follower that has not locked yet (it joined a paused master) has not
    // said what its locks take: it gets a lead a busy machine's seek fits in.
    // The slowest lock otherwise, with room for one half as slow again (a
    // busy machine's seeks vary that much).
    return std::clamp(costMs * 3 / 2 + kRunMargin, unreported ? kUnreportedLead : kLeastLead, milliseconds(2000));
}

std::chrono::nanoseconds FollowPublisher::openCost() const
{
    std::chrono::nanoseconds cost{0};
    for (const auto &p : m_peers) {
        if (p->joined)
            cost = std::max(cost, p->openCost);
    }
    return cost > std::chrono::nanoseconds(0) ? cost : m_ownOpenCost;
}

bool FollowPublisher::announcing() const
{
    return m_announcedUntil && m_clock && m_clock->now() < *m_announcedUntil;
}

void FollowPublisher::announce(Timeline::State state, const PlayAnchor &at)
{
    // A looping file's first play goes to its phase, which is said then.
    if (holdingTimeline() || !m_graph->hasFileRendered())
        return;
    Timeline t;
    t.file = m_file;
    t.entry = m_entry;
    t.state = state;
    t.position = at.position;
    t.clock = at.clock.count();
    t.duration = m_graph->mediaSeeking().GetDuration();
    m_ended = false;
    // Until a moment after the instant the graph's own reading of where it
    // is (a seek under way, a first frame not due yet) says nothing.
    m_announcedUntil = clockmath::add(at.clock, ClockTime(std::chrono::milliseconds(150)));
    m_sent = t;
    m_sentAt = QDateTime::currentMSecsSinceEpoch();
    qCDebug(lcFollow).noquote() << QStringLiteral("scheduled: state %1 at %2 s, clock %3 (in %4 ms)")
                                       .arg(int(t.state))
                                       .arg(double(t.position) / 1e7, 0, 'f', 4)
                                       .arg(t.clock)
                                       .arg(double(clockmath::sub(at.clock, m_clock->now()).count()) / 1e6, 0, 'f', 1);
    sendToAll(t);
}

void FollowPublisher::sendToAll(const Timeline &t)
{
    std::vector<Peer *> peers;
    for (const auto &p : m_peers) {
        if (p->joined)
            peers.push_back(p.get());
    }
    // Said now (each goes to the kernel at once): the graph may hold the UI
    // thread until the instant.
    for (Peer *p : peers)
        send(p, t);
}

void FollowPublisher::announceOpening()
{
    // A master that has not taken up its loop's phase yet says nothing:
    // its followers may play in the phase already, in another entry than
    // the one it opens first.
    if (holdingTimeline())
        return;
    Timeline t;
    t.state = Timeline::State::Opening;
    t.file = m_file + 1; // counted once it is rendered
    t.entry = m_entry;
    m_ended = false;
    m_announcedUntil.reset();
    m_sent = t;
    m_sentAt = QDateTime::currentMSecsSinceEpoch();
    m_openingSaid.start();
    qCDebug(lcFollow).noquote() << QStringLiteral("opening file %1, entry %2").arg(t.file).arg(t.entry);
    sendToAll(t); // the open holds the UI thread: said at once
}

bool FollowPublisher::halfAHandOver(const Timeline &now)
{
    // A list's next entry is read in two halves: the position going on in
    // the next file (the timeline's origin a file's length later) and the
    // entry playing, which the bus says. On a starved machine one can come
    // a few polls before the other; the timeline is said once both have,
    // or after a second at most (a file whose picture ends before its
    // stated length hands over earlier than that length).
    constexpr qint64 kMaxHoldMs = 1000;
    const bool continuing = now.state == Timeline::State::Running && m_sent.state == Timeline::State::Running
        && now.file == m_sent.file && m_sent.duration && m_graph->hasNextFile() && !m_graph->loopsCurrentFile();
    bool half = false;
    if (continuing) {
        const ClockTime moved = clockmath::sub(timelineOrigin({now.position, ClockTime(now.clock)}),
                                               timelineOrigin({m_sent.position, ClockTime(m_sent.clock)}));
        const bool goneOn = clockmath::abs(moved - ClockTime(clockmath::positionToNs(*m_sent.duration)))
            < std::chrono::milliseconds(100);
        half = goneOn != (now.entry != m_sent.entry);
    }
    if (!half) {
        m_halfHandOver.invalidate();
        return false;
    }
    if (!m_halfHandOver.isValid())
        m_halfHandOver.start();
    return m_halfHandOver.elapsed() < kMaxHoldMs;
}

void FollowPublisher::poll()
{
    expirePending();
    serveFollowers();
    if (announcing())
        return;
    takeUpLoopPhase();
    // Followers keep their timeline until the loop is in its phase.
    if (holdingTimeline())
        return;
    if (m_ended && m_graph->hasFileRendered()) {
        // A seek back from the end plays on without any new command.
        const IMediaSeeking seeking = m_graph->mediaSeeking();
        const std::optional<Position> position = seeking.GetCurrentPosition();
        const std::optional<Position> duration = seeking.GetDuration();
        if (position && duration && *position < *duration - kPositionUnitsPerMillisecond * 500)
            m_ended = false;
    }
    Timeline now = currentTimeline();
    const bool still = now.state == Timeline::State::Paused || now.state == Timeline::State::Stopped;
    if (still && m_sent.state == now.state && m_sent.clock != 0
        && now.file == m_sent.file && m_graph->mediaSeeking().GetCurrentPosition() == m_sent.position) {
        // Paused (or stopped) as announced, on the announced position:
        // followers show its frame already.
        now = m_sent;
    }
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    // Around a hand-over to the next file (a loop's wrap, a list's next
    // entry) nothing is said: right after it the position reads 0 for about
    // a frame, which is no reading at all, and the entry playing is known a
    // moment after the position has gone on in the next one (or before).
    // Followers hand over by themselves at the same instant.
    if (now.state == Timeline::State::Running && m_sent.state == Timeline::State::Running && now.file == m_sent.file
        && m_graph->hasNextFile()
        && nearHandOver(positionAt({now.position, ClockTime(now.clock)}, m_clock->now()), now.duration))
        return;
    if (halfAHandOver(now))
        return;
    bool changed = now.state != m_sent.state || now.file != m_sent.file || now.duration != m_sent.duration
        || now.entry != m_sent.entry;
    if (!changed && now.state == Timeline::State::Running) {
        // The same timeline read again differs by the reading's noise only;
        // a seek or a pause in between moves it by far more. A loop's passes
        // are one timeline: the wrap says nothing new (followers that loop
        // wrap with it).
        const bool loops = m_graph->loopsCurrentFile() && now.duration;
        const ClockTime drift = timelineDistance({now.position, ClockTime(now.clock)},
                                                 {m_sent.position, ClockTime(m_sent.clock)},
                                                 loops ? *now.duration : 0);
        changed = clockmath::abs(drift) > std::chrono::milliseconds(1);
    } else if (!changed) {
        changed = now.position != m_sent.position;
    }
    if (!changed && ms - m_sentAt < kHeartbeatMs)
        return;
    // A heartbeat repeats the timeline last said, which followers locked to.
    const Timeline out = changed ? now : m_sent;
    if (changed) {
        qCDebug(lcFollow).noquote() << QStringLiteral("timeline: state %1 at %2 s, clock %3")
                                           .arg(int(out.state))
                                           .arg(double(out.position) / 1e7, 0, 'f', 4)
                                           .arg(out.clock);
    }
    m_sent = out;
    m_sentAt = ms;
    // A copy: sending may drop peers.
    std::vector<Peer *> peers;
    for (const auto &p : m_peers) {
        if (p->joined)
            peers.push_back(p.get());
    }
    for (Peer *p : peers)
        send(p, out);
}

void FollowPublisher::send(Peer *p, const Timeline &timeline)
{
    // What waits in Qt's buffer and in the kernel's: a follower that does
    // not read fills both, and neither alone tells.
    if (p->link.queued() > kMaxQueued)
        return drop(p, QStringLiteral("does not keep up"));
    TimelineMessage message{timeline, m_clock->now().count()};
    QString why;
    if (!p->link.send(p->session->seal(MessageType::Timeline, encodeTimeline(message)), why))
        drop(p, why);
}

} // namespace zentara::follow
