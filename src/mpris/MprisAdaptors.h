#pragma once
#include <QDBusAbstractAdaptor>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

namespace zentara {

class MprisService;

// org.mpris.MediaPlayer2: who the player is, Raise and Quit ("Esci").
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool Fullscreen READ fullscreen WRITE setFullscreen)
    Q_PROPERTY(bool CanSetFullscreen READ canSetFullscreen)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
    // The object is both what the adaptor is exported with and its parent; the service passes
    // itself for both arguments.
    MprisRootAdaptor(MprisService *service, QObject *object);

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    // The mirror's full screen.
    bool fullscreen() const;
    void setFullscreen(bool on);
    bool canSetFullscreen() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const;
    QString desktopEntry() const;
    // Agrees with the command line, which also turns down URIs that are not local files.
    QStringList supportedUriSchemes() const { return {QStringLiteral("file")}; }
    QStringList supportedMimeTypes() const;

public slots:
    // The slots keep the interface's capital letters because Qt finds the slot for a D-Bus call by
    // its name.
    void Raise();
    void Quit();

private:
    MprisService *m_service;
};

// org.mpris.MediaPlayer2.Player: the transport, the position and the track.
// Positions are microseconds, as the interface counts them.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(QString LoopStatus READ loopStatus WRITE setLoopStatus)
    Q_PROPERTY(bool CanPlay READ hasFile)
    Q_PROPERTY(bool CanPause READ hasFile)
    Q_PROPERTY(bool CanSeek READ hasFile)
    Q_PROPERTY(bool CanControl READ yes)
public:
    MprisPlayerAdaptor(MprisService *service, QObject *object);

    QString playbackStatus() const;
    // The player plays at rate 1 only; writes are ignored.
    double rate() const { return 1.0; }
    void setRate(double) {}
    // The graph's sound level, 0 .. 1, as the volume keys set it (a write
    // runs their handler).
    double volume() const;
    void setVolume(double level);
    QVariantMap metadata() const;
    qlonglong position() const;
    bool hasFile() const;
    bool yes() const { return true; }
    // The playlist: its entries and the loop mode ("None", "Track",
    // "Playlist"; another name is ignored).
    bool canGoNext() const;
    bool canGoPrevious() const;
    QString loopStatus() const;
    void setLoopStatus(const QString &status);

public slots:
    void Play();
    void Pause();
    void PlayPause();
    void Stop();
    void Next();
    void Previous();
    void Seek(qlonglong Offset);
    void SetPosition(const QDBusObjectPath &TrackId, qlonglong Position);
    // Opens a file:// URI as "Apri Video" opens the chosen file, its boxes
    // shown once the call has returned; any other URI, or a file that is not
    // there, is refused (an error reply, and the log).
    void OpenUri(const QString &Uri);

signals:
    // Makes the signal part of the exported interface; the message itself is built and sent by
    // MprisService::emitSeeked().
    void Seeked(qlonglong Position);

private slots:
    // SetPosition sent as a signal (dbus-send without --print-reply).
    void takeSetPosition(const QDBusMessage &signal);

private:
    MprisService *m_service;
};

} // namespace zentara
