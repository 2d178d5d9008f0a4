/*
 * Holds the fixed tables that translate between X keysyms, evdev key codes, scan codes and Windows
 * virtual keys. It also holds per-layout key tables that give each physical key's virtual key and
 * its base, shift and AltGr characters. Five layouts are built with full key tables by the builder
 * helpers; the rest carry only a klid and dosCode with an empty key list. Layouts() builds the
 * list once on first use, and FindLayout, UsLayout and the lookup functions return pointers or
 * references into it. Dead-key flags stop VirtualKeyFromChar from choosing a dead key, and
 * ComposeDeadKey joins a dead keysym with the letter that follows.
 */
#include "session/input/QRTCKeyTables.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace qrtc {
namespace {

// One keysym and virtual-key pair; both tables built from it are searched linearly and the first
// matching entry wins.
struct TKeysymVk {
    uint32_t keysym;
    int vk;
};

// Keys whose virtual key is the same on every layout. Left and right
// modifiers keep their sides, as the system's keyboard hook reports them.
constexpr TKeysymVk kFixedKeys[] = {
    {0xff08, vk::Back},      {0xff09, vk::Tab},       {0xfe20, vk::Tab} /* ISO_Left_Tab */,
    {0xff0d, vk::Return},    {0xff13, vk::Pause},     {0xff14, vk::Scroll},
    {0xff15, vk::Snapshot} /* Sys_Req */,             {0xff1b, vk::Escape},
    {0xffff, vk::Delete},    {0xff50, vk::Home},      {0xff51, vk::Left},
    {0xff52, vk::Up},        {0xff53, vk::Right},     {0xff54, vk::Down},
    {0xff55, vk::Prior},     {0xff56, vk::Next},      {0xff57, vk::End},
    {0xff58, vk::Clear} /* Begin */,                  {0xff61, vk::Snapshot} /* Print */,
    {0xff63, vk::Insert},    {0xff67, vk::Apps} /* Menu */,
    {0xff7f, vk::NumLock},   {0xff8d, vk::Return} /* KP_Enter */,
    {0xff95, vk::Home},      {0xff96, vk::Left},      {0xff97, vk::Up},
    {0xff98, vk::Right},     {0xff99, vk::Down},      {0xff9a, vk::Prior},
    {0xff9b, vk::Next},      {0xff9c, vk::End},       {0xff9d, vk::Clear},
    {0xff9e, vk::Insert},    {0xff9f, vk::Delete},
    {0xffaa, vk::Multiply},  {0xffab, vk::Add},       {0xffac, vk::Separator},
    {0xffad, vk::Subtract},  {0xffae, vk::Decimal},   {0xffaf, vk::Divide},
    {xk::Shift_L, vk::LShift},     {xk::Shift_R, vk::RShift},
    {xk::Control_L, vk::LControl}, {xk::Control_R, vk::RControl},
    {xk::Caps_Lock, vk::Capital},
    {0xffe7, vk::LMenu} /* Meta_L */, {0xffe8, vk::RMenu} /* Meta_R */,
    {xk::Alt_L, vk::LMenu},        {xk::Alt_R, vk::RMenu},
    {xk::ISO_Level3_Shift, vk::RMenu}, {0xff7e, vk::RMenu} /* Mode_switch */,
    {xk::Super_L, vk::LWin},       {xk::Super_R, vk::RWin},
};

// Which keysym a replaying host presses for a fixed virtual key. The generic
// modifier codes (16, 17, 18) press the left key.
constexpr TKeysymVk kFixedKeysReverse[] = {
    {0xff08, vk::Back},      {0xff09, vk::Tab},       {0xff0b, vk::Clear},
    {0xff0d, vk::Return},    {0xff13, vk::Pause},     {0xff14, vk::Scroll},
    {0xff61, vk::Snapshot},  {0xff1b, vk::Escape},    {0xffff, vk::Delete},
    {0xff50, vk::Home},      {0xff51, vk::Left},      {0xff52, vk::Up},
    {0xff53, vk::Right},     {0xff54, vk::Down},      {0xff55, vk::Prior},
    {0xff56, vk::Next},      {0xff57, vk::End},       {0xff63, vk::Insert},
    {0xff67, vk::Apps},      {0xff7f, vk::NumLock},
    {0xffaa, vk::Multiply},  {0xffab, vk::Add},       {0xffac, vk::Separator},
    {0xffad, vk::Subtract},  {0xffae, vk::Decimal},   {0xffaf, vk::Divide},
    {xk::Shift_L, vk::Shift},     {xk::Shift_L, vk::LShift},   {xk::Shift_R, vk::RShift},
    {xk::Control_L, vk::Control}, {xk::Control_L, vk::LControl}, {xk::Control_R, vk::RControl},
    {xk::Alt_L, vk::Menu},        {xk::Alt_L, vk::LMenu},      {xk::ISO_Level3_Shift, vk::RMenu},
    {xk::Caps_Lock, vk::Capital}, {xk::Super_L, vk::LWin},     {xk::Super_R, vk::RWin},
};

// Keypad digits and F1..F24 are contiguous keysym ranges and are converted by offset rather than
// by table: F24 sits 0xffd5 - 0xffbe = 23 past F1.
constexpr uint32_t kKP_0 = 0xffb0, kKP_9 = 0xffb9, kF1 = 0xffbe, kF24 = 0xffd5;

// Scan codes of the evdev codes outside the 1..83 range (where evdev and
// set-1 codes coincide).
constexpr std::pair<int, uint16_t> kEvdevScan[] = {
    {86, 0x56},    {87, 0x57},    {88, 0x58},    {96, 0xE01C},  {97, 0xE01D},  {98, 0xE035},
    {99, 0xE037},  {100, 0xE038}, {102, 0xE047}, {103, 0xE048}, {104, 0xE049}, {105, 0xE04B},
    {106, 0xE04D}, {107, 0xE04F}, {108, 0xE050}, {109, 0xE051}, {110, 0xE052}, {111, 0xE053},
    {119, 0x0045}, {125, 0xE05B}, {126, 0xE05C}, {127, 0xE05D}, {183, 0x64},   {184, 0x65},
    {185, 0x66},   {186, 0x67},   {187, 0x68},   {188, 0x69},   {189, 0x6A},   {190, 0x6B},
    {191, 0x6C},   {192, 0x6D},   {193, 0x6E},   {194, 0x76},
};

// Bits of a key's dead field that mark which of its base, shift and AltGr characters is a dead
// key; a key can carry several, as de's Oem6 does with base and shift.
constexpr uint8_t kDeadBase = 1, kDeadShift = 2, kDeadAltGr = 4;
// Virtual keys of the punctuation keys used by the layout tables below; each layout assigns them
// to different physical keys.
constexpr uint8_t OemMinus = 0xBD, OemPlus = 0xBB, OemComma = 0xBC, OemPeriod = 0xBE, Oem1 = 0xBA, Oem2 = 0xBF,
                  Oem3 = 0xC0, Oem4 = 0xDB, Oem5 = 0xDC, Oem6 = 0xDD, Oem7 = 0xDE, Oem8 = 0xDF, Oem102 = 0xE2;

using Keys = std::vector<TLayoutKey>;

// Letters: one run of keys from `firstScan`, virtual key = upper-case letter.
void AddLetters(Keys& keys, uint16_t firstScan, std::u32string_view letters)
{
    // Scan codes rise by one per letter, so "qwertyuiop" starting at 0x10 puts 'q' at 0x10 and 'p'
    // at 0x19.
    for (size_t i = 0; i < letters.size(); ++i) {
        char32_t lower = letters[i];
        // Shift gives the upper-case letter; there is no AltGr character and no dead flag until
        // SetAltGr or a later loop adds them.
        char32_t upper = lower - U'a' + U'A';
        keys.push_back({uint16_t(firstScan + i), uint8_t(upper), lower, upper, U'\0', 0});
    }
}

// The digit row (scan 0x02..0x0B): virtual keys '1'..'0' on every layout.
void AddDigitRow(Keys& keys, std::u32string_view base, std::u32string_view shift, std::u32string_view altgr)
{
    static constexpr char32_t kDigits[] = U"1234567890";
    for (size_t i = 0; i < 10; ++i) {
        // A space, or a position past the end of altgr, means no AltGr character, while base and
        // shift must hold at least ten characters. For example, de's altgr string maps '2' to '²',
        // '7' to '{' and '0' to '}'.
        char32_t a = i < altgr.size() && altgr[i] != U' ' ? altgr[i] : U'\0';
        keys.push_back({uint16_t(0x02 + i), uint8_t(kDigits[i]), base[i], shift[i], a, 0});
    }
}

void SetAltGr(Keys& keys, uint8_t virtualKey, char32_t ch)
{
    // Changes every key with that virtual key; each letter occurs once per layout, so exactly one
    // key changes.
    for (auto& k : keys)
        if (k.vk == virtualKey)
            k.altgr = ch;
}

Keys UsKeys()
{
    Keys k;
    AddDigitRow(k, U"1234567890", U"!@#$%^&*()", U"");
    AddLetters(k, 0x10, U"qwertyuiop");
    AddLetters(k, 0x1E, U"asdfghjkl");
    AddLetters(k, 0x2C, U"zxcvbnm");
    // Scan 0x56 repeats the backslash and pipe of 0x2B. VirtualKeyFromChar searches in table
    // order, so '\\' resolves to Oem5, not Oem102.
    k.insert(k.end(), {
        {0x29, Oem3, U'`', U'~', 0, 0},     {0x0C, OemMinus, U'-', U'_', 0, 0},
        {0x0D, OemPlus, U'=', U'+', 0, 0},  {0x1A, Oem4, U'[', U'{', 0, 0},
        {0x1B, Oem6, U']', U'}', 0, 0},     {0x2B, Oem5, U'\\', U'|', 0, 0},
        {0x27, Oem1, U';', U':', 0, 0},     {0x28, Oem7, U'\'', U'"', 0, 0},
        {0x33, OemComma, U',', U'<', 0, 0}, {0x34, OemPeriod, U'.', U'>', 0, 0},
        {0x35, Oem2, U'/', U'?', 0, 0},     {0x56, Oem102, U'\\', U'|', 0, 0},
        {0x39, vk::Space, U' ', U' ', 0, 0},
    });
    return k;
}

Keys GbKeys()
{
    Keys k;
    // Only the fourth altgr position is filled, which gives AltGr+4 the euro sign.
    AddDigitRow(k, U"1234567890", U"!\"£$%^&*()", U"   €");
    AddLetters(k, 0x10, U"qwertyuiop");
    AddLetters(k, 0x1E, U"asdfghjkl");
    AddLetters(k, 0x2C, U"zxcvbnm");
    k.insert(k.end(), {
        {0x29, Oem8, U'`', U'¬', U'¦', 0},  {0x0C, OemMinus, U'-', U'_', 0, 0},
        {0x0D, OemPlus, U'=', U'+', 0, 0},  {0x1A, Oem4, U'[', U'{', 0, 0},
        {0x1B, Oem6, U']', U'}', 0, 0},     {0x27, Oem1, U';', U':', 0, 0},
        {0x28, Oem3, U'\'', U'@', 0, 0},    {0x2B, Oem7, U'#', U'~', 0, 0},
        {0x33, OemComma, U',', U'<', 0, 0}, {0x34, OemPeriod, U'.', U'>', 0, 0},
        {0x35, Oem2, U'/', U'?', 0, 0},     {0x56, Oem5, U'\\', U'|', 0, 0},
        {0x39, vk::Space, U' ', U' ', 0, 0},
    });
    return k;
}

Keys ItKeys()
{
    Keys k;
    AddDigitRow(k, U"1234567890", U"!\"£$%&/()=", U"");
    AddLetters(k, 0x10, U"qwertyuiop");
    AddLetters(k, 0x1E, U"asdfghjkl");
    AddLetters(k, 0x2C, U"zxcvbnm");
    SetAltGr(k, 'E', U'€');
    // Here '^' is a plain shift character, so VirtualKeyFromChar('^') on this layout returns Oem6.
    k.insert(k.end(), {
        {0x29, Oem5, U'\\', U'|', 0, 0},      {0x0C, Oem4, U'\'', U'?', 0, 0},
        {0x0D, Oem6, U'ì', U'^', 0, 0},       {0x1A, Oem1, U'è', U'é', U'[', 0},
        {0x1B, OemPlus, U'+', U'*', U']', 0}, {0x27, Oem3, U'ò', U'ç', U'@', 0},
        {0x28, Oem7, U'à', U'°', U'#', 0},    {0x2B, Oem2, U'ù', U'§', 0, 0},
        {0x33, OemComma, U',', U';', 0, 0},   {0x34, OemPeriod, U'.', U':', 0, 0},
        {0x35, OemMinus, U'-', U'_', 0, 0},   {0x56, Oem102, U'<', U'>', 0, 0},
        {0x39, vk::Space, U' ', U' ', 0, 0},
    });
    return k;
}

Keys DeKeys()
{
    Keys k;
    AddDigitRow(k, U"1234567890", U"!\"§$%&/()=", U" ²³   {[]}");
    AddLetters(k, 0x10, U"qwertzuiop");
    AddLetters(k, 0x1E, U"asdfghjkl");
    AddLetters(k, 0x2C, U"yxcvbnm");
    SetAltGr(k, 'Q', U'@');
    SetAltGr(k, 'E', U'€');
    SetAltGr(k, 'M', U'µ');
    // The '^' on Oem5 is flagged dead, so VirtualKeyFromChar finds no key for '^' on this layout,
    // while '°' on the same key is still found.
    k.insert(k.end(), {
        {0x29, Oem5, U'^', U'°', 0, kDeadBase},       {0x0C, Oem4, U'ß', U'?', U'\\', 0},
        {0x0D, Oem6, U'´', U'`', 0, kDeadBase | kDeadShift},
        {0x1A, Oem1, U'ü', U'Ü', 0, 0},               {0x1B, OemPlus, U'+', U'*', U'~', 0},
        {0x27, Oem3, U'ö', U'Ö', 0, 0},               {0x28, Oem7, U'ä', U'Ä', 0, 0},
        {0x2B, Oem2, U'#', U'\'', 0, 0},              {0x33, OemComma, U',', U';', 0, 0},
        {0x34, OemPeriod, U'.', U':', 0, 0},          {0x35, OemMinus, U'-', U'_', 0, 0},
        {0x56, Oem102, U'<', U'>', U'|', 0},          {0x39, vk::Space, U' ', U' ', 0, 0},
    });
    return k;
}

Keys FrKeys()
{
    Keys k;
    // The unshifted digit row types symbols and shift gives the digits, so VirtualKeyFromChar('1')
    // returns '1' through the key's shift character.
    AddDigitRow(k, U"&é\"'(-è_çà", U"1234567890", U" ~#{[|`\\^@");
    AddLetters(k, 0x10, U"azertyuiop");
    // Ten letters start at 0x1E, so 'm' sits on the middle row at scan 0x27.
    AddLetters(k, 0x1E, U"qsdfghjklm");
    AddLetters(k, 0x2C, U"wxcvbn");
    SetAltGr(k, 'E', U'€');
    // Runs after AddDigitRow and overwrites the dead field of the '2' and '7' keys, so
    // VirtualKeyFromChar skips '~' and '`' on them.
    for (auto& key : k)
        if (key.vk == '2' || key.vk == '7')
            key.dead = kDeadAltGr; // AltGr+2 is a dead tilde, AltGr+7 a dead grave
    k.insert(k.end(), {
        {0x29, Oem7, U'²', 0, 0, 0},                    {0x0C, Oem4, U')', U'°', U']', 0},
        {0x0D, OemPlus, U'=', U'+', U'}', 0},           {0x1A, Oem6, U'^', U'¨', 0, kDeadBase | kDeadShift},
        {0x1B, Oem1, U'$', U'£', U'¤', 0},              {0x28, Oem3, U'ù', U'%', 0, 0},
        {0x2B, Oem5, U'*', U'µ', 0, 0},                 {0x32, OemComma, U',', U'?', 0, 0},
        {0x33, OemPeriod, U';', U'.', 0, 0},            {0x34, Oem2, U':', U'/', 0, 0},
        {0x35, Oem8, U'!', U'§', 0, 0},                 {0x56, Oem102, U'<', U'>', 0, 0},
        {0x39, vk::Space, U' ', U' ', 0, 0},
    });
    return k;
}

std::vector<TKeyboardLayout> BuildLayouts()
{
    // "us" must stay first, because UsLayout() returns the front element.
    std::vector<TKeyboardLayout> layouts = {
        {"us", "00000409", "US", UsKeys()}, {"it", "00000410", "IT", ItKeys()},
        {"de", "00000407", "GR", DeKeys()}, {"fr", "0000040C", "FR", FrKeys()},
        {"gb", "00000809", "UK", GbKeys()},
    };
    // Layouts we only name: their identifiers still tell the remote side that
    // the layouts differ, so it types characters instead of pressing keys.
    const std::pair<const char*, std::pair<const char*, const char*>> named[] = {
        {"es", {"0000040A", "SP"}}, {"pt", {"00000816", "PO"}}, {"br", {"00000416", "BR"}},
        {"ch", {"00000807", "SG"}}, {"be", {"0000080C", "BE"}}, {"nl", {"00000413", "NL"}},
        {"dk", {"00000406", "DK"}}, {"se", {"0000041D", "SV"}}, {"no", {"00000414", "NO"}},
        {"fi", {"0000040B", "SU"}}, {"pl", {"00010415", "PL"}}, {"cz", {"00000405", "CZ"}},
        {"hu", {"0000040E", "HU"}}, {"ru", {"00000419", "RU"}}, {"gr", {"00000408", "GK"}},
        {"tr", {"0000041F", "TR"}}, {"ca", {"00001009", "CF"}}, {"latam", {"0000080A", "LA"}},
    };
    // Layouts with only identifiers get an empty key list, which VirtualKeyFor and Encode treat as
    // having no table.
    for (const auto& [name, ids] : named)
        layouts.push_back({name, ids.first, ids.second, {}});
    return layouts;
}

const std::vector<TKeyboardLayout>& Layouts()
{
    // Built on the first call; C++ runs this initialisation once even with concurrent callers, and
    // the vector never changes afterwards, so pointers into it stay valid.
    static const std::vector<TKeyboardLayout> layouts = BuildLayouts();
    return layouts;
}

} // namespace

