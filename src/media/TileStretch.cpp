#include "TileStretch.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZENTARA_TILE_AVX2 1
#endif

namespace zentara {

namespace {

#ifdef ZENTARA_TILE_AVX2
bool hasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init(); // may not have run yet for a caller before main()
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// Eight window pixels a step from 32-bit pixels: the 16 source pixels from
// each step's first column on, two loads, each half permuted by the step's
// indices and the two blended by whether an index is past the first half.
// Returns the columns done.
__attribute__((target("avx2"))) int pixelSteps(const quint32 *in, const int *columns, const std::int32_t *picks,
                                               int count, quint32 *o)
{
    const __m256i seven = _mm256_set1_epi32(7);
    int x = 0;
    for (; x + 8 <= count; x += 8, picks += 8) {
        const quint32 *at = in + columns[x] / 3;
        const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(picks));
        const __m256i low = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(at)), idx);
        const __m256i high
            = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 8)), idx);
        const __m256i fromHigh = _mm256_cmpgt_epi32(idx, seven);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + x), _mm256_blendv_epi8(low, high, fromHigh));
    }
    return x;
}
#endif

} // namespace

TileStretch::TileStretch(const TilePlan &plan, QRect converted) : m_plan(plan), m_converted(converted)
{
    if (m_plan.isEmpty())
        return;
    std::vector<int> columns;
    columns.reserve(std::size_t(m_plan.x.count));
    for (int j = 0; j < m_plan.x.count; ++j)
        columns.push_back(m_plan.x.sample(j) - converted.x());
    m_columns.reserve(columns.size());
    for (int c : columns)
        m_columns.push_back(c * 3);
    if (m_plan.rotation == Rotation::None) {
        m_upright.emplace(converted.width(), columns);
        planPixelSteps();
    }
}

void TileStretch::planPixelSteps()
{
    const int count = m_plan.x.count, width = m_converted.width();
    for (int x = 0; x + 8 <= count; x += 8) {
        const int base = m_columns[std::size_t(x)] / 3;
        // Every pick within the 16 pixels loaded, and those inside the row.
        if (m_columns[std::size_t(x + 7)] / 3 - base >= 16 || base + 16 > width)
            break;
        for (int j = 0; j < 8; ++j)
            m_pixelPicks.push_back(m_columns[std::size_t(x + j)] / 3 - base);
        m_pixelSteps = x + 8;
    }
}

uchar *TileStretch::rowStart(int i, uchar *out, qsizetype outStride, qsizetype &step) const
{
    const QPoint at = m_plan.toWindow(QPoint(m_plan.x.lead, m_plan.y.lead + i));
    switch (m_plan.rotation) {
    case Rotation::None: step = 4; break;
    case Rotation::Right: step = outStride; break;
    case Rotation::Half: step = -4; break;
    case Rotation::Left: step = -outStride; break;
    }
    return out + at.y() * outStride + qsizetype(at.x()) * 4;
}

bool TileStretch::copiesRow(int i) const
{
    // A stretch up repeats frame rows: in a picture not turned sideways the
    // row is the window row before (or after), copied whole.
    return i > 0 && sourceRow(i) == sourceRow(i - 1)
           && (m_plan.rotation == Rotation::None || m_plan.rotation == Rotation::Half);
}

void TileStretch::row(int i, const uchar *in, uchar *out, qsizetype outStride) const
{
    qsizetype step = 0;
    uchar *o = rowStart(i, out, outStride, step);
    if (m_upright) {
        m_upright->row(in, reinterpret_cast<quint32 *>(o));
        return;
    }
    // Turned: the window pixels of one picture row are a column (90, 270)
    // or a row run backwards (180); one pixel at a time.
    for (int c : m_columns) {
        const uchar *p = in + c;
        const quint32 v = 0xff000000u | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
        std::memcpy(o, &v, 4);
        o += step;
    }
}

void TileStretch::rowFromPixels(int i, const uchar *pixels, uchar *out, qsizetype outStride) const
{
    qsizetype step = 0;
    uchar *o = rowStart(i, out, outStride, step);
    int x = 0;
#ifdef ZENTARA_TILE_AVX2
    if (step == 4 && hasAvx2())
        x = pixelSteps(reinterpret_cast<const quint32 *>(pixels), m_columns.data(), m_pixelPicks.data(), m_pixelSteps,
                       reinterpret_cast<quint32 *>(o));
#endif
    // The rest, and a turned picture, one pixel at a time; the pixels are
    // the window's already.
    o += qsizetype(x) * step;
    for (; x < m_plan.x.count; ++x, o += step)
        std::memcpy(o, pixels + m_columns[std::size_t(x)] / 3 * 4, 4);
}

void TileStretch::copyRow(int i, uchar *out, qsizetype outStride) const
{
    qsizetype step = 0;
    uchar *to = rowStart(i, out, outStride, step);
    const uchar *from = rowStart(i - 1, out, outStride, step);
    uchar *start = step > 0 ? to : to - qsizetype(m_plan.x.count - 1) * 4;
    const uchar *source = step > 0 ? from : from - qsizetype(m_plan.x.count - 1) * 4;
    std::memcpy(start, source, std::size_t(m_plan.x.count) * 4);
}

void TileStretch::band(const uchar *band, qsizetype bandStride, int first, int count, uchar *out,
                       qsizetype outStride, int &next) const
{
    const int rows = m_plan.y.count;
    for (int r; next < rows && (r = sourceRow(next)) < first + count; ++next) {
        if (copiesRow(next))
            copyRow(next, out, outStride);
        else
            row(next, band + qsizetype(r - first) * bandStride, out, outStride);
    }
}

void TileStretch::bandFromPixels(const uchar *band, qsizetype bandStride, int first, int count, uchar *out,
                                 qsizetype outStride, int &next) const
{
    const int rows = m_plan.y.count;
    for (int r; next < rows && (r = sourceRow(next)) < first + count; ++next) {
        if (copiesRow(next))
            copyRow(next, out, outStride);
        else
            rowFromPixels(next, band + qsizetype(r - first) * bandStride, out, outStride);
    }
}

void TileStretch::picture(const uchar *rows, qsizetype stride, uchar *out, qsizetype outStride) const
{
    clearBars(out, outStride);
    if (m_plan.isEmpty())
        return;
    int next = 0;
    band(rows, stride, m_converted.y(), m_converted.height(), out, outStride, next);
}

void TileStretch::clearBars(uchar *out, qsizetype outStride) const
{
    const QRect shown = m_plan.shownOnWindow();
    const int w = m_plan.window.width(), h = m_plan.window.height();
    const auto fill = [&](int y, int x, int count) {
        auto *o = reinterpret_cast<quint32 *>(out + y * outStride) + x;
        std::fill(o, o + count, 0xff000000u);
    };
    for (int y = 0; y < h; ++y) {
        if (shown.isEmpty() || y < shown.top() || y > shown.bottom()) {
            fill(y, 0, w);
            continue;
        }
        fill(y, 0, shown.left());
        fill(y, shown.right() + 1, w - 1 - shown.right());
    }
}

} // namespace zentara
