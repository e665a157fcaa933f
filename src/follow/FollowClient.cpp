#include "FollowClient.h"

#include <QTcpSocket>

#include "Log.h"
#include "media/NetClock.h"
#include "media/TFilterGraph.h"
#include "media/UiThread.h"

namespace zentara::follow {

namespace {

constexpr auto kMinAhead = std::chrono::milliseconds(100);
constexpr auto kMaxAhead = std::chrono::milliseconds(1500);
// After a lock the graph needs a moment to play before its position means
// anything.
constexpr qint64 kSettleMs = 1000;

QString positionText(Position p)
{
    return QStringLiteral("%1 s").arg(double(p) / 1e7, 0, 'f', 3);
}

} // namespace

FollowClient::FollowClient(TFilterGraph *graph, QString host, quint16 port, QByteArray key, QObject *parent)
    : QObject(parent), m_graph(graph), m_host(std::move(host)), m_port(port), m_key(std::move(key))
{
    ZENTARA_ASSERT_UI_THREAD();
    m_clock = SharedClock::follow(m_host, m_port);
    auto useClock = [this] { m_graph->useSharedClock(*m_clock); };
    connect(m_graph, &TFilterGraph::activated, this, useClock);
    if (m_graph->Active())
        useClock();
    connect(m_graph, &TFilterGraph::fileRendered, this, [this] {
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
    m_silence.setSingleShot(true);
    m_silence.setInterval(kSilenceMs);
    connect(&m_silence, &QTimer::timeout, this, [this] { onLost(QStringLiteral("the master went silent")); });
}

FollowClient::~FollowClient() = default;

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
    const QByteArray hello = makeHello();
    m_nonce = hello.sliced(kMagicSize);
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
        const std::optional<Timeline> timeline =
            message.type == MessageType::Timeline ? decodeTimeline(message.body) : std::nullopt;
        if (!timeline)
            return onLost(QStringLiteral("the master sent a message this follower does not know"));
        m_silence.start();
        if (m_lostReported || !m_timeline) {
            qCInfo(lcFollow) << (m_lostReported ? "following the master again" : "following the master");
            m_lostReported = false;
        }
        m_timeline = timeline;
        apply();
    }
}

void FollowClient::onLost(const QString &why)
{
    if (!m_lostReported) {
        m_lostReported = true;
        qCWarning(lcFollow).noquote() << "lost the master at" << m_host + ':' + QString::number(m_port) + ':'
                                      << why << "- playing on, reconnecting";
    }
    m_silence.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_session.reset();
    m_retry.start(kRetryMs);
}

void FollowClient::apply()
{
    if (!m_timeline || !m_graph->hasFileRendered())
        return;
    const Timeline t = *m_timeline;
    IMediaSeeking seeking = m_graph->mediaSeeking();
    const Position ownDuration = seeking.GetDuration().value_or(0);
    const bool sameAsApplied = m_applied && *m_applied == t;
    using State = Timeline::State;
    if (!sameAsApplied)
        m_atEnd = false;

    switch (t.state) {
    case State::NoFile:
        return;
    case State::Paused:
    case State::Stopped: {
        const auto wanted = t.state == State::Paused ? TFilterGraph::PlayState::Paused : TFilterGraph::PlayState::Stopped;
        if (sameAsApplied && m_graph->playState() == wanted)
            return;
        if (t.position >= ownDuration)
            return goToEnd(t.position);
        m_graph->Pause();
        seeking.SetPositions(t.position, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning);
        if (wanted == TFilterGraph::PlayState::Stopped)
            m_graph->Stop();
        m_applied = t;
        break;
    }
    case State::Running: {
        const PlayAnchor anchor{t.position, ClockTime(t.clock)};
        const bool sameTimeline = m_applied && m_applied->state == State::Running
            && std::chrono::abs(timelineOrigin(anchor) - timelineOrigin({m_applied->position, ClockTime(m_applied->clock)}))
                < std::chrono::milliseconds(1);
        if (sameTimeline && m_atEnd)
            return; // this file is shorter and shows its end
        if (sameTimeline && m_graph->playState() == TFilterGraph::PlayState::Running) {
            // On this timeline already: check the lock now and then.
            if (m_lockedAt.isValid() && m_lockedAt.elapsed() < kSettleMs)
                return;
            const std::optional<PlayAnchor> own = m_graph->playAnchor();
            if (!own || std::chrono::abs(timelineOrigin(*own) - timelineOrigin(anchor)) < kLockTolerance)
                return;
            qCInfo(lcFollow) << "off the master's timeline by"
                             << (timelineOrigin(*own) - timelineOrigin(anchor)).count() / 1000 << "us; locking again";
        }
        if (!m_clock->synced()) {
            m_retry.start(50); // the clock has not heard from the master yet
            return;
        }
        const auto ahead = std::clamp(m_seekCost * 3 / 2 + std::chrono::milliseconds(50), kMinAhead, kMaxAhead);
        QElapsedTimer took;
        took.start();
        const HRESULT hr = m_graph->runOnTimeline(anchor, *m_clock, ahead);
        if (hr == S_FALSE)
            return goToEnd(t.position + Position((m_clock->now() - anchor.clock).count() / 100));
        const auto cost = std::chrono::milliseconds(took.elapsed());
        m_seekCost = (m_seekCost + cost) / 2;
        if (hr < 0)
            qCWarning(lcFollow) << "could not join the master's timeline: code" << Qt::hex << quint32(hr);
        else if (cost > ahead)
            qCInfo(lcFollow) << "joining took" << cost.count() << "ms, more than the" << ahead.count() << "ms allowed";
        m_lockedAt.start();
        m_applied = t;
        break;
    }
    case State::Ended:
        if (sameAsApplied)
            return;
        m_applied = t;
        // One of the same length that played along has ended on the same
        // timeline by itself; a longer one stops where the master's ended,
        // and one that was not playing (it joined late) shows that end.
        if (m_graph->playState() != TFilterGraph::PlayState::Running || ownDuration > t.position) {
            if (t.position > ownDuration)
                return goToEnd(t.position);
            m_graph->Pause();
            seeking.SetPositions(std::max<Position>(0, t.position - kPositionUnitsPerMillisecond),
                                 AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning);
        }
        break;
    }
    emit timelineApplied();
}

void FollowClient::goToEnd(Position masterPosition)
{
    IMediaSeeking seeking = m_graph->mediaSeeking();
    const Position ownDuration = seeking.GetDuration().value_or(0);
    if (!m_shortReported) {
        m_shortReported = true;
        qCWarning(lcFollow).noquote() << "this file is shorter (" + positionText(ownDuration)
                + ") than the master's position (" + positionText(masterPosition) + "): showing its end";
    }
    m_graph->Pause();
    // The last frame: one millisecond before the end is inside it.
    seeking.SetPositions(std::max<Position>(0, ownDuration - kPositionUnitsPerMillisecond),
                         AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning);
    m_applied = m_timeline;
    m_atEnd = true;
    emit timelineApplied();
}

} // namespace zentara::follow
