#include "FrameToTile.h"

#include "FrameToDib.h"
#include "YuvRowToBgr24.h"

#include <vector>

namespace zentara::detail {

namespace {

// Rows converted in one go at most: few enough that a 4K tile's run stays
// in a core's own cache until it is stretched.
constexpr int kRunRows = 16;

} // namespace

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
    // Only the frame rows the tile shows: a tile shrunk in height skips the
    // rows between, converted in runs of neighbours while the stretch
    // follows each run, still in the cache.
    int next = 0;
    int runFirst = -1, runCount = 0;
    // Without rows to keep, each run goes through a scratch band of its own
    // that stays in the cache: no frame-sized picture is written at all.
    // A 4:2:0 planar frame (what decoders give) goes into that band as
    // 32-bit pixels, the window's own: no 24-bit packing, and the stretch
    // only picks words.
    thread_local std::vector<std::uint8_t> scratch;
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&frame.info);
    const bool pixels = !rows && out && (format == GST_VIDEO_FORMAT_I420 || format == GST_VIDEO_FORMAT_YV12)
                        && hasBgr24Row();
    if (!rows) {
        rowStride = std::size_t(region.width()) * (pixels ? 4 : 3);
        scratch.resize(rowStride * kRunRows);
    }
    const auto flush = [&] {
        if (runCount == 0)
            return true;
        // The run's rows at their place, or at the scratch band's top.
        uchar *band = rows ? rows + std::size_t(runFirst - region.top()) * rowStride : scratch.data();
        if (pixels) {
            if (!yuvRegionRowsToPixels(frame, region, runFirst, runCount, band, rowStride))
                return false;
            stretch.bandFromPixels(band, qsizetype(rowStride), runFirst, runCount, out, outStride, next);
            runCount = 0;
            return true;
        }
        if (!yuvRegionRowsToRows(frame, region, runFirst, runCount, band, rowStride))
            return false;
        if (out)
            stretch.band(band, qsizetype(rowStride), runFirst, runCount, out, outStride, next);
        runCount = 0;
        return true;
    };
    const int shownRows = stretch.plan().y.count;
    for (int i = 0; i < shownRows; ++i) {
        const int r = stretch.sourceRow(i);
        if (runCount && r < runFirst + runCount)
            continue; // shown again (a stretch up)
        if (runCount && (r != runFirst + runCount || runCount == kRunRows) && !flush())
            return false;
        if (runCount == 0)
            runFirst = r;
        ++runCount;
    }
    if (!flush())
        return false;
    if (out)
        stretch.clearBars(out, outStride);
    return true;
}

} // namespace zentara::detail
