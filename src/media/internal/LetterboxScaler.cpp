#include "LetterboxScaler.h"
#include "YuvMatrix.h"

#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr const char *kFactory = "zentaraletterbox";
#define LETTERBOX_IN_CAPS GST_VIDEO_CAPS_MAKE("{ I420, YV12 }")
#define LETTERBOX_OUT_CAPS GST_VIDEO_CAPS_MAKE("{ BGRx, RGBx }")

// One I420 picture of the scaler's own: the frame at its place's size.
struct Planes {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes; // Y, then U, then V, each tightly packed

    void resize(int w, int h)
    {
        width = w;
        height = h;
        bytes.assign(std::size_t(w) * std::size_t(h) + 2 * chromaSize(), 0);
    }
    int chromaWidth() const { return (width + 1) / 2; }
    std::size_t chromaSize() const { return std::size_t(chromaWidth()) * std::size_t((height + 1) / 2); }
    std::uint8_t *y() { return bytes.data(); }
    std::uint8_t *u() { return bytes.data() + std::size_t(width) * std::size_t(height); }
    std::uint8_t *v() { return u() + chromaSize(); }
};

// 4:2:0 planes to read: the frame's or one of ours.
struct View {
    const std::uint8_t *y, *u, *v;
    int ys, us, vs;
    int width, height;
};

View viewOf(Planes &p)
{
    return {p.y(), p.u(), p.v(), p.width, p.chromaWidth(), p.chromaWidth(), p.width, p.height};
}

// Bilinear, as videoscale's default: each picture pixel from the two frame
// rows and columns around it. Scaled down by more than two, that reads only
// the rows it samples, where a box filter (or halving first) reads every
// pixel of the frame, whose 3 MB at 1080p (12 MB at 4K) come from memory.
bool scaleInto(const View &from, Planes &to)
{
    return libyuv::I420Scale(from.y, from.ys, from.u, from.us, from.v, from.vs, from.width, from.height, to.y(),
                             to.width, to.u(), to.chromaWidth(), to.v(), to.chromaWidth(), to.width, to.height,
                             libyuv::kFilterBilinear)
        == 0;
}

// What set_info decided for the negotiated sizes; used by each frame.
struct Plan {
    Planes final;               // the picture at its place's size
    bool needsFinal = false;    // false when the frame already has that size
    int x = 0, y = 0, w = 0, h = 0; // the picture's place in the output
    bool rgbx = false;              // RGBx (R, G, B, x) rather than BGRx (B, G, R, x)
    const libyuv::YuvConstants *matrix = nullptr;
};

} // namespace

struct ZentaraLetterbox {
    GstVideoFilter parent;
    // Made by set_info and read by transform_frame on the streaming thread,
    // released by stop and finalize once streaming has ended. Atomic so that
    // these hand-overs are ordered where the sanitizer can see it (GStreamer
    // orders them with locks of its own). Null from the instance's zeroed
    // memory until the first caps.
    std::atomic<Plan *> plan;
};

struct ZentaraLetterboxClass {
    GstVideoFilterClass parent_class;
};

G_DEFINE_TYPE(ZentaraLetterbox, zentara_letterbox, GST_TYPE_VIDEO_FILTER)

namespace {

GST_DEBUG_CATEGORY_STATIC(letterboxDebug);
#define GST_CAT_DEFAULT letterboxDebug

// The caps on the other side: any size and pixel aspect ratio, the other
// side's formats, no YUV colorimetry on the RGB side.
GstCaps *transformCaps(GstBaseTransform *, GstPadDirection direction, GstCaps *caps, GstCaps *filter)
{
    GstCaps *other = gst_caps_from_string(direction == GST_PAD_SINK ? LETTERBOX_OUT_CAPS : LETTERBOX_IN_CAPS);
    const GValue *formats = gst_structure_get_value(gst_caps_get_structure(other, 0), "format");
    GstCaps *result = gst_caps_new_empty();
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        GstStructure *s = gst_structure_copy(gst_caps_get_structure(caps, i));
        gst_structure_set(s, "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height", GST_TYPE_INT_RANGE, 1, G_MAXINT,
                          nullptr);
        if (gst_structure_has_field(s, "pixel-aspect-ratio"))
            gst_structure_set(s, "pixel-aspect-ratio", GST_TYPE_FRACTION_RANGE, 1, G_MAXINT, G_MAXINT, 1, nullptr);
        gst_structure_remove_fields(s, "colorimetry", "chroma-site", nullptr);
        gst_structure_set_value(s, "format", formats);
        result = gst_caps_merge_structure(result, s);
    }
    gst_caps_unref(other);
    if (filter) {
        GstCaps *both = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(result);
        result = both;
    }
    return result;
}

