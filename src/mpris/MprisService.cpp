/*
 * Puts the player on the session bus and keeps the desktop's picture of it current. Notifications
 * from the graph and the playlist update the track number and the mark for a finished file, then
 * request a publish. Requests are folded into one run from the message loop, which compares a
 * fresh snapshot of the properties with the previous one and sends only the differences. Nothing
 * is sent until registerOnSessionBus() has succeeded, because the empty service name holds back
 * both schedulePublish() and emitSeeked(). The window is held by a guarded pointer, which the
 * reads test before using it.
 */
#include "MprisService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include "Log.h"
#include "MprisAdaptors.h"
#include "player/ErrorDisplay.h"
#include "player/PlaylistPlayer.h"
#include "player/TFormPlaySnap.h"
#include "media/TFilterGraph.h"

namespace zentara {

namespace {

const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

} // namespace

// The window is the parent, so the service goes away with it. A playlist is connected only if the
// window already has one, so setPlaylist() must come before this constructor; runProgram() keeps
// that order by applying the extensions last.
MprisService::MprisService(ProgramKind kind, TFormPlaySnap *player) : QObject(player), m_kind(kind), m_player(player)
{
    // Both must exist before registerObject() is called on this object, as they are what it
    // exports.
    m_rootAdaptor = new MprisRootAdaptor(this, this);
    m_playerAdaptor = new MprisPlayerAdaptor(this, this);

    // Whatever moves the graph (the menu, the keys, a sync, these calls)
    // passes through its notifications; publish once the handler is done.
    TFilterGraph *graph = player->FilterGraph;
    connect(graph, &TFilterGraph::fileRendered, this, [this] { ++m_track; }); // each file a new track
    // The end: the graph stays as it was (it shows its last frame), the
    // desktop is told "Stopped" until the graph moves again.
    connect(graph, &TFilterGraph::endOfStream, this, [this] {
        // The position is noted while the graph still stands at the end, so that ended() can later
        // tell a seek from standing still.
        const std::optional<Position> at =
            hasFile() ? m_player->FilterGraph->mediaSeeking().GetCurrentPosition() : std::nullopt;
        m_ended = true;
        m_endPosition = at.value_or(0);
    });
    // Each of these means the graph is being changed, which takes back the "ended" mark. A plain
    // seek is not in the list; ended() detects it by position instead.
    for (auto signal : {&TFilterGraph::activated, &TFilterGraph::deactivating, &TFilterGraph::fileRendered,
                        &TFilterGraph::playStarting, &TFilterGraph::pauseStarting, &TFilterGraph::stopStarting})
        connect(graph, signal, this, [this] { m_ended = false; });
    // A loop's next pass or a playlist's next entry, without a new render:
    // a new track as well.
    connect(graph, &TFilterGraph::nextFileStarted, this, [this] {
        ++m_track;
        schedulePublish();
    });
    if (player->playlist())
        connect(player->playlist(), &PlaylistPlayer::changed, this, &MprisService::schedulePublish);
    // Beyond the notifications that clear the mark, the end of the stream changes the status and a
    // volume change alters a published value.
    for (auto signal : {&TFilterGraph::activated, &TFilterGraph::deactivating, &TFilterGraph::fileRendered,
                        &TFilterGraph::playStarting, &TFilterGraph::pauseStarting, &TFilterGraph::stopStarting,
                        &TFilterGraph::endOfStream, &TFilterGraph::volumeChanged})
        connect(graph, signal, this, &MprisService::schedulePublish);
}

MprisService::~MprisService()
{
    // An empty name means registration was not tried or did not succeed, so there is nothing to
    // take back.
    if (!m_serviceName.isEmpty()) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(kObjectPath);
        bus.unregisterService(m_serviceName);
    }
}

