/*
 * Carries the bus's property reads and method calls to the player window. Reads ask MprisService,
 * or the window and its playlist directly, and fall back to a neutral value while either is
 * missing. Commands are wrapped in a lambda and given to the service's act(), which runs them
 * against the window and then schedules a publish. The adaptors keep no state of their own beyond
 * the service pointer, so whether a file is open, has ended or is still the same track is decided
 * in one place. Times arrive in microseconds and are scaled to the player's units before a seek.
 */
#include "MprisAdaptors.h"

#include <QDBusMessage>

#include "Log.h"
#include "MprisService.h"
#include "player/LocalVideoFile.h"
#include "player/PlaylistPlayer.h"
#include "player/TForm1.h"
#include "player/TFormPlaySnap.h"
#include "player/VideoTypes.h"
#include "media/TFilterGraph.h"

namespace zentara {

namespace {

// Multiplies what the bus sends: a Seek of 5,000,000 (5 s) becomes 50,000,000 player units.
constexpr Position kPerMicrosecond = 10; // Positions are 100 ns

} // namespace

// The adaptor becomes a child of the object that is registered on the bus; Qt finds the interfaces
// to export among that object's children, and deletes them with it.
MprisRootAdaptor::MprisRootAdaptor(MprisService *service, QObject *object)
    : QDBusAbstractAdaptor(object), m_service(service)
{
}

bool MprisRootAdaptor::fullscreen() const
{
    // Both pointers are tested because the window may be gone and the mirror may not be set;
    // either case reads as not full screen.
    TFormPlaySnap *p = m_service->player();
    return p && p->mirror() && p->mirror()->fullScreen();
}

void MprisRootAdaptor::setFullscreen(bool on)
{
    // The click handler is given no target state, so it runs only when the mirror differs from
    // what is asked; writing the same value twice changes nothing.
    m_service->act([this, on](TFormPlaySnap &p) {
        if (p.mirror() && p.mirror()->fullScreen() != on)
            p.Schermointero1Click(&p);
    });
}

QString MprisRootAdaptor::identity() const
{
    return m_service->kind() == ProgramKind::Master ? QStringLiteral("Zentara Master") : QStringLiteral("Zentara Slave");
}

QString MprisRootAdaptor::desktopEntry() const
{
    return m_service->kind() == ProgramKind::Master ? QStringLiteral("zentara-master") : QStringLiteral("zentara-slave");
}

QStringList MprisRootAdaptor::supportedMimeTypes() const
{
    return videoMimeTypes();
}

void MprisRootAdaptor::Raise()
{
    // showNormal() comes first because raising a minimised window would not bring it back on
    // screen.
    m_service->act([](TFormPlaySnap &p) {
        p.showNormal();
        p.raise();
        p.activateWindow();
    });
}

void MprisRootAdaptor::Quit()
{
    m_service->act([](TFormPlaySnap &p) { p.Esci1Click(&p); });
}

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService *service, QObject *object)
    : QDBusAbstractAdaptor(object), m_service(service)
{
}

QString MprisPlayerAdaptor::playbackStatus() const
{
    return m_service->playbackStatus();
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    return m_service->metadata();
}

qlonglong MprisPlayerAdaptor::position() const
{
    return m_service->positionMicroseconds();
}

bool MprisPlayerAdaptor::hasFile() const
{
    return m_service->hasFile();
}

double MprisPlayerAdaptor::volume() const
{
    TFormPlaySnap *p = m_service->player();
    // The same fallback as in publishedValues(), so a read and a change notice agree when there is
    // no window.
    return p ? p->FilterGraph->volume() : 1.0;
}

void MprisPlayerAdaptor::setVolume(double level)
{
    m_service->act([level](TFormPlaySnap &p) { p.SetVolume(&p, level); });
}

void MprisPlayerAdaptor::OpenUri(const QString &Uri)
{
    const LocalVideoFile file = Uri.startsWith(QLatin1String("file://"))
        ? localVideoFile(Uri)
        : LocalVideoFile{{}, QStringLiteral("'%1': only local files (file://) can be opened").arg(Uri)};
    if (!file.error.isEmpty()) {
        qCWarning(lcMpris).noquote() << "OpenUri refused:" << file.error;
        // A caller that asked for no reply, or a signal taken as a call, leaves only the log line.
        if (m_service->calledFromDBus() && m_service->message().isReplyRequired())
            m_service->sendErrorReply(QDBusError::InvalidArgs, file.error);
        return;
    }
    // The boxes of "Apri Video" are modal: shown from here they would hold
    // the caller's reply until the user answers.
    m_service->openLater(file.path);
}

