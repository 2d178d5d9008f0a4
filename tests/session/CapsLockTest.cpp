// The local Caps Lock follows the remote's on a real X server (Xvfb): set
// once per reported change, only while Connected, as a lock (no key event).
#include "FakePanel.h"
#include "session/display/QRTCWinViewer.h"
#include "ui/UN_Threads.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
// Xlib's macros would rename what follows.
#undef Status
#undef None

namespace {

TEST(CapsLock, LocalLockFollowsTheRemoteOncePerChangeWhileConnected)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        GTEST_SKIP() << "no X display";
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
    XSync(display, False);
    FakePanel panel;
    TQRTCWinViewer viewer(&panel);
    viewer.SetWatchdogPeriod(std::chrono::hours(1));

    // Not connected: the report waits.
    viewer.SetStatus(ViewerStatus::Connecting);
    viewer.SetCapsLockActive(true);
    EXPECT_FALSE(GF_FollowRemoteCapsLock(display, viewer));
    EXPECT_FALSE(GF_LocalCapsLockOn(display));

    viewer.SetStatus(ViewerStatus::Connected);
    EXPECT_TRUE(GF_FollowRemoteCapsLock(display, viewer));
    EXPECT_TRUE(GF_LocalCapsLockOn(display));
    // The same state reported again is no change: nothing toggles back.
    viewer.SetCapsLockActive(true);
    EXPECT_FALSE(GF_FollowRemoteCapsLock(display, viewer));
    EXPECT_TRUE(GF_LocalCapsLockOn(display));

    viewer.SetCapsLockActive(false);
    EXPECT_TRUE(GF_FollowRemoteCapsLock(display, viewer));
    EXPECT_FALSE(GF_LocalCapsLockOn(display));
    XCloseDisplay(display);
}

} // namespace
