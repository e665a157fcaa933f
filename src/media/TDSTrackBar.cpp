#include "TDSTrackBar.h"

#include <QMouseEvent>

#include "Errors.h"
#include "Log.h"
#include "TFilterGraph.h"
#include "UiThread.h"

namespace zentara {

TDSTrackBar::TDSTrackBar(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    setRange(0, 10);
    setValue(0);
    m_timer.setInterval(m_timerInterval);
    connect(&m_timer, &QTimer::timeout, this, [this] { guarded([this] { timerTick(); }); });
}

template <typename F>
void TDSTrackBar::guarded(F &&body)
{
    try {
        body();
    } catch (...) {
        if (m_graph) {
            m_graph->reportError(std::current_exception());
        } else {
            const ErrorText text = errorText(std::current_exception());
            qCWarning(lcMedia).noquote() << "error in the seek bar:" << text.message << text.details;
        }
    }
}

void TDSTrackBar::setFilterGraph(TFilterGraph *graph)
{
    ZENTARA_ASSERT_UI_THREAD();
    if (m_graph) {
        m_graph->detach(this);
        disconnect(m_graph, nullptr, this, nullptr);
    }
    m_graph = graph;
    if (!graph)
        return;
    graph->attach(this);
    // The timer follows Play, Pause and Stop only; activating and releasing
    // a graph leave it as it is.
    connect(graph, &TFilterGraph::playStarting, this, [this] {
        if (isEnabled())
            m_timer.start();
    });
    connect(graph, &TFilterGraph::pauseStarting, this, [this] { m_timer.stop(); });
    connect(graph, &TFilterGraph::stopStarting, this, [this] { m_timer.stop(); });
    // Once paused or stopped, the thumb and OnTimer show where the graph
    // stands (the frame on screen), not where the last tick found it.
    connect(graph, &TFilterGraph::positionSettled, this, [this] { guarded([this] { timerTick(); }); });
    connect(graph, &TFilterGraph::clockChanged, this, [this] { guarded([this] { onClockChanged(); }); });
}

bool TDSTrackBar::holdsSeeking() const
{
    return m_graph && m_graph->Active();
}

void TDSTrackBar::timerTick()
{
    if (!holdsSeeking() || m_dragging)
        return;
    const IMediaSeeking seeking = m_graph->mediaSeeking();
    const std::optional<Position> duration = seeking.GetDuration();
    if (!duration)
        return;
    const std::optional<Position> current = seeking.GetCurrentPosition();
    if (!current)
        return;
    const MillisecondPosition durationMs = toMilliseconds(*duration);
    const MillisecondPosition currentMs = toMilliseconds(*current);
    const auto unit = static_cast<MillisecondPosition>(m_timerInterval);
    setRange(0, static_cast<int>(durationMs / unit));
    setValue(static_cast<int>(currentMs / unit));
    if (m_onTimer)
        m_onTimer(this, currentMs, durationMs);
}

void TDSTrackBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = true;
    QSlider::mousePressEvent(event);
}

void TDSTrackBar::mouseReleaseEvent(QMouseEvent *event)
{
    QSlider::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        guarded([this] { seekToThumb(); });
    m_dragging = false;
}

Position TDSTrackBar::seekTarget(Position stop, int thumb, int maximum)
{
    if (maximum == 0)
        return 0;
    // 128-bit so that the product cannot overflow; the result is the 64-bit
    // one wherever that does not overflow.
    return static_cast<Position>(static_cast<__int128>(stop) * thumb / maximum);
}

void TDSTrackBar::seekToThumb()
{
    if (!holdsSeeking())
        return;
    IMediaSeeking seeking = m_graph->mediaSeeking();
    const std::optional<Position> stop = seeking.GetStopPosition();
    if (!stop)
        return;
    const HRESULT hr = seeking.SetPositions(seekTarget(*stop, value(), maximum()), AM_SEEKING_AbsolutePositioning,
                                            *stop, AM_SEEKING_NoPositioning);
    seeking.raiseIfFailed(hr);
    // A graph that stands still shows the new position at once, not at the
    // next Play.
    if (m_graph->playState() != TFilterGraph::PlayState::Running && !m_timer.isActive())
        timerTick();
}

void TDSTrackBar::onClockChanged()
{
    if (!holdsSeeking())
        return;
    IMediaSeeking seeking = m_graph->mediaSeeking();
    const Position duration = seeking.GetDuration().value_or(0);
    // The rewind's result is not examined, as the seek bar never did: a
    // refused one leaves the graph where it stands, which the next tick shows.
    (void)seeking.SetPositions(0, AM_SEEKING_AbsolutePositioning, duration, AM_SEEKING_NoPositioning);
}

} // namespace zentara