void MprisPlayerAdaptor::takeSetPosition(const QDBusMessage &signal)
{
    // The whole message is taken so that its arguments can be checked first: anything but two
    // arguments with an object path in front is dropped.
    const QVariantList args = signal.arguments();
    if (args.size() == 2 && args.at(0).canConvert<QDBusObjectPath>())
        SetPosition(args.at(0).value<QDBusObjectPath>(), args.at(1).toLongLong());
}

void MprisPlayerAdaptor::Play()
{
    // ended() has to be asked before Play1Click, since the graph's playStarting notification
    // clears the mark it reads.
    m_service->act([this](TFormPlaySnap &p) {
        if (m_service->ended())
            p.SeekTo(&p, 0); // played to the end: again from the start
        p.Play1Click(p.Play1);
    });
}

void MprisPlayerAdaptor::Pause()
{
    // Pausing a paused or stopped graph does nothing; only a running one reaches the menu handler.
    m_service->act([](TFormPlaySnap &p) {
        if (p.FilterGraph->playState() == TFilterGraph::PlayState::Running)
            p.Pausa1Click(p.Pausa1);
    });
}

void MprisPlayerAdaptor::PlayPause()
{
    // At the end the graph keeps its last play state, so a toggle would act on that state and not
    // on the "Stopped" the desktop was told. Play() rewinds first.
    if (m_service->ended()) {
        Play();
        return;
    }
    m_service->act([](TFormPlaySnap &p) { p.PlayPauseToggle(&p); });
}

void MprisPlayerAdaptor::Stop()
{
    m_service->act([](TFormPlaySnap &p) { p.Stop1Click(p.Stop1); });
}

bool MprisPlayerAdaptor::canGoNext() const
{
    TFormPlaySnap *p = m_service->player();
    return p && p->playlist() && p->playlist()->canGoNext();
}

bool MprisPlayerAdaptor::canGoPrevious() const
{
    TFormPlaySnap *p = m_service->player();
    return p && p->playlist() && p->playlist()->canGoPrevious();
}

QString MprisPlayerAdaptor::loopStatus() const
{
    TFormPlaySnap *p = m_service->player();
    return loopStatusName(p && p->playlist() ? p->playlist()->loopStatus() : LoopStatus::None);
}

void MprisPlayerAdaptor::setLoopStatus(const QString &status)
{
    // The name is resolved before act(), so an unknown one neither runs a handler nor schedules a
    // publish.
    const std::optional<LoopStatus> s = loopStatusFromName(status);
    if (!s)
        return;
    m_service->act([s](TFormPlaySnap &p) {
        if (p.playlist())
            p.playlist()->setLoopStatus(*s);
    });
}

void MprisPlayerAdaptor::Next()
{
    m_service->act([](TFormPlaySnap &p) {
        if (p.playlist())
            p.playlist()->next();
    });
}

void MprisPlayerAdaptor::Previous()
{
    m_service->act([](TFormPlaySnap &p) {
        if (p.playlist())
            p.playlist()->previous();
    });
}

void MprisPlayerAdaptor::Seek(qlonglong Offset)
{
    if (!m_service->hasFile())
        return;
    // The offset is signed: -2,000,000 goes back 2 s, as -20,000,000 units. act() has run the
    // handler by the time it returns, so emitSeeked() reports the position read back from the
    // graph, not a computed sum.
    m_service->act([Offset](TFormPlaySnap &p) { p.SeekBy(&p, Offset * kPerMicrosecond); });
    m_service->emitSeeked();
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath &TrackId, qlonglong Position)
{
    // A position for another track (one opened before) is ignored, as is
    // one outside the media.
    if (!m_service->hasFile() || TrackId != m_service->trackId() || Position < 0)
        return;
    // The length is in microseconds like Position, and is absent when the graph knows no duration;
    // then only the lower bound holds. With a length of 60,000,000 a position of 60,000,000 passes
    // and 60,000,001 is dropped.
    const QVariant length = m_service->metadata().value(QStringLiteral("mpris:length"));
    if (length.isValid() && Position > length.toLongLong())
        return;
    m_service->act([Position](TFormPlaySnap &p) { p.SeekTo(&p, Position * kPerMicrosecond); });
    m_service->emitSeeked();
}

} // namespace zentara
