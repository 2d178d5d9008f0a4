/*
 * Replays a remote viewer's input events, sent as bar-separated text or as JSON, onto this desktop
 * through an IInputInjector. Execute splits the text into Pieces and dispatches on the kind field
 * to the mouse, key, special-key and reset handlers. Every key press goes through PressVirtualKey,
 * which turns a virtual-key code into a keysym or a key code and records what is held in
 * m_pressedKeys and in the m_shift, m_ctrl and m_alt flags. Those flags decide which modifiers
 * WithModifiers must add around an event and release afterwards. ReleaseAll uses the recorded keys
 * and buttons to let go of everything.
 */
#include "session/input/QRTCDesktopEventReplay.h"

#include "session/input/QRTCUtf8.h"
#include "support/UNA_JsonDepth.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <thread>
#include <vector>

namespace qrtc {

// Pieces holds views into the event text, so that text must outlive it. Example:
// "|Mouse|Move|10|20" splits into "", "Mouse", "Move", "10", "20". Field 0 is the empty piece
// before the leading bar, which is why the kind is read at index 1.
struct QRTCDesktopEventReplay::Pieces {
    std::vector<std::string_view> items;

    explicit Pieces(std::string_view text)
    {
        size_t start = 0;
        for (;;) {
            const size_t bar = text.find('|', start);
            items.push_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
            if (bar == std::string_view::npos)
                break;
            start = bar + 1;
        }
    }
    // An index past the end gives an empty view, so a short event reads its missing fields as
    // empty and its missing flags as off.
    std::string_view operator[](size_t i) const { return i < items.size() ? items[i] : std::string_view(); }
    size_t size() const { return items.size(); }
};

namespace {

// Numbers from the other side: 0 when they do not parse (coordinates, delta).
int IntOrZero(std::string_view s)
{
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole string must parse: "12x", "" and values outside int all give 0.
    return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

// A virtual-key code, or -1 when it does not parse or is out of range (the
// event is then skipped).
int VirtualKeyOrSkip(std::string_view s)
{
    int v = -1;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Codes are limited to 0..255, one byte, the range of Windows virtual keys.
    if (ec != std::errc() || p != s.data() + s.size() || v < 0 || v > 255)
        return -1;
    return v;
}

// The PressUI key code: a virtual key plus modifier bits in the high byte.
int KeyCodeOrSkip(std::string_view s)
{
    int v = -1;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Example: 0x241 (577) is key 0x41 with the 512 bit set. LegacyKey's PressUI splits the low
    // byte from the modifier bits.
    if (ec != std::errc() || p != s.data() + s.size() || v < 0 || v > 0xFFFF)
        return -1;
    return v;
}

// Length in bytes of the first UTF-8 character of `text` (0 when malformed).
size_t FirstCharacter(std::string_view text, char32_t& ch)
{
    // Tries prefixes of 1 to 4 bytes until one decodes to exactly one code point. For "é!", the
    // one-byte prefix fails and the two-byte one gives é with length 2.
    for (size_t len = 1; len <= 4 && len <= text.size(); ++len) {
        std::u32string cps;
        if (DecodeUtf8(text.substr(0, len), cps) && cps.size() == 1) {
            ch = cps[0];
            return len;
        }
    }
    return 0;
}

bool IsOn(std::string_view flag) { return flag == "1"; }

bool IsDigitText(std::string_view utf8) { return utf8.size() == 1 && utf8[0] >= '0' && utf8[0] <= '9'; }

bool ParseButton(std::string_view name, TMouseButton& out)
{
    if (name == "Left")
        out = TMouseButton::Left;
    else if (name == "Right")
        out = TMouseButton::Right;
    else if (name == "Middle")
        out = TMouseButton::Middle;
    else
        return false;
    return true;
}

bool IsShiftKey(int v) { return v == vk::Shift || v == vk::LShift || v == vk::RShift; }
bool IsCtrlKey(int v) { return v == vk::Control || v == vk::LControl || v == vk::RControl; }
bool IsAltKey(int v) { return v == vk::Menu || v == vk::LMenu || v == vk::RMenu; }

} // namespace

std::string EventTextForLog(std::string_view text)
{
    // Key events may carry what the operator typed (a password, say): keep the
    // kind and the key code, leave the character out.
    const bool isKey = text.starts_with("|Key") || text.starts_with("|Pipe");
    if (!isKey)
        return std::string(text);
    // Up to the key code: the fourth bar, or just after the third.
    size_t bars = 0;
    // Example: "|KeySTD|Down|65|a|00000409" is cut at its fourth bar and logged as
    // "|KeySTD|Down|65|...". "|PipeDown|65|x" has only three bars, so it falls through to the cut
    // below and becomes "|PipeDown|65|...".
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '|')
            continue;
        if (++bars == 4)
            return std::string(text.substr(0, i)) + "|...";
    }
    if (bars < 3)
        return std::string(text.substr(0, 1)) + "...";
    return std::string(text.substr(0, text.find('|', text.find('|', 1) + 1) + 1)) + "...";
}

