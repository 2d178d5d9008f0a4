/*
 * Builds the pipe-delimited text of every mouse, special-key and keyboard event the viewer sends,
 * plus the JSON for typed text, and turns X key reports into those key events. Small helpers
 * format shared fields: Mods gives "alt|ctrl|shift" as 0/1, and Utf8 gives an empty field for
 * character 0. QRTCKeyEncoder::Encode finds a virtual key with VirtualKeyFor, updates the modifier
 * flags, takes the character from KeyCharacter, folds in a pending dead key, and remembers the
 * character for each held key. It then formats the event in the classic or new scheme that
 * ChooseKeyScheme picked for the remote. SetLayout must run before Encode, which the constructor
 * ensures, because Encode reads the layout table and identifiers it stores.
 */
#include "session/input/QRTCDesktopEvents.h"
#include "session/input/QRTCUtf8.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <vector>

namespace qrtc {
namespace {

const char* Flag(bool on) { return on ? "1" : "0"; }

// Left, and any value outside the three listed cases, falls through to "Left".
const char* ButtonName(TMouseButton b)
{
    switch (b) {
    case TMouseButton::Right: return "Right";
    case TMouseButton::Middle: return "Middle";
    case TMouseButton::Left: break;
    }
    return "Left";
}

std::string Mods(TModifierFlags m)
{
    // The field order is alt, ctrl, shift; for example, alt and shift held gives "1|0|1".
    return std::string(Flag(m.alt)) + "|" + Flag(m.ctrl) + "|" + Flag(m.shift);
}

std::string Utf8(char16_t ch)
{
    std::string s;
    // Character 0 means no character, so the field stays empty instead of holding a NUL byte.
    if (ch != 0)
        AppendUtf8(s, ch);
    return s;
}

int ToInt(std::string_view s)
{
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Succeeds only when the whole text is a decimal int: "8" gives 8, while "8a", "" or an
    // overflowing value give 0, which ChooseKeyScheme reads like a zero part.
    return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

// Letters and decimal digits of Latin-1, as the character classification of
// the original system reads a virtual-key code taken as a character.
bool IsLetterOrDigitCode(int code)
{
    if (code >= '0' && code <= '9')
        return true;
    if ((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z'))
        return true;
    if (code == 0xAA || code == 0xB5 || code == 0xBA)
        return true;
    // For example, 192 falls in this range, so KeyStdEvent classes virtual key 192 with the
    // letters and sends it as KeySTD.
    return code >= 0xC0 && code <= 0xFF && code != 0xD7 && code != 0xF7;
}

// Modifier and lock keys never carry a character in the classic encoding.
bool IsModifierOrLock(int v)
{
    // Used only by the classic branch of Encode, which strips the character from these keys.
    return v == vk::Shift || v == vk::Control || v == vk::Menu || v == vk::Capital || v == vk::LWin ||
           v == vk::RWin || v == vk::NumLock || (v >= vk::LShift && v <= vk::RMenu);
}

// Shift, and any value outside the four cases, ends as "SHIFT".
const char* SysKeyName(TSysKey k)
{
    switch (k) {
    case TSysKey::Alt: return "ALT";
    case TSysKey::Ctrl: return "CTRL";
    case TSysKey::Win: return "WIN";
    case TSysKey::Shift: break;
    }
    return "SHIFT";
}

std::string MouseButtonEvent(const char* what, int x, int y, TMouseButton b, int w, int h, TModifierFlags m)
{
    // The fields are x, y, button, width, height, then the three modifier flags; MouseMoveEvent
    // uses the same layout without the button field.
    return std::string("|Mouse|") + what + "|" + std::to_string(x) + "|" + std::to_string(y) + "|" +
           ButtonName(b) + "|" + std::to_string(w) + "|" + std::to_string(h) + "|" + Mods(m);
}

} // namespace

std::string MouseMoveEvent(int x, int y, int w, int h, TModifierFlags m)
{
    return "|Mouse|Move|" + std::to_string(x) + "|" + std::to_string(y) + "|" + std::to_string(w) + "|" +
           std::to_string(h) + "|" + Mods(m);
}

std::string MouseDownEvent(int x, int y, TMouseButton b, int w, int h, TModifierFlags m)
{
    return MouseButtonEvent("Down", x, y, b, w, h, m);
}

std::string MouseUpEvent(int x, int y, TMouseButton b, int w, int h, TModifierFlags m)
{
    return MouseButtonEvent("Up", x, y, b, w, h, m);
}

std::string MouseWheelEvent(int x, int y, int delta, int w, int h, TModifierFlags m)
{
    // The delta takes the place that the button name holds in Down and Up events.
    return "|Mouse|Wheel|" + std::to_string(x) + "|" + std::to_string(y) + "|" + std::to_string(delta) + "|" +
           std::to_string(w) + "|" + std::to_string(h) + "|" + Mods(m);
}

std::string MouseDoubleClickEvent() { return "|Mouse|DBLClick|"; }

std::string MouseTrapEvent(int x, int y) { return "|MouseTrap|" + std::to_string(x) + "|" + std::to_string(y) + "|"; }

// Only the Move form matches; Down, Up, Wheel and DBLClick have other second fields.
bool IsMouseMoveEvent(std::string_view text) { return text.starts_with("|Mouse|Move|"); }

bool IsReleaseEvent(std::string_view text)
{
    // A prefix test, so anything after the matched head still counts. It covers key releases of
    // every encoding, the pipe release, system-key and extended releases, mouse releases and both
    // reset events.
    for (const char* prefix : {"|KeySYS|Up|", "|KeyLNG|Up|", "|KeySTD|Up|", "|KeySPE|Up|", "|PipeUp|", "|Key|Up|",
                               "|Key|UPSB|", "|Key|UpEx|", "|Mouse|Up|", "|Mouse|WCup|", "|RelSpecialKey|",
                               "|ResetKey|"})
        if (text.starts_with(prefix))
            return true;
    return false;
}

std::string CtrlAltCancEvent() { return "|SpecialKey|CTRLATLCANC|"; }
std::string ReleaseAllSpecialKeysEvent() { return "|RelSpecialKey|"; }
std::string WinTabEvent() { return "|SpecialKey|WINTAB|"; }
std::string ShowDesktopEvent() { return "|SpecialKey|ShowDesktop|"; }
std::string LockDesktopEvent() { return "|SpecialKey|Lock|"; }

std::string ResetKeyEvent(bool releaseCtrl, bool releaseAlt, bool releaseShift)
{
    // The flags are inverted on the wire: ResetKeyEvent(true, false, true) gives
    // "|ResetKey|0|1|0|".
    return std::string("|ResetKey|") + Flag(!releaseCtrl) + "|" + Flag(!releaseAlt) + "|" + Flag(!releaseShift) + "|";
}

std::string KeySysDownEvent(TSysKey key) { return std::string("|Key|DWSB|") + SysKeyName(key) + "|"; }
std::string KeySysUpEvent(TSysKey key) { return std::string("|Key|UPSB|") + SysKeyName(key) + "|"; }
std::string KeyUpExEvent(int virtualKey) { return "|Key|UpEx|" + std::to_string(virtualKey) + "||"; }

std::string KeyPressCodeEvent(int keyCode, bool win, TModifierFlags m, std::string_view dosCode)
{
    return "|Key|PressUI|" + std::to_string(keyCode) + "|" + Flag(win) + "|" + Mods(m) + "|" + std::string(dosCode);
}

std::string KeyPressCharEvent(char16_t ch, bool win, TModifierFlags m, std::string_view dosCode)
{
    // A literal '|' is never written into the text; the pipe gets the fixed PressS form, which
    // carries no flags or layout.
    if (ch == u'|')
        return "|Key|PressS||";
    // Unlike PressUI, the character and the four flags are joined without separators, in the order
    // win, alt, ctrl, shift. For example, 'a' with only shift held and dosCode "US" gives
    // "|Key|PressU|a0001US".
    return "|Key|PressU|" + Utf8(ch) + Flag(win) + Flag(m.alt) + Flag(m.ctrl) + Flag(m.shift) + std::string(dosCode);
}

std::string KeyClassicEvent(bool down, int virtualKey, char16_t ch, std::string_view dosCode)
{
    // For example, a press of virtual key 65 typing 'a' with dosCode "US" gives
    // "|Key|Down|65|a|US|"; with ch 0 the character field is empty.
    return std::string(down ? "|Key|Down|" : "|Key|Up|") + std::to_string(virtualKey) + "|" + Utf8(ch) + "|" +
           std::string(dosCode) + "|";
}

std::string KeySysEvent(bool down, int virtualKey, std::string_view klid)
{
    // The new scheme carries the layout's klid here, not the dosCode.
    return std::string(down ? "|KeySYS|Down|" : "|KeySYS|Up|") + std::to_string(virtualKey) + "|" + std::string(klid);
}

std::string KeyStdEvent(bool down, int virtualKey, char16_t ch, std::string_view klid)
{
    const std::string vkText = std::to_string(virtualKey);
    const std::string dir = down ? "Down|" : "Up|";
    // With no character, the key goes out in the KeyLNG form with only the key and the klid.
    if (ch == 0)
        return "|KeyLNG|" + dir + vkText + "|" + std::string(klid);
    // The pipe character itself is not written; these event kinds carry only the key.
    if (ch == u'|')
        return std::string(down ? "|PipeDown|" : "|PipeUp|") + vkText + "|" + std::string(klid);
    // The virtual key is classified as if it were a character: 65 ('A') gives KeySTD, while 189
    // gives KeySPE.
    const char* kind = IsLetterOrDigitCode(virtualKey) ? "|KeySTD|" : "|KeySPE|";
    return kind + dir + vkText + "|" + Utf8(ch) + "|" + std::string(klid);
}

bool IsSysKeyInNewEncoding(int v)
{
    // Navigation keys come from the contiguous Prior..Down range, and both generic and sided
    // modifier codes count as system keys.
    return v == vk::Tab || v == vk::Return || (v >= vk::Prior && v <= vk::Down) || v == vk::Insert ||
           v == vk::Delete || (v >= vk::F1 && v <= 133) || v == vk::Shift || v == vk::Control || v == vk::Menu ||
           (v >= vk::LShift && v <= vk::RMenu) || v == vk::Capital || v == vk::LWin || v == vk::RWin;
}

TKeyScheme ChooseKeyScheme(std::string_view device, std::string_view version)
{
    // Any device other than "PC" gets the classic scheme whatever its version.
    if (device != "PC")
        return TKeyScheme::Classic;
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = version.find('.', start);
        // Splits on every dot and keeps empty parts, so "1..8.0" has four parts and "1.0.8" has
        // three.
        parts.push_back(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (parts.size() != 4)
        return TKeyScheme::Classic;
    return ToInt(parts[1]) != 0 || ToInt(parts[2]) >= 8 ? TKeyScheme::New : TKeyScheme::Classic;
}

std::string SimulateInputJson(std::string_view valueUtf8, std::string_view dosCode)
{
    // ordered_json keeps the keys in insertion order: Command, Value, KeyboardLayout.
    nlohmann::ordered_json j;
    j["Command"] = "SimulateInput";
    j["Value"] = std::string(valueUtf8);
    j["KeyboardLayout"] = std::string(dosCode);
    // A malformed byte in the text becomes U+FFFD rather than failing the send.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TLayoutIds LayoutIdsFor(std::string_view xkbName)
{
    // A known layout returns its klid and dosCode, even when it has no key table.
    if (const TKeyboardLayout* l = FindLayout(xkbName))
        return {l->klid, l->dosCode};
    // An unknown layout gets the US layout's klid but an empty dosCode, so classic events carry no
    // layout code.
    return {UsLayout().klid, ""};
}

int VirtualKeyFor(const TKeyInput& key, const TKeyboardLayout* layout)
{
    // Keys that are fixed on every layout (navigation, function, keypad, modifiers) are resolved
    // before any layout lookup.
    if (int v = FixedVirtualKeyFromKeysym(key.keysym))
        return v;
    // X key codes below 8 yield scan 0, which no table entry has, so the scan lookups below then
    // miss.
    const uint16_t scan = key.xKeycode >= 8 ? ScanCodeFromXKeycode(int(key.xKeycode)) : 0;
    if (layout && !layout->keys.empty()) {
        // The layout table maps the physical key by scan code; when it has no entry for the scan,
        // control falls through to the generic rules below.
        if (const TLayoutKey* k = FindKeyByScan(*layout, scan))
            return k->vk;
    }
    // A layout without a table: letters and digits by what they type, the
    // rest by US positions.
    const uint32_t s = key.keysym;
    // For example, keysym 'q' on a layout without a table gives 'Q' (81); digits and space map to
    // themselves.
    if (s >= 'a' && s <= 'z')
        return int(s - 'a' + 'A');
    if ((s >= 'A' && s <= 'Z') || (s >= '0' && s <= '9') || s == ' ')
        return int(s);
    // Every other key takes the US key at the same scan code; if that also misses, the result is 0
    // and Encode sends nothing.
    if (const TLayoutKey* k = FindKeyByScan(UsLayout(), scan))
        return k->vk;
    return 0;
}

char16_t KeyCharacter(const TKeyInput& key)
{
    // Dead keys yield no character here; Encode composes them with the next key.
    if (IsDeadKeysym(key.keysym))
        return 0;
    std::u32string cps;
    // Requires exactly one code point that is nonzero and within 16 bits; otherwise the result is
    // 0, so the text "ab" or a character above 0xFFFF gives 0.
    if (!DecodeUtf8(key.text, cps) || cps.size() != 1 || cps[0] == 0 || cps[0] > 0xFFFF)
        return 0;
    return char16_t(cps[0]);
}

QRTCKeyEncoder::QRTCKeyEncoder(std::string xkbLayoutName) { SetLayout(xkbLayoutName); }

void QRTCKeyEncoder::SetLayout(std::string_view xkbLayoutName)
{
    // An unknown name leaves m_layout null. The pointer refers into the static layout list, so it
    // stays valid.
    m_layout = FindLayout(xkbLayoutName);
    m_ids = LayoutIdsFor(xkbLayoutName);
}

void QRTCKeyEncoder::Reset()
{
    // Clears only local state; no release events are produced for keys still held.
    m_mods = {};
    m_win = false;
    m_pendingDeadKey = 0;
    m_heldChars.clear();
}

void QRTCKeyEncoder::TrackModifier(int v, bool down)
{
    // Each modifier has one flag shared by its generic and both sided codes, so releasing either
    // Shift clears shift even if the other Shift is still down.
    if (v == vk::Shift || v == vk::LShift || v == vk::RShift)
        m_mods.shift = down;
    else if (v == vk::Control || v == vk::LControl || v == vk::RControl)
        m_mods.ctrl = down;
    else if (v == vk::Menu || v == vk::LMenu || v == vk::RMenu)
        m_mods.alt = down;
    else if (v == vk::LWin || v == vk::RWin)
        m_win = down;
}

std::string QRTCKeyEncoder::Encode(const TKeyInput& key, bool down, TKeyScheme scheme)
{
    const int v = VirtualKeyFor(key, m_layout);
    // With no virtual key, nothing is sent and no state changes.
    if (v <= 0)
        return {};
    // The flags are updated before formatting, so Modifiers() read after Encode already reflects
    // this key.
    TrackModifier(v, down);

    char16_t ch = KeyCharacter(key);
    if (down && IsDeadKeysym(key.keysym)) {
        // A dead key press is only remembered; its own event goes out with no character, since
        // KeyCharacter returned 0.
        m_pendingDeadKey = key.keysym;
    } else if (down && m_pendingDeadKey && ch != 0) {
        // Dead key, then this key: one accented letter, or nothing when the
        // two do not combine (the system would report two characters).
        const char32_t composed = ComposeDeadKey(m_pendingDeadKey, ch);
        // For example, a pending dead acute followed by 'e' gives 'é'; a dead tilde followed by
        // 'e' gives 0, so that key is sent without a character.
        ch = composed <= 0xFFFF ? char16_t(composed) : 0;
        m_pendingDeadKey = 0;
    }
    if (down) {
        // Dead keys and keys without text also store 0 here; a repeated press overwrites the
        // entry.
        m_heldChars[v] = ch;
    } else if (auto it = m_heldChars.find(v); it != m_heldChars.end()) {
        // A release reuses the character stored at press time; a release with no recorded press
        // keeps what KeyCharacter found.
        ch = it->second;
        m_heldChars.erase(it);
    }

    // The new scheme sends system keys without a character and tags events with the klid; the
    // classic scheme uses the dosCode.
    if (scheme == TKeyScheme::New)
        return IsSysKeyInNewEncoding(v) ? KeySysEvent(down, v, m_ids.klid) : KeyStdEvent(down, v, ch, m_ids.klid);

    // Classic: the character only when the layout types it with this very key.
    if (IsModifierOrLock(v))
        ch = 0;
    // Layouts with only identifiers have no keys, so the check below is skipped and the character
    // passes through.
    const TKeyboardLayout* table = m_layout && !m_layout->keys.empty() ? m_layout : nullptr;
    // For example, on "de" a dead acute followed by E composes 'é', but no key of that table types
    // 'é', so VirtualKeyFromChar gives 0 and the character is dropped. Ctrl+A text 0x01 maps back
    // to 'A' and is kept.
    if (ch != 0 && table && VirtualKeyFromChar(*table, ch) != v)
        ch = 0;
    return KeyClassicEvent(down, v, ch, m_ids.dosCode);
}

} // namespace qrtc
