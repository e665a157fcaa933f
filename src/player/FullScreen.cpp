#include "FullScreen.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "Log.h"
#include "Monitors.h"
#include "WindowManager.h"

namespace zentara {

FullScreen::FullScreen(QWidget *window) : QObject(window), m_window(window)
{
}

void FullScreen::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    if (on)
        enter();
    else
        leave();
    emit changed(on);
}

void FullScreen::enter()
{
    if (!m_window->windowHandle())
        m_window->winId();
    // A window shown but not mapped yet (full screen asked for at start-up):
    // a state set now could reach the window manager before it manages the
    // window and be lost, so it waits for the first exposure.
    if (m_window->isVisible() && !m_window->testAttribute(Qt::WA_Mapped)) {
        if (!m_waitingForMap) {
            m_waitingForMap = true;
            m_window->windowHandle()->installEventFilter(this);
        }
        return;
    }

    QScreen *monitor = QGuiApplication::screenAt(m_window->frameGeometry().center());
    if (!monitor)
        monitor = m_window->screen();
    m_normalFrame = m_window->frameGeometry();
    m_normalGeometry = m_window->geometry();
    m_managed = windowManagerDoesFullScreen();
    if (m_managed) {
        m_movedOntoMonitor = monitor && !monitor->geometry().contains(m_normalFrame);
        if (m_movedOntoMonitor)
            m_window->move(placeOnMonitor(m_normalFrame, monitor->geometry()));
        m_window->showFullScreen();
        qCDebug(lcPlayer) << m_window->windowTitle() << "full screen by the window manager on"
                          << (monitor ? monitor->geometry() : QRect());
        return;
    }
    m_window->showFullScreen();
    // No window manager sizes it: the window covers its monitor all the same,
    // above the program's other windows. Through the native window, which
    // leaves the widget's state alone.
    if (monitor) {
        m_fullScreenGeometry = monitor->geometry();
        if (m_window->geometry() != m_fullScreenGeometry)
            m_window->windowHandle()->setGeometry(m_fullScreenGeometry);
    }
    m_window->raise();
    qCDebug(lcPlayer) << m_window->windowTitle() << "full screen without a window manager on" << m_fullScreenGeometry;
}

void FullScreen::leave()
{
    if (m_waitingForMap) {
        // Never entered.
        m_waitingForMap = false;
        m_window->windowHandle()->removeEventFilter(this);
        return;
    }
    m_window->showNormal();
    if (m_managed) {
        // The window manager puts back a frame of its own choosing: the one
        // it had before full screen, the one it was moved to on its monitor
        // first, or one it keeps wholly on a monitor (openbox does). Once
        // the window has its size again it goes back to where its client
        // area was, and again if the window manager's last word comes after
        // that, for a bounded time.
        m_movedOntoMonitor = false;
        if (!m_movingBack)
            m_window->installEventFilter(this);
        m_movingBack = true;
        m_moveBackTries = 0;
        QTimer::singleShot(kMoveBackMs, this, [this, leave = ++m_leaves] {
            if (leave == m_leaves)
                stopMovingBack();
        });
        return;
    }
    if (m_normalGeometry.isValid())
        m_window->windowHandle()->setGeometry(m_normalGeometry);
}

void FullScreen::stopMovingBack()
{
    if (!m_movingBack)
        return;
    m_movingBack = false;
    m_window->removeEventFilter(this);
}

bool FullScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (m_movingBack && watched == m_window && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        if (m_on || m_moveBackTries >= kMoveBackTries) {
            stopMovingBack();
        } else if (m_window->size() != m_normalGeometry.size()) {
            // A window manager that takes back the area it saved when the
            // window went full screen can put back the full-screen size
            // (openbox does now and then, when the program's own resize
            // came first): it is asked for the old size again.
            ++m_moveBackTries;
            m_window->windowHandle()->setGeometry(m_normalGeometry);
        } else if (const QPoint off = m_normalGeometry.topLeft() - m_window->geometry().topLeft(); !off.isNull()) {
            // The frame and the client area as they are now, from the same
            // report: the frame moves by what the client area is off,
            // whatever the frame's width was before.
            ++m_moveBackTries;
            m_window->move(m_window->frameGeometry().topLeft() + off);
        }
    }
    if (m_waitingForMap && watched == m_window->windowHandle() && event->type() == QEvent::Expose
        && m_window->windowHandle()->isExposed()) {
        m_waitingForMap = false;
        m_window->windowHandle()->removeEventFilter(this);
        // Once the widget has taken the exposure in (it is mapped then).
        QMetaObject::invokeMethod(this, [this] {
            if (m_on && !m_waitingForMap)
                enter();
        }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace zentara
