#include "FollowClient.h"

#include <QDateTime>
#include <QTcpSocket>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "Log.h"
#include "media/NetClock.h"
#include "media/TFilterGraph.h"
#include "media/UiThread.h"
#include "player/PlaylistPlayer.h"

namespace zentara::follow {

namespace {

constexpr auto kMinAhead = std::chrono::milliseconds(100);
constexpr auto kMaxAhead = std::chrono::milliseconds(1500);
// After a lock the graph needs a moment to play before its position means
// anything.
constexpr qint64 kSettleMs = 1000;

// Positions count units of 100 ns, so 15000000 reads "1.500 s".
QString positionText(Position p)
{
    return QStringLiteral("%1 s").arg(double(p) / 1e7, 0, 'f', 3);
}

} // namespace

FollowClient::FollowClient(TFilterGraph *graph, QString host, quint16 port, QByteArray key, QObject *parent)
    : QObject(parent), m_graph(graph), m_graphAlive(graph), m_host(std::move(host)), m_port(port), m_key(std::move(key))
{
    ZENTARA_ASSERT_UI_THREAD();
    m_clock = SharedClock::follow(m_host, m_port);
    auto useClock = [this] { m_graph->useSharedClock(*m_clock); };
    connect(m_graph, &TFilterGraph::activated, this, useClock);
    if (m_graph->Active())
        useClock();
    connect(m_graph, &TFilterGraph::fileRendered, this, [this] {
        reportOpened();
        m_endsEarly = false; // a render ends the media at the file's end again
        m_applied.reset();
        m_atEnd = false;
        m_shortReported = false;
        apply();
    });

    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        if (!m_socket || m_socket->state() == QAbstractSocket::UnconnectedState)
            connectToMaster();
        else
            apply();
    });
    // Readings of the heard clock, many between two checks: the clock the
    // graphs run on is the median of them, not one reading.
    m_sample.setInterval(kSampleMs);
    connect(&m_sample, &QTimer::timeout, this, [this] { m_clock->sample(); });
    m_sample.start();
    m_silence.setSingleShot(true);
    m_silence.setInterval(kSilenceMs);
    connect(&m_silence, &QTimer::timeout, this, [this] { onLost(QStringLiteral("the master went silent")); });
}

FollowClient::~FollowClient()
{
    // A pause due on this clock does not outlive it.
    if (m_graphAlive)
        m_graphAlive->cancelScheduledPause();
}

void FollowClient::start()
{
    ZENTARA_ASSERT_UI_THREAD();
    qCInfo(lcFollow).noquote() << "following" << m_host + ':' + QString::number(m_port);
    connectToMaster();
}

void FollowClient::connectToMaster()
{
    delete m_socket;
    m_socket = new QTcpSocket(this);
    // Bytes and session belong to one connection: a half-read frame or old nonces would spoil the
    // next handshake.
    m_in.clear();
    m_session.reset();
    connect(m_socket, &QTcpSocket::connected, this, &FollowClient::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &FollowClient::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] { onLost(m_socket->errorString()); });
    m_socket->connectToHost(m_host, m_port);
    m_silence.start(); // also bounds the connection attempt
}

void FollowClient::onConnected()
{
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The key proved in the first bytes: the master keeps this connection
    // whatever else comes from this address meanwhile.
    const QByteArray hello = makeFollowerHello(m_key, QDateTime::currentMSecsSinceEpoch());
    m_nonce = hello.sliced(kMagicSize, kNonceSize);
    m_socket->write(hello);
}

