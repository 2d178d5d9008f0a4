// Keyboard tables: X keysyms and key codes to Windows virtual-key codes and
// scan codes, and the keyboard layouts we know by their X (XKB) name, with the
// layout identifier and DOS keyboard code the remote side compares.
//
// Remote computers speak Windows key codes, so both ends translate through
// these tables: the viewer from what X reports, the replaying host back to X.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qrtc {

// Windows virtual-key codes used by name in the input code.
namespace vk {
constexpr int Back = 8, Tab = 9, Clear = 12, Return = 13, Shift = 16, Control = 17, Menu = 18, Pause = 19,
              Capital = 20, Escape = 27, Space = 32, Prior = 33, Next = 34, End = 35, Home = 36, Left = 37,
              Up = 38, Right = 39, Down = 40, Snapshot = 44, Insert = 45, Delete = 46, LWin = 91, RWin = 92,
              Apps = 93, Numpad0 = 96, Multiply = 106, Add = 107, Separator = 108, Subtract = 109,
              Decimal = 110, Divide = 111, F1 = 112, F24 = 135, NumLock = 144, Scroll = 145, LShift = 160,
              RShift = 161, LControl = 162, RControl = 163, LMenu = 164, RMenu = 165;
} // namespace vk

// X keysyms used by name (protocol values, so the core needs no X headers).
namespace xk {
constexpr uint32_t Shift_L = 0xffe1, Shift_R = 0xffe2, Control_L = 0xffe3, Control_R = 0xffe4,
                   Caps_Lock = 0xffe5, Alt_L = 0xffe9, Alt_R = 0xffea, Super_L = 0xffeb, Super_R = 0xffec,
                   ISO_Level3_Shift = 0xfe03, Tab = 0xff09, Return = 0xff0d, Escape = 0xff1b,
                   BackSpace = 0xff08, Delete = 0xffff, Left = 0xff51, dead_grave = 0xfe50,
                   dead_acute = 0xfe51, dead_circumflex = 0xfe52, dead_tilde = 0xfe53,
                   dead_diaeresis = 0xfe57;
} // namespace xk

// Virtual key of a key whose meaning does not depend on the layout (function,
// navigation, editing, modifier, lock and keypad keys); 0 for any other keysym.
int FixedVirtualKeyFromKeysym(uint32_t keysym);
// The keysym to press for such a virtual key on an X display; 0 when none.
uint32_t KeysymFromFixedVirtualKey(int virtualKey);

// True for X dead-key keysyms (dead_grave ... and the rest of that block).
bool IsDeadKeysym(uint32_t keysym);
// Keysym of a character: Latin-1 maps to itself, the rest to 0x01000000 + code.
uint32_t KeysymFromChar(char32_t ch);

// Windows set-1 scan code of an evdev key code (0xE0xx for extended keys);
// 0 when unknown. An X key code on evdev-based servers is evdev + 8.
uint16_t ScanCodeFromEvdev(int evdevCode);
inline uint16_t ScanCodeFromXKeycode(int xKeycode) { return ScanCodeFromEvdev(xKeycode - 8); }

// One key of a layout: its scan code, virtual key and the characters of its
// plain, Shift and AltGr levels (U'\0' = none). `dead` marks levels that are
// dead keys (bit 0 plain, 1 Shift, 2 AltGr); their character is the spacing form.
struct TLayoutKey {
    uint16_t scan;
    uint8_t vk;
    char32_t base, shift, altgr;
    uint8_t dead;
};

struct TKeyboardLayout {
    std::string xkbName; // "us", "it", "de", "fr", "gb", ...
    std::string klid;    // eight hex digits, e.g. "00000409"
    std::string dosCode; // upper-cased DOS keyboard code, e.g. "US"
    std::vector<TLayoutKey> keys; // empty when we only know the identifiers
};

// Layout by X name; "de(nodeadkeys)", "fr+...", "gb:2" and the upper-cased
// forms are accepted. nullptr when unknown.
const TKeyboardLayout* FindLayout(std::string_view xkbName);
// The US layout: fallback key positions for layouts we have no table for.
const TKeyboardLayout& UsLayout();

const TLayoutKey* FindKeyByScan(const TKeyboardLayout& layout, uint16_t scan);
const TLayoutKey* FindKeyByVirtualKey(const TKeyboardLayout& layout, int virtualKey);
// Like the system's character-to-key lookup: the virtual key of the first key
// that produces `ch` on one of its levels (dead levels excluded); 0 if none.
// Control characters map to the key they are typed with (Ctrl+letter, Enter...).
int VirtualKeyFromChar(const TKeyboardLayout& layout, char32_t ch);

// Keysym of the spacing form of a dead key (U'^' -> dead_circumflex); 0 if none.
uint32_t DeadKeysymFromChar(char32_t spacing);
// What a dead key followed by `base` types: the accented letter, the spacing
// accent for a space, 0 when the two do not combine.
char32_t ComposeDeadKey(uint32_t deadKeysym, char32_t base);

} // namespace qrtc
