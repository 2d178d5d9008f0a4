// A window manager's keyboard shortcuts, as far as the keyboard capture
// cares: passive grabs on the root window for Alt+Tab, Super_L, Ctrl+Escape
// and Alt+F4, plus one small window of its own that can take the focus.
// Prints "ready <window id>" once the grabs are in place, then one line
// "got <combination>" for every grabbed press it receives.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>

int main()
{
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(d);
    struct Combo {
        KeySym sym;
        unsigned mods;
        const char* name;
    };
    const Combo combos[] = {{XK_Tab, Mod1Mask, "alt+Tab"},
                            {XK_Super_L, 0, "super"},
                            {XK_Escape, ControlMask, "ctrl+Escape"},
                            {XK_F4, Mod1Mask, "alt+F4"}};
    for (const Combo& c : combos)
        XGrabKey(d, XKeysymToKeycode(d, c.sym), c.mods, root, True, GrabModeAsync, GrabModeAsync);
    const Window own = XCreateSimpleWindow(d, root, 0, 0, 40, 40, 0, 0, 0);
    XStoreName(d, own, "wm-standin");
    XSelectInput(d, own, KeyPressMask);
    XMapWindow(d, own);
    XSync(d, False);
    std::printf("ready %lu\n", own);
    std::fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != KeyPress)
            continue;
        const KeySym sym = XLookupKeysym(&e.xkey, 0);
        for (const Combo& c : combos)
            if (c.sym == sym && (e.xkey.state & (Mod1Mask | ControlMask)) == c.mods) {
                std::printf("got %s\n", c.name);
                std::fflush(stdout);
            }
    }
}
