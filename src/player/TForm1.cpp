/*
 * Runs the second window, whose one picture fills it and gets its frames from the player's
 * grabber, not from anything here. Double-click, F11 and Escape all end in setFullScreen(), which
 * hands the work to a FullScreen child whose change signal is passed on as this window's own. The
 * view is kept both here and in the bitmap, and each change makes the player work out its tile
 * list again.
 */
#include "TForm1.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QVBoxLayout>

#include "EdgeSnap.h"
#include "FullScreen.h"
#include "TFormPlaySnap.h"
#include "media/TSampleGrabber.h"

namespace zentara {

TForm1::TForm1(TFormPlaySnap *player) : QWidget(nullptr), m_player(player)
{
    setWindowTitle(QStringLiteral("Zentara - monitor secondario"));
    // Not the main window: closing it only hides it, and the program goes on.
    setAttribute(Qt::WA_QuitOnClose, false);

    // Black wherever the picture paints nothing (before the first frame).
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
    QFont f = font();
    f.setPointSize(8);
    setFont(f);

    Image = new TImage(this);
    Image->setToolTip(QStringLiteral("Usa tasto destro mouse per accedere al menu"));
    if (player)
        Image->setPopupMenu(player->PopupMenu1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Image);

    // Design bounds; hidden until the player window shows it.
    move(436, 229);
    resize(502, 319);
    new EdgeSnap(this);
    m_fullScreen = new FullScreen(this);
    connect(m_fullScreen, &FullScreen::changed, this, &TForm1::fullScreenChanged);
}

void TForm1::setFullScreen(bool on)
{
    m_fullScreen->setOn(on);
}

bool TForm1::fullScreen() const
{
    return m_fullScreen->isOn();
}

void TForm1::setView(const TileView &view)
{
    // Stored before the player is told: updateTilePictures() reads it back through view().
    m_view = view;
    Image->Bitmap()->setView(view);
    if (m_player)
        m_player->updateTilePictures();
}

void TForm1::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        toggleFullScreen();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void TForm1::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F11 && event->modifiers() == Qt::NoModifier) {
        toggleFullScreen();
        return;
    }
    // Outside full screen Escape goes on to QWidget like any other key.
    if (event->key() == Qt::Key_Escape && fullScreen()) {
        setFullScreen(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

TForm1::~TForm1()
{
    // The frame handler reads the first mirror's pointer on the streaming thread, so that pointer
    // is cleared between two buffers. An added mirror is known to the grabber only through the
    // tile list, which removeMirror() rebuilds.
    if (m_player && m_player->mirror() == this) {
        m_player->updateTilePictures(this); // no tile of the frames reaches it either
        m_player->SampleGrabber->runBetweenBuffers([this] { m_player->setMirror(nullptr); });
    } else if (m_player) {
        m_player->removeMirror(this);
    }
}

} // namespace zentara
