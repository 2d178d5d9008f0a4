/*
 * Replays pointer motion, buttons, wheel notches, raw key codes, keys chosen by keysym and typed
 * text on an X display through XTest. Every fake key goes through FakeKey, which records the keys
 * held down, and buttons are recorded the same way, so the destructor can release them. Typing
 * looks up each character's keysym in the current map at the plain or Shift level. A character
 * with no key is bound for the moment to one of the spare key codes found at construction, which
 * the destructor unbinds. RefreshKeyboardMapping drains pending events so Xlib's cached map
 * follows mapping changes before keysym lookups.
 */
#include "session/input/QRTCXTestInjector.h"

#include "session/input/QRTCUtf8.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace qrtc {
namespace {

// At most ten unmapped key codes are kept; once all are used, they are rebound round-robin.
constexpr size_t kMaxSpareKeycodes = 10;
// Wheel delta units per notch: two calls with delta 60 give one click of button 4.
constexpr int kWheelNotch = 120;

} // namespace

QRTCXTestInjector::QRTCXTestInjector(const std::string& displayName)
{
    // An empty name passes nullptr, so Xlib falls back to $DISPLAY.
    m_display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!m_display)
        throw std::runtime_error("cannot open X display " + displayName);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(m_display, &event, &error, &major, &minor)) {
        XCloseDisplay(m_display);
        throw std::runtime_error("X display has no XTest extension");
    }
    // The server's real range replaces the 8..255 default and bounds FakeKey.
    XDisplayKeycodes(m_display, &m_minKeycode, &m_maxKeycode);

    // Key codes without any symbol: ours for characters the keyboard lacks.
    int perKeycode = 0;
    KeySym* map = XGetKeyboardMapping(m_display, KeyCode(m_minKeycode), m_maxKeycode - m_minKeycode + 1, &perKeycode);
    if (map) {
        // Scans from the highest key code down, so the spares are the top unmapped codes.
        for (int kc = m_maxKeycode; kc >= m_minKeycode && m_spareKeycodes.size() < kMaxSpareKeycodes; --kc) {
            bool empty = true;
            for (int i = 0; i < perKeycode && empty; ++i)
                empty = map[(kc - m_minKeycode) * perKeycode + i] == NoSymbol;
            if (empty)
                m_spareKeycodes.push_back(unsigned(kc));
        }
        XFree(map);
    }
}

QRTCXTestInjector::~QRTCXTestInjector()
{
    // Iterates over a copy because FakeKey erases from m_keysDown while releasing.
    for (unsigned kc : std::set<unsigned>(m_keysDown))
        FakeKey(kc, false);
    for (int b : m_buttonsDown)
        XTestFakeButtonEvent(m_display, unsigned(b), False, CurrentTime);
    XSync(m_display, False);
    // Each spare appears once in the map, because rebinding erases the old entry, so each is
    // cleared exactly once.
    for (const auto& [keysym, kc] : m_spareOfKeysym) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(m_display, int(kc), 2, none, 1);
    }
    XSync(m_display, False);
    XCloseDisplay(m_display);
}

TScreenArea QRTCXTestInjector::Screen()
{
    const int screen = DefaultScreen(m_display);
    return {0, 0, DisplayWidth(m_display, screen), DisplayHeight(m_display, screen)};
}

void QRTCXTestInjector::MovePointer(int x, int y)
{
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), x, y, CurrentTime);
    XFlush(m_display);
}

void QRTCXTestInjector::Button(TMouseButton button, bool down)
{
    // Any button other than Left and Middle is sent as X button 3.
    const int b = button == TMouseButton::Left ? 1 : button == TMouseButton::Middle ? 2 : 3;
    XTestFakeButtonEvent(m_display, unsigned(b), down ? True : False, CurrentTime);
    if (down)
        m_buttonsDown.insert(b);
    else
        m_buttonsDown.erase(b);
    XFlush(m_display);
}