QRTCDesktopEventReplay::QRTCDesktopEventReplay(IInputInjector& injector, TReplayHooks hooks)
    : m_injector(injector), m_hooks(std::move(hooks))
{
}

void QRTCDesktopEventReplay::Log(const std::string& line) const
{
    if (m_hooks.log)
        m_hooks.log(line);
}

void QRTCDesktopEventReplay::Sleep(std::chrono::milliseconds ms) const
{
    if (m_hooks.sleep)
        m_hooks.sleep(ms);
    else
        std::this_thread::sleep_for(ms);
}

const TKeyboardLayout* QRTCDesktopEventReplay::HostLayoutTable() const
{
    // Without a hook the layout is "us". A layout found with an empty key table counts as unknown
    // and gives nullptr.
    const TKeyboardLayout* l = FindLayout(m_hooks.localLayout ? m_hooks.localLayout() : "us");
    return l && !l->keys.empty() ? l : nullptr;
}

const TKeyboardLayout& QRTCDesktopEventReplay::HostKeys() const
{
    const TKeyboardLayout* l = HostLayoutTable();
    // Falls back to the US table, so character lookups always have a table to search.
    return l ? *l : UsLayout();
}

bool QRTCDesktopEventReplay::LayoutsEqualByKlid(std::string_view klid) const
{
    const TLayoutIds own = LayoutIdsFor(m_hooks.localLayout ? m_hooks.localLayout() : "us");
    if (klid.size() != own.klid.size())
        return false;
    // The comparison ignores case and requires equal lengths, so "0000040c" matches "0000040C".
    return std::equal(klid.begin(), klid.end(), own.klid.begin(),
                      [](char a, char b) { return std::toupper((unsigned char)a) == std::toupper((unsigned char)b); });
}

