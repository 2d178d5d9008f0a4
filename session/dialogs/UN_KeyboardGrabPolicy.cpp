/*
 * Decides when to take, release or retry the keyboard grab, and detects a stalled main loop while
 * the grab is held. TKeyboardGrabPolicy keeps wanted, held and retrying flags: Evaluate turns the
 * inputs into an action, GrabResult records each attempt's outcome, and Retry turns a pending
 * retry into a new Grab. TGrabGuard is shared between the main thread (Beat, SetHeld) and a guard
 * thread (CheckStall) under one mutex.
 */
#include "session/dialogs/UN_KeyboardGrabPolicy.h"

bool GF_ShouldGrabKeyboard(const TGrabInputs& in)
{
    return in.WindowActive && in.CaptureOn && in.Connected && in.MayControl && !in.Minimised && !in.Closing;
}

TGrabAction TKeyboardGrabPolicy::Evaluate(const TGrabInputs& in)
{
    m_wanted = GF_ShouldGrabKeyboard(in);
    if (!m_wanted) {
        m_retrying = false;
        if (m_held) {
            m_held = false;
            return TGrabAction::Release;
        }
        return TGrabAction::None;
    }
    // While a grab is held or a retry is pending, no second Grab is asked for.
    if (m_held || m_retrying)
        return TGrabAction::None;
    return TGrabAction::Grab;
}

TGrabAction TKeyboardGrabPolicy::GrabResult(bool granted)
{
    if (!m_wanted) {
        // Wanted no more while we asked: give it back at once.
        m_retrying = false;
        return granted ? TGrabAction::Release : TGrabAction::None;
    }
    m_held = granted;
    m_retrying = !granted;
    return granted ? TGrabAction::None : TGrabAction::RetryLater;
}

TGrabAction TKeyboardGrabPolicy::Retry()
{
    if (!m_retrying || !m_wanted || m_held) {
        m_retrying = false;
        return TGrabAction::None;
    }
    m_retrying = false;
    return TGrabAction::Grab;
}

TGrabGuard::TGrabGuard(TClock now) : m_now(std::move(now))
{
    if (!m_now)
        m_now = [] { return std::chrono::steady_clock::now(); };
    m_lastBeat = m_now();
}

void TGrabGuard::Beat()
{
    std::lock_guard lock(m_lock);
    m_lastBeat = m_now();
}

void TGrabGuard::SetHeld(bool held)
{
    std::lock_guard lock(m_lock);
    m_held = held;
    // Taking or dropping the grab restarts the stall clock, so a stall is measured from the moment
    // the grab was taken.
    m_lastBeat = m_now();
}

bool TGrabGuard::CheckStall()
{
    std::lock_guard lock(m_lock);
    if (!m_held || m_now() - m_lastBeat < kStallLimit)
        return false;
    // Clearing held makes later checks return false until SetHeld(true), which is why a stall is
    // reported only once.
    m_held = false;
    return true;
}