bool MprisService::registerOnSessionBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCDebug(lcMpris) << "no session bus, no remote control:" << bus.lastError().message();
        return false;
    }
    const QString base = QStringLiteral("org.mpris.MediaPlayer2.")
        + (m_kind == ProgramKind::Master ? QStringLiteral("ZentaraMaster") : QStringLiteral("ZentaraSlave"));
    // The object goes up before the name is requested, so a client that reacts to the new name
    // already finds something to talk to. With the default options only the adaptors are exported,
    // not this class's own methods.
    if (!bus.registerObject(kObjectPath, this)) {
        qCWarning(lcMpris) << "cannot register" << kObjectPath << bus.lastError().message();
        return false;
    }
    // A second copy of the program takes an instance name, as the interface
    // asks of players that run more than once.
    QString name = base;
    if (!bus.registerService(name)) {
        // With process id 4321 the master becomes
        // org.mpris.MediaPlayer2.ZentaraMaster.instance4321.
        name = base + QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
        if (!bus.registerService(name)) {
            qCWarning(lcMpris) << "cannot own" << base << "nor" << name << bus.lastError().message();
            // Takes the object down again, so that a false result leaves nothing on the bus.
            bus.unregisterObject(kObjectPath);
            return false;
        }
    }
    // Set only once everything needed is owned: from here on publishing and Seeked are live, and
    // the destructor knows what to release.
    m_serviceName = name;
    // dbus-send without --print-reply sends a signal of the method's name
    // to the player, not a call: taken as the call it means. (A call that
    // asks for no reply, as media-key daemons send, is a call like any.)
    const std::pair<const char *, const char *> methods[] = {
        {"Play", SLOT(Play())},         {"Pause", SLOT(Pause())},
        {"PlayPause", SLOT(PlayPause())}, {"Stop", SLOT(Stop())},
        {"Seek", SLOT(Seek(qlonglong))}, {"SetPosition", SLOT(takeSetPosition(QDBusMessage))},
        {"OpenUri", SLOT(OpenUri(QString))},
    };
    // The empty service name accepts the signal from any sender. A failed connection is only
    // logged, since ordinary method calls do not depend on it.
    for (const auto &[method, slot] : methods)
        if (!bus.connect(QString(), kObjectPath, kPlayerInterface, QString::fromLatin1(method), m_playerAdaptor, slot))
            qCWarning(lcMpris) << "cannot take the signal" << method << bus.lastError().message();
    for (const auto &[method, slot] : {std::pair{"Raise", SLOT(Raise())}, std::pair{"Quit", SLOT(Quit())}})
        if (!bus.connect(QString(), kObjectPath, QStringLiteral("org.mpris.MediaPlayer2"), QString::fromLatin1(method),
                         m_rootAdaptor, slot))
            qCWarning(lcMpris) << "cannot take the signal" << method << bus.lastError().message();
    // The baseline for the first comparison. Clients read the starting values themselves; only
    // what departs from them is announced.
    m_published = publishedValues();
    qCDebug(lcMpris) << "remote control on the session bus as" << name;
    return true;
}

TFormPlaySnap *MprisService::player() const
{
    return m_player;
}

bool MprisService::hasFile() const
{
    return m_player && m_player->FilterGraph->hasFileRendered();
}

bool MprisService::ended() const
{
    if (!m_ended || !hasFile())
        return false;
    // A seek since (the keys, the seek bar) plays on from elsewhere.
    const std::optional<Position> at = m_player->FilterGraph->mediaSeeking().GetCurrentPosition();
    // The tolerance is 10,000,000 / 25 = 400,000 units, or 40 ms. With the end at 600,000,000, a
    // reading of 599,700,000 still counts as ended, while a seek 5 s back differs by 50,000,000
    // and does not. An unknown position leaves the mark standing.
    return !at || std::abs(*at - m_endPosition) < 10'000'000 / 25; // within a frame
}

void MprisService::openLater(const QString &path)
{
    if (!m_player)
        return;
    // The path is captured by value because the caller's string may be gone when the timer fires.
    // With the window as context the timer is dropped if the window is destroyed first. No publish
    // is requested here, as rendering the file raises a notification that does it.
    QTimer::singleShot(0, m_player, [player = m_player, path] {
        if (player)
            runHandler([&] { player->openVideoFile(path, player); });
    });
}

