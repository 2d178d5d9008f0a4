// System-key capture on X11: while the session window is in front (and keys
// can be sent), the viewer holds an active keyboard grab so that the window
// manager's own combinations (Alt+Tab, Super, Ctrl+Esc, Alt+F4) reach the
// remote computer. Every key of the window goes to the session's input,
// whichever widget has focus. Never the pointer.
#pragma once

#include "session/dialogs/UN_KeyboardGrabPolicy.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class IPanelInput;
class QTimer;
class QWidget;

class TKeyboardCapture : public QObject {
    Q_OBJECT
public:
    // inputs: what the grab depends on besides the window's activation.
    TKeyboardCapture(QWidget* window, IPanelInput* input, std::function<TGrabInputs()> inputs);
    ~TKeyboardCapture() override;

    // The operator's switch; QORA_KEYBOARD_GRAB=0 starts it off.
    void SetCaptureOn(bool on);
    bool CaptureOn() const { return m_captureOn; }
    bool GrabHeld() const { return m_policy.Held(); }

    // Take or release the grab as the rules say now.
    void InstallKeyboardHook();
    void RemoveKeyboardHook();

    static bool CaptureOnAtStart();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Act(TGrabAction action);
    void Reevaluate();
    void GuardLoop();
    bool IsSessionWindowKey(QObject* watched) const;

    QWidget* m_window;
    IPanelInput* m_input;
    std::function<TGrabInputs()> m_inputs;
    bool m_captureOn = true;
    bool m_removed = false;
    TKeyboardGrabPolicy m_policy;
    TGrabGuard m_guard;
    QTimer* m_tick = nullptr;
    QTimer* m_retry = nullptr;
    std::atomic<bool> m_lostByGuard{false};
    std::atomic<bool> m_stop{false};
    std::thread m_guardThread;
};
