#pragma once
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace zentara {

// The display monitors as the system lists them at start-up: monitor 0 is the
// primary screen. Full bounds, not the work area. Read once, then fixed.
const QList<QRect> &monitorList();

// Where a window whose frame is `frame` lands on `monitor`: moved, never
// resized, so that it lies on the monitor where it can.
QPoint placeOnMonitor(const QRect &frame, const QRect &monitor);

// Sizes a top-level window so that its outer size, frame included, is
// `outer` where the window system already tells the frame (it creates the
// native window for that); elsewhere the client gets that size.
void setOuterSize(QWidget *window, const QSize &outer);

} // namespace zentara