bool QRTCDesktopEventReplay::PressVirtualKey(int v, bool down)
{
    bool done = false;
    // The cases are tried in order: right Alt, keys with a fixed keysym, the host layout's table,
    // then letters and digits, then US positions. The first case that applies decides, even when
    // its injection fails.
    if (v == vk::RMenu) {
        // The right Alt is AltGr on most layouts; plain right Alt where there is none.
        done = m_injector.KeyByKeysym(xk::ISO_Level3_Shift, down) || m_injector.KeyByKeysym(xk::Alt_R, down);
    } else if (uint32_t keysym = KeysymFromFixedVirtualKey(v)) {
        done = m_injector.KeyByKeysym(keysym, down);
    } else if (const TKeyboardLayout* host = HostLayoutTable()) {
        // A layout we know: the key's own symbol, found on whatever key codes
        // this server uses.
        if (const TLayoutKey* key = FindKeyByVirtualKey(*host, v)) {
            // A dead key may be a plain one here (a "nodeadkeys" variant).
            const uint32_t dead = (key->dead & 1) ? DeadKeysymFromChar(key->base) : 0;
            done = (dead && m_injector.KeyByKeysym(dead, down)) || m_injector.KeyByKeysym(KeysymFromChar(key->base), down);
        }
    } else if ((v >= 'A' && v <= 'Z') || (v >= '0' && v <= '9')) {
        // A layout we only name: letters and digits by symbol, like the viewer
        // chose them...
        done = m_injector.KeyByKeysym(uint32_t(v >= 'A' && v <= 'Z' ? v - 'A' + 'a' : v), down);
    } else if (const TLayoutKey* key = FindKeyByVirtualKey(UsLayout(), v); key && key->scan < 0x80) {
        // ...and the other keys by position (US positions, evdev key codes).
        m_injector.KeyByKeycode(uint32_t(key->scan) + 8, down);
        done = true;
    }
    // A key is recorded only when an injection was accepted, so a failed press or release leaves
    // m_pressedKeys and the modifier flags as they were.
    if (!done)
        return false;
    if (down)
        m_pressedKeys.insert(v);
    else
        m_pressedKeys.erase(v);
    // The left and right variants share one flag, so releasing RShift clears m_shift even while
    // LShift is still down.
    if (IsShiftKey(v))
        m_shift = down;
    else if (IsCtrlKey(v))
        m_ctrl = down;
    else if (IsAltKey(v))
        m_alt = down;
    return true;
}

void QRTCDesktopEventReplay::Stroke(int v)
{
    PressVirtualKey(v, true);
    PressVirtualKey(v, false);
}

template <typename F>
void QRTCDesktopEventReplay::WithModifiers(TModifierFlags wanted, F&& action)
{
    // Only modifiers that are not already held, and whose press succeeds, are recorded. They are
    // released in reverse order after the action, so a modifier the viewer itself holds stays
    // down.
    std::vector<int> pressed;
    if (wanted.shift && !m_shift && PressVirtualKey(vk::LShift, true))
        pressed.push_back(vk::LShift);
    if (wanted.ctrl && !m_ctrl && PressVirtualKey(vk::LControl, true))
        pressed.push_back(vk::LControl);
    if (wanted.alt && !m_alt && PressVirtualKey(vk::LMenu, true))
        pressed.push_back(vk::LMenu);
    action();
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
        PressVirtualKey(*it, false);
}

void QRTCDesktopEventReplay::TypeOnDown(bool down, std::string_view utf8)
{
    // A typed character is a whole key stroke; its release has nothing left to do.
    if (down && !utf8.empty())
        m_injector.TypeText(utf8);
}

void QRTCDesktopEventReplay::MoveTo(std::string_view xs, std::string_view ys)
{
    const TScreenArea mon = m_hooks.activeMonitor ? m_hooks.activeMonitor() : m_injector.Screen();
    // Example: for a monitor with left 1920 and width 1280, x "50" gives 1970, "5000" is clamped
    // to 3199, and an unparsable x gives 1920. A zero-size monitor pins the pointer to its origin.
    auto clamp = [](long v, long lo, long size) { return int(size > 0 ? std::clamp(v, lo, lo + size - 1) : lo); };
    const int x = clamp(long(mon.left) + IntOrZero(xs), mon.left, mon.width);
    const int y = clamp(long(mon.top) + IntOrZero(ys), mon.top, mon.height);
    m_injector.MovePointer(x, y);
}

void QRTCDesktopEventReplay::Execute(std::string_view text, const std::string& peerId)
{
    const Pieces p(text);
    const std::string_view kind = p[1];
    if (kind == "Mouse")
        Mouse(p);
    else if (kind == "MouseTrap")
        MouseTrap(peerId);
    else if (kind == "KeySYS" || kind == "KeyLNG" || kind == "KeySTD" || kind == "KeySPE" || kind == "PipeDown" ||
             kind == "PipeUp")
        NewKey(p, kind);
    else if (kind == "Key")
        LegacyKey(p, text);
    else if (kind == "SpecialKey")
        SpecialKey(p[2]);
    else if (kind == "RelSpecialKey")
        ReleaseSpecialKeys();
    else if (kind == "ResetKey")
        ResetKey(p);
    else
        Log("[TTDesktopEvent.DoDesktopEvent] unknown event " + EventTextForLog(text.substr(0, 64)));
}

