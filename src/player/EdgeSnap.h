#pragma once
#include <QObject>
#include <QPoint>
#include <QRect>

class QWidget;

namespace zentara {

// Where a window dragged to `frame` snaps: an edge within `distance` pixels
// of the same edge of its monitor's work area moves onto it.
QPoint snapToWorkArea(const QRect &frame, const QRect &workArea, int distance = 10);

// Makes a top-level window snap to the edges of its monitor's work area when
// the user drags it near them.
class EdgeSnap : public QObject {
    Q_OBJECT
public:
    explicit EdgeSnap(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    bool m_moving = false; // UI thread; guards against our own move
};

} // namespace zentara
