#pragma once
// Nearest-neighbour stretch of 24-bit DIB rows (blue, green, red) into 32-bit
// 0xffRRGGBB pixels, aspect ratio not kept: the mirror's picture over its
// window. Whole pictures on the UI thread, or row by row while a frame is
// being converted (the rows still in cache). Any thread; no shared state.
#include <QImage>
#include <QSize>
#include <cstdint>
#include <vector>

namespace zentara {

class BgrStretch {
public:
    // A stretch of sourceWidth x sourceHeight pixels over target, both
    // non-empty.
    BgrStretch(int sourceWidth, int sourceHeight, QSize target);
    // Rows of sourceWidth pixels sampled at the given source pixels, one a
    // target column (non-decreasing, each below sourceWidth): a tile's
    // columns (TileStretch). Only row() applies.
    BgrStretch(int sourceWidth, const std::vector<int> &sourceColumns);

    QSize target() const { return m_target; }
    QSize sourceSize() const { return QSize(m_sourceWidth, m_sourceHeight); }
    // The source row (counted from the top of the picture as shown) under
    // the centre of target row y; never decreases as y grows.
    int sourceRow(int y) const
    {
        return int((2 * qint64(y) + 1) * m_sourceHeight / (2 * qint64(m_target.height())));
    }
    // The source column under each target column.
    std::vector<int> sourceColumns() const;
    // One target row from one source row (sourceWidth pixels, 3 bytes each).
    void row(const uchar *source, quint32 *out) const;
    // The whole picture into `out` (`outStride` bytes a row); a bottom-up
    // picture has its rows in reverse.
    void picture(const QImage &source, bool bottomUp, uchar *out, qsizetype outStride) const;

private:
    void planColumns();
    void planShuffle();

    int m_sourceWidth, m_sourceHeight;
    QSize m_target;
    std::vector<int> m_columns; // byte offset of the source pixel under each target column
    int m_wide = 0;             // the columns whose 4-byte load stays inside the row
    int m_shuffled = 0;         // the leading columns the shuffled steps do (a multiple of 8)
    std::vector<std::uint8_t> m_masks; // 64 bytes a shuffled step: its two windows' byte picks
};

} // namespace zentara
