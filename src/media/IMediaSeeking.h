#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "HResult.h"
#include "Position.h"

namespace zentara {

namespace detail { class Pipeline; }
class TFilterGraph;

constexpr std::uint32_t AM_SEEKING_NoPositioning = 0;
constexpr std::uint32_t AM_SEEKING_AbsolutePositioning = 1;

// The graph's seeking interface, in Positions (100 ns, stream time). A read
// that fails is an absent value. Obtained from TFilterGraph::mediaSeeking()
// and held only for the operation that needs it.
class IMediaSeeking {
public:
    struct Positions {
        std::optional<Position> current;
        std::optional<Position> stop;
    };

    Positions GetPositions() const;
    std::optional<Position> GetCurrentPosition() const;
    std::optional<Position> GetStopPosition() const;
    std::optional<Position> GetDuration() const;

    // Flushing, accurate seek. With AM_SEEKING_NoPositioning the value is
    // ignored and that end is left as it was. The playback state is the same
    // afterwards. Returns S_OK or a negative code (HResult.h: E_NOTIMPL for
    // another positioning mode, E_SEEK_FAILED, E_NO_FILE); never raises.
    [[nodiscard]] HRESULT SetPositions(Position current, std::uint32_t currentFlags,
                         Position stop, std::uint32_t stopFlags);

    // For a failure code returned by SetPositions: raises the graph error
    // (EDirectShowException) with GStreamer's reason and the code. Does
    // nothing for a success code.
    void raiseIfFailed(HRESULT hr) const;

private:
    friend class TFilterGraph;
    IMediaSeeking(std::shared_ptr<detail::Pipeline> pipeline, TFilterGraph *graph);
    std::shared_ptr<detail::Pipeline> m_pipeline;
    TFilterGraph *m_graph; // the graph it belongs to, for a seek it schedules
};

} // namespace zentara
