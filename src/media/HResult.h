#pragma once
#include <cstdint>

namespace zentara {

// Result codes of the graph's operations. Negative values are failures and
// never leave the graph as a return value: they are raised as
// EDirectShowException (Errors.h).
using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// Success, but some stream of the file has no path to an output.
constexpr HRESULT VFW_S_PARTIAL_RENDER = 0x00040242;

constexpr bool succeeded(HRESULT hr) { return hr >= 0; }

} // namespace zentara
