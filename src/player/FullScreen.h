#pragma once
#include <QObject>
#include <QRect>

class QWidget;

namespace zentara {

// Full screen for one top-level window, on the monitor that holds the
// window's centre. Where a window manager puts windows in full screen (the
// EWMH state _NET_WM_STATE_FULLSCREEN), it is asked to, as every desktop
// player does: the window is first moved wholly onto that monitor (a window
// manager goes full screen on the monitor it finds the window on), then
// QWidget::showFullScreen. With none, the window is given the monitor's
// geometry itself. Leaving puts the window back where it was, frame and
// size, in both cases.
class FullScreen : public QObject {
    Q_OBJECT
public:
    explicit FullScreen(QWidget *window);

    void setOn(bool on);
    void toggle() { setOn(!m_on); }
    // Whether the window is in full screen by setOn. (The window state
    // alone does not tell: with no window manager, X reports a full-screen
    // window as a normal one.)
    bool isOn() const { return m_on; }

signals:
    // Full screen was entered or left (UI thread), before the window
    // system has moved the window.
    void changed(bool on);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void enter();
    void leave();
    void stopMovingBack();

    // How long after leaving, and how many times, the window is put back
    // where it was when the window manager places it elsewhere.
    static constexpr int kMoveBackMs = 5000;
    static constexpr int kMoveBackTries = 6;

    QWidget *const m_window;
    bool m_on = false;             // UI thread
    bool m_waitingForMap = false;  // UI thread: entering once the window is mapped
    bool m_managed = false;        // UI thread: the window manager did it
    bool m_movedOntoMonitor = false; // UI thread: moved before the window manager's full screen
    bool m_movingBack = false;     // UI thread: moving back once the window manager has restored it
    int m_moveBackTries = 0;       // UI thread: moves made since leaving
    unsigned m_leaves = 0;         // UI thread: leaves so far (which one a move-back timer is for)
    QRect m_normalFrame;           // UI thread: the window's frame before full screen
    QRect m_normalGeometry;        // UI thread: its client area then
    QRect m_fullScreenGeometry;    // UI thread: the monitor, without a window manager
};

} // namespace zentara
