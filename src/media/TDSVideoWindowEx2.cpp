#include "TDSVideoWindowEx2.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <gst/video/videooverlay.h>

#include "TFilterGraph.h"
#include "internal/GstPtr.h"

namespace zentara {

using detail::CapsPtr;
using detail::GstRef;

// The display branch, as the graph holds it while active.
struct TDSVideoWindowEx2::Sink {
    GstRef<GstElement> renderer;   // ximagesink or glimagesink
    GstRef<GstElement> windowSize; // ximagesink only: the capsfilter that sets the scaled size
};

namespace {

constexpr const char *kGlSink = "glimagesink";
constexpr const char *kXSink = "ximagesink";

// The renderer string of the GL implementation Qt gets here, or empty when
// there is no GL at all.
QString glRenderer()
{
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        return {};
    const auto *text = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    QString renderer = text ? QString::fromLatin1(text) : QString();
    context.doneCurrent();
    return renderer;
}

// Whether the machine has a GPU that a GL context could run on: a DRM render
// node, or the device of NVIDIA's own driver (which may offer GLX without
// one). Without either, GL could only be a software rasteriser, and making a
// context just to learn that loads Mesa and LLVM (some 70 ms and 45 MB).
bool hasGpuDevice()
{
    if (!QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty())
        return true;
    return QFileInfo::exists(QStringLiteral("/dev/nvidia0"));
}

const char *g_sinkOverride = nullptr; // UI thread

// What the video area does when frames come late (the machine cannot keep up
// for a moment): up to this far behind the clock it still draws them, late,
// and the decoder goes on decoding every frame, so that the mirror (fed from
// the same decoder) gets every one. Further behind, the sink's quality of
// service reports reach the decoder, which then skips frames to catch up:
// both windows lose the same frames, and playback stays in time. Half a
// second covers the start of a 4K file on two cores, whose first frames
// after Play come 200 to 500 ms late while the decoder's threads fill up.
constexpr gint64 kMaxLateness = 500 * GST_MSECOND;

// Streaming thread: lets through to the decoder only the quality-of-service
// reports of a sink further behind than kMaxLateness.
GstPadProbeReturn onlyWhenFarBehind(GstPad *, GstPadProbeInfo *info, gpointer)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_QOS)
        return GST_PAD_PROBE_OK;
    GstClockTimeDiff lateness = 0;
    gst_event_parse_qos(event, nullptr, nullptr, &lateness, nullptr);
    return lateness > kMaxLateness ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

bool factoryExists(const char *name)
{
    GstRef<GstElementFactory> f = GstRef<GstElementFactory>::adopt(gst_element_factory_find(name));
    return bool(f);
}

} // namespace

TDSVideoWindowEx2::TDSVideoWindowEx2(QWidget *parent) : QWidget(parent)
{
    // A window of its own for the sink to draw into; Qt paints only black.
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    setAutoFillBackground(false);
    m_rescale.setSingleShot(true);
    m_rescale.setInterval(150);
    connect(&m_rescale, &QTimer::timeout, this, &TDSVideoWindowEx2::rescaleStillPicture);
    detail::ensureGstInitialized();
}

TDSVideoWindowEx2::~TDSVideoWindowEx2()
{
    // The sink must not draw into a window that is gone: a graph still
    // active when the video area is destroyed is released first.
    if (m_graph && m_sink)
        m_graph->setActive(false);
    if (m_graph)
        m_graph->detach(this);
}

void TDSVideoWindowEx2::setFilterGraph(TFilterGraph *graph)
{
    if (m_graph)
        m_graph->detach(this);
    m_graph = graph;
    if (graph)
        graph->attach(this);
}

void TDSVideoWindowEx2::setPopupMenu(QMenu *menu)
{
    m_popupMenu = menu;
}

