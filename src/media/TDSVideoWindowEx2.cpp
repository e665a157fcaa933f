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
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <QWindow>
#include <gst/video/videooverlay.h>
#include <xcb/xcb.h>

#include "Errors.h"
#include "Log.h"
#include "TFilterGraph.h"
#include "internal/Elements.h"
#include "internal/GstPtr.h"
#include "internal/LetterboxScaler.h"
#include "UiThread.h"

namespace zentara {

using detail::CapsPtr;
using detail::GstRef;

// The display branch, as the graph holds it while active.
struct TDSVideoWindowEx2::Sink {
    GstRef<GstElement> renderer;   // ximagesink or glimagesink
    GstRef<GstElement> windowSize; // ximagesink only: the capsfilter that sets the scaled size
    bool childWindow = false;      // glimagesink: draws into a child window of its own inside ours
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

// Sends an Expose event to each child window of `parent`, from Qt's own X
// connection. See TDSVideoWindowEx2::expose for why.
void wakeChildWindows(WId parent)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    const std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, static_cast<xcb_window_t>(parent)), nullptr),
        &std::free);
    if (!tree)
        return;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        xcb_expose_event_t expose{};
        expose.response_type = XCB_EXPOSE;
        expose.window = children[i];
        expose.count = 0; // the last of its series: the receiver draws now
        char event[32] = {}; // xcb_send_event sends 32 bytes, more than an expose event's struct
        std::memcpy(event, &expose, sizeof expose);
        xcb_send_event(connection, false, children[i], XCB_EVENT_MASK_EXPOSURE, event);
    }
    xcb_flush(connection);
}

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
    ZENTARA_ASSERT_UI_THREAD();
    if (m_graph) {
        m_graph->detach(this);
        disconnect(m_graph, nullptr, this, nullptr);
    }
    m_graph = graph;
    if (!graph)
        return;
    graph->attach(this);
    // glimagesink maps its child window and draws the first frame while the
    // file opens, on its own X connection: the Expose that would make it draw
    // once the window is on screen can be stranded like a resize (see
    // expose()). Once the file is open, draw it again and wake the sink.
    connect(graph, &TFilterGraph::fileRendered, this, [this] {
        if (m_sink && m_sink->childWindow)
            expose();
    });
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
    GstRef<GstElement> bin = GstRef<GstElement>::refSink(gst_bin_new(nullptr)); // the graph names it
    GstRef<GstElement> renderer = detail::makeElement(factory, "Renderer");
    // Qt handles the window's input (the context menu) itself.
    g_object_set(renderer.get(), "force-aspect-ratio", TRUE, "handle-events", FALSE, "max-lateness", kMaxLateness,
                 nullptr);

    GstElement *first = renderer.get();
    if (factory == kXSink) {
        // ximagesink draws frames at their own size: scale each to the
        // window, keeping the aspect ratio with black borders. The scaler
        // takes 4:2:0 frames, which pass the first converter untouched (any
        // other format is turned into them there); the second one only works
        // when the X server wants an RGB order the scaler does not write.
        GstRef<GstElement> toYuv = detail::makeElement("videoconvert", "ToScaler");
        GstRef<GstElement> scale = detail::makeElement(detail::letterboxScalerFactory(), "Letterbox");
        GstRef<GstElement> size = detail::makeElement("capsfilter", "WindowSize");
        GstRef<GstElement> convert = detail::makeElement("videoconvert", "Convert");
        detail::addAndLink(GST_BIN(bin.get()),
                           {toYuv.get(), scale.get(), size.get(), convert.get(), renderer.get()});
        first = toYuv.get();
    } else {
        detail::addAndLink(GST_BIN(bin.get()), {renderer.get()});
    }
    GstRef<GstPad> pad = GstRef<GstPad>::adopt(gst_element_get_static_pad(first, "sink"));
    GstPad *ghost = gst_ghost_pad_new("sink", pad.get());
    gst_pad_add_probe(ghost, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onlyWhenFarBehind, nullptr, nullptr);
    gst_element_add_pad(bin.get(), ghost); // takes the floating pad

    // Handed over floating, as the graph expects: drop our reference but
    // leave the floating flag set.
    GstElement *result = bin.release();
    g_object_force_floating(G_OBJECT(result));
    return result;
}

