#include "YuvRowToBgr24.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include "YuvColours16.h"
#define ZENTARA_BGR24_AVX2 1
#endif

namespace zentara::detail {

#ifdef ZENTARA_BGR24_AVX2

namespace {

// The byte picks that lay out eight pixels, given as blue-green byte pairs
// and red bytes, as 24 bytes B, G, R: bytes 0-15 from `lowPairs`/`lowRed`,
// bytes 16-23 from `highPairs`/`highRed` (into the low half of a lane).
struct Picks {
    alignas(32) std::uint8_t lowPairs[32], lowRed[32], highPairs[32], highRed[32];
    Picks()
    {
        for (int lane = 0; lane < 2; ++lane) {
            for (int k = 0; k < 16; ++k) {
                const int out[2] = {k, 16 + k};
                std::uint8_t *pairs[2] = {lowPairs, highPairs}, *red[2] = {lowRed, highRed};
                for (int half = 0; half < 2; ++half) {
                    const int at = out[half], pixel = at / 3, channel = at % 3;
                    const bool inside = at < 24;
                    pairs[half][lane * 16 + k] = inside && channel < 2 ? std::uint8_t(2 * pixel + channel) : 0x80;
                    red[half][lane * 16 + k] = inside && channel == 2 ? std::uint8_t(pixel) : 0x80;
                }
            }
        }
    }
};

const Picks &picks()
{
    static const Picks p;
    return p;
}

} // namespace

bool hasBgr24Row()
{
    static const bool has = [] {
        __builtin_cpu_init(); // may not have run yet for a caller before main()
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// Sixteen pixels a step. Up to the packed colours this is libyuv's own AVX2
// arithmetic (YuvColours16.h), so the bytes equal libyuv's; only the 32-bit
// scratch row and its second pass are gone, about a fifth of the time.
__attribute__((target("avx2"))) int i422ToBgr24Row(const std::uint8_t *y, const std::uint8_t *u, const std::uint8_t *v,
    std::uint8_t *out, const libyuv::YuvConstants *k, int width)
{
    const yuv16::Constants c = yuv16::constants(k);
    const Picks &p = picks();
    const __m256i lowPairs = _mm256_load_si256(reinterpret_cast<const __m256i *>(p.lowPairs));
    const __m256i lowRed = _mm256_load_si256(reinterpret_cast<const __m256i *>(p.lowRed));
    const __m256i highPairs = _mm256_load_si256(reinterpret_cast<const __m256i *>(p.highPairs));
    const __m256i highRed = _mm256_load_si256(reinterpret_cast<const __m256i *>(p.highRed));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const yuv16::Colours colours = yuv16::colours(
            c, yuv16::pairedChroma(u + x / 2, v + x / 2), _mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x)));
        const __m256i &b = colours.b, &g = colours.g, &r = colours.r;
        // Each lane: eight pixels as 24 bytes, 0-15 in `first`, 16-23
        // in the low half of `second`.
        const __m256i pairs = _mm256_unpacklo_epi8(b, g);
        const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(pairs, lowPairs), _mm256_shuffle_epi8(r, lowRed));
        const __m256i second = _mm256_or_si256(_mm256_shuffle_epi8(pairs, highPairs), _mm256_shuffle_epi8(r, highRed));
        // Bytes 0-15 | 16-31 | 32-47 of the 48.
        const __m256i swapped = _mm256_permute2x128_si256(first, first, 0x01);
        const __m256i middle = _mm256_unpacklo_epi64(second, swapped);
        const __m256i last = _mm256_alignr_epi8(second, first, 8);
        std::uint8_t *o = out + std::ptrdiff_t(x) * 3;
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), _mm256_permute2x128_si256(first, middle, 0x20));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 32), _mm256_extracti128_si256(last, 1));
    }
    return x;
}

// i422ToBgr24Row's arithmetic, the colours laid out as 32-bit pixels.
__attribute__((target("avx2"))) int i422ToBgra32Row(const std::uint8_t *y, const std::uint8_t *u,
    const std::uint8_t *v, std::uint8_t *out, const libyuv::YuvConstants *k, int width)
{
    const yuv16::Constants c = yuv16::constants(k);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        yuv16::storeBgra(yuv16::colours(c, yuv16::pairedChroma(u + x / 2, v + x / 2),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x))),
                         out + std::ptrdiff_t(x) * 4);
    }
    return x;
}

#else

bool hasBgr24Row()
{
    return false;
}

int i422ToBgr24Row(const std::uint8_t *, const std::uint8_t *, const std::uint8_t *, std::uint8_t *,
    const libyuv::YuvConstants *, int)
{
    return 0;
}

int i422ToBgra32Row(const std::uint8_t *, const std::uint8_t *, const std::uint8_t *, std::uint8_t *,
    const libyuv::YuvConstants *, int)
{
    return 0;
}

#endif

} // namespace zentara::detail
