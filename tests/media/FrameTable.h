#pragma once
// The clips of the frame tests (one per container, codec and kind of timing
// people have) and the positions each is sought to.
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "FrameClips.h"
#include "media/Position.h"

namespace zentara::test {

const std::vector<ClipSpec> &frameClips();
std::string clipName(const ::testing::TestParamInfo<ClipSpec> &info);
// Where the clips are made (once per build tree): ZENTARA_FRAME_CLIPS.
QString frameClipsDir();
std::vector<int> numbersUpTo(int n); // 0 .. n-1

struct FramePoint {
    Position position;
    int frame; // the frame the truth has there
    std::string what;
};
// Frame starts, 25 % and 90 % into the spans of the first frame, the frames
// around the key frames, the middle and the last two, then past the end
// (`duration`, the graph's, and an hour past it).
std::vector<FramePoint> framePoints(const ClipSpec &recipe, const DecodedTimes &truth, std::optional<Position> duration);

} // namespace zentara::test
