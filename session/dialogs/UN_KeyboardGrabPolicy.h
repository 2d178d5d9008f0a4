// When the viewer holds an active keyboard grab, so that the window
// manager's own keys (Alt+Tab, Super, Ctrl+Esc, Alt+F4) reach the remote
// computer, and the guard that never leaves the keyboard stranded when the
// main loop stops turning.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

struct TGrabInputs {
    bool WindowActive = false;   // the session window itself, not a dialog
    bool CaptureOn = true;       // the operator's switch
    bool Connected = false;
    bool MayControl = false;     // not view-only
    bool Minimised = false;
    bool Closing = false;
};

// Hold the grab only while keys can go somewhere: a grab taken while
// nothing can be sent would swallow the keys for everyone.
bool GF_ShouldGrabKeyboard(const TGrabInputs& in);

enum class TGrabAction { None, Grab, Release, RetryLater };

// The grab's state machine: Evaluate after every change of the inputs,
// GrabResult after each attempt; a refused grab (another client holds the
// keyboard) is tried again every kRetryMs while it is still wanted.
class TKeyboardGrabPolicy {
public:
    static constexpr int kRetryMs = 100;

    TGrabAction Evaluate(const TGrabInputs& in);
    // The outcome of the Grab just asked for.
    TGrabAction GrabResult(bool granted);
    // The retry timer fired.
    TGrabAction Retry();
    // The grab went away behind our back (the guard released it).
    void Lost() { m_held = false; }
    bool Held() const { return m_held; }
    bool Wanted() const { return m_wanted; }

private:
    bool m_wanted = false;
    bool m_held = false;
    bool m_retrying = false;
};

// Watches the main loop while the grab is held: when the loop has not
// turned for kStallLimit, the grab is released from another thread.
class TGrabGuard {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kStallLimit{2000};

    explicit TGrabGuard(TClock now);
    // Main thread: the loop turned.
    void Beat();
    void SetHeld(bool held);
    // Guard thread: true once per stall while the grab is held (the caller
    // releases it and logs).
    bool CheckStall();

private:
    TClock m_now;
    std::mutex m_lock;
    std::chrono::steady_clock::time_point m_lastBeat;
    bool m_held = false;
};
