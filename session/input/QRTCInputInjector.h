// What the controlled side needs from the platform to replay input. The
// executor decides what to press; an injector only presses it (on X: XTest).
#pragma once

#include "session/input/QRTCDesktopEvents.h"

#include <cstdint>
#include <string_view>

namespace qrtc {

// A rectangle of the local screen in pixels (a monitor, or the whole screen).
struct TScreenArea {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

class IInputInjector {
public:
    virtual ~IInputInjector() = default;

    // The whole screen the pointer can reach.
    virtual TScreenArea Screen() = 0;
    // Absolute pointer position in screen pixels (already clamped by the caller).
    virtual void MovePointer(int x, int y) = 0;
    virtual void Button(TMouseButton button, bool down) = 0;
    // Wheel turn: 120 per notch, positive = away from the user.
    virtual void Wheel(int delta) = 0;
    // Presses or releases the key that carries this keysym on the current
    // keyboard map; false when no key carries it.
    virtual bool KeyByKeysym(uint32_t keysym, bool down) = 0;
    // Presses or releases a key by its X key code.
    virtual void KeyByKeycode(uint32_t keycode, bool down) = 0;
    // Types text (UTF-8) whatever the keyboard layout and the held modifiers.
    virtual void TypeText(std::string_view utf8) = 0;
};

} // namespace qrtc
