/*
 * Pulls a dragged window onto nearby edges of its monitor's work area. The filter sits on the
 * window, hands each reported move's frame to the geometry function, and moves the window only
 * when the answer differs from where it is.
 */
#include "EdgeSnap.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <cstdlib>

namespace zentara {

QPoint snapToWorkArea(const QRect &frame, const QRect &workArea, int distance)
{
    QPoint p = frame.topLeft();
    // Left plus width gives the edge just past the last pixel, so a gap of 0 means flush. With a
    // work area 1920 wide from 0 and a frame 800 wide at 1113, the gap is 7 and x becomes 1120.
    const int rightGap = (workArea.left() + workArea.width()) - (frame.left() + frame.width());
    const int bottomGap = (workArea.top() + workArea.height()) - (frame.top() + frame.height());
    // Each axis snaps on its own, so a corner can catch both. The left edge wins when both sides
    // are within reach.
    if (std::abs(frame.left() - workArea.left()) <= distance)
        p.setX(workArea.left());
    else if (std::abs(rightGap) <= distance)
        p.setX(frame.left() + rightGap);
    if (std::abs(frame.top() - workArea.top()) <= distance)
        p.setY(workArea.top());
    else if (std::abs(bottomGap) <= distance)
        p.setY(frame.top() + bottomGap);
    return p;
}

EdgeSnap::EdgeSnap(QWidget *window) : QObject(window), m_window(window)
{
    window->installEventFilter(this);
}

bool EdgeSnap::eventFilter(QObject *watched, QEvent *event)
{
    // Only moves the window system reports (the user's drag), never our own,
    // nor those of full screen.
    if (watched == m_window && event->type() == QEvent::Move && event->spontaneous() && !m_moving
        && m_window->isVisible() && !m_window->isFullScreen() && m_window->screen()) {
        const QRect frame = m_window->frameGeometry();
        const QPoint snapped = snapToWorkArea(frame, m_window->screen()->availableGeometry());
        if (snapped != frame.topLeft()) {
            m_moving = true;
            m_window->move(snapped);
            m_moving = false;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace zentara
