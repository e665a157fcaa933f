#pragma once
#include <QList>
#include <QPoint>
#include <QRect>

namespace zentara {

// The display monitors as the system lists them at start-up: monitor 0 is the
// primary screen. Full bounds, not the work area. Read once, then fixed.
const QList<QRect> &monitorList();

// Where a window whose frame is `frame` lands on `monitor`: moved, never
// resized, so that it lies on the monitor where it can.
QPoint placeOnMonitor(const QRect &frame, const QRect &monitor);

} // namespace zentara
