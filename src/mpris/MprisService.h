#pragma once
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>

#include "media/Position.h"
#include "player/ProgramKind.h"

namespace zentara {

class TFormPlaySnap;

// org.mpris.MediaPlayer2.ZentaraMaster / .ZentaraSlave on the session bus,
// object /org/mpris/MediaPlayer2. Every call acts through the player
// window's own handlers (Play1Click, Pausa1Click, Stop1Click, SeekTo), so
// the label, the seek bar and the mirror behave as with the menu. All on the
// UI thread.
class MprisService : public QObject, public QDBusContext {
    Q_OBJECT
public:
    MprisService(ProgramKind kind, TFormPlaySnap *player);
    ~MprisService() override;

    // Registers the service; false (and nothing registered) when there is
    // no session bus or the name cannot be had.
    bool registerOnSessionBus();
    QString serviceName() const { return m_serviceName; }

    // What the adaptors read and call.
    TFormPlaySnap *player() const;
    ProgramKind kind() const { return m_kind; }
    QString playbackStatus() const;
    QVariantMap metadata() const;
    qlonglong positionMicroseconds() const;
    bool hasFile() const;
    QDBusObjectPath trackId() const;

    // Runs a player handler as the menu would (errors to the error display),
    // then publishes what changed.
    void act(const std::function<void(TFormPlaySnap &)> &handler);
    void emitSeeked();
    // Opens the file as "Apri Video" would, from the message loop, once the
    // call that asked for it has returned.
    void openLater(const QString &path);
    // Played to the end (and not moved since): "Stopped" to the desktop.
    bool ended() const;

private:
    // Sends PropertiesChanged for the player properties whose value differs
    // from what was last published.
    void publishChanges();
    // The player properties that PropertiesChanged announces, as they are now.
    QVariantMap publishedValues() const;
    void schedulePublish();

    const ProgramKind m_kind;
    QPointer<TFormPlaySnap> m_player;   // UI thread
    QString m_serviceName;              // UI thread; empty until registered
    QVariantMap m_published;            // UI thread: the values last sent
    class MprisPlayerAdaptor *m_playerAdaptor; // UI thread; a child of this
    class MprisRootAdaptor *m_rootAdaptor;     // UI thread; a child of this
    bool m_publishPending = false;      // UI thread
    quint64 m_track = 0;                // UI thread: counts the files rendered
    bool m_ended = false;               // UI thread: the end of the stream came
    Position m_endPosition = 0;         // UI thread: where it came
};

} // namespace zentara
