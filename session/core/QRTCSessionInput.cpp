/*
 * Takes the render panel's mouse and key callbacks, encodes each into a desktop event string using
 * the encoder's modifier state and the host's desktop size, and hands it to the viewer's
 * SendInput. The constructor wires the viewer's OnInputEvent hook to the owned sender, so events
 * the viewer lets through are posted there. The destructor clears that hook. The key encoder keeps
 * modifier state between calls until ReleaseAll resets it.
 */
#include "session/core/QRTCSessionInput.h"

#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"
#include "session/display/QRTCWinViewer.h"
#include "session/engine/RTCTPeerClass.h"
#include "session/input/QRTCDesktopEventThread.h"

// The hook captures the raw sender pointer rather than this; it is valid only while m_sender
// lives, which is why the destructor must unhook it.
TQRTCSessionInput::TQRTCSessionInput(TQRTCWinViewer& viewer, const std::string& keyboardLayout)
    : m_viewer(viewer), m_sender(std::make_unique<qrtc::QRTCInputSender>()), m_keys(keyboardLayout)
{
    // The viewer is the gate; what passes goes straight to the sender.
    m_viewer.OnInputEvent = [sender = m_sender.get()](const std::string& event) { sender->Post(event); };
}

TQRTCSessionInput::~TQRTCSessionInput()
{
    // Members are destroyed after this body runs, so clearing the hook here keeps the viewer from
    // calling the lambda with a freed sender.
    m_viewer.OnInputEvent = nullptr;
}

void TQRTCSessionInput::BindPeer(const std::shared_ptr<qrtc::TPeer>& peer)
{
    m_sender->BindPeer(peer);
}

void TQRTCSessionInput::SetViewOnly(bool on)
{
    m_sender->SetViewOnly(on);
}

void TQRTCSessionInput::PanelMouse(TPanelMouseAction action, TPanelMouseButton button, int x, int y, int delta,
                                   bool inside)
{
    // Read again on every call, so a change of the host's desktop size applies to the next mouse
    // event.
    const int w = m_viewer.DesktopHostWidth(), h = m_viewer.DesktopHostHeight();
    const qrtc::TModifierFlags mods = m_keys.Modifiers();
    // Any button other than Right or Middle maps to Left.
    const qrtc::TMouseButton b = button == TPanelMouseButton::Right    ? qrtc::TMouseButton::Right
                                 : button == TPanelMouseButton::Middle ? qrtc::TMouseButton::Middle
                                                                       : qrtc::TMouseButton::Left;
    switch (action) {
    case TPanelMouseAction::Move:
        // Moves outside the panel are dropped; buttons and the wheel are sent whether inside or
        // not.
        if (inside)
            m_viewer.SendInput(qrtc::MouseMoveEvent(x, y, w, h, mods));
        break;
    case TPanelMouseAction::Down:
        // The click notification fires only when SendInput returns true.
        if (m_viewer.SendInput(qrtc::MouseDownEvent(x, y, b, w, h, mods)))
            m_viewer.RaiseMouseClick(static_cast<int>(b), x, y, TQRTCWinViewer::TActionMouseClick::MC_Down);
        break;
    case TPanelMouseAction::Up:
        if (m_viewer.SendInput(qrtc::MouseUpEvent(x, y, b, w, h, mods)))
            m_viewer.RaiseMouseClick(static_cast<int>(b), x, y, TQRTCWinViewer::TActionMouseClick::MC_Up);
        break;
    case TPanelMouseAction::Wheel:
        m_viewer.SendInput(qrtc::MouseWheelEvent(x, y, delta, w, h, mods));
        break;
    // Unlike Down, this raises no click notification and sends no release.
    case TPanelMouseAction::DoubleClick:
        // The second press of a double click is an ordinary press: the
        // remote side sees two clicks and makes its own double click.
        m_viewer.SendInput(qrtc::MouseDownEvent(x, y, b, w, h, mods));
        break;
    }
}

void TQRTCSessionInput::PanelKey(uint32_t keysym, uint32_t keycode, const std::string& text, bool down)
{
    const qrtc::IPeer peer = m_viewer.GetPeer();
    // An empty device in the host record falls back to the global GV_Device.
    const std::string device = m_viewer.HostPC().device.empty() ? GV_Device : m_viewer.HostPC().device;
    // With no peer yet, the version is empty and ChooseKeyScheme gets it as is.
    const std::string version = peer ? peer->GetVersionRemote() : std::string();
    const qrtc::TKeyScheme scheme = qrtc::ChooseKeyScheme(device, version);
    // Ctrl+V on a locked remote types the logon text it asked for instead.
    if (scheme == qrtc::TKeyScheme::New && (keysym == 'v' || keysym == 'V') && m_keys.Modifiers().ctrl) {
        const std::string logon = m_viewer.ClipboardOnLogon();
        // With no logon text pending, Ctrl+V falls through and is encoded like any other key.
        if (!logon.empty()) {
            // Only the press types the text; the return also swallows the release, so no lone V
            // release goes out.
            if (down)
                m_viewer.SendSimulateInput(logon, m_keys.LayoutIds().klid);
            return;
        }
    }
    const std::string event = m_keys.Encode(qrtc::TKeyInput{keysym, keycode, text}, down, scheme);
    // An empty string means the encoder had no remote key; it is logged and nothing is sent.
    if (event.empty())
        GF_Log("[TDesktopView.KeyEvent] no remote key for keysym " + std::to_string(keysym), false);
    else
        m_viewer.SendInput(event);
}

void TQRTCSessionInput::SendCtrlAltDel()
{
    m_viewer.SendInput(qrtc::CtrlAltCancEvent());
}

void TQRTCSessionInput::ReleaseAll()
{
    // The remote releases its keys first, then local modifiers are cleared, so later keys are
    // encoded without stale modifiers.
    m_viewer.SendInput(qrtc::ReleaseAllSpecialKeysEvent());
    m_keys.Reset();
}
