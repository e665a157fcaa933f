#include "ShmPresenter.h"

#include <QGuiApplication>
#include <QWidget>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <unistd.h>

#include "ShareableImage.h"

namespace zentara {

namespace {

template <typename T>
struct FreeReply {
    void operator()(T *p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

// The visual of `window` stores 0xRRGGBB in 32-bit pixels.
bool hasRgb32Visual(xcb_connection_t *c, xcb_window_t window, std::uint8_t &depth)
{
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (!attributes || !geometry || (geometry->depth != 24 && geometry->depth != 32))
        return false;
    depth = geometry->depth;
    const xcb_setup_t *setup = xcb_get_setup(c);
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
        if (formats.data->depth == depth && formats.data->bits_per_pixel != 32)
            return false;
    }
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem; xcb_screen_next(&screens)) {
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem; xcb_depth_next(&depths)) {
            for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v)) {
                if (v.data->visual_id == attributes->visual)
                    return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xff0000
                           && v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
            }
        }
    }
    return false;
}

} // namespace

struct ShmPresenter::Impl {
    xcb_connection_t *connection = nullptr;
    bool ownConnection = false; // made here, closed with this
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    std::uint8_t depth = 24;

    // The segments the X server has attached, one per shareable picture.
    struct Segment {
        const uchar *pixels;
        std::uint64_t serial;
        xcb_shm_seg_t id;
    };
    std::vector<Segment> segments;

    // Pictures the X server may still be reading, oldest first, each with
    // the request whose reply says it has read it.
    struct InFlight {
        QImage picture;
        unsigned int sequence;
    };
    std::deque<InFlight> inFlight;

    ~Impl()
    {
        if (ownConnection)
            xcb_disconnect(connection);
    }


    const Segment *segmentFor(const QImage &picture)
    {
        const uchar *pixels = picture.constBits();
        for (auto it = segments.begin(); it != segments.end();) {
            if (!shareableMemoryAlive(it->pixels, it->serial)) {
                xcb_shm_detach(connection, it->id); // its image has gone
                it = segments.erase(it);
            } else if (it->pixels == pixels) {
                return &*it;
            } else {
                ++it;
            }
        }
        ShareableMemory memory;
        if (!shareableMemory(pixels, memory))
            return nullptr;
        const xcb_shm_seg_t id = xcb_generate_id(connection);
        xcb_shm_attach_fd(connection, id, memory.fd, 1); // the descriptor goes to the server
        segments.push_back({pixels, memory.serial, id});
        return &segments.back();
    }

    bool done(const InFlight &f)
    {
        void *reply = nullptr;
        xcb_generic_error_t *error = nullptr;
        const int ready = xcb_poll_for_reply(connection, f.sequence, &reply, &error);
        std::free(reply);
        std::free(error);
        return ready != 0;
    }

    void wait(const InFlight &f)
    {
        xcb_get_input_focus_cookie_t cookie{f.sequence};
        std::free(xcb_get_input_focus_reply(connection, cookie, nullptr));
    }
};

std::unique_ptr<ShmPresenter> ShmPresenter::create(QWidget *widget)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->connection = x11->connection();
    return setUp(std::move(impl), widget);
}

std::unique_ptr<ShmPresenter> ShmPresenter::createOwnConnection(QWidget *widget)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    // $DISPLAY, as Qt's; a connection to another server would not find the
    // window (setUp refuses it).
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->connection = c;
    impl->ownConnection = true;
    return setUp(std::move(impl), widget);
}

std::unique_ptr<ShmPresenter> ShmPresenter::setUp(std::unique_ptr<Impl> impl, QWidget *widget)
{
    xcb_connection_t *c = impl->connection;
    xcb_prefetch_extension_data(c, &xcb_shm_id);
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_shm_id);
    if (!extension || !extension->present)
        return nullptr;
    Reply<xcb_shm_query_version_reply_t> version(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 2) || version->major_version < 1)
        return nullptr;
    if (widget->devicePixelRatioF() != 1.0)
        return nullptr; // pictures come at the widget's size, not its device pixels
    impl->window = static_cast<xcb_window_t>(widget->winId());
    if (!impl->window || !hasRgb32Visual(c, impl->window, impl->depth))
        return nullptr;
    impl->gc = xcb_generate_id(c);
    const std::uint32_t noExposures = 0;
    xcb_create_gc(c, impl->gc, impl->window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    return std::unique_ptr<ShmPresenter>(new ShmPresenter(std::move(impl)));
}

ShmPresenter::ShmPresenter(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

ShmPresenter::~ShmPresenter()
{
    Impl &d = *m_impl;
    // After the application, its connection has gone; the server let go of
    // everything of it then. A connection of our own goes with Impl.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!d.ownConnection && (!x11 || x11->connection() != d.connection))
        return;
    for (const Impl::InFlight &f : d.inFlight)
        d.wait(f); // the server reads no memory that is about to go
    for (const Impl::Segment &s : d.segments)
        xcb_shm_detach(d.connection, s.id);
    xcb_free_gc(d.connection, d.gc);
    xcb_flush(d.connection);
}

bool ShmPresenter::drawsOn(std::uintptr_t window) const
{
    return window == m_impl->window;
}

bool ShmPresenter::present(const QImage &picture)
{
    Impl &d = *m_impl;
    const Impl::Segment *segment = d.segmentFor(picture);
    if (!segment)
        return false;
    const auto w = static_cast<std::uint16_t>(picture.width());
    const auto h = static_cast<std::uint16_t>(picture.height());
    xcb_shm_put_image(d.connection, d.window, d.gc, w, h, 0, 0, w, h, 0, 0, d.depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0,
                      segment->id, 0);
    // The reply to a request sent after the picture comes once the server
    // has read it.
    const unsigned int sequence = xcb_get_input_focus(d.connection).sequence;
    xcb_flush(d.connection);
    d.inFlight.push_back({picture, sequence});
    return true;
}

void ShmPresenter::collect(const std::function<void(QImage &)> &release, bool wait)
{
    Impl &d = *m_impl;
    // Nobody else reads a connection of our own: the errors of a window
    // that went meanwhile (its puts fail) are dropped here.
    if (d.ownConnection) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(d.connection))
            std::free(event);
    }
    if (wait && !d.inFlight.empty()) {
        d.wait(d.inFlight.back()); // replies come in order: the last one answers for all
        for (Impl::InFlight &f : d.inFlight)
            release(f.picture);
        d.inFlight.clear();
        return;
    }
    // Replies come in order: the first still pending ends the read ones.
    while (!d.inFlight.empty() && d.done(d.inFlight.front())) {
        release(d.inFlight.front().picture);
        d.inFlight.pop_front();
    }
}

} // namespace zentara
