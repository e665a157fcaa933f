/*
 * Turns the follow options into a running FollowClient or FollowPublisher, both children of the
 * player. applyOptions copies what it needs out of the parser and puts the start off to the event
 * loop; the slave's menu item reaches the same startFollowing later. On the master, the playlist's
 * signals are wired to the publisher before it listens, so that the entry and the looped list are
 * known when the first follower joins.
 */
#include "FollowOptions.h"

#include <QCommandLineParser>
#include <QHostAddress>
#include <QInputDialog>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include "FollowClient.h"
#include "FollowKey.h"
#include "FollowPublisher.h"
#include "Log.h"
#include "media/Errors.h"
#include "media/FileDuration.h"
#include "media/TFilterGraph.h"
#include "player/PlaylistPlayer.h"
#include "player/TFormPlaySnap.h"

namespace zentara::follow {

namespace {

// FollowExtension.cpp spells the first two names out again for its own checks: a change here has
// to be made there too.
const QString kPublish = QStringLiteral("publish");
const QString kFollow = QStringLiteral("follow");
const QString kKeyFile = QStringLiteral("key-file");

QString keyFileOf(const QCommandLineParser &parser)
{
    return parser.isSet(kKeyFile) ? parser.value(kKeyFile) : defaultKeyFile();
}

void startFollowing(TFormPlaySnap *player, const QString &endpoint, const QString &keyFile)
{
    QString host;
    quint16 port = 0;
    // Checked before the old follower is deleted: a mistyped address leaves that one running.
    if (!parseEndpoint(endpoint, true, host, port))
        throw Exception(QStringLiteral("\"%1\" is not HOST:PORT.").arg(endpoint));
    // One follower per program: a new one replaces the old.
    delete player->findChild<FollowClient *>();
    // As the player's child it is deleted with the player, and findChild finds it when the next
    // one replaces it.
    auto *client = new FollowClient(player->FilterGraph, host, port, loadKey(keyFile, false), player);
    client->setPlaylist(player->playlist());
    client->start();
}

// A list the playlist loops, for its phase: known only when every entry's
// length is.
std::optional<FollowPublisher::LoopedList> loopedList(PlaylistPlayer *playlist)
{
    const QStringList entries = playlist->entries();
    if (playlist->loopStatus() != LoopStatus::Playlist || entries.size() < 2)
        return std::nullopt;
    FollowPublisher::LoopedList list;
    for (const QString &entry : entries) {
        const std::optional<Position> duration = fileDuration(entry, std::chrono::seconds(5));
        // One unknown length spoils the whole list, since an entry starts at the sum of those
        // before it: after 10 s and 20 s the third starts at 30 s.
        if (!duration) {
            qCWarning(lcFollow).noquote() << "the length of" << entry
                                          << "is not known: the list's loop has no phase, it starts at its first entry";
            return std::nullopt;
        }
        list.durations.push_back(*duration);
    }
    // The publisher keeps this function; once the playlist is gone, calling it does nothing.
    list.open = [playlist = QPointer<PlaylistPlayer>(playlist)](int entry) {
        if (playlist)
            playlist->openEntry(entry);
    };
    return list;
}

} // namespace

bool parseEndpoint(const QString &text, bool hostRequired, QString &host, quint16 &port)
{
    // The last colon, since an IPv6 address has its own: "[::1]:5000" gives "[::1]" and 5000.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (hostRequired && colon <= 0)
        return false;
    // Written even if the port then turns out bad; `port` is written on success only.
    host = colon >= 0 ? text.left(colon) : QString();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2); // [IPv6]:PORT
    bool ok = false;
    // Without a colon the index is -1, so mid(0) takes the whole text as the port.
    const uint value = text.mid(colon + 1).toUInt(&ok);
    // The range is checked before the cast, which would turn 70000 into 4464. Port 0 passes for
    // the master only: the system then picks a free one.
    if (!ok || value > 65535 || (hostRequired && value == 0))
        return false;
    port = static_cast<quint16>(value);
    return true;
}

