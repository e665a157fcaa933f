#include "Stretch.h"

#include <QtEndian>
#include <cstring>

namespace zentara {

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
