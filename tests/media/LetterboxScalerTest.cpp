// The video area's scaler against what it replaces (videoscale with borders,
// then videoconvert): the same picture in the same place, in the same colours,
// for downscaling by large and small ratios, upscaling, odd sizes, anamorphic
// pixels, both 4:2:0 orders, both colour matrices and both RGB orders.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/internal/GstPtr.h"
#include "media/internal/LetterboxScaler.h"

namespace zentara {
namespace {

struct Picture {
    int width = 0, height = 0, stride = 0;
    std::vector<std::uint8_t> bytes;
    const std::uint8_t *pixel(int x, int y) const { return bytes.data() + std::size_t(y) * stride + std::size_t(x) * 4; }
    bool black(int x, int y) const
    {
        const std::uint8_t *p = pixel(x, y);
        return p[0] < 24 && p[1] < 24 && p[2] < 24;
    }
};

// The one frame that `launch` (ending in "appsink name=out") produces.
Picture render(const std::string &launch)
{
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(launch.c_str(), &error);
    if (error) {
        ADD_FAILURE() << launch << ": " << error->message;
        g_error_free(error);
    }
    Picture picture;
    if (!pipeline)
        return picture;
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_SECOND);
    if (sample) {
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
        GstVideoFrame frame;
        if (gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            picture.width = GST_VIDEO_FRAME_WIDTH(&frame);
            picture.height = GST_VIDEO_FRAME_HEIGHT(&frame);
            picture.stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
            const auto *data = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
            picture.bytes.assign(data, data + std::size_t(picture.stride) * picture.height);
            gst_video_frame_unmap(&frame);
        }
        gst_sample_unref(sample);
    } else {
        ADD_FAILURE() << "no frame from " << launch;
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return picture;
}

// The picture's extent along the middle row (x) or column (!x): first and
// last pixel that is not black.
std::pair<int, int> extent(const Picture &p, bool alongX)
{
    const int n = alongX ? p.width : p.height;
    int first = -1, last = -1;
    for (int i = 0; i < n; ++i) {
        const bool dark = alongX ? p.black(i, p.height / 2) : p.black(p.width / 2, i);
        if (!dark) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    return {first, last};
}

struct Case {
    const char *name;
    const char *source; // caps of the frame
    int width, height;  // of the output
    const char *format; // of the output
};

class LetterboxScaler : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { detail::ensureGstInitialized(); }
};

TEST_P(LetterboxScaler, DrawsWhatVideoscaleAndVideoconvertDraw)
{
    const Case &c = GetParam();
    // The bars have flat colours (a wrong matrix or RGB order shows across
    // them) and sharp edges; the ball moves nothing in one frame.
    const std::string source = std::string("videotestsrc pattern=smpte75 num-buffers=1 ! ") + c.source + " ! ";
    const std::string out = " ! video/x-raw,format=" + std::string(c.format) + ",width=" + std::to_string(c.width)
        + ",height=" + std::to_string(c.height) + ",pixel-aspect-ratio=1/1 ! appsink name=out sync=false";
    const Picture ours = render(source + detail::letterboxScalerFactory() + out);
    const Picture theirs = render(source + "videoscale add-borders=true ! videoconvert" + out);
    ASSERT_EQ(ours.width, c.width);
    ASSERT_EQ(ours.height, c.height);
    ASSERT_EQ(theirs.width, c.width);

    // The same place, within a pixel each way.
    for (bool alongX : {true, false}) {
        const auto a = extent(ours, alongX), b = extent(theirs, alongX);
        EXPECT_NEAR(a.first, b.first, 1) << (alongX ? "left" : "top");
        EXPECT_NEAR(a.second, b.second, 1) << (alongX ? "right" : "bottom");
    }
    // The same colours where the reference is flat for two pixels around (at
    // the bars' edges the filters differ, and the chroma's half-size planes
    // more so), within libyuv's BT.709 blue, up to 12
    // levels short on saturated colours.
    const auto close = [](const std::uint8_t *a, const std::uint8_t *b, int levels) {
        for (int k = 0; k < 3; ++k) {
            if (std::abs(int(a[k]) - int(b[k])) > levels)
                return false;
        }
        return true;
    };
    int flat = 0, alike = 0;
    for (int y = 2; y + 2 < c.height; ++y) {
        for (int x = 2; x + 2 < c.width; ++x) {
            const std::uint8_t *centre = theirs.pixel(x, y);
            bool isFlat = true;
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx)
                    isFlat = isFlat && close(theirs.pixel(x + dx, y + dy), centre, 8);
            }
            if (isFlat) {
                ++flat;
                alike += close(ours.pixel(x, y), centre, 16);
            }
        }
    }
    EXPECT_GT(flat, c.width * c.height / 2);
    EXPECT_GT(alike, 0.99 * flat);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LetterboxScaler,
    ::testing::Values(
        Case{"HdIntoTheArea", "video/x-raw,format=I420,width=1920,height=1080,colorimetry=bt709", 502, 283,
             "BGRx"},
        Case{"HdIntoATallWindow", "video/x-raw,format=I420,width=1920,height=1080,colorimetry=bt709", 300, 400,
             "BGRx"},
        Case{"SdUpscaled", "video/x-raw,format=I420,width=320,height=240,colorimetry=bt601", 1024, 768, "BGRx"},
        Case{"OddSizes", "video/x-raw,format=I420,width=333,height=199,colorimetry=bt601", 101, 77, "BGRx"},
        Case{"AnamorphicPixels",
             "video/x-raw,format=I420,width=720,height=576,pixel-aspect-ratio=16/15,colorimetry=bt601", 1024, 576,
             "BGRx"},
        Case{"Yv12", "video/x-raw,format=YV12,width=640,height=480,colorimetry=bt601", 400, 300, "BGRx"},
        Case{"RgbxOrder", "video/x-raw,format=I420,width=1280,height=720,colorimetry=bt709", 640, 480, "RGBx"},
        Case{"FullRange", "video/x-raw,format=I420,width=640,height=360,colorimetry=jpeg", 320, 180, "BGRx"}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace zentara
