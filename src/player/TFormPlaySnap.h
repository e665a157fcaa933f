#pragma once
#include <QWidget>
#include <cstdint>
#include <functional>

#include "OpenMode.h"
#include "ProgramKind.h"
#include "TLabel.h"
#include "media/Position.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;

namespace zentara {

class FullScreen;
class TDSTrackBar;
class TDSVideoWindowEx2;
class TFilterGraph;
class TForm1;
class PlaylistPlayer;
class TSampleGrabber;

// The player window, shared by both programs; `kind` selects the master's or
// the slave's design. All handlers run on the UI thread except
// SampleGrabberBuffer, which runs on the streaming thread.
class TFormPlaySnap : public QWidget {
    Q_OBJECT
public:
    explicit TFormPlaySnap(ProgramKind kind, QWidget *parent = nullptr);
    ~TFormPlaySnap() override;

    ProgramKind kind() const { return m_kind; }

    // Components.
    TFilterGraph *FilterGraph;
    TSampleGrabber *SampleGrabber;
    TDSVideoWindowEx2 *dsVideoWindowex;
    QMenu *PopupMenu1;
    QAction *Apri1;
    QMenu *Riproduci1;
    QAction *N1;
    QAction *Contamonitordelpc1;
    QAction *N2;
    QAction *Esci1;
    QAction *Play1;
    QAction *Pausa1;
    QAction *Stop1;
    QAction *AboutZentara1;
    // After the items above: the mirror's full screen (checked while on).
    QAction *Schermointero1;
    // Controls of Panel1. Button2 exists in the slave only, btnsync in the
    // master only; the other one is nullptr.
    QWidget *Panel1;
    TLabel *Label1; // its width fits its text
    TDSTrackBar *DSTrackBar1;
    QPushButton *Button1;
    QPushButton *Button2;
    QPushButton *btnsync;
    QLabel *Label2;

    // The saved position and, in the slave, the saved duration (UI thread).
    Position FSavedPos = 0;
    Position FSavedDuration = 0;

    // The mirror window whose picture the frame handler fills: set at
    // start-up, before any graph exists; a mirror that is destroyed first
    // clears it between two frames (TSampleGrabber::runBetweenBuffers).
    // The first mirror set also gets the playback keys and full screen.
    void setMirror(TForm1 *mirror);
    TForm1 *mirror() const { return m_mirror; }
    // More mirror windows that show the same frames (the tiles of a wall on
    // one computer), with the playback keys: added at start-up, before any
    // graph exists; one that is destroyed takes itself out between two
    // frames, as the mirror does.
    void addMirror(TForm1 *mirror);
    void removeMirror(TForm1 *mirror);
    // The mirror and those added, in that order.
    QList<TForm1 *> mirrors() const;
    // Tells the grabber which mirrors show a tile of the frames (or the
    // whole frame turned): it then fills each of them from its own region
    // of every frame. Called when a mirror's view changes and before one
    // goes (`going`, left out); UI thread.
    void updateTilePictures(TForm1 *going = nullptr);

    // The monitor FormShow puts the mirror on (1 unless set before the
    // window is shown; --mirror-screen).
    void setMirrorMonitor(int monitor) { m_mirrorMonitor = monitor; }
    int mirrorMonitor() const { return m_mirrorMonitor; }

    // The files played one after the other and the loop mode (start-up sets
    // it; the remote control reads it). Owned by this window.
    void setPlaylist(PlaylistPlayer *playlist) { m_playlist = playlist; }
    PlaylistPlayer *playlist() const { return m_playlist; }

    // The master's sender (SendDataButtonClick of its sync window), which
    // btnsyncClick runs after saving the position.
    void setSyncSender(std::function<void(QObject *sender)> send) { m_syncSender = std::move(send); }

