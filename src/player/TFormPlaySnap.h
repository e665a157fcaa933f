#pragma once
#include <QWidget>
#include <cstdint>
#include <functional>

#include "ProgramKind.h"
#include "media/Position.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;

namespace zentara {

class TDSTrackBar;
class TDSVideoWindowEx2;
class TFilterGraph;
class TForm1;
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
    // Controls of Panel1. Button2 exists in the slave only, btnsync in the
    // master only; the other one is nullptr.
    QWidget *Panel1;
    QLabel *Label1;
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
    void setMirror(TForm1 *mirror) { m_mirror = mirror; }
    TForm1 *mirror() const { return m_mirror; }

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
    void Play1Click(QObject *sender);
    void Pausa1Click(QObject *sender);
    void Stop1Click(QObject *sender);
    void DSTrackBar1Timer(QObject *sender, MillisecondPosition currentPos, MillisecondPosition stopPos);
    void Button1Click(QObject *sender);
    void Button2Click(QObject *sender);
    void btnsyncClick(QObject *sender);
    // Streaming thread.
    void SampleGrabberBuffer(QObject *sender, double sampleTime, const std::uint8_t *pBuffer,
                             std::int32_t bufferLen);

    // Formats a millisecond position as a time of day in the user's long time
    // format (the text of Label1).
    static QString positionLabelText(MillisecondPosition currentPos);

    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildDesign();
    void buildMenu();

    const ProgramKind m_kind;
    // Written on the UI thread (start-up, and the mirror's destructor under the
    // grabber's lock); read by the frame handler on the streaming thread, which
    // runs under that same lock.
    TForm1 *m_mirror = nullptr;
    std::function<void(QObject *)> m_syncSender;        // UI thread
    bool m_shown = false;                               // UI thread
};

} // namespace zentara
