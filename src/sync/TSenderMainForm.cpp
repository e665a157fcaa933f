/*
 * Turns the player's position, or a picture of this window, into a message for the slave. The
 * radio group's selection decides the kind: a click on the button reads it and calls one of three
 * senders, each of which builds its whole payload first and then hands it to SendCopyData. The
 * senders read the player at the moment of the call and keep nothing between calls.
 */
#include "TSenderMainForm.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "SyncClient.h"
#include "SyncImage.h"
#include "player/ErrorDisplay.h"
#include "player/TFormPlaySnap.h"
#include "player/UserDialogs.h"

namespace zentara {

TSenderMainForm::TSenderMainForm(TFormPlaySnap *player) : QWidget(nullptr), m_player(player)
{
    setObjectName(QStringLiteral("SenderMainForm"));
    setWindowTitle(QStringLiteral("SenderMainForm"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);
    move(632, 231);
    resize(150, 170);

    rgCopyOptions = new QGroupBox(QStringLiteral("CopyData Options..."), this);
    rgCopyOptions->setGeometry(4, 4, 133, 105);
    m_options = new QButtonGroup(this);
    auto *items = new QVBoxLayout(rgCopyOptions);
    const QString captions[3] = {QStringLiteral("String"), QStringLiteral("Image"), QStringLiteral("Record")};
    // The loop index serves as array slot and button id alike, so the id the group reports can
    // index rgCopyOptionsItems directly.
    for (int i = 0; i < 3; ++i) {
        rgCopyOptionsItems[i] = new QRadioButton(captions[i], rgCopyOptions);
        m_options->addButton(rgCopyOptionsItems[i], i);
        items->addWidget(rgCopyOptionsItems[i]);
    }
    // Has to follow the loop, since it checks a button created there.
    setItemIndex(2);

    SendDataButton = new QPushButton(QStringLiteral("SendDataButton"), this);
    SendDataButton->setGeometry(1, 115, 140, 25);
    connect(SendDataButton, &QPushButton::clicked, this,
            [this] { runHandler([this] { SendDataButtonClick(SendDataButton); }); });
}

int TSenderMainForm::ItemIndex() const
{
    // QButtonGroup gives -1 when no button is checked, which SendDataButtonClick answers with a
    // message box.
    return m_options->checkedId();
}

// An index outside 0..2, such as -1 or 3, clears the selection.
void TSenderMainForm::setItemIndex(int index)
{
    if (index >= 0 && index < 3) {
        rgCopyOptionsItems[index]->setChecked(true);
        return;
    }
    // No selection: an exclusive group keeps one button checked, so let go
    // of exclusivity while clearing it.
    m_options->setExclusive(false);
    for (QRadioButton *item : rgCopyOptionsItems)
        item->setChecked(false);
    // Without this, a later choice would leave the earlier button checked too.
    m_options->setExclusive(true);
}

void TSenderMainForm::SendDataButtonClick(QObject *)
{
    switch (ItemIndex()) {
    case -1:
        ShowMessage(QStringLiteral("Nothing selected!"));
        break;
    case 0:
        SendPositionText();
        break;
    case 1:
        SendFormImage();
        break;
    case 2:
        SendSyncRecord();
        break;
    default:
        break;
    }
}

void TSenderMainForm::SendPositionText()
{
    const QByteArray payload = stringPayload(m_player->Label1->text());
    SendCopyData(cdkString, payload);
}

QImage TSenderMainForm::clientAreaPicture()
{
    ensurePolished();
    // A never-shown window has not laid out its children yet.
    if (QLayout *l = rgCopyOptions->layout())
        l->activate();
    return grab().toImage();
}

void TSenderMainForm::SendFormImage()
{
    const QByteArray payload = bmpPayload(clientAreaPicture()); // raises: nothing sent
    SendCopyData(cdkImage, payload);
}

void TSenderMainForm::SendSyncRecord()
{
    SyncRecordFields fields;
    fields.s = QStringLiteral("Hello Receiver");
    fields.i = 1973;
    fields.d = toDateTimeValue(QDateTime::currentDateTime());
    // Taken as it stands: nothing here refreshes FSavedPos, so it must be current before the send
    // starts.
    fields.pos = m_player->FSavedPos;
    const QByteArray payload = serialiseRecord(makeRecord(fields));
    SendCopyData(cdkRecord, payload);
}

std::int32_t TSenderMainForm::windowHandle()
{
    // winId() creates the native window if there is none yet. The unsigned step keeps the low 32
    // bits, so an id of 0x80000001 goes out as -2147483647.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(winId()));
}

void TSenderMainForm::SendCopyData(TCopyDataKind kind, const QByteArray &payload)
{
    // Blocks until the slave has handled the message (error box included).
    sendSyncMessage(windowHandle(), kind, payload);
}

} // namespace zentara
