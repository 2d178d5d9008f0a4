// What the viewer component needs from a render panel, whichever draws.
#pragma once

#include "session/engine/Frame.h"
#include "session/protocol/QRTCInterfaces.h"

#include <memory>

#include <cstdint>

class TQRTCRemoteCursor;
#include <string>

enum class TPanelMouseAction { Move, Down, Up, Wheel, DoubleClick };
enum class TPanelMouseButton { None, Left, Right, Middle };

// Where a panel hands the operator's mouse and keys, in remote pixels and
// X key codes. Called on the main thread.
class IPanelInput {
public:
    virtual ~IPanelInput() = default;
    virtual void PanelMouse(TPanelMouseAction action, TPanelMouseButton button, int x, int y, int delta,
                            bool inside) = 0;
    virtual void PanelKey(uint32_t keysym, uint32_t keycode, const std::string& text, bool down) = 0;
};

class IRenderPanel {
public:
    virtual ~IRenderPanel() = default;
    // Any thread: keeps a reference to the frame and asks for a repaint.
    virtual void TakeFrame(qrtc::FramePtr frame) = 0;
    // Any thread: the remote desktop size; true when it changed.
    virtual bool ChangeDesktop(int width, int height) = 0;
    virtual void ChangeStatus(ViewerStatus status) = 0;
    virtual ViewerStatus CurrentStatus() const = 0;
    virtual int RemoteWidth() const = 0;
    virtual int RemoteHeight() const = 0;
    virtual void ChangeActive(bool active) = 0;
    virtual void ChangePrivacyMode(bool on) = 0;
    virtual void ChangeOnlyViewing(bool on) = 0;
    virtual void ChangeAttemptMessage(const std::string& text) = 0;
    // Frames taken since the last call.
    virtual int TakeFrameCounter() = 0;
    // Any thread: place and repaint on the main thread.
    virtual void RequestRelayout() = 0;
    // Main thread: who receives the operator's mouse and keys (null: nobody).
    virtual void SetInput(IPanelInput* input) = 0;
    // Main thread: the remote pointer this panel paints (shared, so a panel
    // switch carries it).
    virtual void SetRemoteCursor(std::shared_ptr<TQRTCRemoteCursor> cursor) { (void)cursor; }
    // Any thread: the remote pointer moved or changed shape.
    virtual void CursorChanged() {}
    // Whole device pixels per remote pixel instead of the plain fit.
    virtual void ChangeIntegerScaling(bool on) { (void)on; }
    // Paints since the last call (the statistics box).
    virtual int TakePaintCounter() { return 0; }
    // The statistics box over the picture.
    virtual void ChangeStatsOverlay(bool on, const std::string& text) { (void)on, (void)text; }
};
