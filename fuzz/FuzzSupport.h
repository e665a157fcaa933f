#pragma once
// What every fuzz target shares.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zentara::fuzz {

// A broken property is a crash, which libFuzzer reports with its input.
inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

// An exact-size copy of the input, so that AddressSanitizer sees any read
// past its end.
inline std::unique_ptr<char[]> exactCopy(const std::uint8_t *data, std::size_t size)
{
    std::unique_ptr<char[]> copy(new char[size ? size : 1]);
    std::memcpy(copy.get(), data, size);
    return copy;
}

} // namespace zentara::fuzz
