/*
 * Lists the screens once, primary first, and does the geometry for placing a window on one of them
 * and sizing it by its outer frame.
 */
#include "Monitors.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace zentara {

const QList<QRect> &monitorList()
{
    // Filled on the first call, so the application object must exist by then; screens plugged in
    // later do not appear.
    static const QList<QRect> monitors = [] {
        QList<QRect> list;
        const QScreen *primary = QGuiApplication::primaryScreen();
        if (primary)
            list << primary->geometry();
        for (const QScreen *screen : QGuiApplication::screens()) {
            if (screen != primary)
                list << screen->geometry();
        }
        return list;
    }();
    return monitors;
}

QPoint placeOnMonitor(const QRect &frame, const QRect &monitor)
{
    // Each edge is tested against the original position, so a window larger
    // than the monitor ends with its left/top edge on the monitor's.
    const int l = frame.left(), t = frame.top();
    const int w = frame.width(), h = frame.height();
    const int ml = monitor.left(), mt = monitor.top();
    const int mw = monitor.width(), mh = monitor.height();

    // On a monitor spanning 0 to 1920, a 400 wide window at 1800 would end at 2200, so it moves to
    // 1520.
    int left = l;
    if (l + w > ml + mw)
        left = ml + mw - w;
    if (l < ml)
        left = ml;

    int top = t;
    if (t + h > mt + mh)
        top = mt + mh - h;
    if (t < mt)
        top = mt;

    return {left, top};
}

void setOuterSize(QWidget *window, const QSize &outer)
{
    // Asking for the id creates the native window, without which no frame size could be known.
    window->winId();
    const QSize frame = window->frameGeometry().size() - window->geometry().size();
    window->resize(outer - frame);
}

} // namespace zentara
