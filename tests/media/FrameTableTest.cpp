// Which frame a position shows, against an independent truth: frame-numbered
// clips in the containers, codecs and frame rates people have, made at test
// time; a full decode of each (no seek) gives every frame's time, counted
// from the video's first timestamp, and the frame shown at a position is the
// last one whose time is not after it. A paused graph is sought to frame
// starts, to 25 % and 90 % into frames' spans, to the first and the last
// frame and past the end, and the frame the grabber gets is read by its
// number.
#include <QDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sstream>

#include "FrameClips.h"
#include "FrameTable.h"
#include "MediaFixture.h"

namespace zentara::test {
namespace {

class FrameTable : public MediaFixture, public ::testing::WithParamInterface<ClipSpec> {
protected:
    // The frame the paused graph shows after a seek to `p`; -1 for no frame,
    // -2 for one without a number.
    int frameAt(Position p)
    {
        frames.clear();
        const HRESULT hr =
            graph->mediaSeeking().SetPositions(p, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning);
        EXPECT_EQ(hr, S_OK) << "a seek to " << p << " (100 ns)";
        if (!firstFrameAfterClear().has_value())
            return -1;
        const VideoInfoHeader h = grabber->connectedMediaType().header;
        return readFrameNumber(dibToImage(frames.last(), h.width, h.height)).value_or(-2);
    }
};

TEST_P(FrameTable, EveryPositionShowsTheFrameTheFullDecodeHasThere)
{
    const ClipSpec recipe = GetParam();
    QString error;
    const QString path = makeClip(recipe, frameClipsDir(), &error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    const DecodedTimes truth = decodeAll(path);
    ASSERT_TRUE(truth.error.isEmpty()) << truth.error.toStdString();
    // Every frame once, in order (an encoder may keep the last one back).
    ASSERT_GE(truth.numbers.size(), std::size_t(recipe.frames - 1));
    ASSERT_EQ(truth.numbers, numbersUpTo(int(truth.numbers.size()))) << "the full decode shows each frame once, in order";

    ASSERT_EQ(open(path), S_OK);
    graph->Pause();
    // (A short MPEG-TS has no duration: tsdemux estimates it from clock
    // references further apart than the whole file.)
    const std::optional<Position> length = graph->mediaSeeking().GetDuration();
    const std::vector<FramePoint> points = framePoints(recipe, truth, length);
    std::ostringstream wrong;
    int misses = 0;
    for (const FramePoint &point : points) {
        const int shown = frameAt(point.position);
        if (shown != point.frame) {
            ++misses;
            const std::vector<double> t = frames.times();
            wrong << "\n  " << point.what << " (" << point.position << "): frame " << shown << ", not " << point.frame
                  << " (a frame at " << (t.empty() ? -1.0 : t.back()) << " s of the stream time)";
        }
    }
    EXPECT_EQ(misses, 0) << misses << " of " << points.size() << " positions show another frame:" << wrong.str();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Clips, FrameTable, ::testing::ValuesIn(frameClips()), clipName);

} // namespace
} // namespace zentara::test
