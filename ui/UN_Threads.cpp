/*
 * Runs a worker thread that makes the local Caps Lock follow the remote one, one step every 50 ms,
 * through its own X display connection. The constructor starts the thread; KillThread sets a flag
 * under the mutex and wakes the wait; the destructor calls KillThread and then joins. A pass is
 * skipped while the window is not active, and the loop ends once the viewer is gone.
 */
#include "ui/UN_Threads.h"

#include "app/UN_GlobalFunctions.h"
#include "session/display/QRTCWinViewer.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
// Xlib's macros would rename the viewer's methods below.
#undef Status

#include <chrono>
#include <exception>

namespace {
constexpr std::chrono::milliseconds kPeriod{50};
}

bool GF_LocalCapsLockOn(Display* display)
{
    // Zero-initialised; with a null display or a failed query, Caps Lock counts as off.
    XkbStateRec state{};
    if (!display || XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return false;
    return (state.locked_mods & LockMask) != 0;
}

bool GF_FollowRemoteCapsLock(Display* display, TQRTCWinViewer& viewer)
{
    // The changed flag is cleared even when the local lock already matched, so each remote change
    // is handled once; while not Connected the flag is left set.
    if (viewer.Status() != ViewerStatus::Connected || !viewer.StatusCapsLockChanged())
        return false;
    GF_Log("[TTHSendKeyboardCapsState.Execute] StatusCapsLockChanged ", false);
    const bool remoteOn = viewer.CapsLockActive();
    bool changed = false;
    if (display && GF_LocalCapsLockOn(display) != remoteOn) {
        // The lock itself, not a key press: the keyboard path never sees it.
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask, remoteOn ? LockMask : 0);
        // XSync sends the request and waits, so the new state holds before the function returns.
        XSync(display, False);
        changed = true;
    }
    viewer.ClearStatusCapsLockChanged();
    return changed;
}

TTHSendKeyboardCapsState::TTHSendKeyboardCapsState(std::weak_ptr<TQRTCWinViewer> viewer,
                                                   std::function<bool()> windowActive)
    : m_viewer(std::move(viewer)), m_windowActive(std::move(windowActive))
{
    // m_thread is declared last, so every member the thread reads is built before it starts.
    m_thread = std::thread([this] { Execute(); });
}

TTHSendKeyboardCapsState::~TTHSendKeyboardCapsState()
{
    KillThread();
    if (m_thread.joinable())
        m_thread.join();
}

void TTHSendKeyboardCapsState::KillThread()
{
    {
        // The flag is written under the same mutex the wait predicate reads, so the wake-up cannot
        // slip in between the check and the wait.
        std::lock_guard lock(m_lock);
        m_terminate = true;
    }
    m_wake.notify_all();
}

void TTHSendKeyboardCapsState::Execute()
{
    GF_Log("[TTHSendKeyboardCapsState.Execute] Start ", false);
    // Its own connection: Xlib calls from this thread never meet Qt's.
    Display* display = XOpenDisplay(nullptr);
    for (;;) {
        {
            std::unique_lock lock(m_lock);
            // True only once terminate is set; a timeout returns false and runs one step.
            if (m_wake.wait_for(lock, kPeriod, [this] { return m_terminate; }))
                break;
        }
        try {
            // An empty callback lets every pass run.
            if (m_windowActive && !m_windowActive())
                continue;
            // Locked afresh each pass, so the thread does not keep the viewer alive between steps.
            auto viewer = m_viewer.lock();
            if (!viewer) {
                GF_Log("[TTHSendKeyboardCapsState.Execute] exit because object nil ", false);
                break;
            }
            GF_FollowRemoteCapsLock(display, *viewer);
        } catch (const std::exception& e) {
            GF_Log(std::string("[TTHSendKeyboardCapsState.Execute] EX ") + e.what(), true);
        }
    }
    // XOpenDisplay can return null; each step then only clears the changed flag.
    if (display)
        XCloseDisplay(display);
    GF_Log("[TTHSendKeyboardCapsState] Ended", false);
}
