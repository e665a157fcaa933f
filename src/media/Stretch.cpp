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
// a third less time than one pixel at a time. Returns the columns done.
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
    // All but the columns that read the row's last pixel: their 4-byte load
    // would reach past the row (and past the picture on its last row).
    m_wide = tw;
    while (m_wide > 0 && m_columns[std::size_t(m_wide - 1)] + 4 > sourceWidth * 3)
        --m_wide;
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
    if (hasAvx2())
        x = rowAvx2(in, col, wide, o);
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
