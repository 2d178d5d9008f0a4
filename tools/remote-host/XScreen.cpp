/*
 * Opens the named X display just long enough to read the size of its default screen, and reports
 * success only when both sides are positive.
 */
#include "XScreen.h"

#ifdef QORA_REMOTE_HOST_X11
#include <X11/Xlib.h>
#endif

namespace rhost {

bool XScreenSize(const std::string& display, int& width, int& height)
{
#ifdef QORA_REMOTE_HOST_X11
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    const int screen = DefaultScreen(d);
    width = DisplayWidth(d, screen);
    height = DisplayHeight(d, screen);
    XCloseDisplay(d);
    return width > 0 && height > 0;
#else
    (void)display;
    (void)width;
    (void)height;
    return false;
#endif
}

} // namespace rhost
