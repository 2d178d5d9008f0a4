// The controlled side on a real X display: events replayed by the executor
// through the XTest injector reach an X window of our own. Runs under
// xvfb-run (ctest input.xtest).
#include <gtest/gtest.h>

#include "session/input/QRTCDesktopEventThread.h"
#include "session/input/QRTCXTestInjector.h"
#include "session/input/QRTCXkbLayoutName.h"

// X headers last: their macros (None, Status...) clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/select.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace qrtc;

namespace {

// A window that writes down the clicks and key presses it receives.
class RecordingWindow {
public:
    // If the display cannot be opened, m_display stays null and Ready reports false. Otherwise it
    // makes a 400x300 white window at the origin, asks for button, key and structure events, maps
    // it, waits for MapNotify and gives it the input focus, so injected keys reach it.
    RecordingWindow()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 400, 300, 0, 0, 0xffffff);
        XSelectInput(m_display, m_window,
                     ButtonPressMask | ButtonReleaseMask | KeyPressMask | StructureNotifyMask);
        XMapRaised(m_display, m_window);
        // X refuses to focus a window that is not viewable, so the focus is set only after
        // MapNotify.
        Collect([&] { return m_mapped; });
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    ~RecordingWindow()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool Ready() const { return m_display && m_mapped; }
    _XDisplay* Display() const { return m_display; }

    // Reads events until `done` holds; bounded generously.
    bool Collect(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            if (XPending(m_display) == 0) {
                fd_set fds;
                FD_ZERO(&fds);
                FD_SET(ConnectionNumber(m_display), &fds);
                timeval tv{0, 100000};
                select(ConnectionNumber(m_display) + 1, &fds, nullptr, nullptr, &tv);
                continue;
            }
            XEvent e;
            XNextEvent(m_display, &e);
            Record(e);
        }
        return true;
    }

    std::vector<std::string> clicks;
    std::vector<KeySym> keys; // keysyms of key presses, modifiers left out

private:
    void Record(XEvent& e)
    {
        switch (e.type) {
        case MapNotify:
            m_mapped = true;
            break;
        case MappingNotify:
            // Keeps XLookupString on the current keymap after setxkbmap or the injector changes
            // the mapping.
            XRefreshKeyboardMapping(&e.xmapping);
            break;
        case ButtonPress:
        case ButtonRelease:
            clicks.push_back(std::string(e.type == ButtonPress ? "press " : "release ") +
                             std::to_string(e.xbutton.button) + " at " + std::to_string(e.xbutton.x) + "," +
                             std::to_string(e.xbutton.y));
            break;
        case KeyPress: {
            char buf[16];
            KeySym keysym = NoSymbol;
            // The keysym takes the modifier state into account, so a shifted Z is recorded as
            // XK_Z, and modifier keys are skipped.
            XLookupString(&e.xkey, buf, sizeof buf, &keysym, nullptr);
            if (!IsModifierKey(keysym))
                keys.push_back(keysym);
            break;
        }
        default:
            break;
        }
    }

    ::Display* m_display = nullptr;
    Window m_window = 0;
    bool m_mapped = false;
};

} // namespace

TEST(XTestInjector, ReplayedClickKeyAndTypedTextReachAnXWindow)
{
    RecordingWindow window;
    ASSERT_TRUE(window.Ready()) << "needs an X display (run under xvfb-run)";

    auto injector = std::make_shared<QRTCXTestInjector>();
    TReplayHooks hooks;
    hooks.localLayout = [] { return std::string("us"); };
    // Only "ctl" gets the first right, so the watcher's right click adds no events.
    hooks.rights = [](const std::string& id) { return TPeerInputRights{id == "ctl", false, true}; };
    TTDesktopEvent executor(injector, hooks);

    executor.DoEvent("|Mouse|Move|50|60|400|300|0|0|0", "ctl", false);
    executor.DoEvent("|Mouse|Down|50|60|Left|400|300|0|0|0", "ctl", false);
    executor.DoEvent("|Mouse|Up|50|60|Left|400|300|0|0|0", "ctl", false);
    executor.DoEvent("|Mouse|Down|70|80|Right|400|300|0|0|0", "watcher", false); // refused
    executor.DoEvent("|KeySTD|Down|65|a|00000409", "ctl", false);
    executor.DoEvent("|KeySTD|Up|65|a|00000409", "ctl", false);
    // 'é' is on no key of the US map, '|' and 'Z' need Shift
    executor.DoEvent(R"({"Command":"SimulateInput","Value":"é|Z","KeyboardLayout":"IT"})", "ctl", true);

    const std::vector<KeySym> expectedKeys = {XK_a, XK_eacute, XK_bar, XK_Z};
    EXPECT_TRUE(window.Collect([&] { return window.clicks.size() >= 2 && window.keys.size() >= expectedKeys.size(); }));
    // Only button 1 events appear, at the position given in the 400x300 source area.
    EXPECT_EQ(window.clicks, (std::vector<std::string>{"press 1 at 50,60", "release 1 at 50,60"}));
    EXPECT_EQ(window.keys, expectedKeys);
}