void FollowClient::onReadyRead()
{
    m_in.append(m_socket->readAll());
    if (!m_session) {
        if (m_in.size() < kHelloSize)
            return;
        const std::optional<QByteArray> nonce = parseHello(m_in.first(kHelloSize));
        if (!nonce)
            return onLost(QStringLiteral("the peer is not a Zentara master"));
        m_in.remove(0, kHelloSize);
        m_session.emplace(m_key, Role::Follower, *nonce, m_nonce);
        m_socket->write(m_session->seal(MessageType::Join, {}));
    }
    for (;;) {
        Session::Message message;
        QString why;
        const Session::Result result = m_session->take(m_in, message, why);
        if (result == Session::Result::Incomplete)
            return;
        if (result == Session::Result::Refused)
            return onLost(QStringLiteral("the master sent %1 (is the key the same?)").arg(why));
        const std::optional<TimelineMessage> timeline =
            message.type == MessageType::Timeline ? decodeTimeline(message.body) : std::nullopt;
        if (!timeline)
            return onLost(QStringLiteral("the master sent a message this follower does not know"));
        m_silence.start();
        if (m_lostReported || !m_timeline) {
            qCInfo(lcFollow) << (m_lostReported ? "following the master again" : "following the master");
            m_lostReported = false;
        }
        m_timeline = timeline->timeline;
        m_sent = ClockTime(timeline->sent);
        m_sentReceived.start();
        if (m_in.size() < kHeaderSize + kMacSize)
            checkClock(); // the last of what came at once: the one read least late
        // How long the word took to be read here, on the shared clock: the
        // way and this UI thread's wake-up, which a change the master
        // schedules must leave room for as well as the lock.
        m_wordAge = m_clock->synced()
            ? std::clamp(clockmath::sub(m_clock->now(), *m_sent), ClockTime(0), ClockTime(kMaxWordAge))
            : ClockTime(0);
        apply();
    }
}