int FixedVirtualKeyFromKeysym(uint32_t keysym)
{
    // For example, keysym 0xffb3 gives Numpad0 + 3, and 0xffc0 gives F1 + 2.
    if (keysym >= kKP_0 && keysym <= kKP_9)
        return vk::Numpad0 + int(keysym - kKP_0);
    if (keysym >= kF1 && keysym <= kF24)
        return vk::F1 + int(keysym - kF1);
    // Otherwise the first table entry wins; 0 means the key depends on the layout.
    for (const auto& e : kFixedKeys)
        if (e.keysym == keysym)
            return e.vk;
    return 0;
}

uint32_t KeysymFromFixedVirtualKey(int virtualKey)
{
    // The inverse of the fixed mapping, used for replaying keys. Space maps to keysym 0x20 here,
    // although VirtualKeyFor finds Space through the layout tables.
    if (virtualKey >= vk::Numpad0 && virtualKey <= vk::Numpad0 + 9)
        return kKP_0 + uint32_t(virtualKey - vk::Numpad0);
    if (virtualKey >= vk::F1 && virtualKey <= vk::F24)
        return kF1 + uint32_t(virtualKey - vk::F1);
    if (virtualKey == vk::Space)
        return 0x20;
    for (const auto& e : kFixedKeysReverse)
        if (e.vk == virtualKey)
            return e.keysym;
    return 0;
}

