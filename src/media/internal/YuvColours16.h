#pragma once
// libyuv's AVX2 colour arithmetic for sixteen pixels (YUVTORGB with its
// constants: (u, v) - 128 against the chroma weights, y * 0x0101 scaled and
// biased, saturated sums, >> 6, packed with unsigned saturation), written
// once for every row converter that must give libyuv's bytes. x86-64 only;
// each function is compiled for AVX2 on its own, so callers check the CPU.
#include <libyuv/row.h>

#include <immintrin.h>

#include <cstdint>

namespace zentara::detail::yuv16 {

// The conversion's constants, loaded once a row.
struct Constants {
    __m256i toB, toG, toR, yScale, yBias;
};

__attribute__((target("avx2"))) inline Constants constants(const libyuv::YuvConstants *k)
{
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i *>(k->kUVToB)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(k->kUVToG)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(k->kUVToR)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(k->kYToRgb)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(k->kYBiasToRgb))};
}

// Sixteen pixels' blue, green and red bytes, in the low half of each lane
// (pixels 0-7 in the low lane).
struct Colours {
    __m256i b, g, r;
};

// `uv`: each pixel's (u, v) byte pair as read (128 not yet taken off),
// pixels 0-7 in the low lane; `y`: the sixteen lumas in order.
__attribute__((target("avx2"))) inline Colours colours(const Constants &c, __m256i uv, __m128i y)
{
    uv = _mm256_sub_epi8(uv, _mm256_set1_epi8(char(0x80)));
    const __m256i chromaB = _mm256_maddubs_epi16(c.toB, uv);
    const __m256i chromaG = _mm256_maddubs_epi16(c.toG, uv);
    const __m256i chromaR = _mm256_maddubs_epi16(c.toR, uv);
    __m256i luma = _mm256_permute4x64_epi64(_mm256_castsi128_si256(y), 0xd8);
    luma = _mm256_unpacklo_epi8(luma, luma);
    luma = _mm256_add_epi16(_mm256_mulhi_epu16(luma, c.yScale), c.yBias);
    const __m256i b = _mm256_srai_epi16(_mm256_adds_epi16(chromaB, luma), 6);
    const __m256i g = _mm256_srai_epi16(_mm256_subs_epi16(luma, chromaG), 6);
    const __m256i r = _mm256_srai_epi16(_mm256_adds_epi16(chromaR, luma), 6);
    return {_mm256_packus_epi16(b, b), _mm256_packus_epi16(g, g), _mm256_packus_epi16(r, r)};
}

// The sixteen pixels as 64 bytes B, G, R, 255 at `o`.
__attribute__((target("avx2"))) inline void storeBgra(const Colours &c, std::uint8_t *o)
{
    const __m256i pairs = _mm256_unpacklo_epi8(c.b, c.g);
    const __m256i redOpaque = _mm256_unpacklo_epi8(c.r, _mm256_set1_epi8(char(0xff)));
    const __m256i low = _mm256_unpacklo_epi16(pairs, redOpaque);  // pixels 0-3 | 8-11
    const __m256i high = _mm256_unpackhi_epi16(pairs, redOpaque); // pixels 4-7 | 12-15
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 32), _mm256_permute2x128_si256(low, high, 0x31));
}

// 4:2:2 chroma for sixteen pixels: eight (u, v) samples, each for two pixels.
__attribute__((target("avx2"))) inline __m256i pairedChroma(const std::uint8_t *u, const std::uint8_t *v)
{
    __m256i uv = _mm256_castsi128_si256(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(u)),
                                                          _mm_loadl_epi64(reinterpret_cast<const __m128i *>(v))));
    uv = _mm256_permute4x64_epi64(uv, 0xd8);
    return _mm256_unpacklo_epi16(uv, uv);
}

} // namespace zentara::detail::yuv16
