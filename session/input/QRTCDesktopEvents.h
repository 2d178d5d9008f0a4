// The text of every input event the viewer sends to the remote computer, and
// the keyboard encoder that turns what X reports for a key (keysym, key code,
// the key's text, the layout name) into the remote side's key events.
//
// Pure functions and one small state class: callable from a widget with what
// it has, testable without a display.
#pragma once

#include "session/input/QRTCKeyTables.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace qrtc {

enum class TMouseButton { Left, Right, Middle };

// The viewer's ALTDown, CTRLDown and ShiftDown at the moment of an event.
struct TModifierFlags {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
};

// ---- mouse: x, y in remote-picture pixels; width, height = the remote picture size
std::string MouseMoveEvent(int x, int y, int width, int height, TModifierFlags mods);
std::string MouseDownEvent(int x, int y, TMouseButton button, int width, int height, TModifierFlags mods);
std::string MouseUpEvent(int x, int y, TMouseButton button, int width, int height, TModifierFlags mods);
std::string MouseWheelEvent(int x, int y, int delta, int width, int height, TModifierFlags mods);
std::string MouseDoubleClickEvent();
// Marks where dropped files go on the remote computer.
std::string MouseTrapEvent(int x, int y);
bool IsMouseMoveEvent(std::string_view text);
// Events that let go of a key or button ("Up" of every kind, "RelSpecialKey",
// "ResetKey"): dropping one could leave a key held on the remote computer.
bool IsReleaseEvent(std::string_view text);

// ---- special keys and key-state resets
std::string CtrlAltCancEvent();
std::string ReleaseAllSpecialKeysEvent();
std::string WinTabEvent();
std::string ShowDesktopEvent();
std::string LockDesktopEvent();
// Each flag true = release that key on the remote ("0" on the wire).
std::string ResetKeyEvent(bool releaseCtrl, bool releaseAlt, bool releaseShift);
enum class TSysKey { Shift = 0, Alt = 1, Ctrl = 2, Win = 3 };
std::string KeySysDownEvent(TSysKey key);
std::string KeySysUpEvent(TSysKey key);
std::string KeyUpExEvent(int virtualKey);
// One key stroke with modifiers (key-code form) and one typed character
// (character form; "|" gets its own form).
std::string KeyPressCodeEvent(int keyCode, bool win, TModifierFlags mods, std::string_view dosCode);
std::string KeyPressCharEvent(char16_t ch, bool win, TModifierFlags mods, std::string_view dosCode);

// ---- key events by encoding. ch = 0 means "no character".
std::string KeyClassicEvent(bool down, int virtualKey, char16_t ch, std::string_view dosCode);
std::string KeySysEvent(bool down, int virtualKey, std::string_view klid);
// Chooses KeySTD, KeySPE, KeyLNG or PipeDown/PipeUp from the character.
std::string KeyStdEvent(bool down, int virtualKey, char16_t ch, std::string_view klid);
// Keys that the new encoding sends as KeySYS (system, navigation, modifiers).
bool IsSysKeyInNewEncoding(int virtualKey);

// ---- which encoding a remote computer understands
enum class TKeyScheme { Classic, New };
// New for a "PC" whose version has four parts with a second part other than 0
// or a third part of 8 or more; classic for everything else.
TKeyScheme ChooseKeyScheme(std::string_view device, std::string_view version);

// ---- typed text: {"Command":"SimulateInput","Value":...,"KeyboardLayout":...}
std::string SimulateInputJson(std::string_view valueUtf8, std::string_view dosCode);

// The identifiers of the viewer's layout as the remote side compares them.
struct TLayoutIds {
    std::string klid;    // eight hex digits; "00000409" when the layout is unknown
    std::string dosCode; // empty when unknown
};
TLayoutIds LayoutIdsFor(std::string_view xkbName);

// What the window knows about one key event on X. With Qt: keysym =
// nativeVirtualKey(), xKeycode = nativeScanCode(), text = text().toUtf8().
struct TKeyInput {
    uint32_t keysym = 0;
    uint32_t xKeycode = 0;
    std::string text; // UTF-8 text the key produced; empty when none
};

// Windows virtual key of a key on the given layout (nullptr = unknown layout);
// 0 when the key has none.
int VirtualKeyFor(const TKeyInput& key, const TKeyboardLayout* layout);
// The one UTF-16 character a key produced, or 0 (none, several, a dead key).
char16_t KeyCharacter(const TKeyInput& key);

// Turns the window's key events into event texts and keeps the key-state flags
// (ShiftDown, CTRLDown, ALTDown, Windows key) the mouse events carry.
// Not thread-safe: one encoder per viewer, used on the thread that gets the keys.
class QRTCKeyEncoder {
public:
    explicit QRTCKeyEncoder(std::string xkbLayoutName = "us");

    // The layout can change while a session runs (the operator switches it).
    void SetLayout(std::string_view xkbLayoutName);
    const TLayoutIds& LayoutIds() const { return m_ids; }

    // The event text for one key press or release; empty = nothing to send
    // (a key we have no virtual key for).
    std::string Encode(const TKeyInput& key, bool down, TKeyScheme scheme);

    TModifierFlags Modifiers() const { return m_mods; }
    bool WinDown() const { return m_win; }
    // Forget held keys (window lost focus; the remote is told separately).
    void Reset();

private:
    void TrackModifier(int virtualKey, bool down);

    const TKeyboardLayout* m_layout = nullptr;
    TLayoutIds m_ids;
    TModifierFlags m_mods;
    bool m_win = false;
    // A dead key waiting for the key it accents (0 = none): the system the
    // remote speaks reports the accented letter with that next key.
    uint32_t m_pendingDeadKey = 0;
    // Character sent with each key still held, so that its release is
    // encoded the same way as its press even when modifiers changed.
    std::map<int, char16_t> m_heldChars;
};

} // namespace qrtc