void QRTCXTestInjector::Wheel(int delta)
{
    // Buttons 4 and 5 are one notch each; fine-grained wheels add up.
    m_wheelRemainder += delta;
    // The remainder carries across calls: starting from 0, delta 250 gives two clicks of button 4
    // and keeps 10, and delta -130 gives one click of button 5 and keeps -10.
    while (m_wheelRemainder >= kWheelNotch || m_wheelRemainder <= -kWheelNotch) {
        const unsigned b = m_wheelRemainder > 0 ? 4 : 5;
        XTestFakeButtonEvent(m_display, b, True, CurrentTime);
        XTestFakeButtonEvent(m_display, b, False, CurrentTime);
        m_wheelRemainder += m_wheelRemainder > 0 ? -kWheelNotch : kWheelNotch;
    }
    XFlush(m_display);
}

void QRTCXTestInjector::FakeKey(unsigned keycode, bool down)
{
    // An out-of-range key code would be an X protocol error, fatal by default.
    if (int(keycode) < m_minKeycode || int(keycode) > m_maxKeycode)
        return;
    // No flush here; callers flush or sync after their sequence of keys.
    XTestFakeKeyEvent(m_display, keycode, down ? True : False, CurrentTime);
    if (down)
        m_keysDown.insert(keycode);
    else
        m_keysDown.erase(keycode);
}

void QRTCXTestInjector::RefreshKeyboardMapping()
{
    // Keep our idea of the keyboard map current (layout switches, our own
    // bindings): mapping changes reach every client as MappingNotify.
    while (XPending(m_display) > 0) {
        XEvent e;
        XNextEvent(m_display, &e);
        if (e.type == MappingNotify)
            XRefreshKeyboardMapping(&e.xmapping);
    }
}

bool QRTCXTestInjector::KeyByKeysym(uint32_t keysym, bool down)
{
    // Keysym lookups below use Xlib's cached map, so pending MappingNotify events are applied
    // first.
    RefreshKeyboardMapping();
    unsigned kc = 0;
    // A release uses the key code remembered from the press, so the same key goes up even if the
    // map changed in between. Without a remembered code, the keysym is looked up again.
    if (!down) {
        auto it = m_keycodeOfKeysym.find(keysym);
        if (it != m_keycodeOfKeysym.end()) {
            kc = it->second;
            m_keycodeOfKeysym.erase(it);
        }
    }
    if (kc == 0)
        kc = XKeysymToKeycode(m_display, KeySym(keysym));
    // False when no key of the current map carries the keysym; nothing is remembered or pressed
    // then.
    if (kc == 0)
        return false;
    if (down)
        m_keycodeOfKeysym[keysym] = kc;
    FakeKey(kc, down);
    XFlush(m_display);
    return true;
}

void QRTCXTestInjector::KeyByKeycode(uint32_t keycode, bool down)
{
    FakeKey(keycode, down);
    XFlush(m_display);
}

bool QRTCXTestInjector::FindKey(unsigned long keysym, KeyPlace& place)
{
    XkbStateRec state{};
    // The active XKB group decides which symbols the key codes carry.
    XkbGetState(m_display, XkbUseCoreKbd, &state);
    // All key codes are tried at level 0 before any at level 1, so a plain placement wins over one
    // that needs Shift.
    for (int level = 0; level < 2; ++level) {
        for (int kc = m_minKeycode; kc <= m_maxKeycode; ++kc) {
            if (XkbKeycodeToKeysym(m_display, KeyCode(kc), state.group, level) != keysym)
                continue;
            place = {unsigned(kc), level};
            // Caps Lock swaps the two levels of letters.
            KeySym lower = 0, upper = 0;
            XConvertCase(keysym, &lower, &upper);
            // With Caps Lock locked, a cased keysym is typed on the other level: 'A', found at
            // level 1, is typed at level 0.
            if ((state.locked_mods & LockMask) && lower != upper)
                place.level = 1 - place.level;
            return true;
        }
    }
    return false;
}