void TDSVideoWindowEx2::graphActivated(GstElement *element)
{
    ZENTARA_ASSERT_UI_THREAD();
    if (!element)
        return;
    m_sink = std::make_unique<Sink>();
    // gst_bin_get_by_name returns a new reference: adopt it.
    m_sink->renderer = GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(element), "Renderer"));
    m_sink->windowSize = GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(element), "WindowSize"));
    m_sink->childWindow = !m_sink->windowSize;
    if (m_sink->renderer && GST_IS_VIDEO_OVERLAY(m_sink->renderer.get())) {
        gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(m_sink->renderer.get()), winId());
        watchExposures();
        gst_video_overlay_handle_events(GST_VIDEO_OVERLAY(m_sink->renderer.get()), FALSE);
    }
    applyWindowSize();
}

void TDSVideoWindowEx2::watchExposures()
{
    // Once Qt has painted the area it answers the window system's exposures
    // (a dialog that covered the area closes) from its backing store,
    // without a paint event: its black lands on the picture. The window's
    // exposures are watched instead, and the sink draws again after each.
    QWindow *window = windowHandle();
    if (!window || m_watchedWindow == window)
        return;
    window->installEventFilter(this);
    m_watchedWindow = window;
}

bool TDSVideoWindowEx2::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Expose && m_sink)
        QMetaObject::invokeMethod(this, [this] { expose(); }, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void TDSVideoWindowEx2::graphDeactivating()
{
    ZENTARA_ASSERT_UI_THREAD();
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
    // Both sinks have drawn the last frame again when this returns.
    gst_video_overlay_expose(GST_VIDEO_OVERLAY(m_sink->renderer.get()));
    if (!m_sink->childWindow)
        return;
    // glimagesink draws into a child window of ours and takes a new size only
    // from that window's ConfigureNotify, which the GL display's event thread
    // reads. When a draw finds our window resized, the GL thread resizes the
    // child and waits for the server's reply on the same connection, reading
    // the ConfigureNotify into xcb's queue on the way; the event thread, which
    // wakes only when the connection has bytes to read, then sleeps on, and
    // the picture keeps its old size until some other bytes arrive. On an idle
    // machine the event thread mostly reads first; on a starved one a paused
    // picture stays unscaled. An Expose sent to the child from Qt's connection
    // is such bytes: the event thread wakes, takes the queued ConfigureNotify
    // with it and the sink draws at the new size.
    wakeChildWindows(winId());
}

void TDSVideoWindowEx2::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyWindowSize();
    // A playing graph scales its next frame to the new size; one that stands
    // still gets its frame again once the resize has settled (and glimagesink
    // is told to draw again then, whatever the state: see expose()).
    if (m_sink)
        m_rescale.start();
}

void TDSVideoWindowEx2::rescaleStillPicture()
{
    if (m_sink && m_sink->childWindow) {
        expose();
        return;
    }
    // The new size reaches ximagesink only with a frame: a paused or stopped
    // graph decodes the frame it shows once more, by an exact seek to where
    // it stands.
    if (!m_sink || !m_graph || !m_graph->hasFileRendered()
        || m_graph->playState() == TFilterGraph::PlayState::Running)
        return;
    IMediaSeeking seeking = m_graph->mediaSeeking();
    const std::optional<Position> here = seeking.GetCurrentPosition();
    if (!here)
        return;
    const HRESULT hr = seeking.SetPositions(*here, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning);
    // No caller waits for a resize: the failure goes to the log.
    if (!succeeded(hr)) {
        try {
            seeking.raiseIfFailed(hr);
        } catch (...) {
            const ErrorText text = errorText(std::current_exception());
            qCWarning(lcMedia).noquote() << "the video area could not show its frame at the new size:"
                                         << text.message << text.details;
        }
    }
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

} // namespace zentara
