#pragma once
// One screen's tile of the frame (TileGeometry.h) from 24-bit rows (blue,
// green, red) of the frame region converted for it into its window's 32-bit
// 0xffRRGGBB pixels: stretched and turned in the same pass, each window pixel
// written once, the bars black. Any thread; no shared state.
#include <QRect>
#include <QtGlobal>
#include <cstdint>
#include <optional>
#include <vector>

#include "Stretch.h"
#include "TileGeometry.h"

namespace zentara {

class TileStretch {
public:
    // `converted` is the frame region whose rows the caller converts: it
    // holds plan.source() (more where the chroma pairs asked for it).
    TileStretch(const TilePlan &plan, QRect converted);

    const TilePlan &plan() const { return m_plan; }
    QRect converted() const { return m_converted; }

    // The frame row shown by row i of the picture (0 <= i < plan().y.count),
    // as seen; never decreases as i grows.
    int sourceRow(int i) const { return m_plan.y.sample(i); }

    // Row i of the picture from the converted row holding frame row
    // sourceRow(i) (its first byte that of frame column converted().x()),
    // into the window's pixels at `out`.
    void row(int i, const uchar *convertedRow, uchar *out, qsizetype outStride) const;
    // Every row of the picture, from row `next` on, whose frame row lies in
    // the band of converted rows [first, first + count) at `band`; `next`
    // moves past them. Bands come top to bottom.
    void band(const uchar *band, qsizetype bandStride, int first, int count, uchar *out, qsizetype outStride,
              int &next) const;
    // band() from rows of 32-bit pixels 0xffRRGGBB instead (4 bytes a pixel
    // of the converted region).
    void bandFromPixels(const uchar *band, qsizetype bandStride, int first, int count, uchar *out,
                        qsizetype outStride, int &next) const;
    // The whole window from all the converted rows (`rows` holding frame row
    // converted().y()), bars included.
    void picture(const uchar *rows, qsizetype stride, uchar *out, qsizetype outStride) const;
    // The window's pixels outside the picture, black.
    void clearBars(uchar *out, qsizetype outStride) const;

private:
    // Where row i of the picture starts in the window, and the step from one
    // of its pixels to the next (bytes).
    uchar *rowStart(int i, uchar *out, qsizetype outStride, qsizetype &step) const;
    // Whether row i repeats row i - 1 in pixels the window holds in one row.
    bool copiesRow(int i) const;
    // Copies row i from the window row before it (copiesRow(i)).
    void copyRow(int i, uchar *out, qsizetype outStride) const;
    // row() from a row of 32-bit pixels.
    void rowFromPixels(int i, const uchar *pixels, uchar *out, qsizetype outStride) const;
    void planPixelSteps();

    TilePlan m_plan;
    QRect m_converted;
    std::vector<int> m_columns;        // byte offset in a converted row of the pixel under each picture column
    std::optional<BgrStretch> m_upright; // the columns for a picture not turned
    // From 32-bit pixels, a picture not turned: eight window pixels a step
    // out of the 16 pixels from m_columns[x] / 3 on, picked by a permute of
    // each half (the indices, eight a step); the leading columns that fit.
    std::vector<std::int32_t> m_pixelPicks;
    int m_pixelSteps = 0; // the columns the steps do (a multiple of 8)
};

} // namespace zentara
