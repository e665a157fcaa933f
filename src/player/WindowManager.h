#pragma once

namespace zentara {

// Whether a window manager that follows the freedesktop window-manager
// hints (EWMH) runs on the display and puts windows in full screen itself:
// the root window's _NET_SUPPORTING_WM_CHECK names a window that names
// itself the same way, and _NET_SUPPORTED lists _NET_WM_STATE_FULLSCREEN.
// Asked anew at each call, since a window manager may start or stop while
// the program runs. False off X11 or without one (a kiosk X session).
bool windowManagerDoesFullScreen();

} // namespace zentara
