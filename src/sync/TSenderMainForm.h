#pragma once
#include <QByteArray>
#include <QWidget>
#include <cstdint>

#include "SyncFormat.h"

class QButtonGroup;
class QGroupBox;
class QPushButton;
class QRadioButton;

namespace zentara {

class TFormPlaySnap;

// The master's hidden sync sender window (unit SenderMain). It is never
// shown, so its selection stays "Record" and every sync sends a TSyncRecord.
// Everything here runs on the GUI thread; a send blocks it until the slave
// has handled the message.
class TSenderMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TSenderMainForm(TFormPlaySnap *player);

    // Controls.
    QGroupBox *rgCopyOptions;        // "CopyData Options...": String, Image, Record
    QRadioButton *rgCopyOptionsItems[3];
    QPushButton *SendDataButton;

    // The radio group's selection: 0..2, or -1 for none.
    int ItemIndex() const;
    void setItemIndex(int index);

    // Handlers.
    void SendDataButtonClick(QObject *sender);

    // The three kinds of message.
    void SendPositionText();
    void SendFormImage();
    void SendSyncRecord();
    // Sends one message to the slave's receiver and waits until it has been
    // handled; the result is dropped. No receiver: nothing happens.
    void SendCopyData(TCopyDataKind kind, const QByteArray &payload);

    // wParam of every message: this window's native id, cut to 32 bits.
    std::int32_t windowHandle();
    // The picture SendFormImage sends: the client area as the window paints it.
    QImage clientAreaPicture();

private:
    TFormPlaySnap *m_player;          // set once; lives longer than this window
    QButtonGroup *m_options;          // GUI thread
};

} // namespace zentara