void QRTCDesktopEventReplay::Mouse(const Pieces& p)
{
    const std::string_view what = p[2];
    if (what == "Move") {
        // A Ctrl held on the viewer accompanies the move (a copying drag).
        WithModifiers({false, IsOn(p[8]), false}, [&] { MoveTo(p[3], p[4]); });
    } else if (what == "Down" || what == "Up") {
        TMouseButton button;
        // An unknown button name drops the whole event, before any move.
        if (!ParseButton(p[5], button))
            return;
        const bool down = what == "Down";
        WithModifiers({IsOn(p[8]), IsOn(p[9]), IsOn(p[10])}, [&] {
            MoveTo(p[3], p[4]);
            m_injector.Button(button, down);
        });
        // Held buttons are tracked so that ReleaseAll can let them go later.
        if (down)
            m_pressedButtons.insert(button);
        else
            m_pressedButtons.erase(button);
    } else if (what == "Wheel") {
        WithModifiers({IsOn(p[8]), IsOn(p[9]), IsOn(p[10])}, [&] {
            MoveTo(p[3], p[4]);
            m_injector.Wheel(IntOrZero(p[5]));
        });
    } else if (what == "WCDown" || what == "WCup") {
        // Other clients' wheel click: the middle button at the position,
        // "|Mouse|WCDown|x|y|W|H|A|C|S" (the fields of a move).
        const bool down = what == "WCDown";
        WithModifiers({IsOn(p[7]), IsOn(p[8]), IsOn(p[9])}, [&] {
            MoveTo(p[3], p[4]);
            m_injector.Button(TMouseButton::Middle, down);
        });
        if (down)
            m_pressedButtons.insert(TMouseButton::Middle);
        else
            m_pressedButtons.erase(TMouseButton::Middle);
    } else if (what == "DBLClick") {
        Log("[TTDesktopEvent.DoDesktopEvent] DE_MouseDblClick_CurrentPos |Mouse|DBLClick|");
        // Two left clicks wherever the pointer already is, with no move first.
        for (int i = 0; i < 2; ++i) {
            m_injector.Button(TMouseButton::Left, true);
            m_injector.Button(TMouseButton::Left, false);
        }
    } else {
        Log("[TTDesktopEvent.DoDesktopEvent] mouse event not handled: " + std::string(what.substr(0, 32)));
    }
}

void QRTCDesktopEventReplay::MouseTrap(const std::string& peerId)
{
    const TPeerInputRights r = m_hooks.rights ? m_hooks.rights(peerId) : TPeerInputRights{};
    // Only a peer that is known, not view-only and allowed to share files gets the click and the
    // drop notification. Without a rights hook, default-constructed rights decide.
    if (!r.known || r.onlyViewing || !r.shareFiles)
        return;
    // The moves before it brought the pointer to the drop point.
    m_injector.Button(TMouseButton::Left, true);
    m_injector.Button(TMouseButton::Left, false);
    if (m_hooks.onDropPath)
        m_hooks.onDropPath(peerId);
}