QString MprisService::playbackStatus() const
{
    // Tested before the play state, which may still say Running when the last frame has been
    // reached.
    if (!hasFile() || ended())
        return QStringLiteral("Stopped");
    switch (m_player->FilterGraph->playState()) {
    case TFilterGraph::PlayState::Running:
        return QStringLiteral("Playing");
    case TFilterGraph::PlayState::Paused:
        return QStringLiteral("Paused");
    case TFilterGraph::PlayState::Stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

QDBusObjectPath MprisService::trackId() const
{
    if (!hasFile())
        return QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
    // The number moves on with each rendered file and each loop pass, so an id such as
    // /org/zentara/Track/3 stops matching afterwards and SetPosition() drops a late request for
    // it.
    return QDBusObjectPath(QStringLiteral("/org/zentara/Track/") + QString::number(m_track));
}

QVariantMap MprisService::metadata() const
{
    QVariantMap m;
    if (!hasFile())
        return m;
    const QString file = m_player->currentFile();
    m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(trackId()));
    // Only the last suffix is cut: "clip.part1.mp4" is titled "clip.part1".
    m.insert(QStringLiteral("xesam:title"), QFileInfo(file).completeBaseName());
    m.insert(QStringLiteral("xesam:url"), QString::fromUtf8(QUrl::fromLocalFile(file).toEncoded()));
    // Left out when the duration is unknown, which SetPosition() takes as no upper limit. Two
    // minutes are 1,200,000,000 units and are sent as 120,000,000 microseconds.
    if (const std::optional<Position> duration = m_player->FilterGraph->mediaSeeking().GetDuration())
        m.insert(QStringLiteral("mpris:length"), qlonglong(*duration / 10));
    return m;
}

qlonglong MprisService::positionMicroseconds() const
{
    if (!hasFile())
        return 0;
    const std::optional<Position> p = m_player->FilterGraph->mediaSeeking().GetCurrentPosition();
    // An unknown position is reported as 0, the same as having no file.
    return p ? qlonglong(*p / 10) : 0;
}

void MprisService::act(const std::function<void(TFormPlaySnap &)> &handler)
{
    if (!m_player)
        return;
    TFormPlaySnap *player = m_player;
    runHandler([&] { handler(*player); });
    // Requested even if the handler raised no notification; if it did, the pending flag folds the
    // two requests into one.
    schedulePublish();
}

void MprisService::emitSeeked()
{
    if (m_serviceName.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, kPlayerInterface, QStringLiteral("Seeked"));
    // Reads the position at this moment, so callers must have done the seek already.
    signal << positionMicroseconds();
    QDBusConnection::sessionBus().send(signal);
}

void MprisService::schedulePublish()
{
    // A burst of notifications from one handler leads to a single message.
    if (m_publishPending || m_serviceName.isEmpty())
        return;
    m_publishPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before publishing, so that a change arriving meanwhile can schedule another run.
        m_publishPending = false;
        publishChanges();
    });
}

QVariantMap MprisService::publishedValues() const
{
    const PlaylistPlayer *list = m_player ? m_player->playlist() : nullptr;
    // The keys must match the adaptor's property names, since clients use them to look up what
    // changed. Position is not among them: it moves all the time while playing, and jumps are told
    // through Seeked.
    return {{QStringLiteral("PlaybackStatus"), playbackStatus()},
            {QStringLiteral("Metadata"), metadata()},
            {QStringLiteral("Volume"), m_player ? m_player->FilterGraph->volume() : 1.0},
            {QStringLiteral("CanPlay"), hasFile()},
            {QStringLiteral("CanPause"), hasFile()},
            {QStringLiteral("CanSeek"), hasFile()},
            {QStringLiteral("CanGoNext"), list && list->canGoNext()},
            {QStringLiteral("CanGoPrevious"), list && list->canGoPrevious()},
            {QStringLiteral("LoopStatus"), loopStatusName(list ? list->loopStatus() : LoopStatus::None)}};
}

void MprisService::publishChanges()
{
    const QVariantMap now = publishedValues();
    QVariantMap changed;
    // A key not published before yields an invalid value and so counts as changed. Pausing a film
    // usually leaves just PlaybackStatus here. Metadata is compared and sent as a whole map, even
    // if one entry differs.
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (m_published.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    m_published = now;
    if (changed.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The last argument would list properties that changed without a value being sent; every
    // change here carries its value, so it is empty.
    signal << kPlayerInterface << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

} // namespace zentara
