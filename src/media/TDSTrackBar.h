#pragma once
#include <QPointer>
#include <QSlider>
#include <QTimer>
#include <functional>

#include "GraphComponent.h"
#include "Position.h"

namespace zentara {

class TFilterGraph;

// The seek bar: range 0 .. duration in whole TimerInterval units, thumb at the
// current position, a timer (started by Play, stopped by Pause and Stop) whose
// every tick raises OnTimer with the current position and the duration in
// milliseconds. Releasing the thumb seeks to stop * thumb / max. When the
// graph chooses a new clock the bar seeks to 0.
class TDSTrackBar : public QSlider, public GraphComponent {
    Q_OBJECT
public:
    using TimerEvent = std::function<void(QObject *sender, MillisecondPosition currentPos,
                                          MillisecondPosition stopPos)>;

    explicit TDSTrackBar(QWidget *parent = nullptr);

    void setFilterGraph(TFilterGraph *graph);
    void setOnTimer(TimerEvent handler) { m_onTimer = std::move(handler); }

    int TimerInterval() const { return m_timerInterval; }
    bool timerRunning() const { return m_timer.isActive(); }
    bool dragging() const { return m_dragging; }

    // One tick, as the timer runs it.
    void timerTick();

    // The seek of a release: stop * thumb / maximum, computed with the
    // multiplication first. A range maximum of 0 (a media shorter than one
    // TimerInterval) leaves the thumb only at the start: that is position 0.
    static Position seekTarget(Position stop, int thumb, int maximum);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void seekToThumb();
    void onClockChanged();
    bool holdsSeeking() const;
    // Runs a handler's body; an error leaving it goes to the graph's error
    // handler instead of into Qt's event loop.
    template <typename F> void guarded(F &&body);

    QPointer<TFilterGraph> m_graph;  // UI thread
    TimerEvent m_onTimer;            // UI thread
    QTimer m_timer;                  // UI thread
    int m_timerInterval = 1000;
    bool m_dragging = false;         // UI thread
};

} // namespace zentara
