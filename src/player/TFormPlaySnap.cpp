/*
 * Builds the player window around one filter graph and turns menu items, buttons, keys and dropped
 * files into commands on it. Most commands run through bind(), so that an error raised in a
 * handler reaches the error display instead of Qt's event loop. Opening a file rebuilds the graph,
 * renders into it and may start it; seeking and volume then act on whatever the graph holds.
 * Frames go from the grabber to the mirror windows, either through the frame handler or through a
 * list of tile pictures kept up to date here. The graph is released on close, or at the latest in
 * the destructor.
 */
#include "TFormPlaySnap.h"

#include <QAction>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ErrorDisplay.h"
#include "FileDrop.h"
#include "FullScreen.h"
#include "Log.h"
#include "Monitors.h"
#include "PositionText.h"
#include "EdgeSnap.h"
#include "TForm1.h"
#include "TLabel.h"
#include "UserDialogs.h"
#include "media/TDSTrackBar.h"
#include "media/TDSVideoWindowEx2.h"
#include "media/TFilterGraph.h"
#include "media/TSampleGrabber.h"

namespace zentara {

namespace {

const QString kHint = QStringLiteral("Usa tasto destro mouse per accedere al menu");

// Connects a signal to a handler run through the error display.
template <typename Source, typename Signal, typename Handler>
void bind(Source *source, Signal signal, QObject *context, Handler handler)
{
    // The lambda takes no arguments, so what the signal carries (the checked flag of
    // QAction::triggered, for one) is dropped, and each handler names its own sender. The
    // connection ends when `context` is destroyed.
    QObject::connect(source, signal, context, [handler] { runHandler(handler); });
}

} // namespace

TFormPlaySnap::TFormPlaySnap(ProgramKind kind, QWidget *parent) : QWidget(parent), m_kind(kind)
{
    setWindowTitle(kind == ProgramKind::Slave ? QStringLiteral("Zentara Slave - monitor principale")
                                              : QStringLiteral("Zentara Master - monitor principale"));
    // The order matters: buildDesign() hands PopupMenu1 to the video area, and installFullScreen()
    // puts its event filter on that video area, so each needs what the step before it made.
    buildMenu();
    buildDesign();
    installPlaybackKeys(this);
    installFullScreen();
    new FileDrop(this, this);
    new EdgeSnap(this);
}

// Runs while the child components still exist, since Qt deletes them only after this body; the
// graph is therefore stopped before the grabber and the video area go.
TFormPlaySnap::~TFormPlaySnap()
{
    // Normally FormClose has released the graph already.
    if (FilterGraph->Active())
        FilterGraph->setActive(false);
}

void TFormPlaySnap::buildMenu()
{
    PopupMenu1 = new QMenu(this);
    Apri1 = PopupMenu1->addAction(QStringLiteral("Apri Video"));
    Riproduci1 = PopupMenu1->addMenu(QStringLiteral("Riproduzione"));
    Play1 = Riproduci1->addAction(QStringLiteral("Play"));
    Pausa1 = Riproduci1->addAction(QStringLiteral("Pausa"));
    Stop1 = Riproduci1->addAction(QStringLiteral("Stop"));
    N1 = PopupMenu1->addSeparator();
    Contamonitordelpc1 = PopupMenu1->addAction(QStringLiteral("Conta monitor del pc"));
    N2 = PopupMenu1->addSeparator();
    AboutZentara1 = PopupMenu1->addAction(QStringLiteral("About Zentara"));
    Esci1 = PopupMenu1->addAction(QStringLiteral("Esci"));
    Schermointero1 = PopupMenu1->addAction(QStringLiteral("Schermo intero"));
    Schermointero1->setCheckable(true);

    bind(Apri1, &QAction::triggered, this, [this] { OpenPlayClick(Apri1); });
    bind(Play1, &QAction::triggered, this, [this] { Play1Click(Play1); });
    bind(Pausa1, &QAction::triggered, this, [this] { Pausa1Click(Pausa1); });
    bind(Stop1, &QAction::triggered, this, [this] { Stop1Click(Stop1); });
    bind(Contamonitordelpc1, &QAction::triggered, this, [this] { Button4Click(Contamonitordelpc1); });
    bind(AboutZentara1, &QAction::triggered, this, [this] { AboutZentara1Click(AboutZentara1); });
    bind(Esci1, &QAction::triggered, this, [this] { Esci1Click(Esci1); });
    bind(Schermointero1, &QAction::triggered, this, [this] { Schermointero1Click(Schermointero1); });
}

void TFormPlaySnap::installPlaybackKeys(QWidget *window)
{
    // Window-wide, so that they act whichever control has the focus (a
    // focused button would take the space bar, the seek bar the arrows).
    auto key = [this, window](int code, auto handler) {
        // Owned by `window`, so a mirror that is destroyed takes its keys with it, although the
        // handlers run on the player.
        auto *shortcut = new QShortcut(QKeySequence(code), window);
        shortcut->setContext(Qt::WindowShortcut);
        // A held space bar would flip between play and pause at the repeat rate; held arrows and
        // volume keys keep stepping.
        shortcut->setAutoRepeat(code != Qt::Key_Space);
        bind(shortcut, &QShortcut::activated, this, [this, shortcut, handler] { handler(shortcut); });
    };
    key(Qt::Key_Space, [this](QObject *s) { PlayPauseToggle(s); });
    key(Qt::Key_Home, [this](QObject *s) { SeekTo(s, 0); });
    key(Qt::Key_Left, [this](QObject *s) { SeekBy(s, -kSeekStep); });
    key(Qt::Key_Right, [this](QObject *s) { SeekBy(s, kSeekStep); });
    // Volume as mpv has it: 9 and / down, 0 and * up, m mutes.
    for (int code : {int(Qt::Key_9), int(Qt::Key_Slash), (Qt::KeypadModifier | Qt::Key_Slash).toCombined()})
        key(code, [this](QObject *s) { VolumeBy(s, -kVolumeStep); });
    for (int code : {int(Qt::Key_0), int(Qt::Key_Asterisk), (Qt::KeypadModifier | Qt::Key_Asterisk).toCombined()})
        key(code, [this](QObject *s) { VolumeBy(s, kVolumeStep); });
    key(Qt::Key_M, [this](QObject *s) { MuteToggle(s); });
}

void TFormPlaySnap::installFullScreen()
{
    m_fullScreen = new FullScreen(this);
    auto *f11 = new QShortcut(QKeySequence(Qt::Key_F11), this);
    f11->setContext(Qt::WindowShortcut);
    f11->setAutoRepeat(false);
    connect(f11, &QShortcut::activated, this, [this] { setPlayerFullScreen(!playerFullScreen()); });
    // Escape only while in full screen: it is no one else's otherwise either,
    // but a key that does nothing should not be taken.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    escape->setEnabled(false);
    connect(escape, &QShortcut::activated, this, [this] { setPlayerFullScreen(false); });
    // Escape and the panel follow the signal, not the callers, so they match the real state
    // whether F11, a double-click or Escape changed it.
    connect(m_fullScreen, &FullScreen::changed, this, [this, escape](bool on) {
        escape->setEnabled(on);
        Panel1->setVisible(!on);
    });
    // The video area covers this window where the user double-clicks, so its events are watched
    // from here.
    dsVideoWindowex->installEventFilter(this);
}

void TFormPlaySnap::setPlayerFullScreen(bool on)
{
    m_fullScreen->setOn(on);
}

bool TFormPlaySnap::playerFullScreen() const
{
    return m_fullScreen->isOn();
}

bool TFormPlaySnap::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true ends the event here, so the video area does not handle the same double-click
    // as well. Other buttons and events pass through untouched.
    if (watched == dsVideoWindowex && event->type() == QEvent::MouseButtonDblClick
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        setPlayerFullScreen(!playerFullScreen());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TFormPlaySnap::setMirror(TForm1 *mirror)
{
    m_mirror = mirror;
    // Clearing the mirror, or setting another one later, changes only the pointer. The wiring
    // below is done once, as a second round would double the shortcuts and the connection to the
    // menu's check mark.
    if (!mirror || m_mirrorWired)
        return;
    m_mirrorWired = true;
    installPlaybackKeys(mirror);
    new FileDrop(mirror, this);
    connect(mirror, &TForm1::fullScreenChanged, Schermointero1, &QAction::setChecked);
}

void TFormPlaySnap::addMirror(TForm1 *mirror)
{
    // An added mirror gets the keys only: file drop and the menu's full screen item stay with the
    // first mirror.
    installPlaybackKeys(mirror);
    m_moreMirrors << mirror;
    updateTilePictures();
}

void TFormPlaySnap::removeMirror(TForm1 *mirror)
{
    // The mirror is still in the list at this point, which is why it is named as the one to leave
    // out. The grabber lets go of its picture before the list does.
    updateTilePictures(mirror);
    m_moreMirrors.removeAll(mirror);
}

void TFormPlaySnap::updateTilePictures(TForm1 *going)
{
    std::vector<TBitmap *> pictures;
    // One mirror with a tile is enough to send every picture. With a whole-frame mirror and a
    // tile, both bitmaps go to the grabber; with two whole-frame mirrors the list sent is empty
    // and the frame handler does the work.
    bool tiles = false;
    for (TForm1 *m : mirrors()) {
        if (m == going)
            continue;
        pictures.push_back(m->Image->Bitmap());
        tiles = tiles || !m->view().isWholeFrame();
    }
    // Only whole frames: the handler's bitmap takes each, as it always did.
    SampleGrabber->setTilePictures(tiles ? pictures : std::vector<TBitmap *>());
}

QList<TForm1 *> TFormPlaySnap::mirrors() const
{
    QList<TForm1 *> all;
    // A mirror that is not set is left out, as callers use the entries without a null check.
    if (m_mirror)
        all << m_mirror;
    return all + m_moreMirrors;
}

void TFormPlaySnap::buildDesign()
{
    const bool slave = m_kind == ProgramKind::Slave;

    setToolTip(kHint);
    QFont f = font();
    f.setPointSize(8);
    setFont(f);
    move(197, 107);
    resize(502, 319);

    // Made before the grabber, the video area and the seek bar, which are all attached to it
    // below.
    FilterGraph = new TFilterGraph(this);
    // Errors the graph meets with no handler of ours on the stack (a failure
    // while playing, a seek bar tick) go to the error display too.
    FilterGraph->setErrorHandler([](std::exception_ptr error) { showUncaughtError(error); });
    SampleGrabber = new TSampleGrabber(this);
    SampleGrabber->setFilterGraph(FilterGraph);
    // The handler only passes each frame on to the mirror's bitmap.
    SampleGrabber->setOnBuffer(
        [this](QObject *sender, double sampleTime, const std::uint8_t *buffer, std::int32_t length) {
            SampleGrabberBuffer(sender, sampleTime, buffer, length);
        },
        TSampleGrabber::BufferUse::PassesToBitmap);

    dsVideoWindowex = new TDSVideoWindowEx2(this);
    dsVideoWindowex->setToolTip(kHint);
    dsVideoWindowex->setPopupMenu(PopupMenu1);
    dsVideoWindowex->setFilterGraph(FilterGraph);

    Panel1 = new QWidget(this);
    Panel1->setFixedHeight(36);

    DSTrackBar1 = new TDSTrackBar(Panel1);
    DSTrackBar1->setGeometry(16, 8, 150, 25);
    DSTrackBar1->setFilterGraph(FilterGraph);
    DSTrackBar1->setOnTimer([this](QObject *sender, MillisecondPosition current, MillisecondPosition stop) {
        DSTrackBar1Timer(sender, current, stop);
    });

    // The label's width fits whatever text it shows (a time of day with a
    // marker in 12-hour locales, the text a sync brings).
    Label1 = new TLabel(slave ? QStringLiteral("Posizione") : QStringLiteral("Label1"), Panel1);
    Label1->setGeometry(slave ? 176 : 208, 8, 64, 13);
    Label1->setText(Label1->text()); // fitted to the first caption too

    Button1 = new QPushButton(QStringLiteral("Get pos"), Panel1);
    Button1->setGeometry(slave ? 240 : 248, slave ? 3 : 8, 75, 25);
    // Hidden, so makeRoomAfterLabel1() passes over it. Its handler still runs: btnsyncClick() and,
    // in the slave, openVideoFile() call it directly.
    Button1->hide();
    bind(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });

    // One of the two is built below; the null left in the other is what the loop over the controls
    // tests for.
    Button2 = nullptr;
    btnsync = nullptr;
    if (slave) {
        Button2 = new QPushButton(QStringLiteral("Set Pos"), Panel1);
        Button2->setGeometry(320, 3, 75, 25);
        Button2->hide();
        bind(Button2, &QPushButton::clicked, this, [this] { Button2Click(Button2); });
    } else {
        btnsync = new QPushButton(QStringLiteral("Sincronizza slave"), Panel1);
        btnsync->setGeometry(272, 8, 105, 25);
        bind(btnsync, &QPushButton::clicked, this, [this] { btnsyncClick(btnsync); });
    }

    Label2 = new QLabel(QStringLiteral("Zentara " ZENTARA_VERSION), Panel1);
    Label2->setGeometry(384, 16, 100, 13);

    for (QWidget *c : {static_cast<QWidget *>(Button1), static_cast<QWidget *>(Button2),
                       static_cast<QWidget *>(btnsync), static_cast<QWidget *>(Label2)})
        if (c)
            m_afterLabel1.append({c, c->x()});
    // makeRoomAfterLabel1() pushes each control clear of the one before it, which works only from
    // left to right. Sorting by design position gives that order, whatever order the controls were
    // listed in.
    std::sort(m_afterLabel1.begin(), m_afterLabel1.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
    // Set only after the list is filled and sorted. The label was fitted before this callback
    // existed, hence the direct call that follows.
    Label1->setOnResized([this] { makeRoomAfterLabel1(); });
    makeRoomAfterLabel1();

    // Tab order: the slave's seek bar, Get pos, Set Pos; the master's seek
    // bar, the sync button, Get pos.
    if (slave) {
        setTabOrder(DSTrackBar1, Button1);
        setTabOrder(Button1, Button2);
    } else {
        setTabOrder(DSTrackBar1, btnsync);
        setTabOrder(btnsync, Button1);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch of 1 gives the video area all the height the fixed panel does not use, and the
    // whole window once the panel is hidden for full screen.
    layout->addWidget(dsVideoWindowex, 1);
    layout->addWidget(Panel1);
}

void TFormPlaySnap::makeRoomAfterLabel1()
{
    constexpr int kGap = 6;
    // QRect::right() is left + width - 1, hence the + 1. In the master, a label 80 wide at 208
    // gives 208 + 80 + 6 = 294, so the sync button moves from 272 to 294; being 105 wide it ends
    // at 399, and Label2 moves from 384 to 405.
    int right = Label1->geometry().right() + 1 + kGap;
    for (const auto &[control, designLeft] : std::as_const(m_afterLabel1)) {
        // isHidden() and not isVisible(): before the window is first shown no child is visible,
        // yet the controls must be placed already.
        if (control->isHidden())
            continue;
        // Measured against the design position, not the present one, so the controls move back
        // when the label's text gets shorter.
        control->move(std::max(designLeft, right), control->y());
        right = control->geometry().right() + 1 + kGap;
    }
}

void TFormPlaySnap::setVisible(bool visible)
{
    // FormShow runs once, before the window becomes visible.
    if (visible && !m_shown) {
        // Set before the handler runs, so that a FormShow that fails, or that leads back into
        // setVisible(), is not run a second time.
        m_shown = true;
        runHandler([this] { FormShow(this); });
    }
    QWidget::setVisible(visible);
}

void TFormPlaySnap::closeEvent(QCloseEvent *event)
{
    // The graph is released before the close is accepted and before the program is told to quit.
    // Only a player without a parent widget ends the program.
    runHandler([this] { FormClose(this); });
    QWidget::closeEvent(event);
    if (event->isAccepted() && !parentWidget())
        QCoreApplication::quit();
}

// --- Start-up and the menu's own commands ---------------------------------

void TFormPlaySnap::FormShow(QObject *)
{
    // The design sizes are outer sizes.
    setOuterSize(this, QSize(502, 319));
    if (m_mirror)
        setOuterSize(m_mirror, QSize(502, 319));

    const QList<QRect> &monitors = monitorList();
    if (monitors.size() < 2) {
        ShowMessage(QStringLiteral("Esiste solo un monitor nel sistema, tutte le finestre verranno "
                                   "visualizzate su quello principale..."));
    } else {
        // Placement starts from the frame rectangle, so it comes after the sizes set above.
        move(placeOnMonitor(frameGeometry(), monitors.at(0)));
        // The number is kept within the monitors present: on a computer with two, 5 becomes 1 and
        // -1 becomes 0. The default of 1 is the second monitor.
        if (m_mirror)
            m_mirror->move(placeOnMonitor(m_mirror->frameGeometry(),
                                          monitors.at(std::clamp<int>(m_mirrorMonitor, 0, int(monitors.size()) - 1))));
    }
    if (m_mirror)
        m_mirror->show();
}

void TFormPlaySnap::Button4Click(QObject *)
{
    ShowMessage(QStringLiteral("Disponibile(i) ") + QString::number(monitorList().size())
                + QStringLiteral(" monitor(s) nel sistema grafico di questo pc"));
}

void TFormPlaySnap::AboutZentara1Click(QObject *)
{
    ShowMessage(QStringLiteral("Zentara, simply multi-monitor video player") + QChar(13)
                + QStringLiteral("Visita https://zentara.example.org"));
}

void TFormPlaySnap::Esci1Click(QObject *)
{
    close();
}

// --- Playback ---------------------------------------------------------------

void TFormPlaySnap::OpenPlayClick(QObject *sender)
{
    const QString path = UserDialogs::current().getOpenFileName(this);
    if (path.isEmpty())
        return;
    openVideoFile(path, sender);
}

void TFormPlaySnap::openVideoFile(const QString &path, QObject *sender, OpenMode mode)
{
    // Screens that follow this one hold the frame it holds while it opens.
    FilterGraph->holdFrameForChange();
    FilterGraph->setActive(false);
    FilterGraph->setActive(true);
    // Cleared before rendering, since RenderFile() raises on failure and the name of the previous
    // file must not survive that.
    m_currentFile.clear();
    const HRESULT hr = FilterGraph->RenderFile(path); // a failure raises
    // Exactly S_OK counts. A render that comes back with any other code leaves no current file,
    // and the graph is cleared at the end.
    if (hr == S_OK)
        m_currentFile = path;

    if (hr == S_OK) {
        if (mode == OpenMode::Play) {
            Play1Click(sender);
        } else if (mode == OpenMode::Ask) {
            ShowMessage(QStringLiteral("Buffer inizializzato..."));
            if (ConfirmQuestion(QStringLiteral("Avviare la riproduzione?")))
                Play1Click(sender);
        }
        // Taken for every file, started or not, because Button2Click() uses the saved position and
        // duration, and those of the file before would not fit this one.
        if (m_kind == ProgramKind::Slave)
            Button1Click(sender);
    } else {
        FilterGraph->ClearGraph();
    }
}

void TFormPlaySnap::continuedWithFile(const QString &path)
{
    // With nothing rendered the notice is ignored, so one that comes late cannot name a file the
    // graph has let go.
    if (FilterGraph->hasFileRendered())
        m_currentFile = path;
}

QString TFormPlaySnap::currentFile() const
{
    // The graph is asked because the name can outlive the render: FormClose() clears the graph and
    // leaves m_currentFile as it was.
    return FilterGraph->hasFileRendered() ? m_currentFile : QString();
}

void TFormPlaySnap::Play1Click(QObject *)
{
    FilterGraph->Play();
}

void TFormPlaySnap::Pausa1Click(QObject *)
{
    FilterGraph->Pause();
}

void TFormPlaySnap::Stop1Click(QObject *)
{
    FilterGraph->Stop();
}

void TFormPlaySnap::FormClose(QObject *)
{
    FilterGraph->ClearGraph();
    FilterGraph->setActive(false);
}

void TFormPlaySnap::DSTrackBar1Timer(QObject *, MillisecondPosition currentPos, MillisecondPosition)
{
    Label1->setText(positionLabelText(currentPos));
}

QString TFormPlaySnap::positionLabelText(MillisecondPosition currentPos)
{
    return timeOfDayText(currentPos, QLocale::system());
}

void TFormPlaySnap::Schermointero1Click(QObject *)
{
    if (m_mirror)
        m_mirror->toggleFullScreen();
    // Qt has already flipped the check mark by the time this runs, so it is set again from the
    // mirror's real state. With no mirror it goes back to unchecked.
    Schermointero1->setChecked(m_mirror && m_mirror->fullScreen());
}

void TFormPlaySnap::PlayPauseToggle(QObject *sender)
{
    if (!FilterGraph->hasFileRendered())
        return;
    // Every state other than running, paused or stopped alike, leads to play.
    if (FilterGraph->playState() == TFilterGraph::PlayState::Running)
        Pausa1Click(sender);
    else
        Play1Click(sender);
}

void TFormPlaySnap::SeekTo(QObject *, Position target)
{
    if (!FilterGraph->hasFileRendered())
        return;
    IMediaSeeking seeking = FilterGraph->mediaSeeking();
    // Positions count ten million to the second. In a 60 s file a target of 62 s (620'000'000)
    // becomes 600'000'000, and a negative one becomes 0. When the duration is not known, only the
    // lower limit applies.
    if (const std::optional<Position> duration = seeking.GetDuration())
        target = std::min(target, *duration);
    target = std::max<Position>(target, 0);
    // A seek the media refuses leaves the graph where it stood, which the
    // seek bar shows at once; the media layer logs why. No box for a key.
    (void)seeking.SetPositions(target, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning);
    DSTrackBar1->timerTick();
}

void TFormPlaySnap::SeekBy(QObject *sender, Position delta)
{
    if (!FilterGraph->hasFileRendered())
        return;
    const std::optional<Position> current = FilterGraph->mediaSeeking().GetCurrentPosition();
    // The sum may fall outside the media, as SeekTo() brings it back: 2 s minus the 5 s step is
    // -30'000'000, which ends at 0. If the current position cannot be read, nothing moves.
    if (current)
        SeekTo(sender, *current + delta);
}

// Rounds the sum to a multiple of kVolumeStep, so an odd level set elsewhere falls back into step:
// 0.52 plus 0.05 is 0.57, or 11.4 steps, which rounds to 11 and gives 0.55.
void TFormPlaySnap::VolumeBy(QObject *sender, double delta)
{
    // A step from silence or to full lands on a whole step.
    SetVolume(sender, std::round((FilterGraph->volume() + delta) / kVolumeStep) * kVolumeStep);
}

void TFormPlaySnap::SetVolume(QObject *, double level)
{
    // Level and mute are both set before showVolume(), which reads them back from the graph; in
    // the other order the label could still say muted.
    FilterGraph->setVolume(level);
    FilterGraph->setMuted(false); // a new level is meant to be heard
    showVolume();
}

void TFormPlaySnap::MuteToggle(QObject *)
{
    FilterGraph->setMuted(!FilterGraph->muted());
    showVolume();
}

void TFormPlaySnap::showVolume()
{
    const QString text = FilterGraph->muted()
        ? QStringLiteral("Volume: muto")
        : QStringLiteral("Volume: %1%").arg(qRound(FilterGraph->volume() * 100));
    qCInfo(lcPlayer).noquote() << text;
    // Made at the first volume change and used again after that, so a single timer and a single
    // connection put the credit line back.
    if (!m_volumeShown) {
        m_volumeShown = new QTimer(this);
        m_volumeShown->setSingleShot(true);
        m_volumeShown->setInterval(1500);
        connect(m_volumeShown, &QTimer::timeout, this,
                [this] { Label2->setText(QStringLiteral("Zentara " ZENTARA_VERSION)); });
    }
    Label2->setText(text);
    // Starting a timer that is already running begins its interval again, so with repeated keys
    // the text stays until 1.5 s after the last one.
    m_volumeShown->start();
}

// --- Position capture and seek ----------------------------------------------

void TFormPlaySnap::Button1Click(QObject *)
{
    const IMediaSeeking seeking = FilterGraph->mediaSeeking(); // raises while inactive
    const IMediaSeeking::Positions positions = seeking.GetPositions();
    // A read that fails keeps the value saved before.
    if (positions.current)
        FSavedPos = *positions.current;
    // Only the slave has the button that uses the duration. As with the position, a duration that
    // cannot be read leaves the earlier value in place.
    if (m_kind == ProgramKind::Slave) {
        if (const std::optional<Position> duration = seeking.GetDuration())
            FSavedDuration = *duration;
    }
}

void TFormPlaySnap::Button2Click(QObject *)
{
    IMediaSeeking seeking = FilterGraph->mediaSeeking(); // raises while inactive
    const Position target = FSavedPos;
    // The duration goes along flagged AM_SEEKING_NoPositioning, so only the current position is
    // asked to change. Unlike SeekTo(), the target is not limited to the media here, and a refusal
    // is raised to the error display.
    const HRESULT hr =
        seeking.SetPositions(target, AM_SEEKING_AbsolutePositioning, FSavedDuration, AM_SEEKING_NoPositioning);
    seeking.raiseIfFailed(hr); // a seek that did not happen is an error, never a success
}

void TFormPlaySnap::btnsyncClick(QObject *sender)
{
    Button1Click(sender); // a failure here sends nothing
    // With no sender set, as when no sync window has registered one, the position is saved and
    // nothing more happens.
    if (m_syncSender)
        m_syncSender(sender);
}

} // namespace zentara