// Where downstream leaves the size open: the frame's own size and aspect.
GstCaps *fixateCaps(GstBaseTransform *, GstPadDirection direction, GstCaps *caps, GstCaps *othercaps)
{
    othercaps = gst_caps_make_writable(gst_caps_truncate(othercaps));
    const GstStructure *from = gst_caps_get_structure(caps, 0);
    GstStructure *to = gst_caps_get_structure(othercaps, 0);
    int value = 0;
    if (gst_structure_get_int(from, "width", &value))
        gst_structure_fixate_field_nearest_int(to, "width", value);
    if (gst_structure_get_int(from, "height", &value))
        gst_structure_fixate_field_nearest_int(to, "height", value);
    int n = 1, d = 1;
    if (!gst_structure_get_fraction(from, "pixel-aspect-ratio", &n, &d))
        n = d = 1;
    if (gst_structure_has_field(to, "pixel-aspect-ratio"))
        gst_structure_fixate_field_nearest_fraction(to, "pixel-aspect-ratio", n, d);
    gst_structure_fixate_field_string(to, "format", direction == GST_PAD_SINK ? "BGRx" : "I420");
    return gst_caps_fixate(othercaps);
}

// The picture's place in an output of outW x outH: as large as fits with the
// frame's display aspect ratio (both pixel aspect ratios counted), centred.
void placePicture(const GstVideoInfo *in, const GstVideoInfo *out, Plan &plan)
{
    const int outW = GST_VIDEO_INFO_WIDTH(out), outH = GST_VIDEO_INFO_HEIGHT(out);
    // The frame's width : height in output pixels.
    const guint64 num = guint64(GST_VIDEO_INFO_WIDTH(in)) * guint64(std::max(1, GST_VIDEO_INFO_PAR_N(in)))
        * guint64(std::max(1, GST_VIDEO_INFO_PAR_D(out)));
    const guint64 den = guint64(GST_VIDEO_INFO_HEIGHT(in)) * guint64(std::max(1, GST_VIDEO_INFO_PAR_D(in)))
        * guint64(std::max(1, GST_VIDEO_INFO_PAR_N(out)));
    if (guint64(outW) * den > guint64(outH) * num) { // wider than the picture: borders left and right
        plan.h = outH;
        plan.w = int(gst_util_uint64_scale_round(guint64(outH), num, den));
    } else {
        plan.w = outW;
        plan.h = int(gst_util_uint64_scale_round(guint64(outW), den, num));
    }
    plan.w = std::clamp(plan.w, 1, outW);
    plan.h = std::clamp(plan.h, 1, outH);
    plan.x = (outW - plan.w) / 2;
    plan.y = (outH - plan.h) / 2;
}

gboolean setInfo(GstVideoFilter *filter, GstCaps *, GstVideoInfo *in, GstCaps *, GstVideoInfo *out)
{
    auto *self = reinterpret_cast<ZentaraLetterbox *>(filter);
    auto plan = std::make_unique<Plan>();
    placePicture(in, out, *plan);
    plan->rgbx = GST_VIDEO_INFO_FORMAT(out) == GST_VIDEO_FORMAT_RGBx;
    plan->matrix = zentara::detail::yuvConstants(in->colorimetry, plan->rgbx);
    plan->needsFinal = GST_VIDEO_INFO_WIDTH(in) != plan->w || GST_VIDEO_INFO_HEIGHT(in) != plan->h;
    if (plan->needsFinal)
        plan->final.resize(plan->w, plan->h);
    GST_DEBUG_OBJECT(self, "%dx%d into %dx%d at %d,%d of %dx%d", GST_VIDEO_INFO_WIDTH(in),
                     GST_VIDEO_INFO_HEIGHT(in), plan->w, plan->h, plan->x, plan->y, GST_VIDEO_INFO_WIDTH(out),
                     GST_VIDEO_INFO_HEIGHT(out));
    delete self->plan.exchange(plan.release(), std::memory_order_acq_rel);
    return TRUE;
}

// Black over the output outside the picture's place.
void fillBorders(std::uint8_t *dst, int stride, int outW, int outH, const Plan &p)
{
    const auto fill = [&](int x, int y, int w, int h) {
        if (w > 0 && h > 0)
            libyuv::ARGBRect(dst, stride, x, y, w, h, 0xff000000u);
    };
    fill(0, 0, outW, p.y);
    fill(0, p.y + p.h, outW, outH - p.y - p.h);
    fill(0, p.y, p.x, p.h);
    fill(p.x + p.w, p.y, outW - p.x - p.w, p.h);
}