void addOptions(QCommandLineParser &parser, ProgramKind kind)
{
    if (kind == ProgramKind::Master) {
        parser.addOption({kPublish,
                          QStringLiteral("Serve this player's clock and timeline to followers on PORT (TCP and UDP), "
                                         "on every interface or on ADDRESS only."),
                          QStringLiteral("[ADDRESS:]PORT")});
    } else {
        parser.addOption({kFollow, QStringLiteral("Follow the master that publishes on HOST:PORT."),
                          QStringLiteral("HOST:PORT")});
    }
    parser.addOption({kKeyFile,
                      QStringLiteral("The key that master and followers share (default: %1). "
                                     "A publishing master creates it when it is missing.")
                          .arg(defaultKeyFile()),
                      QStringLiteral("FILE")});
}

void applyOptions(const QCommandLineParser &parser, TFormPlaySnap *player)
{
    const QString frameLog = qEnvironmentVariable("ZENTARA_FRAME_LOG");
    if (!frameLog.isEmpty()) {
        QObject::connect(player->FilterGraph, &TFilterGraph::fileRendered, player,
                         [graph = player->FilterGraph, frameLog] { graph->logFramesTo(frameLog); });
    }

    // Taken out as a string: the menu action and the delayed start run later, when the parser may
    // be gone.
    const QString keyFile = keyFileOf(parser);
    if (player->kind() == ProgramKind::Slave) {
        QAction *follow = player->PopupMenu1->addAction(QStringLiteral("Segui master..."));
        QObject::connect(follow, &QAction::triggered, player, [player, keyFile] {
            bool ok = false;
            const QString endpoint = QInputDialog::getText(player, QStringLiteral("Zentara"),
                                                           QStringLiteral("Indirizzo del master (HOST:PORTA):"),
                                                           QLineEdit::Normal, QString(), &ok);
            if (ok && !endpoint.trimmed().isEmpty())
                startFollowing(player, endpoint.trimmed(), keyFile);
        });
    }

    const bool master = player->kind() == ProgramKind::Master;
    // The program's kind is asked first because addOptions registers one side's option only, and
    // Qt warns when asked for an option it does not know.
    const QString publish = master && parser.isSet(kPublish) ? parser.value(kPublish) : QString();
    const QString followed = !master && parser.isSet(kFollow) ? parser.value(kFollow) : QString();
    if (publish.isEmpty() && followed.isEmpty())
        return;
    // After start-up: errors then reach the error display.
    QTimer::singleShot(0, player, [player, publish, followed, keyFile] {
        if (!followed.isEmpty()) {
            startFollowing(player, followed, keyFile);
            return;
        }
        QString address;
        quint16 port = 0;
        if (!parseEndpoint(publish, false, address, port))
            throw Exception(QStringLiteral("\"%1\" is not [ADDRESS:]PORT.").arg(publish));
        // The key exists before anyone can connect.
        QByteArray key = loadKey(keyFile, true);
        auto *publisher = new FollowPublisher(player->FilterGraph, std::move(key), player);
        if (PlaylistPlayer *playlist = player->playlist()) {
            // connect stores a copy of this lambda; the shared pointer lets that copy and the
            // direct call below remember the same list.
            auto sayEntry = [publisher, playlist, looped = std::make_shared<QStringList>()] {
                // A negative index counts as entry 0: cast as it is, -1 would become 4294967295,
                // which setEntry cuts to kMaxEntry.
                publisher->setEntry(std::uint32_t(std::max(0, playlist->index())));
                const QStringList entries =
                    playlist->loopStatus() == LoopStatus::Playlist ? playlist->entries() : QStringList();
                // The lengths are measured again only when the entries differ from the last ones.
                // Turning the loop off makes the list empty, which differs too, and so clears the
                // publisher's list.
                if (entries != *looped) {
                    *looped = entries;
                    publisher->setLoopedList(loopedList(playlist));
                }
            };
            QObject::connect(playlist, &PlaylistPlayer::changed, publisher, sayEntry);
            // A new file's entry is said as it opens, not after: the list
            // says it once the open is over.
            for (auto signal : {&TFilterGraph::heldForChange, &TFilterGraph::fileRendered}) {
                // Connected before listen() connects announceOpening to heldForChange: Qt calls
                // slots in the order of connection, so the opening is announced with the new
                // entry, not the one before.
                QObject::connect(player->FilterGraph, signal, publisher, [publisher, playlist] {
                    // A file that the playlist is not opening itself counts as entry 0.
                    publisher->setEntry(playlist->opening() ? std::uint32_t(std::max(0, playlist->index())) : 0);
                });
            }
            // Said once by hand, as `changed` tells only of what comes later.
            sayEntry();
        }
        publisher->listen(address.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(address), port);
    });
}

} // namespace zentara::follow
