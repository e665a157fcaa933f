#include "TileStretch.h"

#include <algorithm>
#include <cstring>

namespace zentara {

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
    if (m_plan.rotation == Rotation::None)
        m_upright.emplace(converted.width(), columns);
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

void TileStretch::band(const uchar *band, qsizetype bandStride, int first, int count, uchar *out,
                       qsizetype outStride, int &next) const
{
    const int rows = m_plan.y.count;
    for (int r; next < rows && (r = sourceRow(next)) < first + count; ++next) {
        if (copiesRow(next)) {
            qsizetype step = 0;
            uchar *to = rowStart(next, out, outStride, step);
            const uchar *from = rowStart(next - 1, out, outStride, step);
            uchar *start = step > 0 ? to : to - qsizetype(m_plan.x.count - 1) * 4;
            const uchar *source = step > 0 ? from : from - qsizetype(m_plan.x.count - 1) * 4;
            std::memcpy(start, source, std::size_t(m_plan.x.count) * 4);
            continue;
        }
        row(next, band + qsizetype(r - first) * bandStride, out, outStride);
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