void QRTCDesktopEventReplay::NewKey(const Pieces& p, std::string_view kind)
{
    const bool isPipe = kind == "PipeDown" || kind == "PipeUp";
    // Field layout: "|KeySTD|Down|vk|char|klid" puts vk at 3, "|KeyLNG|Down|vk|klid" puts the
    // layout id at 4, and "|PipeDown|vk|klid" puts vk at 2 and the layout id at 3.
    const bool down = isPipe ? kind == "PipeDown" : p[2] == "Down";
    if (!isPipe && p[2] != "Down" && p[2] != "Up")
        return;
    const int v = VirtualKeyOrSkip(isPipe ? p[2] : p[3]);
    if (v < 0)
        return;
    // A key this replay pressed is always released, whatever the layouts say now.
    if (!down && m_pressedKeys.count(v)) {
        PressVirtualKey(v, false);
        return;
    }
    if (kind == "KeySYS") {
        PressVirtualKey(v, down);
        return;
    }
    const std::string_view klid = isPipe ? p[3] : kind == "KeyLNG" ? p[4] : p[5];
    const bool sameLayout = LayoutsEqualByKlid(klid);
    // A KeyLNG event from a different layout is dropped entirely.
    if (kind == "KeyLNG") {
        if (sameLayout)
            PressVirtualKey(v, down);
        return;
    }
    if (isPipe) {
        if (sameLayout)
            PressVirtualKey(v, down);
        else
            TypeOnDown(down, "|");
        return;
    }
    const std::string_view ch = p[4];
    // When the layouts differ and a character is present, KeySPE always types it. KeySTD does too,
    // except for a digit or while Alt alone or Ctrl alone is held; there the key itself is
    // pressed, so Ctrl+C stays a shortcut.
    bool type = !sameLayout && !ch.empty();
    if (type && kind == "KeySTD") {
        const bool altAlone = m_alt && !m_ctrl && !m_shift;
        const bool ctrlAlone = m_ctrl && !m_alt && !m_shift;
        type = !IsDigitText(ch) && !altAlone && !ctrlAlone;
    }
    if (type)
        TypeOnDown(down, ch);
    else
        PressVirtualKey(v, down);
}

void QRTCDesktopEventReplay::ClassicKey(const Pieces& p, bool down)
{
    const int v = VirtualKeyOrSkip(p[3]);
    if (v < 0)
        return;
    if (!down && m_pressedKeys.count(v)) {
        PressVirtualKey(v, false);
        return;
    }
    // With fewer than five pieces there is no character or layout field, so the event is a plain
    // virtual key.
    if (p.size() < 5) {
        PressVirtualKey(v, down);
        return;
    }
    const std::string ownDos = LayoutIdsFor(m_hooks.localLayout ? m_hooks.localLayout() : "us").dosCode;
    const std::string_view ch = p[4];
    // Field 5 is the sender's DOS layout code. If it differs from ours, the character is typed
    // instead of the key pressed.
    if (p[5] != ownDos && !ch.empty())
        TypeOnDown(down, ch);
    else
        PressVirtualKey(v, down);
}

