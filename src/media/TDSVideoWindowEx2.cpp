#include "TDSVideoWindowEx2.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QWindow>
#include <gst/video/videooverlay.h>

#include "Errors.h"
#include "Log.h"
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

const char *g_sinkOverride = nullptr; // UI thread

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
    // it slower than ximagesink, and no GL at all makes it fail.
    static const char *const chosen = [] {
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
    g_object_set(renderer, "force-aspect-ratio", TRUE, "handle-events", FALSE, nullptr);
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
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", pad.get()));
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

QPaintEngine *TDSVideoWindowEx2::paintEngine() const
{
    return QWidget::paintEngine();
}

} // namespace zentara