ClockTime FollowClient::roundTrip() const
{
    // The kernel's smoothed round trip of this connection and four times
    // its variation: what the way from the master takes at most, nearly
    // always.
    tcp_info info{};
    socklen_t size = sizeof info;
    if (!m_socket || getsockopt(int(m_socket->socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return ClockTime(0);
    return std::chrono::microseconds(std::int64_t(info.tcpi_rtt) + 4 * std::int64_t(info.tcpi_rttvar));
}

void FollowClient::checkClock()
{
    if (!m_sent || !m_sentReceived.isValid())
        return;
    const std::optional<ClockTime> heard = m_clock->heard();
    if (!heard)
        return;
    ClockCheck::Reading r;
    // The master's clock has gone on since it sent its reading.
    r.sent = clockmath::add(*m_sent, ClockTime(m_sentReceived.nsecsElapsed()));
    r.heard = *heard;
    if (m_clock->synced())
        r.held = m_clock->now();
    r.roundTrip = roundTrip();
    r.at = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    const ClockCheck::Verdict verdict = m_clockCheck.check(r);
    qCDebug(lcFollow).noquote() << QStringLiteral("clock check: heard %1 us after the master's reading, held %2 us "
                                                  "from the heard, allowed %3 us: %4")
                                       .arg(m_clockCheck.offset().count() / 1000)
                                       .arg(r.held ? (*r.held - r.heard).count() / 1000 : 0)
                                       .arg(m_clockCheck.allowed(r).count() / 1000)
                                       .arg(verdict == ClockCheck::Verdict::Adopt ? "adopted" : "held");
    if (verdict == ClockCheck::Verdict::Adopt) {
        m_clock->adopt();
        if (m_clockRefused) {
            m_clockRefused = false;
            qCInfo(lcFollow) << "the clock heard from the master agrees with its timeline again; following it";
        }
        return;
    }
    m_clock->discard();
    if (!m_clockRefused && r.held) {
        m_clockRefused = true;
        qCWarning(lcFollow).noquote()
            << QStringLiteral("refusing the clock heard from the master: it is %1 ms off the master's own reading "
                              "(at most %2 ms allowed); keeping the last good clock")
                   .arg(double(m_clockCheck.offset().count()) / 1e6, 0, 'f', 1)
                   .arg(double(m_clockCheck.allowed(r).count()) / 1e6, 0, 'f', 1);
    }
}

void FollowClient::reportClockWait()
{
    // A follower that waits shows its first frame while the others play: it
    // says why, once, for whoever looks at the screen that does not move.
    if (!m_clockWait.isValid())
        m_clockWait.start();
    if (m_clockWaitReported || m_clockWait.elapsed() < kClockWaitReportMs)
        return;
    m_clockWaitReported = true;
    const std::optional<ClockTime> heard = m_clock->heard();
    qCWarning(lcFollow).noquote()
        << (heard ? QStringLiteral("still waiting for the master's clock after %1 s: the clock heard is %2 ms off the "
                                   "master's own reading (at most %3 ms allowed)")
                        .arg(m_clockWait.elapsed() / 1000)
                        .arg(double(m_clockCheck.offset().count()) / 1e6, 0, 'f', 1)
                        .arg(double(ClockCheck::kMargin.count() + roundTrip().count() / 1'000'000), 0, 'f', 1)
                  : QStringLiteral("still waiting for the master's clock after %1 s: nothing heard from %2:%3 (UDP)")
                        .arg(m_clockWait.elapsed() / 1000)
                        .arg(m_host)
                        .arg(m_port));
}

void FollowClient::onLost(const QString &why)
{
    // Reported once per loss: failing retries stay quiet until a timeline arrives and clears the
    // flag.
    if (!m_lostReported) {
        m_lostReported = true;
        qCWarning(lcFollow).noquote() << "lost the master at" << m_host + ':' + QString::number(m_port) + ':'
                                      << why << "- playing on, reconnecting";
    }
    m_silence.stop();
    if (m_socket) {
        // Disconnected first, so that nothing the socket emits while aborting leads back here;
        // deleted later because this may be running inside one of its own signals.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_session.reset();
    m_retry.start(kRetryMs);
}

void FollowClient::setPlaylist(PlaylistPlayer *playlist)
{
    m_playlist = playlist;
}

bool FollowClient::onMastersEntry(const Timeline &t)
{
    const int count = m_playlist ? int(m_playlist->entries().size()) : 0;
    if (count < 2 || t.state == Timeline::State::NoFile) {
        m_entryOffSince.invalidate();
        return true;
    }
    const int wanted = int(t.entry % std::uint32_t(count));
    if (wanted == m_playlist->index()) {
        m_entryOffSince.invalidate();
        return true;
    }
    // Both playing on through the same opening of a file: a hand-over, made
    // here too or about to be.
    const bool handingOver = t.state == Timeline::State::Running && m_applied
        && m_applied->state == Timeline::State::Running && m_applied->file == t.file
        && m_graph->playState() == TFilterGraph::PlayState::Running;
    // Or the word is of the entry played here just before, and the master's
    // own timeline has run past that entry's end: it was on its way across
    // the hand-over (read late on a busy machine, or from a master started
    // again, whose first words come before its switch), and the next word
    // says the entry played here. Opening the entry left would jump back.
    const bool wordOfEntryLeft = t.state == Timeline::State::Running && t.duration && m_clock
        && (wanted + 1) % count == m_playlist->index()
        && positionAt(PlayAnchor{t.position, ClockTime(t.clock)}, m_clock->now()) >= *t.duration - kEndSlack;
    if (!m_entryOffSince.isValid())
        m_entryOffSince.start();
    if ((handingOver || wordOfEntryLeft) && m_entryOffSince.elapsed() < kHandOverMs) {
        m_retry.start(kSampleMs);
        return false;
    }
    if (m_entryOpenedIndex == wanted && m_entryOpened.isValid() && m_entryOpened.elapsed() < kEntryRetryMs)
        return false; // it did not open a moment ago; the master's next words try again
    qCInfo(lcFollow).noquote() << QStringLiteral("the master plays entry %1: playing entry %2 of %3")
                                      .arg(t.entry + 1)
                                      .arg(wanted + 1)
                                      .arg(count);
    m_entryOffSince.invalidate();
    m_entryOpened.start();
    m_entryOpenedIndex = wanted;
    m_applied.reset();
    // Its first frame is drawn at the master's instant, not as it opens;
    // what the open takes is reported (the master's next new file is
    // scheduled for it).
    m_graph->holdNextFirstFrame();
    m_opening.start();
    m_openingWordAge = m_wordAge;
    if (t.state == Timeline::State::Opening) {
        // The master holds its frame while its file opens: so does this
        // one, the pause it was told first, and it opens the entry paused.
        m_graph->holdFrameForChange();
        if (m_graph->playState() == TFilterGraph::PlayState::Running)
            m_graph->Pause();
    }
    m_playlist->openEntry(wanted); // its rendering applies the timeline again
    return false;
}

void FollowClient::apply()
{
    if (!m_timeline || !onMastersEntry(*m_timeline) || !m_graph->hasFileRendered())
        return;
    const Timeline t = *m_timeline;
    IMediaSeeking seeking = m_graph->mediaSeeking();
    if (!(m_applied && *m_applied == t)) {
        m_atEnd = false;
        // A pause the master said is due: a word after it says otherwise,
        // except that its file opens (the pause holds the frame meanwhile).
        if (t.state != Timeline::State::Opening)
            m_graph->cancelScheduledPause();
    }
    OwnGraph own;
    switch (m_graph->playState()) {
    case TFilterGraph::PlayState::Stopped: own.state = OwnGraph::State::Stopped; break;
    case TFilterGraph::PlayState::Paused: own.state = OwnGraph::State::Paused; break;
    case TFilterGraph::PlayState::Running: own.state = OwnGraph::State::Running; break;
    }
    own.duration = seeking.GetDuration();
    // Its own hand-over to the next file under way: what its graph reads may
    // not agree yet (see nearHandOver); the timeline is taken just after.
    if (own.state == OwnGraph::State::Running && m_graph->hasNextFile()
        && nearHandOver(seeking.GetCurrentPosition().value_or(0), own.duration)) {
        m_retry.start(kSampleMs);
        return;
    }
    own.settling = m_lockedAt.isValid() && m_lockedAt.elapsed() < kSettleMs + m_lockDueMs;
    // The master's next entry while this graph still settles from its lock:
    // taken once it has settled, when whether it handed over with the master
    // can be read.
    if (own.settling && own.state == OwnGraph::State::Running && m_applied && t.state == Timeline::State::Running
        && m_applied->state == Timeline::State::Running && m_applied->file == t.file && m_applied->entry != t.entry) {
        m_retry.start(kSampleMs);
        return;
    }
    if (own.state == OwnGraph::State::Running && !own.settling)
        own.anchor = m_graph->playAnchor();
    own.atEnd = m_atEnd;
    own.loops = m_graph->loopsCurrentFile();
    if (!m_clock->synced())
        checkClock();
    own.clockSynced = m_clock->synced();
    const Step step = plan(t, m_applied, own, m_clock->now());
    if (step.kind == Step::Kind::Nothing)
        return;
    if (step.kind == Step::Kind::WaitForClock) {
        m_retry.start(50); // the clock has not heard from the master yet
        reportClockWait();
        return;
    }
    m_clockWait.invalidate();
    if (carryOut(step, t, seeking)) {
        if (m_seekFailures > 0)
            qCInfo(lcFollow) << "on the master's timeline after" << m_seekFailures << "failed tries";
        m_seekFailures = 0;
        emit timelineApplied();
    }
}

bool FollowClient::seekFailed(HRESULT hr, Position position)
{
    // Not recorded as applied: tried again until it works, also while the
    // master stays paused and says nothing new.
    if (m_seekFailures++ == 0) {
        qCWarning(lcFollow).noquote() << "could not go to" << positionText(position) + ": code"
                                      << QString::number(quint32(hr), 16) << "- trying again";
    }
    m_retry.start(kSeekRetryMs);
    return false;
}

bool FollowClient::carryOut(const Step &step, const Timeline &t, IMediaSeeking &seeking)
{
    switch (step.kind) {
    case Step::Kind::Nothing:
    case Step::Kind::WaitForClock:
        return false;
    case Step::Kind::Adopt:
        m_applied = t;
        return true;
    case Step::Kind::ToEnd:
        return goToEnd(step.position, seeking);
    case Step::Kind::Show: {
        if (step.at.count() > 0) {
            // A pause scheduled for an instant: this graph pauses then, on
            // the frame the master pauses on.
            const HRESULT hr = m_graph->pauseOnTimeline(step.position, *m_clock, step.at, step.stop);
            if (hr < 0)
                return seekFailed(hr, step.position);
            m_applied = t;
            return true;
        }
        m_graph->Pause();
        const HRESULT hr =
            seeking.SetPositions(step.position, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning);
        if (hr < 0)
            return seekFailed(hr, step.position);
        if (step.stop)
            m_graph->Stop();
        m_applied = t;
        return true;
    }
    case Step::Kind::Run: {
        if (step.relock)
            qCInfo(lcFollow) << "off the master's timeline by" << step.off.count() / 1000 << "us; locking again";
        // A change the master scheduled ahead is joined at its instant: the
        // master gave it the time this follower's locks take (its reports).
        // Otherwise the timeline is joined where it will be once the lock
        // is done here.
        const bool scheduled = step.anchor.clock > m_clock->now();
        const auto ahead = scheduled ? std::chrono::milliseconds(0)
                                     : std::clamp(m_seekCost * 3 / 2 + std::chrono::milliseconds(50), kMinAhead, kMaxAhead);
        // A follower that loops joins the pass of its loop the master's
        // timeline is in.
        PlayAnchor anchor = step.anchor;
        if (const std::optional<Position> duration = seeking.GetDuration(); duration && m_graph->loopsCurrentFile())
            anchor = withinLoop(anchor, *duration, m_clock->now() + ahead);
        // A file longer than the master's ends where the master's does, at
        // the same instant, on the same last frame (not past it, to be
        // sent back by the master's end); the whole file again once the
        // master's is as long.
        const std::optional<Position> ownDuration = seeking.GetDuration();
        std::optional<Position> stopAt;
        if (t.duration && ownDuration && *ownDuration > *t.duration && !m_graph->hasNextFile())
            stopAt = *t.duration;
        else if (m_endsEarly && ownDuration)
            stopAt = *ownDuration;
        QElapsedTimer took;
        took.start();
        ClockTime due{0};
        const HRESULT hr = m_graph->runOnTimeline(anchor, *m_clock, ahead, &due, stopAt);
        if (hr >= 0 && stopAt)
            m_endsEarly = ownDuration && *stopAt < *ownDuration;
        if (hr == S_FALSE)
            return goToEnd(positionAt(step.anchor, m_clock->now()), seeking);
        const auto cost = std::chrono::milliseconds(took.elapsed());
        m_seekCost = (m_seekCost + cost) / 2;
        if (hr < 0)
            return seekFailed(hr, positionAt(step.anchor, m_clock->now()));
        // The master schedules its changes far enough ahead for what its
        // followers' locks take, counted from its word.
        if (m_session && m_socket) {
            const std::chrono::nanoseconds cost = std::chrono::nanoseconds(took.nsecsElapsed()) + m_wordAge;
            m_socket->write(m_session->seal(MessageType::Report, encodeReport(cost)));
        }
        const ClockTime after = m_clock->now();
        if (after > due) {
            // Its frames would all be late, and dropped: a picture frozen
            // while the position, read from the clock, says it is on time.
            // Aimed further ahead now, since the cost is counted.
            qCInfo(lcFollow) << "joining took" << cost.count() << "ms, more than the" << ahead.count()
                             << "ms allowed; joining again";
            m_retry.start(0);
            return false;
        }
        // Its position means something once it plays: from the first frame due.
        m_lockedAt.start();
        m_lockDueMs = std::chrono::duration_cast<std::chrono::milliseconds>(clockmath::sub(due, after)).count();
        m_applied = t;
        return true;
    }
    }
    return false;
}

void FollowClient::reportOpened()
{
    if (!m_opening.isValid())
        return;
    // Counted from the master's word, as a lock's report is.
    const std::chrono::nanoseconds took = std::chrono::nanoseconds(m_opening.nsecsElapsed()) + m_openingWordAge;
    m_opening.invalidate();
    if (m_session && m_socket)
        m_socket->write(m_session->seal(MessageType::Opened, encodeReport(std::min(took, kMaxReportedCost))));
}

bool FollowClient::goToEnd(Position masterPosition, IMediaSeeking &seeking)
{
    const std::optional<Position> ownDuration = seeking.GetDuration();
    if (!ownDuration)
        return false; // a file of unknown length has no end to go to
    if (!m_shortReported) {
        m_shortReported = true;
        qCWarning(lcFollow).noquote() << "this file is shorter (" + positionText(*ownDuration)
                + ") than the master's position (" + positionText(masterPosition) + "): showing its end";
    }
    m_graph->Pause();
    // The last frame: one millisecond before the end is inside it.
    const Position last = std::max<Position>(0, *ownDuration - kPositionUnitsPerMillisecond);
    const HRESULT hr = seeking.SetPositions(last, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning);
    if (hr < 0)
        return seekFailed(hr, last);
    m_applied = m_timeline;
    m_atEnd = true;
    return true;
}

} // namespace zentara::follow
