#include "TForm1.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "EdgeSnap.h"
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
}

void TForm1::setFullScreen(bool on)
{
    if (on == m_fullScreen)
        return;
    m_fullScreen = on;
    if (on) {
        // The monitor the mirror is on, by its centre; its screen otherwise.
        QScreen *monitor = QGuiApplication::screenAt(frameGeometry().center());
        if (!monitor)
            monitor = screen();
        if (!windowHandle())
            create();
        if (monitor && windowHandle()->screen() != monitor)
            windowHandle()->setScreen(monitor);
        m_normalGeometry = geometry();
        showFullScreen();
        // A window manager sizes a full-screen window itself; with none (a
        // kiosk X session) the window must cover its monitor all the same.
        // Through the native window, which leaves the widget's state alone.
        if (monitor) {
            m_fullScreenGeometry = monitor->geometry();
            if (geometry() != m_fullScreenGeometry)
                windowHandle()->setGeometry(m_fullScreenGeometry);
        }
    } else {
        showNormal();
        // Some platforms put the window back themselves; with no window
        // manager it still covers the monitor.
        if (m_normalGeometry.isValid() && geometry() == m_fullScreenGeometry)
            windowHandle()->setGeometry(m_normalGeometry);
    }
    emit fullScreenChanged(on);
}

void TForm1::setView(const TileView &view)
{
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
    if (event->key() == Qt::Key_Escape && m_fullScreen) {
        setFullScreen(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

TForm1::~TForm1()
{
    if (m_player && m_player->mirror() == this) {
        m_player->updateTilePictures(this); // no tile of the frames reaches it either
        m_player->SampleGrabber->runBetweenBuffers([this] { m_player->setMirror(nullptr); });
    } else if (m_player) {
        m_player->removeMirror(this);
    }
}

} // namespace zentara
