#pragma once
#include <cstdint>

namespace zentara {

// Result codes of the graph's operations, all in this one header. Negative
// values are failures: the graph's operations raise them as
// EDirectShowException (Errors.h); only IMediaSeeking::SetPositions returns
// one.
using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// Success, but some stream of the file has no path to an output.
constexpr HRESULT VFW_S_PARTIAL_RENDER = 0x00040242;

// Failures. A GStreamer error (domain, code) becomes 0x8004'1000 | domain << 8
// | code (the table is in internal/ErrorTable.h); the graph's own failures,
// with no GStreamer error behind them, are 0x80041Exx:
// The file did not finish opening within the render's time bound.
constexpr HRESULT E_RENDER_TIMEOUT = static_cast<HRESULT>(0x80041E01u);
// A state change failed and GStreamer posted no error to say why.
constexpr HRESULT E_STATE_CHANGE_FAILED = static_cast<HRESULT>(0x80041E02u);
// A seek or query on a graph that holds no file.
constexpr HRESULT E_NO_FILE = static_cast<HRESULT>(0x80041E03u);
// GStreamer refused a seek.
constexpr HRESULT E_SEEK_FAILED = static_cast<HRESULT>(0x80041E04u);
// A positioning mode the seeking interface does not offer (relative or
// incremental positioning).
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);

constexpr bool succeeded(HRESULT hr) { return hr >= 0; }

} // namespace zentara