void QRTCDesktopEventReplay::LegacyKey(const Pieces& p, std::string_view text)
{
    const std::string_view what = p[2];
    if (what == "Down" || what == "Up") {
        ClassicKey(p, what == "Down");
    } else if (what == "PressUI") {
        const int code = KeyCodeOrSkip(p[3]);
        if (code < 0)
            return;
        const bool senderShift = IsOn(p[7]);
        // A modifier is wanted when the sender's flag says so (fields 4 to 7: Win, Alt, Ctrl,
        // Shift) or the code's high byte has its bit set (256 Shift, 512 Ctrl, 1024 Alt).
        const bool shift = senderShift || (code & 256), ctrl = IsOn(p[6]) || (code & 512),
                   alt = IsOn(p[5]) || (code & 1024), win = IsOn(p[4]);
        std::vector<int> pressed;
        auto hold = [&](bool want, bool held, int v) {
            if (want && !held && PressVirtualKey(v, true))
                pressed.push_back(v);
        };
        hold(win, m_pressedKeys.count(vk::LWin) > 0, vk::LWin);
        hold(shift, m_shift, vk::LShift);
        hold(ctrl, m_ctrl, vk::LControl);
        hold(alt, m_alt, vk::LMenu);
        Stroke(code & 0xFF);
        // A Shift that the sender itself holds stays pressed, so the sender's own later release
        // ends it. The other added modifiers are released in reverse order.
        for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
            if (!(*it == vk::LShift && senderShift))
                PressVirtualKey(*it, false);
    } else if (what == "Press" || what == "PressAC") {
        // Other clients' key strokes: "|Key|Press|vk|text|" types the text
        // when there is one and strokes the key otherwise; "|Key|PressAC|vk|"
        // strokes the key with Ctrl and Alt held.
        const int v = VirtualKeyOrSkip(p[3]);
        if (v < 0)
            return;
        if (what == "PressAC")
            WithModifiers({true, true, false}, [&] { Stroke(v); });
        else if (!p[4].empty())
            m_injector.TypeText(p[4]);
        else
            Stroke(v);
    } else if (what == "PressU") {
        // The character follows the fixed prefix directly, not as a bar-separated field, so it may
        // itself be '|'.
        const std::string_view rest = text.substr(std::string_view("|Key|PressU|").size());
        char32_t ch = 0;
        const size_t len = FirstCharacter(rest, ch);
        if (len == 0)
            return;
        const std::string_view flags = rest.substr(len);
        // The modifier flags are the characters at offsets 1 to 3 after the character. A missing
        // offset counts as off.
        auto flag = [&](size_t i) { return i < flags.size() && flags[i] == '1'; };
        const TModifierFlags mods{flag(1), flag(2), flag(3)};
        // Without Ctrl or Alt, or when the host table has no key for the character, it is typed as
        // text.
        const int v = (mods.alt || mods.ctrl) ? VirtualKeyFromChar(HostKeys(), ch) : 0;
        if (v > 0) {
            // With Ctrl or Alt the key itself matters (a shortcut), not the character.
            WithModifiers(mods, [&] { Stroke(v); });
        } else {
            m_injector.TypeText(rest.substr(0, len));
        }
    } else if (what == "PressS") {
        const std::string_view rest = text.substr(std::string_view("|Key|PressS|").size());
        // Only a first byte below 0x80 (ASCII) is typed; anything else is dropped.
        if (!rest.empty() && (unsigned char)rest[0] < 0x80)
            m_injector.TypeText(rest.substr(0, 1));
    } else if (what == "DWSB" || what == "UPSB") {
        const std::string_view name = p[3];
        // SHIFT, ALT and CTRL map to the left keys and WIN to RWin. Any other name does nothing.
        const int v = name == "SHIFT" ? vk::LShift
                      : name == "ALT" ? vk::LMenu
                      : name == "CTRL" ? vk::LControl
                      : name == "WIN" ? vk::RWin
                                      : 0;
        if (v)
            PressVirtualKey(v, what == "DWSB");
    } else if (what == "UpEx") {
        const int v = VirtualKeyOrSkip(p[3]);
        if (v >= 0)
            PressVirtualKey(v, false);
    } else {
        Log("[TTDesktopEvent.DoDesktopEvent] key event not handled: " + std::string(what.substr(0, 32)));
    }
}

void QRTCDesktopEventReplay::SpecialKey(std::string_view name)
{
    if (name == "CTRLATLCANC") {
        // The secure attention sequence exists only on the other system; here
        // Ctrl+Alt+Del would reach the desktop as an ordinary (possibly
        // reboot) shortcut, so it is not replayed.
        Log("[TTDesktopEvent.DoDesktopEvent] CTRLATLCANC not available on this system");
    } else if (name == "WinKey") {
        PressVirtualKey(vk::LWin, true);
        Sleep(std::chrono::milliseconds(10));
        PressVirtualKey(vk::LWin, false);
    } else if (name == "WINTAB" || name == "ShowDesktop" || name == "Lock") {
        const int key = name == "WINTAB" ? vk::Tab : name == "ShowDesktop" ? 'D' : 'L';
        // Held modifiers are lifted around the Win shortcut and restored afterwards, so Win+D is
        // not sent as, for example, Win+Shift+D.
        const bool shift = m_shift, ctrl = m_ctrl, alt = m_alt;
        if (shift)
            PressVirtualKey(vk::LShift, false);
        if (ctrl)
            PressVirtualKey(vk::LControl, false);
        if (alt)
            PressVirtualKey(vk::LMenu, false);
        PressVirtualKey(vk::LWin, true);
        Stroke(key);
        PressVirtualKey(vk::LWin, false);
        if (shift)
            PressVirtualKey(vk::LShift, true);
        if (ctrl)
            PressVirtualKey(vk::LControl, true);
        if (alt)
            PressVirtualKey(vk::LMenu, true);
    } else if (name == "ALTTAB") {
        // Alt stays down after the Tab, so repeated ALTTAB events step through the window
        // switcher. RelSpecialKey releases it.
        PressVirtualKey(vk::LMenu, true);
        Stroke(vk::Tab);
    } else {
        Log("[TTDesktopEvent.DoDesktopEvent] special key not handled: " + std::string(name.substr(0, 32)));
    }
}

