#pragma once
#include <QDBusObjectPath>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>

#include "player/ProgramKind.h"

namespace zentara {

class TFormPlaySnap;

// org.mpris.MediaPlayer2.ZentaraMaster / .ZentaraSlave on the session bus,
// object /org/mpris/MediaPlayer2. Every call acts through the player
// window's own handlers (Play1Click, Pausa1Click, Stop1Click, SeekTo), so
// the label, the seek bar and the mirror behave as with the menu. All on the
// UI thread.
class MprisService : public QObject {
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
    bool m_publishPending = false;      // UI thread
    quint64 m_track = 0;                // UI thread: counts the files rendered
};

} // namespace zentara
