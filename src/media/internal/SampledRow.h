#pragma once
// A nearest-neighbour stretch row made straight from the decoded planes: each
// target pixel is converted from the one source pixel under it (with that
// pixel's own chroma sample) into a 32-bit 0xffRRGGBB word. The source
// columns nobody sees are never converted, and there is no 24-bit row to
// pick from afterwards; the bytes are those of converting the whole row (as
// the frame's DIB rows are) and picking the pixels. Any thread: a plan is
// read-only once made.
#include <libyuv/row.h>

#include <cstdint>
#include <vector>

namespace zentara::detail {

class SampledRow {
public:
    // Target columns sampling source columns `columns` (one a target column,
    // non-decreasing, each below `sourceWidth`) of planar YUV rows whose
    // chroma holds a sample per `chromaStep` columns (1 or 2).
    SampledRow(int sourceWidth, const std::vector<int> &columns, int chromaStep);

    // Whether row() runs here: a CPU with the single pass (hasBgr24Row) and
    // rows at least 16 samples wide in every plane.
    bool usable() const { return m_usable; }
    int sourceWidth() const { return m_sourceWidth; }
    int chromaStep() const { return m_chromaStep; }
    int width() const { return int(m_luma.samples.size()); }

    // One target row (width() words at `out`) from the source row's planes
    // `y`, `u`, `v` (their first sample each); only when usable().
    void row(const std::uint8_t *y, const std::uint8_t *u, const std::uint8_t *v, std::uint8_t *out,
             const libyuv::YuvConstants *k) const;

    // How one plane's samples are picked, sixteen target pixels a block: in
    // pieces of `piece` pixels, each piece's samples from one 16-byte window
    // of the row (its start, and a byte shuffle for the whole block's 16).
    struct Picks {
        std::vector<int> samples;          // the sample under each target column
        int piece = 16;                    // 16, 8, 4, 2 or 1
        std::vector<int> windows;          // per piece of the leading blocks: its window's start
        std::vector<std::uint8_t> masks;   // 16 bytes per piece: picks of its pixels, 0x80 elsewhere
    };

private:
    int m_sourceWidth;
    int m_chromaStep;
    Picks m_luma, m_chroma;
    bool m_usable = false;
};

} // namespace zentara::detail