// An inclusive range; KeyCharacter and the encoder treat any keysym in it as a dead key.
bool IsDeadKeysym(uint32_t keysym) { return keysym >= 0xfe50 && keysym <= 0xfe8f; }

uint32_t KeysymFromChar(char32_t ch)
{
    // Printable ASCII and Latin-1 characters use their code point as the keysym; everything else,
    // control characters included, uses 0x01000000 plus the code point, so U+20AC gives
    // 0x010020AC.
    if ((ch >= 0x20 && ch <= 0x7e) || (ch >= 0xa0 && ch <= 0xff))
        return uint32_t(ch);
    return 0x01000000u + uint32_t(ch);
}

uint16_t ScanCodeFromEvdev(int evdevCode)
{
    // Codes 1..83 pass through unchanged, so 30 gives 0x1E; other codes come from kEvdevScan, and
    // a code missing from it gives 0.
    if (evdevCode >= 1 && evdevCode <= 83)
        return uint16_t(evdevCode);
    for (const auto& [code, scan] : kEvdevScan)
        if (code == evdevCode)
            return scan;
    return 0;
}

const TKeyboardLayout* FindLayout(std::string_view xkbName)
{
    // "de(nodeadkeys)", "fr+compose", "gb:2" -> the bare layout name.
    const size_t end = xkbName.find_first_of("(+:,");
    // When no separator occurs, find_first_of returns npos and substr keeps the whole name; an
    // empty name matches no layout.
    std::string name(xkbName.substr(0, end));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // Matching ignores case, and "uk" is accepted as another name for "gb".
    if (name == "uk")
        name = "gb";
    for (const auto& l : Layouts())
        if (l.xkbName == name)
            return &l;
    return nullptr;
}

