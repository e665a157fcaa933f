/*
 * Reads and sets the playback position of a pipeline, on the UI thread. The getters convert the
 * pipeline's optional nanosecond values to Position, and an empty value stays empty. SetPositions
 * decodes the flags of both ends first, then either hands the seek to the graph or runs it on the
 * pipeline, and returns an HRESULT that raiseIfFailed can turn into an exception.
 */
#include "IMediaSeeking.h"

#include "TFilterGraph.h"
#include "internal/ErrorTable.h"
#include "internal/Pipeline.h"
#include "internal/Time.h"
#include "UiThread.h"

namespace zentara {

namespace {

// The low two bits of the flags select the positioning mode; readEnd ignores the higher bits.
constexpr std::uint32_t kPositioningMask = 0x3;

std::optional<Position> toPosition(std::optional<gint64> ns)
{
    return ns ? detail::toPosition(*ns) : std::nullopt;
}

} // namespace

IMediaSeeking::IMediaSeeking(std::shared_ptr<detail::Pipeline> pipeline, TFilterGraph *graph)
    : m_pipeline(std::move(pipeline)), m_graph(graph)
{
}

IMediaSeeking::Positions IMediaSeeking::GetPositions() const
{
    return {GetCurrentPosition(), GetStopPosition()};
}

std::optional<Position> IMediaSeeking::GetCurrentPosition() const
{
    ZENTARA_ASSERT_UI_THREAD();
    return toPosition(m_pipeline->position());
}

std::optional<Position> IMediaSeeking::GetStopPosition() const
{
    ZENTARA_ASSERT_UI_THREAD();
    return toPosition(m_pipeline->stop());
}

std::optional<Position> IMediaSeeking::GetDuration() const
{
    ZENTARA_ASSERT_UI_THREAD();
    return toPosition(m_pipeline->duration());
}

HRESULT IMediaSeeking::SetPositions(Position current, std::uint32_t currentFlags, Position stop,
                                    std::uint32_t stopFlags)
{
    ZENTARA_ASSERT_UI_THREAD();
    // Absolute positioning, or none; relative and incremental positioning
    // are not offered.
    auto readEnd = [](Position value, std::uint32_t flags, std::optional<gint64> &out) {
        switch (flags & kPositioningMask) {
        case AM_SEEKING_NoPositioning:
            return true;
        case AM_SEEKING_AbsolutePositioning:
            out = detail::toNanoseconds(value);
            return true;
        default:
            return false;
        }
    };
    // An end left empty here is one the caller does not want moved. Both ends are decoded before
    // anything changes, so E_NOTIMPL leaves a scheduled pause in place.
    std::optional<gint64> start, end_;
    if (!readEnd(current, currentFlags, start) || !readEnd(stop, stopFlags, end_))
        return E_NOTIMPL;
    if (m_graph)
        m_graph->cancelScheduledPause();
    // A graph whose changes are scheduled shows the new position of a
    // running seek at an instant given to it (TFilterGraph::scheduleChanges).
    if (start && !end_ && m_graph && m_graph->schedules() && m_pipeline->playState() == TFilterGraph::PlayState::Running)
        return m_graph->seekScheduled(current);
    // Also taken when a stop position is given, even on a running graph that schedules its
    // changes.
    return m_pipeline->seek(start, end_, TFilterGraph::kSeekTimeout);
}

void IMediaSeeking::raiseIfFailed(HRESULT hr) const
{
    // Success codes other than S_OK, such as S_FALSE (1), pass too.
    if (succeeded(hr))
        return;
    if (hr == E_NOTIMPL)
        throw detail::graphError(hr, QStringLiteral("The seeking mode is not implemented."));
    throw m_pipeline->failure(hr);
}

} // namespace zentara
