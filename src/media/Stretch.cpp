#include "Stretch.h"

#include <QtEndian>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZENTARA_STRETCH_AVX2 1
#endif

namespace zentara {

namespace {

#ifdef ZENTARA_STRETCH_AVX2
// Eight target pixels a step, their source words gathered in one load: about
// a third less time than one pixel at a time, but still the slowest way on
// many cores; left for the columns the shuffled steps cannot take. Returns
// the columns done.
__attribute__((target("avx2"))) int rowAvx2(const uchar *in, const int *col, int wide, quint32 *o)
{
    const __m256i rgb = _mm256_set1_epi32(0x00ffffff);
    const __m256i alpha = _mm256_set1_epi32(int(0xff000000u));
    int x = 0;
    for (; x + 8 <= wide; x += 8) {
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(col + x));
        const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int *>(in), at, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + x), _mm256_or_si256(_mm256_and_si256(words, rgb), alpha));
    }
    return x;
}

// Eight target pixels a step without gathers: each pair of target pixels
// lies in one 16-byte window of the source row, and a byte shuffle planned
// once per stretch picks their bytes out of it. At 1080p over 1024x768 this
// takes the stretch from about 0.9 to about 0.35 of the bitmap's conversion
// (a gather is many micro-operations on AMD cores, and slower still on
// Intel's small cores). Returns the columns done.
__attribute__((target("avx2"))) int rowShuffled(const uchar *in, const int *col, const uchar *masks, int count,
                                                quint32 *o)
{
    const __m256i alpha = _mm256_set1_epi32(int(0xff000000u));
    int x = 0;
    for (; x + 8 <= count; x += 8, masks += 64) {
        const __m256i first = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(in + col[x + 4]),
                                                  reinterpret_cast<const __m128i *>(in + col[x]));
        const __m256i second = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(in + col[x + 6]),
                                                   reinterpret_cast<const __m128i *>(in + col[x + 2]));
        const __m256i m1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(masks));
        const __m256i m2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(masks + 32));
        const __m256i px = _mm256_or_si256(_mm256_shuffle_epi8(first, m1), _mm256_shuffle_epi8(second, m2));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + x), _mm256_or_si256(px, alpha));
    }
    return x;
}

bool hasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init(); // may not have run yet for a caller before main()
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

} // namespace

BgrStretch::BgrStretch(int sourceWidth, int sourceHeight, QSize target)
    : m_sourceWidth(sourceWidth), m_sourceHeight(sourceHeight), m_target(target)
{
    const int tw = target.width();
    m_columns.resize(static_cast<std::size_t>(tw));
    for (int x = 0; x < tw; ++x) // the source pixel under the centre of target pixel x
        m_columns[std::size_t(x)] = int((2 * qint64(x) + 1) * sourceWidth / (2 * qint64(tw))) * 3;
    planColumns();
}

BgrStretch::BgrStretch(int sourceWidth, const std::vector<int> &sourceColumns)
    : m_sourceWidth(sourceWidth), m_sourceHeight(1), m_target(int(sourceColumns.size()), 1)
{
    m_columns.reserve(sourceColumns.size());
    for (int c : sourceColumns)
        m_columns.push_back(c * 3);
    planColumns();
}

std::vector<int> BgrStretch::sourceColumns() const
{
    std::vector<int> columns;
    columns.reserve(m_columns.size());
    for (int c : m_columns)
        columns.push_back(c / 3);
    return columns;
}

void BgrStretch::planColumns()
{
    const int tw = m_target.width();
    // All but the columns that read the row's last pixel: their 4-byte load
    // would reach past the row (and past the picture on its last row).
    m_wide = tw;
    while (m_wide > 0 && m_columns[std::size_t(m_wide - 1)] + 4 > m_sourceWidth * 3)
        --m_wide;
    planShuffle();
}

// The shuffled steps: eight target columns x..x+7 as four pairs, the pair at
// column c read from the 16 bytes at m_columns[c]. A step is planned while
// each pair's second pixel lies inside its window (no more than 4 source
// pixels on: a stretch down by 4 at most) and every window inside the row.
void BgrStretch::planShuffle()
{
    m_shuffled = 0;
    m_masks.clear();
    const int tw = m_target.width();
    const int rowBytes = m_sourceWidth * 3;
    for (int x = 0; x + 8 <= tw; x += 8) {
        std::uint8_t first[32], second[32];
        bool fits = true;
        for (int pair = 0; pair < 4 && fits; ++pair) {
            const int c = x + 2 * pair;
            const int base = m_columns[std::size_t(c)];
            const int next = m_columns[std::size_t(c + 1)] - base;
            fits = next + 3 <= 16 && base + 16 <= rowBytes;
            // Pairs 0 and 2 come from the first windows (lanes 0 and 1),
            // pairs 1 and 3 from the second.
            std::uint8_t *mine = (pair % 2 == 0) ? first : second;
            std::uint8_t *other = (pair % 2 == 0) ? second : first;
            const int at = (pair / 2) * 16 + (pair % 2) * 8;
            const std::uint8_t pick[8] = {0, 1, 2, 0x80, std::uint8_t(next), std::uint8_t(next + 1),
                                          std::uint8_t(next + 2), 0x80};
            std::memcpy(mine + at, pick, 8);
            std::memset(other + at, 0x80, 8);
        }
        if (!fits)
            break;
        m_masks.insert(m_masks.end(), first, first + 32);
        m_masks.insert(m_masks.end(), second, second + 32);
        m_shuffled = x + 8;
    }
}

// Qt would first convert the whole 24-bit frame to 32 bits on every paint;
// this touches each target pixel once, with one 4-byte load per pixel: blue,
// green, red and the next byte read as a little-endian word are 0x??RRGGBB.
void BgrStretch::row(const uchar *in, quint32 *o) const
{
    const int *col = m_columns.data();
    const int wide = m_wide, tw = m_target.width();
    int x = 0;
#ifdef ZENTARA_STRETCH_AVX2
    if (hasAvx2()) {
        x = rowShuffled(in, col, m_masks.data(), m_shuffled, o);
        x += rowAvx2(in, col + x, wide - x, o + x);
    }
#endif
    for (; x < wide; ++x) {
        quint32 v;
        std::memcpy(&v, in + col[x], 4);
        o[x] = 0xff000000u | (qFromLittleEndian(v) & 0x00ffffffu);
    }
    for (x = wide; x < tw; ++x) {
        const uchar *p = in + col[x];
        o[x] = qRgb(p[2], p[1], p[0]);
    }
}

void BgrStretch::picture(const QImage &source, bool bottomUp, uchar *out, qsizetype outStride) const
{
    for (int y = 0; y < m_target.height(); ++y) {
        int r = sourceRow(y);
        if (bottomUp)
            r = m_sourceHeight - 1 - r;
        row(source.constScanLine(r), reinterpret_cast<quint32 *>(out + y * outStride));
    }
}

} // namespace zentara
