#pragma once
// One row of 4:2:0 (or 4:2:2) YUV into 24-bit B, G, R in a single pass: the
// same bytes as libyuv's I422ToRGB24Row, which converts to 32 bits in a
// scratch row first and packs that to 24 bits in a second pass. Any thread;
// no shared state.
#include <libyuv/row.h>

#include <cstdint>

namespace zentara::detail {

// Whether this CPU runs the single pass.
bool hasBgr24Row();

// The row's first pixels, a multiple of 16, into `out` (3 bytes a pixel);
// returns how many. `u` and `v` hold one sample for two pixels. The rest of
// the row is the caller's (libyuv's frame functions take any width).
int i422ToBgr24Row(const std::uint8_t *y, const std::uint8_t *u, const std::uint8_t *v, std::uint8_t *out,
    const libyuv::YuvConstants *k, int width);
// The same pixels as 32-bit words 0xffRRGGBB (bytes B, G, R, 255), for a
// picture that keeps no 24-bit rows: one pack and one store less a pixel.
int i422ToBgra32Row(const std::uint8_t *y, const std::uint8_t *u, const std::uint8_t *v, std::uint8_t *out,
    const libyuv::YuvConstants *k, int width);

} // namespace zentara::detail
