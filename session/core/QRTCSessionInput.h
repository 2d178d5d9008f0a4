// The operator's mouse and keys on their way to the remote computer: the
// render panel hands them here, they are encoded, the viewer component
// decides whether they may leave (connected, not view-only), and the sender
// queues them for the desktop-event channel.
#pragma once

#include "session/display/QRTCRenderPanel.h"
#include "session/input/QRTCDesktopEvents.h"

#include <memory>
#include <string>

class TQRTCWinViewer;
namespace qrtc {
class QRTCInputSender;
class TPeer;
}

class TQRTCSessionInput : public IPanelInput {
public:
    TQRTCSessionInput(TQRTCWinViewer& viewer, const std::string& keyboardLayout);
    ~TQRTCSessionInput() override;

    void BindPeer(const std::shared_ptr<qrtc::TPeer>& peer);
    // The remote's rights: the sender keeps a last guard of its own.
    void SetViewOnly(bool on);

    // IPanelInput
    void PanelMouse(TPanelMouseAction action, TPanelMouseButton button, int x, int y, int delta,
                    bool inside) override;
    void PanelKey(uint32_t keysym, uint32_t keycode, const std::string& text, bool down) override;

    // Ctrl+Alt+Del as one event.
    void SendCtrlAltDel();
    // The operator left the window: the remote releases its special keys and
    // we forget the modifiers held here.
    void ReleaseAll();

    qrtc::QRTCInputSender& Sender() { return *m_sender; }

private:
    TQRTCWinViewer& m_viewer;
    std::unique_ptr<qrtc::QRTCInputSender> m_sender;
    qrtc::QRTCKeyEncoder m_keys;
};
