/*
 * Asks the X server, over Qt's own connection, whether full screen can be left to a running window
 * manager. Each query is a blocking round trip whose reply frees itself, and a failed step ends in
 * false. The checks run from cheap to specific: connection, atoms, live manager, then its list of
 * features.
 */
#include "WindowManager.h"

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace zentara {

namespace {

// xcb hands replies over as malloc'ed memory that the caller must release with free(), not delete.
struct FreeReply {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// The 1 means only-if-exists: a name no client has interned yields XCB_ATOM_NONE instead of being
// created.
xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    const Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The window a window's _NET_SUPPORTING_WM_CHECK names; 0 when none.
xcb_window_t checkWindowOf(xcb_connection_t *c, xcb_window_t window, xcb_atom_t check)
{
    const Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
    // An absent property replies with another type, and a destroyed window gives no reply; both
    // must be ruled out before four bytes are read.
    if (!r || r->type != XCB_ATOM_WINDOW || r->format != 32 || xcb_get_property_value_length(r.get()) < 4)
        return 0;
    return *static_cast<const xcb_window_t *>(xcb_get_property_value(r.get()));
}

} // namespace

bool windowManagerDoesFullScreen()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return false;
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t supported = atom(c, "_NET_SUPPORTED");
    const xcb_atom_t fullScreen = atom(c, "_NET_WM_STATE_FULLSCREEN");
    if (check == XCB_ATOM_NONE || supported == XCB_ATOM_NONE || fullScreen == XCB_ATOM_NONE)
        return false;

    // A window manager that has gone leaves its root property behind: the
    // window it names must exist and name itself.
    const xcb_window_t wm = checkWindowOf(c, screen->root, check);
    if (!wm || checkWindowOf(c, wm, check) != wm)
        return false;

    // The length is in 32-bit units, so up to 4096 atoms are fetched.
    const Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(
        c, xcb_get_property(c, 0, screen->root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!list || list->type != XCB_ATOM_ATOM || list->format != 32)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(list.get()));
    // The value length is in bytes: 240 bytes make 60 atoms.
    const int count = xcb_get_property_value_length(list.get()) / 4;
    for (int i = 0; i < count; ++i)
        if (atoms[i] == fullScreen)
            return true;
    return false;
}

} // namespace zentara