GstFlowReturn transformFrame(GstVideoFilter *filter, GstVideoFrame *inFrame, GstVideoFrame *outFrame)
{
    auto *self = reinterpret_cast<ZentaraLetterbox *>(filter);
    Plan *plan = self->plan.load(std::memory_order_acquire);
    if (!plan)
        return GST_FLOW_NOT_NEGOTIATED;
    // Components, not planes: YV12 keeps V before U.
    View from{static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(inFrame, 0)),
              static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(inFrame, 1)),
              static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(inFrame, 2)),
              GST_VIDEO_FRAME_COMP_STRIDE(inFrame, 0),
              GST_VIDEO_FRAME_COMP_STRIDE(inFrame, 1),
              GST_VIDEO_FRAME_COMP_STRIDE(inFrame, 2),
              GST_VIDEO_FRAME_WIDTH(inFrame),
              GST_VIDEO_FRAME_HEIGHT(inFrame)};
    bool ok = true;
    if (plan->needsFinal) {
        ok = ok && scaleInto(from, plan->final);
        from = viewOf(plan->final);
    }
    auto *dst = static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(outFrame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(outFrame, 0);
    fillBorders(dst, stride, GST_VIDEO_FRAME_WIDTH(outFrame), GST_VIDEO_FRAME_HEIGHT(outFrame), *plan);
    std::uint8_t *place = dst + std::ptrdiff_t(plan->y) * stride + std::ptrdiff_t(plan->x) * 4;
    // RGBx is libyuv's ABGR: the same conversion with U and V swapped and the
    // mirrored matrix.
    const std::uint8_t *u = plan->rgbx ? from.v : from.u;
    const std::uint8_t *v = plan->rgbx ? from.u : from.v;
    const int us = plan->rgbx ? from.vs : from.us;
    const int vs = plan->rgbx ? from.us : from.vs;
    ok = ok && libyuv::I420ToARGBMatrix(from.y, from.ys, u, us, v, vs, place, stride, plan->matrix, plan->w, plan->h)
        == 0;
    if (!ok) {
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("The video frame could not be scaled."),
                          ("libyuv refused %dx%d into %dx%d", GST_VIDEO_FRAME_WIDTH(inFrame),
                           GST_VIDEO_FRAME_HEIGHT(inFrame), plan->w, plan->h));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

gboolean stop(GstBaseTransform *trans)
{
    auto *self = reinterpret_cast<ZentaraLetterbox *>(trans);
    delete self->plan.exchange(nullptr, std::memory_order_acq_rel);
    return TRUE;
}

void finalize(GObject *object)
{
    auto *self = reinterpret_cast<ZentaraLetterbox *>(object);
    delete self->plan.exchange(nullptr, std::memory_order_acq_rel);
    G_OBJECT_CLASS(zentara_letterbox_parent_class)->finalize(object);
}

} // namespace

static void zentara_letterbox_class_init(ZentaraLetterboxClass *klass)
{
    GST_DEBUG_CATEGORY_INIT(letterboxDebug, kFactory, 0, "Zentara's letterboxing scaler");
    G_OBJECT_CLASS(klass)->finalize = finalize;
    auto *element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                                     gst_caps_from_string(LETTERBOX_IN_CAPS)));
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                                                     gst_caps_from_string(LETTERBOX_OUT_CAPS)));
    gst_element_class_set_static_metadata(element, "Letterboxing scaler", "Filter/Converter/Video/Scaler",
                                          "Scales 4:2:0 video into its place in a window, with black borders, "
                                          "and converts it to 32-bit RGB",
                                          "Zentara");
    auto *trans = GST_BASE_TRANSFORM_CLASS(klass);
    trans->transform_caps = transformCaps;
    trans->fixate_caps = fixateCaps;
    trans->stop = stop;
    auto *video = GST_VIDEO_FILTER_CLASS(klass);
    video->set_info = setInfo;
    video->transform_frame = transformFrame;
}

static void zentara_letterbox_init(ZentaraLetterbox *self)
{
    // As videoscale: a frame already too late for the window is not scaled.
    gst_base_transform_set_qos_enabled(GST_BASE_TRANSFORM(self), TRUE);
}

namespace zentara::detail {

const char *letterboxScalerFactory()
{
    static const bool registered = gst_element_register(nullptr, kFactory, GST_RANK_NONE, zentara_letterbox_get_type());
    (void)registered;
    return kFactory;
}

} // namespace zentara::detail
