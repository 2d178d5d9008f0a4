// The window's own worker thread: the local Caps Lock follows the remote's.
// The session core runs the other threads; this step needs X.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TQRTCWinViewer;
typedef struct _XDisplay Display;

// One step: while the viewer is Connected and reports a changed remote Caps
// Lock, the local lock is set to match with XkbLockModifiers (no key event,
// so nothing reaches the remote). True when the local lock was changed.
bool GF_FollowRemoteCapsLock(Display* display, TQRTCWinViewer& viewer);
// The local Caps Lock state (Xkb locked modifiers).
bool GF_LocalCapsLockOn(Display* display);

class TTHSendKeyboardCapsState {
public:
    // windowActive: the session window is the foreground window (any thread).
    TTHSendKeyboardCapsState(std::weak_ptr<TQRTCWinViewer> viewer, std::function<bool()> windowActive);
    ~TTHSendKeyboardCapsState();
    TTHSendKeyboardCapsState(const TTHSendKeyboardCapsState&) = delete;
    TTHSendKeyboardCapsState& operator=(const TTHSendKeyboardCapsState&) = delete;

    void KillThread();

private:
    void Execute();

    std::weak_ptr<TQRTCWinViewer> m_viewer;
    std::function<bool()> m_windowActive;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_terminate = false;
    std::thread m_thread;
};
