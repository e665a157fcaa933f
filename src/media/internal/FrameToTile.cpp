#include "FrameToTile.h"

#include "FrameToDib.h"

namespace zentara::detail {

TileStretch tileStretchFor(GstVideoFormat format, const TilePlan &plan)
{
    return TileStretch(plan, convertibleRegion(format, plan.source()));
}

bool yuvFrameToTile(const GstVideoFrame &frame, const TileStretch &stretch, std::uint8_t *rows, std::size_t rowStride,
                    uchar *out, qsizetype outStride)
{
    const QRect region = stretch.converted();
    if (stretch.plan().isEmpty()) { // wholly in the bars
        if (out)
            stretch.clearBars(out, outStride);
        return true;
    }
    if (!out)
        return yuvRegionToRows(frame, region, rows, rowStride);
    int next = 0;
    const ConvertedRows converted = [&](int first, int count) {
        stretch.band(rows + std::size_t(first - region.top()) * rowStride, qsizetype(rowStride), first, count, out,
                     outStride, next);
    };
    if (!yuvRegionToRows(frame, region, rows, rowStride, &converted))
        return false;
    stretch.clearBars(out, outStride);
    return true;
}

} // namespace zentara::detail