TEST(XTestInjector, KeyStrokesAndWheelClicksOfOtherClientsReachAnXWindow)
{
    RecordingWindow window;
    ASSERT_TRUE(window.Ready()) << "needs an X display (run under xvfb-run)";
    auto injector = std::make_shared<QRTCXTestInjector>();
    TReplayHooks hooks;
    hooks.localLayout = [] { return std::string("us"); };
    hooks.rights = [](const std::string&) { return TPeerInputRights{true, false, true}; };
    TTDesktopEvent executor(injector, hooks);

    // WCDown and WCup come out as a press and release of button 2. The Key events come out as b, e
    // and x, so for VK 67 the character field x, not the key's own letter, decides the result.
    executor.DoEvent("|Mouse|WCDown|30|40|400|300|0|0|0", "ctl", false);
    executor.DoEvent("|Mouse|WCup|30|40|400|300|0|0|0", "ctl", false);
    executor.DoEvent("|Key|Press|66||", "ctl", false);
    executor.DoEvent("|Key|PressAC|69|", "ctl", false);
    executor.DoEvent("|Key|Press|67|x|", "ctl", false);

    const std::vector<KeySym> expectedKeys = {XK_b, XK_e, XK_x};
    EXPECT_TRUE(window.Collect([&] { return window.clicks.size() >= 2 && window.keys.size() >= expectedKeys.size(); }));
    EXPECT_EQ(window.clicks, (std::vector<std::string>{"press 2 at 30,40", "release 2 at 30,40"}));
    EXPECT_EQ(window.keys, expectedKeys);
}

TEST(XTestInjector, GermanLayoutNameAndKeysOnTheServer)
{
    RecordingWindow window;
    ASSERT_TRUE(window.Ready()) << "needs an X display (run under xvfb-run)";
    // Reads the server's current layout name; xvfb starts with "us".
    EXPECT_EQ(CurrentXkbLayoutName(window.Display()), "us");
    ASSERT_EQ(std::system("setxkbmap de nodeadkeys"), 0);
    const std::string layout = CurrentXkbLayoutName(window.Display());
    EXPECT_EQ(layout, "de(nodeadkeys)");
    // The variant name still maps to the German ids, with dosCode "GR".
    EXPECT_EQ(LayoutIdsFor(layout).dosCode, "GR");

    {
        // A German viewer's Z, Y and ß keys pressed as keys on a German host;
        // the dead ^ is a plain ^ in this variant.
        auto injector = std::make_shared<QRTCXTestInjector>();
        TReplayHooks hooks;
        hooks.localLayout = [&] { return layout; };
        hooks.rights = [](const std::string&) { return TPeerInputRights{true, false, false}; };
        TTDesktopEvent executor(injector, hooks);
        // With a 00000407 source and a German host, VK 90 comes out as z and 89 as y. VKs 219 and
        // 220 give ß and a plain ^.
        for (const char* vk : {"90", "89", "219", "220"}) {
            executor.DoEvent(std::string("|KeyLNG|Down|") + vk + "|00000407", "ctl", false);
            executor.DoEvent(std::string("|KeyLNG|Up|") + vk + "|00000407", "ctl", false);
        }
        const std::vector<KeySym> expected = {XK_z, XK_y, XK_ssharp, XK_asciicircum};
        EXPECT_TRUE(window.Collect([&] { return window.keys.size() >= expected.size(); }));
        EXPECT_EQ(window.keys, expected);
    }
    // Puts back the US map for the tests that follow on the same server.
    ASSERT_EQ(std::system("setxkbmap us"), 0);
}