bool TDSVideoWindowEx2::isSoftwareGlRenderer(const QString &renderer)
{
    static const char *const software[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                           "swiftshader"};
    for (const char *name : software) {
        if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

const char *TDSVideoWindowEx2::chosenSinkFactory()
{
    // Decided once per process. glimagesink only where GL runs on a GPU: a
    // software rasteriser (what Xvfb and most virtual machines offer) makes
    // it slower than ximagesink, and no GL at all makes it fail. No GL
    // context is made where there is no GPU to make it on.
    static const char *const chosen = [] {
        if (!hasGpuDevice())
            return kXSink;
        const QString renderer = glRenderer();
        if (renderer.isEmpty() || isSoftwareGlRenderer(renderer) || !factoryExists(kGlSink))
            return kXSink;
        return kGlSink;
    }();
    return chosen;
}

void TDSVideoWindowEx2::overrideSinkFactory(const char *factory)
{
    if (!factory)
        g_sinkOverride = nullptr;
    else
        g_sinkOverride = qstrcmp(factory, kGlSink) == 0 ? kGlSink : kXSink;
}

GstElement *TDSVideoWindowEx2::createGraphElement()
{
    const char *factory = g_sinkOverride ? g_sinkOverride : chosenSinkFactory();
    GstElement *bin = gst_bin_new(nullptr); // floating; the graph names it
    GstElement *renderer = gst_element_factory_make(factory, "Renderer");
    if (!renderer) {
        gst_object_unref(gst_object_ref_sink(bin));
        return nullptr;
    }
    // Qt handles the window's input (the context menu) itself.
    g_object_set(renderer, "force-aspect-ratio", TRUE, "handle-events", FALSE, "max-lateness", kMaxLateness,
                 nullptr);
    gst_bin_add(GST_BIN(bin), renderer);

    GstElement *first = renderer;
    if (factory == kXSink) {
        // ximagesink draws frames at their own size: scale each to the
        // window, keeping the aspect ratio with black borders.
        GstElement *scale = gst_element_factory_make("videoscale", "Letterbox");
        GstElement *size = gst_element_factory_make("capsfilter", "WindowSize");
        GstElement *convert = gst_element_factory_make("videoconvert", "Convert");
        g_object_set(scale, "add-borders", TRUE, nullptr);
        gst_bin_add_many(GST_BIN(bin), scale, size, convert, nullptr);
        gst_element_link_many(scale, size, convert, renderer, nullptr);
        first = scale;
    }
    GstRef<GstPad> pad = GstRef<GstPad>::adopt(gst_element_get_static_pad(first, "sink"));
    GstPad *ghost = gst_ghost_pad_new("sink", pad.get());
    gst_pad_add_probe(ghost, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onlyWhenFarBehind, nullptr, nullptr);
    gst_element_add_pad(bin, ghost); // takes the floating pad
    return bin;
}

void TDSVideoWindowEx2::graphActivated(GstElement *element)
{
    if (!element)
        return;
    m_sink = std::make_unique<Sink>();
    // gst_bin_get_by_name returns a new reference: adopt it.
    m_sink->renderer = GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(element), "Renderer"));
    m_sink->windowSize = GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(element), "WindowSize"));
    if (m_sink->renderer && GST_IS_VIDEO_OVERLAY(m_sink->renderer.get())) {
        gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(m_sink->renderer.get()), winId());
        gst_video_overlay_handle_events(GST_VIDEO_OVERLAY(m_sink->renderer.get()), FALSE);
    }
    applyWindowSize();
}

void TDSVideoWindowEx2::graphDeactivating()
{
    m_rescale.stop();
    m_sink.reset();
    update();
}

void TDSVideoWindowEx2::applyWindowSize()
{
    if (!m_sink || !m_sink->windowSize)
        return;
    const qreal ratio = devicePixelRatioF();
    const int w = std::max(2, qRound(width() * ratio));
    const int h = std::max(2, qRound(height() * ratio));
    CapsPtr caps(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, w, "height", G_TYPE_INT, h,
                                     "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
    g_object_set(m_sink->windowSize.get(), "caps", caps.get(), nullptr);
}

void TDSVideoWindowEx2::expose()
{
    if (!m_sink || !m_sink->renderer || !GST_IS_VIDEO_OVERLAY(m_sink->renderer.get()))
        return;
    // The sink draws through an X connection of its own: Qt's black must
    // reach the server first, or it lands on top of the picture.
    QGuiApplication::sync();
    gst_video_overlay_expose(GST_VIDEO_OVERLAY(m_sink->renderer.get()));
}

void TDSVideoWindowEx2::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyWindowSize();
    // A playing graph scales its next frame to the new size; one that stands
    // still gets its frame again once the resize has settled.
    if (m_sink && m_sink->windowSize)
        m_rescale.start();
}

void TDSVideoWindowEx2::rescaleStillPicture()
{
    // The new size reaches the sink only with a frame: a paused or stopped
    // graph decodes the frame it shows once more, by an exact seek to where
    // it stands.
    if (!m_sink || !m_graph || !m_graph->hasFileRendered()
        || m_graph->playState() == TFilterGraph::PlayState::Running)
        return;
    IMediaSeeking seeking = m_graph->mediaSeeking();
    if (const std::optional<Position> here = seeking.GetCurrentPosition())
        seeking.SetPositions(*here, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning);
}

void TDSVideoWindowEx2::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Qt::black);
    // The sink draws the last frame again once Qt has put the black on screen.
    if (m_sink)
        QMetaObject::invokeMethod(this, [this] { expose(); }, Qt::QueuedConnection);
}

void TDSVideoWindowEx2::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_popupMenu)
        m_popupMenu->popup(event->globalPos());
}

QPaintEngine *TDSVideoWindowEx2::paintEngine() const
{
    return QWidget::paintEngine();
}

} // namespace zentara