    // Handlers.
    void FormShow(QObject *sender);
    void FormClose(QObject *sender);
    void Button4Click(QObject *sender);
    void AboutZentara1Click(QObject *sender);
    void Esci1Click(QObject *sender);
    void OpenPlayClick(QObject *sender);
    // "Apri Video" once the file is chosen: rebuilds the graph, renders the
    // file, shows "Buffer inizializzato..." and asks whether to play. The
    // file argument of the command line comes in here too, opened as
    // `mode` says; the slave captures the position after each.
    void openVideoFile(const QString &path, QObject *sender, OpenMode mode = OpenMode::Ask);
    // The graph went on with the next file without a new render (a loop, a
    // playlist's next entry): it is the current file now. UI thread.
    void continuedWithFile(const QString &path);
    // The file the graph holds; empty when none is rendered (UI thread).
    QString currentFile() const;
    void Play1Click(QObject *sender);
    void Pausa1Click(QObject *sender);
    void Stop1Click(QObject *sender);
    void DSTrackBar1Timer(QObject *sender, MillisecondPosition currentPos, MillisecondPosition stopPos);
    void Button1Click(QObject *sender);
    void Button2Click(QObject *sender);
    void btnsyncClick(QObject *sender);
    void Schermointero1Click(QObject *sender);

    // The player window's own full screen (F11 or a double-click on the
    // video area toggle it, Escape leaves): the video area alone covers the
    // monitor that holds the window's centre, the panel below it hidden.
    void setPlayerFullScreen(bool on);
    bool playerFullScreen() const;

    // Keys of the player window and the mirror (and the remote control):
    // space plays or pauses as "Play" / "Pausa" would, Home seeks to the
    // start, Left and Right seek 5 s back and forth. Without a rendered file
    // they do nothing.
    void PlayPauseToggle(QObject *sender);
    // Seeks to `target` (kept within the media) as the seek bar does, playing
    // state unchanged; the label and the bar show it at once.
    void SeekTo(QObject *sender, Position target);
    void SeekBy(QObject *sender, Position delta);
    static constexpr Position kSeekStep = 5 * 10'000'000LL; // 5 s
    // The sound's level and mute (keys 9 and /, 0 and *, m in both windows,
    // and the remote control): the graph's audio, kept for the run only;
    // the new level shows for a moment in place of the credit line, and in
    // the log. They work with no file open too (the next file gets them).
    void VolumeBy(QObject *sender, double delta);
    void SetVolume(QObject *sender, double level);
    void MuteToggle(QObject *sender);
    static constexpr double kVolumeStep = 0.05;
    // Streaming thread.
    void SampleGrabberBuffer(QObject *sender, double sampleTime, const std::uint8_t *pBuffer,
                             std::int32_t bufferLen);

    // Formats a millisecond position as a time of day in the user's long time
    // format (the text of Label1).
    static QString positionLabelText(MillisecondPosition currentPos);

    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildDesign();
    void buildMenu();
    void installPlaybackKeys(QWidget *window);
    void installFullScreen();
    // Moves the visible controls right of Label1 just far enough that the
    // label's text does not run under them; never left of their design place.
    void makeRoomAfterLabel1();
    void showVolume();

    const ProgramKind m_kind;
    // Written on the UI thread (start-up, and the mirror's destructor under the
    // grabber's lock); read by the frame handler on the streaming thread, which
    // runs under that same lock.
    TForm1 *m_mirror = nullptr;
    QList<TForm1 *> m_moreMirrors; // UI thread (the grabber gets their pictures through updateTilePictures)
    std::function<void(QObject *)> m_syncSender;        // UI thread
    PlaylistPlayer *m_playlist = nullptr;               // UI thread; a child of this
    int m_mirrorMonitor = 1;                            // UI thread
    bool m_shown = false;                               // UI thread
    bool m_mirrorWired = false;                         // UI thread
    FullScreen *m_fullScreen = nullptr;                 // UI thread; the player window's own
    QString m_currentFile;                              // UI thread: the file last rendered
    QTimer *m_volumeShown = nullptr;                    // UI thread: puts the credit line back
    QList<QPair<QWidget *, int>> m_afterLabel1;         // UI thread: controls right of Label1, design left
};

} // namespace zentara