void QRTCDesktopEventReplay::ReleaseSpecialKeys()
{
    // PressVirtualKey changes the flags only when an injection is accepted, so they are cleared
    // here unconditionally.
    for (int v : {vk::RWin, vk::LMenu, vk::Tab, vk::LControl, vk::LShift})
        PressVirtualKey(v, false);
    m_alt = m_ctrl = m_shift = false;
}

void QRTCDesktopEventReplay::ResetKey(const Pieces& p)
{
    // "0" = release that key, "1" = leave it alone.
    if (p[2] == "0") {
        PressVirtualKey(vk::LControl, false);
        m_ctrl = false;
    }
    if (p[3] == "0") {
        PressVirtualKey(vk::LMenu, false);
        m_alt = false;
    }
    if (p[4] == "0") {
        PressVirtualKey(vk::LShift, false);
        m_shift = false;
    }
}

void QRTCDesktopEventReplay::ReleaseAll()
{
    // The loop iterates a copy because PressVirtualKey erases from m_pressedKeys as it goes.
    const std::set<int> keys = m_pressedKeys;
    for (int v : keys)
        PressVirtualKey(v, false);
    for (TMouseButton b : m_pressedButtons)
        m_injector.Button(b, false);
    m_pressedButtons.clear();
    m_pressedKeys.clear();
    m_alt = m_ctrl = m_shift = false;
}

void QRTCDesktopEventReplay::ExecuteJson(std::string_view json, const std::string&)
{
    static const std::string tag = "[TTDesktopEvent.DoDesktopEventJSON]";
    // Nesting depth is checked before parsing, so over-deep input is refused without recursing.
    // Parsing with exceptions off turns bad JSON into a discarded value.
    const nlohmann::json j = una::JsonDepthWithin(json) ? nlohmann::json::parse(json, nullptr, false)
                                                        : nlohmann::json(nlohmann::json::value_t::discarded);
    if (j.is_discarded() || !j.is_object()) {
        Log(tag + " cmdJSon NIL");
        return;
    }
    const auto cmd = j.find("Command");
    if (cmd == j.end() || !cmd->is_string()) {
        Log(tag + " Command not recognized");
        return;
    }
    const std::string command = cmd->get<std::string>();
    if (command.empty()) {
        Log(tag + " cmd void");
        return;
    }
    if (command != "SimulateInput")
        return;
    const auto value = j.find("Value");
    if (value == j.end() || !value->is_string() || value->get_ref<const std::string&>().empty())
        return;
    const std::string& text = value->get_ref<const std::string&>();
    std::u32string cps;
    // The limit counts code points, not bytes, and text that is not valid UTF-8 is refused
    // outright.
    if (!DecodeUtf8(text, cps) || cps.size() > kMaxSimulateInputChars) {
        Log(tag + " SimulateInput refused: text too long or not UTF-8");
        return;
    }
    // Held modifiers would turn the text into shortcuts.
    for (int v : {vk::LControl, vk::RControl, vk::LMenu, vk::RMenu, vk::LShift, vk::RShift, vk::LWin, vk::RWin})
        PressVirtualKey(v, false);
    m_alt = m_ctrl = m_shift = false;
    // The pause separates the modifier releases from the typed text.
    Sleep(std::chrono::milliseconds(10));
    m_injector.TypeText(text);
}

} // namespace qrtc