unsigned QRTCXTestInjector::BindSpareKeycode(unsigned long keysym)
{
    // A keysym already bound reuses its spare without touching the map.
    if (auto it = m_spareOfKeysym.find(keysym); it != m_spareOfKeysym.end())
        return it->second;
    if (m_spareKeycodes.empty())
        return 0;
    // m_nextSpare counts bindings and the modulo walks the spares in turn: with 10 spares, the
    // 11th binding reuses the first.
    const unsigned kc = m_spareKeycodes[m_nextSpare % m_spareKeycodes.size()];
    if (m_nextSpare >= m_spareKeycodes.size()) {
        // Reusing a spare: give clients time to read the key typed with its
        // previous binding before it changes under them.
        XSync(m_display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ++m_nextSpare;
    // The spare's previous keysym loses its entry, so the map never names a key code twice.
    for (auto it = m_spareOfKeysym.begin(); it != m_spareOfKeysym.end(); ++it)
        if (it->second == kc) {
            m_spareOfKeysym.erase(it);
            break;
        }
    // The keysym goes on both levels, so the Shift state does not change the character.
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(m_display, int(kc), 2, syms, 1);
    // Syncing lets the server apply the new binding before the key event that uses it.
    XSync(m_display, False);
    m_spareOfKeysym[keysym] = kc;
    return kc;
}

std::vector<unsigned> QRTCXTestInjector::HeldModifierKeycodes()
{
    std::vector<unsigned> held;
    XModifierKeymap* mods = XGetModifierMapping(m_display);
    if (!mods)
        return held;
    // modifiermap has 8 rows of max_keypermod key codes, one row per modifier; i / max_keypermod
    // is the row. Only keys this injector holds down count.
    for (int i = 0; i < 8 * mods->max_keypermod; ++i) {
        const unsigned kc = mods->modifiermap[i];
        if (i / mods->max_keypermod == LockMapIndex)
            continue; // Caps Lock is a state, not a held key
        if (kc && m_keysDown.count(kc))
            held.push_back(kc);
    }
    XFreeModifiermap(mods);
    return held;
}

void QRTCXTestInjector::TypeKeysym(unsigned long keysym)
{
    KeyPlace place;
    // Without a Shift key, a character found only at level 1 falls through to a spare binding.
    const unsigned shift = XKeysymToKeycode(m_display, XK_Shift_L);
    if (FindKey(keysym, place) && (place.level == 0 || shift != 0)) {
        if (place.level == 1)
            FakeKey(shift, true);
        FakeKey(place.keycode, true);
        FakeKey(place.keycode, false);
        if (place.level == 1)
            FakeKey(shift, false);
        return;
    }
    // With no spare key codes, BindSpareKeycode returns 0 and the character types nothing.
    if (const unsigned kc = BindSpareKeycode(keysym)) {
        FakeKey(kc, true);
        FakeKey(kc, false);
    }
}

void QRTCXTestInjector::TypeText(std::string_view utf8)
{
    std::u32string text;
    // Malformed UTF-8 drops the whole text.
    if (!DecodeUtf8(utf8, text))
        return;
    RefreshKeyboardMapping();
    // Modifiers held by replayed keys would turn characters into shortcuts.
    const std::vector<unsigned> held = HeldModifierKeycodes();
    // The held modifiers are released before typing and pressed again afterwards, in the same
    // order.
    for (unsigned kc : held)
        FakeKey(kc, false);
    for (char32_t c : text) {
        unsigned long keysym = 0;
        switch (c) {
        // CR and LF each type Return, so "\r\n" gives two Returns.
        case U'\r': case U'\n': keysym = XK_Return; break;
        case U'\t': keysym = XK_Tab; break;
        case U'\b': keysym = XK_BackSpace; break;
        default:
            if (c < 0x20 || c == 0x7f)
                continue; // other control characters type nothing
            keysym = KeysymFromChar(c);
        }
        TypeKeysym(keysym);
    }
    for (unsigned kc : held)
        FakeKey(kc, true);
    // The sync pushes out every fake event of the text at once.
    XSync(m_display, False);
}

} // namespace qrtc
