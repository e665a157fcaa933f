#include "SampledRow.h"
#include "YuvRowToBgr24.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include "YuvColours16.h"
#define ZENTARA_SAMPLED_AVX2 1
#endif

namespace zentara::detail {

namespace {

constexpr int kBlock = 16;

// The picks of one plane whose rows are `length` samples long: the largest
// piece whose samples all lie in one 16-byte window inside the row, for
// every piece of every whole block. False when the row is shorter than a
// window.
bool planPicks(SampledRow::Picks &p, int length)
{
    if (length < kBlock)
        return false;
    const int blocks = int(p.samples.size()) / kBlock;
    const auto fits = [&](int piece) {
        for (int x = 0; x + piece <= blocks * kBlock; x += piece) {
            if (p.samples[std::size_t(x + piece - 1)] - p.samples[std::size_t(x)] >= kBlock)
                return false;
        }
        return true;
    };
    p.piece = kBlock;
    while (p.piece > 1 && !fits(p.piece))
        p.piece /= 2;
    p.windows.clear();
    p.masks.clear();
    for (int x = 0; x < blocks * kBlock; x += p.piece) {
        // A window starting at the piece's first sample, or the row's last
        // 16 bytes where that would read past the row.
        const int start = std::min(p.samples[std::size_t(x)], length - kBlock);
        p.windows.push_back(start);
        std::uint8_t mask[kBlock];
        std::memset(mask, 0x80, sizeof mask);
        for (int i = 0; i < p.piece; ++i)
            mask[(x + i) % kBlock] = std::uint8_t(p.samples[std::size_t(x + i)] - start);
        p.masks.insert(p.masks.end(), mask, mask + kBlock);
    }
    return true;
}

#ifdef ZENTARA_SAMPLED_AVX2

// The sixteen samples of block `b` of one plane's row.
__attribute__((target("avx2"))) inline __m128i gather(const std::uint8_t *row, const SampledRow::Picks &p, int b)
{
    const int pieces = kBlock / p.piece;
    const int *window = p.windows.data() + std::ptrdiff_t(b) * pieces;
    const std::uint8_t *mask = p.masks.data() + std::ptrdiff_t(b) * pieces * kBlock;
    __m128i out = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + window[0])),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(mask)));
    for (int i = 1; i < pieces; ++i) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + window[i]));
        out = _mm_or_si128(out, _mm_shuffle_epi8(w, _mm_loadu_si128(reinterpret_cast<const __m128i *>(mask + i * kBlock))));
    }
    return out;
}

// Sixteen pixels of their own luma and chroma into 64 bytes B, G, R, 255:
// i422ToBgra32Row's arithmetic (libyuv's own), the chroma not doubled.
__attribute__((target("avx2"))) inline void bgra16(__m128i y, __m128i u, __m128i v, std::uint8_t *o,
                                                    const libyuv::YuvConstants *k)
{
    // (u, v) byte pairs, one for each pixel; pixels 0-7 in the low lane.
    const __m256i uv = _mm256_set_m128i(_mm_unpackhi_epi8(u, v), _mm_unpacklo_epi8(u, v));
    yuv16::storeBgra(yuv16::colours(yuv16::constants(k), uv, y), o);
}

__attribute__((target("avx2"))) void sampledRow(const std::uint8_t *y, const std::uint8_t *u, const std::uint8_t *v,
                                                std::uint8_t *out, const libyuv::YuvConstants *k,
                                                const SampledRow::Picks &luma, const SampledRow::Picks &chroma)
{
    const int width = int(luma.samples.size());
    const int blocks = width / kBlock;
    for (int b = 0; b < blocks; ++b)
        bgra16(gather(y, luma, b), gather(u, chroma, b), gather(v, chroma, b), out + std::ptrdiff_t(b) * kBlock * 4, k);
    const int done = blocks * kBlock;
    if (done == width)
        return;
    // The last few pixels: their samples one by one, converted as a block.
    alignas(16) std::uint8_t ys[kBlock] = {}, us[kBlock] = {}, vs[kBlock] = {};
    for (int x = done; x < width; ++x) {
        ys[x - done] = y[luma.samples[std::size_t(x)]];
        us[x - done] = u[chroma.samples[std::size_t(x)]];
        vs[x - done] = v[chroma.samples[std::size_t(x)]];
    }
    std::uint8_t pixels[kBlock * 4];
    bgra16(_mm_load_si128(reinterpret_cast<const __m128i *>(ys)), _mm_load_si128(reinterpret_cast<const __m128i *>(us)),
           _mm_load_si128(reinterpret_cast<const __m128i *>(vs)), pixels, k);
    std::memcpy(out + std::ptrdiff_t(done) * 4, pixels, std::size_t(width - done) * 4);
}

#endif

} // namespace

SampledRow::SampledRow(int sourceWidth, const std::vector<int> &columns, int chromaStep)
    : m_sourceWidth(sourceWidth), m_chromaStep(chromaStep)
{
    m_luma.samples = columns;
    m_chroma.samples.reserve(columns.size());
    for (int c : columns)
        m_chroma.samples.push_back(c / chromaStep);
    const int chromaWidth = (sourceWidth + chromaStep - 1) / chromaStep;
    m_usable = hasBgr24Row() && !columns.empty() && planPicks(m_luma, sourceWidth) && planPicks(m_chroma, chromaWidth);
}

void SampledRow::row(const std::uint8_t *y, const std::uint8_t *u, const std::uint8_t *v, std::uint8_t *out,
                     const libyuv::YuvConstants *k) const
{
#ifdef ZENTARA_SAMPLED_AVX2
    if (m_usable)
        sampledRow(y, u, v, out, k, m_luma, m_chroma);
#else
    (void)y, (void)u, (void)v, (void)out, (void)k;
#endif
}

} // namespace zentara::detail