const TKeyboardLayout& UsLayout() { return Layouts().front(); }

const TLayoutKey* FindKeyByScan(const TKeyboardLayout& layout, uint16_t scan)
{
    // Returns the first key with that scan; no table entry has scan 0, so scan 0 always gives
    // nullptr.
    for (const auto& k : layout.keys)
        if (k.scan == scan)
            return &k;
    return nullptr;
}

const TLayoutKey* FindKeyByVirtualKey(const TKeyboardLayout& layout, int virtualKey)
{
    for (const auto& k : layout.keys)
        if (k.vk == virtualKey)
            return &k;
    return nullptr;
}

int VirtualKeyFromChar(const TKeyboardLayout& layout, char32_t ch)
{
    if (ch == 0)
        return 0;
    // Control codes 1..26, except tab, LF, CR and backspace, count as Ctrl+letter, so 0x03 gives
    // 'C'.
    if (ch >= 1 && ch <= 26 && ch != U'\t' && ch != U'\r' && ch != U'\n' && ch != U'\b')
        return 'A' + int(ch) - 1; // Ctrl+letter
    switch (ch) {
    case U'\t': return vk::Tab;
    case U'\r': case U'\n': return vk::Return;
    case U'\b': return vk::Back;
    case 0x1b: return vk::Escape;
    default: break;
    }
    // Tries keys in table order, checking the base, shift and AltGr character of each and skipping
    // characters flagged dead; a layout with no keys gives 0 for every character that reaches this
    // loop.
    for (const auto& k : layout.keys) {
        if ((k.base == ch && !(k.dead & kDeadBase)) || (k.shift == ch && !(k.dead & kDeadShift)) ||
            (k.altgr == ch && !(k.dead & kDeadAltGr)))
            return k.vk;
    }
    return 0;
}

