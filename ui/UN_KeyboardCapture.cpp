/*
 * Holds an X11 keyboard grab on the session window while the grab policy allows it, and routes
 * every key of that window to the session's input. A 50 ms timer and changes of focus window or
 * application state all call Reevaluate. Reevaluate merges the caller's inputs with the window's
 * real activation and the operator's switch, and TKeyboardGrabPolicy decides. Act carries out the
 * decision and feeds each grab result back to the policy. A guard thread watches TGrabGuard's
 * heartbeats and, on a stalled main loop, ungrabs through xcb directly. It then sets a flag that
 * the next Reevaluate reports to the policy.
 */
#include "ui/UN_KeyboardCapture.h"

#include "app/UN_GlobalFunctions.h"
#include "session/display/QRTCRenderPanel.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {
const std::string kTag = "[TDesktopView.";
} // namespace

bool TKeyboardCapture::CaptureOnAtStart()
{
    const char* v = std::getenv("QORA_KEYBOARD_GRAB");
    // Any value other than "0", including unset or empty, starts with capture on.
    return !(v && std::strcmp(v, "0") == 0);
}

TKeyboardCapture::TKeyboardCapture(QWidget* window, IPanelInput* input, std::function<TGrabInputs()> inputs)
    : QObject(window), m_window(window), m_input(input), m_inputs(std::move(inputs)), m_captureOn(CaptureOnAtStart()),
      m_guard(nullptr)
{
    // The filter is installed on the whole application so that keys are seen whichever widget of
    // the window has focus.
    qApp->installEventFilter(this);
    // The rules are re-read often: activation, status and rights change
    // without one signal for all of them. Each turn also tells the guard the
    // main loop is alive.
    m_tick = new QTimer(this);
    m_tick->setInterval(50);
    connect(m_tick, &QTimer::timeout, this, [this] {
        m_guard.Beat();
        Reevaluate();
    });
    m_tick->start();
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    m_retry->setInterval(TKeyboardGrabPolicy::kRetryMs);
    connect(m_retry, &QTimer::timeout, this, [this] { Act(m_policy.Retry()); });
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] { Reevaluate(); });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this] { Reevaluate(); });
    // The guard thread is started last, after the timers exist. The destructor stops and joins it
    // before any member is destroyed.
    m_guardThread = std::thread([this] { GuardLoop(); });
}

TKeyboardCapture::~TKeyboardCapture()
{
    // The loop checks this flag after each 100 ms sleep, so the join waits at most about one sleep
    // plus one check.
    m_stop = true;
    if (m_guardThread.joinable())
        m_guardThread.join();
    qApp->removeEventFilter(this);
    // The grab release runs only after the guard thread has been joined.
    RemoveKeyboardHook();
}

void TKeyboardCapture::SetCaptureOn(bool on)
{
    m_captureOn = on;
    GF_Log(kTag + "CaptureSystemKeys] " + (on ? "on" : "off"), false);
    Reevaluate();
}

void TKeyboardCapture::InstallKeyboardHook()
{
    m_removed = false;
    Reevaluate();
}

void TKeyboardCapture::RemoveKeyboardHook()
{
    m_removed = true;
    // The policy is evaluated with default-constructed inputs, so neither the caller's inputs nor
    // the window's state are consulted.
    Act(m_policy.Evaluate(TGrabInputs{}));
}

void TKeyboardCapture::Reevaluate()
{
    // exchange clears the flag as it reads it, so each stall is reported to the policy once.
    if (m_lostByGuard.exchange(false))
        m_policy.Lost();
    TGrabInputs in = m_inputs ? m_inputs() : TGrabInputs{};
    QWindow* handle = m_window->windowHandle();
    // A viewer dialog in front is not the session window.
    in.WindowActive = in.WindowActive && handle && QGuiApplication::focusWindow() == handle &&
                      QGuiApplication::applicationState() == Qt::ApplicationActive;
    // A removed hook overrides the operator's switch until InstallKeyboardHook clears it.
    in.CaptureOn = m_captureOn && !m_removed;
    // A hidden window counts as minimised.
    in.Minimised = in.Minimised || m_window->isMinimized() || !m_window->isVisible();
    Act(m_policy.Evaluate(in));
}

void TKeyboardCapture::Act(TGrabAction action)
{
    QWindow* handle = m_window->windowHandle();
    switch (action) {
    case TGrabAction::None:
        return;
    case TGrabAction::Grab: {
        // The grab can be refused, and a window with no native handle counts as refused.
        const bool granted = handle && handle->setKeyboardGrabEnabled(true);
        if (granted)
            GF_Log(kTag + "InstallKeyboardHook] keyboard grabbed", false);
        m_guard.SetHeld(granted);
        // The policy's answer to the result is acted on in turn; for example, RetryLater arms the
        // retry timer.
        Act(m_policy.GrabResult(granted));
        return;
    }
    case TGrabAction::Release:
        if (handle)
            handle->setKeyboardGrabEnabled(false);
        m_guard.SetHeld(false);
        GF_Log(kTag + "RemoveKeyboardHook] keyboard released", false);
        return;
    case TGrabAction::RetryLater:
        // A running timer is not restarted, so repeated RetryLater answers do not push the retry
        // further away.
        if (!m_retry->isActive())
            m_retry->start();
        return;
    }
}

void TKeyboardCapture::GuardLoop()
{
    while (!m_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!m_guard.CheckStall())
            continue;
        // The main loop is stuck: give the keyboard back over Qt's own X
        // connection (xcb may be used from any thread).
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            if (xcb_connection_t* c = x11->connection()) {
                xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
                xcb_flush(c);
            }
        }
        // The main thread picks this up on its next Reevaluate once its loop runs again.
        m_lostByGuard = true;
        GF_Log(kTag + "KeyboardGrabGuard] main loop stalled: keyboard released", true);
    }
}

bool TKeyboardCapture::IsSessionWindowKey(QObject* watched) const
{
    // Keys reach the window's widgets (and its QWindow); a dialog's are its own.
    if (auto* w = qobject_cast<QWidget*>(watched))
        return w->window() == m_window;
    if (auto* win = qobject_cast<QWindow*>(watched))
        return win == m_window->windowHandle();
    return false;
}

bool TKeyboardCapture::eventFilter(QObject* watched, QEvent* e)
{
    const QEvent::Type t = e->type();
    if (t != QEvent::KeyPress && t != QEvent::KeyRelease && t != QEvent::ShortcutOverride)
        return false;
    // Keys addressed to the QWindow are let through and caught when Qt delivers them to the
    // widget, so each key is forwarded once. Without an input, keys behave normally.
    if (!m_input || !IsSessionWindowKey(watched) || qobject_cast<QWindow*>(watched))
        return false;
    auto* key = static_cast<QKeyEvent*>(e);
    if (t == QEvent::ShortcutOverride) {
        // No local shortcut takes a key of the session window.
        e->accept();
        return true;
    }
    // A held key repeats its press; its one release comes at the end.
    if (t == QEvent::KeyRelease && key->isAutoRepeat())
        return true;
    m_input->PanelKey(key->nativeVirtualKey(), key->nativeScanCode(), key->text().toStdString(),
                      t == QEvent::KeyPress);
    return true;
}