uint32_t DeadKeysymFromChar(char32_t spacing)
{
    // Maps a spacing accent to its dead keysym; any other character gives 0.
    switch (spacing) {
    case U'`': return xk::dead_grave;
    case U'´': return xk::dead_acute;
    case U'^': return xk::dead_circumflex;
    case U'~': return xk::dead_tilde;
    case U'¨': return xk::dead_diaeresis;
    default: return 0;
    }
}

char32_t ComposeDeadKey(uint32_t deadKeysym, char32_t base)
{
    struct Accent {
        uint32_t keysym;
        char32_t spacing;
        std::u32string_view bases, composed;
    };
    // Each bases string and its composed string have the same length, so a base's index selects
    // its accented form.
    static constexpr Accent kAccents[] = {
        {xk::dead_grave, U'`', U"aeiouAEIOU", U"àèìòùÀÈÌÒÙ"},
        {xk::dead_acute, U'´', U"aeiouyAEIOUY", U"áéíóúýÁÉÍÓÚÝ"},
        {xk::dead_circumflex, U'^', U"aeiouAEIOU", U"âêîôûÂÊÎÔÛ"},
        {xk::dead_tilde, U'~', U"aonAON", U"ãõñÃÕÑ"},
        {xk::dead_diaeresis, U'¨', U"aeiouyAEIOU", U"äëïöüÿÄËÏÖÜ"},
    };
    for (const auto& a : kAccents) {
        if (a.keysym != deadKeysym)
            continue;
        // A space after a dead key gives the spacing accent itself.
        if (base == U' ')
            return a.spacing;
        const size_t at = a.bases.find(base);
        // For example, dead_acute with 'e' finds index 1 and returns 'é', while dead_tilde with
        // 'e' returns 0.
        return at == std::u32string_view::npos ? 0 : a.composed[at];
    }
    return 0;
}

} // namespace qrtc
