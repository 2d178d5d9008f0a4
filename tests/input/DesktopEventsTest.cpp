// Input event texts: mouse, keys in both encodings on several layouts, the
// choice of encoding, typed text.
#include "session/input/QRTCDesktopEvents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qrtc;

namespace {

// X key codes of a pc105 keyboard on an evdev-based server (evdev + 8).
constexpr uint32_t kKey1 = 10, kKey2 = 11, kKeyMinus = 20, kKeyQ = 24, kKeyY = 29, kKeyE = 26, kKeyBracketL = 34,
                   kKeyA = 38, kKeySemicolon = 47, kKeyGrave = 49, kKeyBackslash = 51, kKeyComma = 59,
                   kKeyLess = 94, kKeyKp5 = 84;
constexpr uint32_t kF5 = 0xffc2, kKp5 = 0xffb5, kAmpersand = '&';

struct KeyCase {
    const char* layout;
    TKeyInput key;
    bool down;
    std::string expected;
};

std::string EncodeOne(const KeyCase& c, TKeyScheme scheme)
{
    QRTCKeyEncoder encoder(c.layout);
    return encoder.Encode(c.key, c.down, scheme);
}

} // namespace

TEST(DesktopEvents, MouseEventTexts)
{
    const TModifierFlags none;
    const TModifierFlags shift{false, false, true};
    const TModifierFlags altCtrl{true, true, false};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {MouseMoveEvent(10, 20, 1920, 1080, none), "|Mouse|Move|10|20|1920|1080|0|0|0"},
        {MouseMoveEvent(0, 0, 800, 600, altCtrl), "|Mouse|Move|0|0|800|600|1|1|0"},
        {MouseDownEvent(5, 6, TMouseButton::Left, 800, 600, shift), "|Mouse|Down|5|6|Left|800|600|0|0|1"},
        {MouseUpEvent(5, 6, TMouseButton::Right, 800, 600, none), "|Mouse|Up|5|6|Right|800|600|0|0|0"},
        {MouseDownEvent(1, 2, TMouseButton::Middle, 3, 4, altCtrl), "|Mouse|Down|1|2|Middle|3|4|1|1|0"},
        {MouseWheelEvent(7, 8, -240, 1024, 768, shift), "|Mouse|Wheel|7|8|-240|1024|768|0|0|1"},
        {MouseDoubleClickEvent(), "|Mouse|DBLClick|"},
        {MouseTrapEvent(300, 400), "|MouseTrap|300|400|"},
    };
    for (const auto& [got, want] : cases)
        EXPECT_EQ(got, want);
    EXPECT_TRUE(IsMouseMoveEvent(MouseMoveEvent(1, 1, 2, 2, none)));
    EXPECT_FALSE(IsMouseMoveEvent(MouseDownEvent(1, 1, TMouseButton::Left, 2, 2, none)));
}

TEST(DesktopEvents, SpecialAndLegacyKeyTexts)
{
    const TModifierFlags ctrlShift{false, true, true};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {CtrlAltCancEvent(), "|SpecialKey|CTRLATLCANC|"},
        {ReleaseAllSpecialKeysEvent(), "|RelSpecialKey|"},
        {WinTabEvent(), "|SpecialKey|WINTAB|"},
        {ShowDesktopEvent(), "|SpecialKey|ShowDesktop|"},
        {LockDesktopEvent(), "|SpecialKey|Lock|"},
        {ResetKeyEvent(true, false, true), "|ResetKey|0|1|0|"},
        {KeySysDownEvent(TSysKey::Win), "|Key|DWSB|WIN|"},
        {KeySysUpEvent(TSysKey::Shift), "|Key|UPSB|SHIFT|"},
        {KeyUpExEvent(65), "|Key|UpEx|65||"},
        {KeyPressCodeEvent(65 + 512, true, ctrlShift, "IT"), "|Key|PressUI|577|1|0|1|1|IT"},
        {KeyPressCharEvent(u'é', false, ctrlShift, "FR"), "|Key|PressU|é0011FR"},
        {KeyPressCharEvent(u'|', true, ctrlShift, "US"), "|Key|PressS||"},
    };
    for (const auto& [got, want] : cases)
        EXPECT_EQ(got, want);
}

TEST(DesktopEvents, KeySchemeFollowsDeviceAndVersion)
{
    const struct {
        const char* device;
        const char* version;
        TKeyScheme scheme;
    } cases[] = {
        {"PC", "4.0.7.9", TKeyScheme::Classic}, {"PC", "4.0.8.0", TKeyScheme::New},
        {"PC", "4.1.0.0", TKeyScheme::New},     {"MAC", "4.1.0.0", TKeyScheme::Classic},
        {"PC", "4.1.0", TKeyScheme::Classic},   {"PC", "4.1.0.0.1", TKeyScheme::Classic},
        {"PC", "4.x.9.0", TKeyScheme::New},     {"PC", "4.x.y.0", TKeyScheme::Classic},
        {"PC", "", TKeyScheme::Classic},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseKeyScheme(c.device, c.version), c.scheme) << c.device << " " << c.version;
}

TEST(DesktopEvents, NewEncodingOnLayouts)
{
    const KeyCase cases[] = {
        // letters and digits are KeySTD; other characters KeySPE; "|" has its own events
        {"us", {'a', kKeyA, "a"}, true, "|KeySTD|Down|65|a|00000409"},
        {"us", {'a', kKeyA, "a"}, false, "|KeySTD|Up|65|a|00000409"},
        {"us", {'1', kKey1, "1"}, true, "|KeySTD|Down|49|1|00000409"},
        {"us", {',', kKeyComma, ","}, true, "|KeySPE|Down|188|,|00000409"},
        {"us", {'|', kKeyBackslash, "|"}, true, "|PipeDown|220|00000409"},
        {"us", {'|', kKeyBackslash, "|"}, false, "|PipeUp|220|00000409"},
        {"us", {kF5, 71, ""}, true, "|KeySYS|Down|116|00000409"},
        {"us", {0xffe1 /* Shift_L */, 50, ""}, true, "|KeySYS|Down|160|00000409"},
        {"us", {0xff1b /* Escape */, 9, ""}, true, "|KeyLNG|Down|27|00000409"},
        // Italian: the accented letters sit on OEM keys
        {"it", {0xe8 /* è */, kKeyBracketL, "è"}, true, "|KeySTD|Down|186|è|00000410"},
        {"it", {'-', 61, "-"}, true, "|KeySPE|Down|189|-|00000410"},
        {"it", {'|', kKeyGrave, "|"}, true, "|PipeDown|220|00000410"},
        // German: Y and Z swapped; ^ is a dead key (no character)
        {"de", {'z', kKeyY, "z"}, true, "|KeySTD|Down|90|z|00000407"},
        {"de", {xk::dead_circumflex, kKeyGrave, ""}, true, "|KeyLNG|Down|220|00000407"},
        {"de", {'|', kKeyLess, "|"}, true, "|PipeDown|226|00000407"},
        // French: the digit row types symbols but keeps the digit keys
        {"fr", {kAmpersand, kKey1, "&"}, true, "|KeySTD|Down|49|&|0000040C"},
        {"fr", {'a', kKeyQ, "a"}, true, "|KeySTD|Down|65|a|0000040C"},
        {"fr", {xk::dead_circumflex, kKeyBracketL, "^"}, true, "|KeyLNG|Down|221|0000040C"},
        {"fr", {0xea /* ê after the dead key */, kKeyE, "ê"}, true, "|KeySTD|Down|69|ê|0000040C"},
        // UK
        {"gb", {'"', kKey2, "\""}, true, "|KeySTD|Down|50|\"|00000809"},
        {"gb", {'/', 61, "/"}, true, "|KeySPE|Down|191|/|00000809"},
        // the OEM codes 192 and up read as letters (À...), so those keys go as KeySTD
        {"gb", {'\\', kKeyLess, "\\"}, true, "|KeySTD|Down|220|\\|00000809"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeOne(c, TKeyScheme::New), c.expected) << c.layout << " keysym " << c.key.keysym;
}

TEST(DesktopEvents, ClassicEncodingOnLayouts)
{
    const KeyCase cases[] = {
        {"us", {'a', kKeyA, "a"}, true, "|Key|Down|65|a|US|"},
        {"us", {'A', kKeyA, "A"}, false, "|Key|Up|65|A|US|"},
        {"us", {0xffe1 /* Shift_L */, 50, ""}, true, "|Key|Down|160||US|"},
        {"us", {0xffe5 /* Caps_Lock */, 66, ""}, true, "|Key|Down|20||US|"},
        {"us", {'c', 54, "\x03"}, true, "|Key|Down|67|\x03|US|"}, // Ctrl+C
        // a keypad digit is not typed with that key on the layout: no character
        {"us", {kKp5, kKeyKp5, "5"}, true, "|Key|Down|101||US|"},
        {"it", {'@', kKeySemicolon, "@"}, true, "|Key|Down|192|@|IT|"}, // AltGr+ò
        {"de", {0xdf /* ß */, kKeyMinus, "ß"}, true, "|Key|Down|219|ß|GR|"},
        {"de", {xk::dead_acute, 21, ""}, true, "|Key|Down|221||GR|"},
        // ê comes from the dead ^ and e: the layout has no key of its own for it
        {"fr", {0xea, kKeyE, "ê"}, true, "|Key|Down|69||FR|"},
        {"fr", {kAmpersand, kKey1, "&"}, true, "|Key|Down|49|&|FR|"},
        {"gb", {0xa3 /* £ */, 12, "£"}, true, "|Key|Down|51|£|UK|"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeOne(c, TKeyScheme::Classic), c.expected) << c.layout << " keysym " << c.key.keysym;
}

TEST(DesktopEvents, ReleaseIsEncodedLikeItsPress)
{
    // Shift+\ pressed, Shift let go first: the release is still the "|" release.
    QRTCKeyEncoder encoder("us");
    EXPECT_EQ(encoder.Encode({'|', kKeyBackslash, "|"}, true, TKeyScheme::New), "|PipeDown|220|00000409");
    EXPECT_EQ(encoder.Encode({'\\', kKeyBackslash, "\\"}, false, TKeyScheme::New), "|PipeUp|220|00000409");
    // and a later press is encoded afresh
    EXPECT_EQ(encoder.Encode({'\\', kKeyBackslash, "\\"}, true, TKeyScheme::New), "|KeySTD|Down|220|\\|00000409");
}

TEST(DesktopEvents, DeadKeyAndTheNextKeyGiveTheAccentedLetter)
{
    // The window reports the dead key and then the plain letter (no input
    // method composing): the letter goes out accented, as the remote expects.
    QRTCKeyEncoder fr("fr");
    EXPECT_EQ(fr.Encode({xk::dead_circumflex, kKeyBracketL, ""}, true, TKeyScheme::New), "|KeyLNG|Down|221|0000040C");
    EXPECT_EQ(fr.Encode({xk::dead_circumflex, kKeyBracketL, ""}, false, TKeyScheme::New), "|KeyLNG|Up|221|0000040C");
    EXPECT_EQ(fr.Encode({'e', kKeyE, "e"}, true, TKeyScheme::New), "|KeySTD|Down|69|ê|0000040C");
    EXPECT_EQ(fr.Encode({'e', kKeyE, "e"}, false, TKeyScheme::New), "|KeySTD|Up|69|ê|0000040C");
    EXPECT_EQ(fr.Encode({'e', kKeyE, "e"}, true, TKeyScheme::New), "|KeySTD|Down|69|e|0000040C");

    // Shift in between does not consume the dead key; a letter it cannot accent gives no character
    QRTCKeyEncoder de("de");
    de.Encode({xk::dead_acute, 21, ""}, true, TKeyScheme::New);
    de.Encode({0xffe1 /* Shift_L */, 50, ""}, true, TKeyScheme::New);
    EXPECT_EQ(de.Encode({'E', kKeyE, "E"}, true, TKeyScheme::New), "|KeySTD|Down|69|É|00000407");
    de.Encode({xk::dead_acute, 21, ""}, true, TKeyScheme::New);
    EXPECT_EQ(de.Encode({'X', 53, "X"}, true, TKeyScheme::New), "|KeyLNG|Down|88|00000407");
    de.Encode({xk::dead_acute, 21, ""}, true, TKeyScheme::New);
    EXPECT_EQ(de.Encode({' ', 65, " "}, true, TKeyScheme::New), "|KeySPE|Down|32|´|00000407");
}

TEST(DesktopEvents, KeyStateFlagsFollowModifierKeys)
{
    QRTCKeyEncoder encoder("us");
    encoder.Encode({0xffe1 /* Shift_L */, 50, ""}, true, TKeyScheme::New);
    encoder.Encode({0xffe4 /* Control_R */, 105, ""}, true, TKeyScheme::Classic);
    encoder.Encode({0xffeb /* Super_L */, 133, ""}, true, TKeyScheme::New);
    EXPECT_TRUE(encoder.Modifiers().shift);
    EXPECT_TRUE(encoder.Modifiers().ctrl);
    EXPECT_FALSE(encoder.Modifiers().alt);
    EXPECT_TRUE(encoder.WinDown());
    encoder.Encode({0xffe1, 50, ""}, false, TKeyScheme::New);
    EXPECT_FALSE(encoder.Modifiers().shift);
    encoder.Reset();
    EXPECT_FALSE(encoder.Modifiers().ctrl);
    EXPECT_FALSE(encoder.WinDown());
}

TEST(DesktopEvents, KeysWithoutUsableCharacterOrKey)
{
    // several characters, an astral character, malformed UTF-8: no character
    EXPECT_EQ(KeyCharacter({'a', kKeyA, "ab"}), 0);
    EXPECT_EQ(KeyCharacter({0x1f600, 0, "\xF0\x9F\x98\x80"}), 0);
    EXPECT_EQ(KeyCharacter({'a', kKeyA, "\xC3"}), 0);
    EXPECT_EQ(KeyCharacter({'a', kKeyA, "\xC0\xA1"}), 0);
    EXPECT_EQ(KeyCharacter({0xe9, 0, "é"}), u'é');
    // a key with no virtual key sends nothing
    QRTCKeyEncoder encoder("us");
    EXPECT_EQ(encoder.Encode({0x1008ff13 /* XF86AudioRaiseVolume */, 123, ""}, true, TKeyScheme::New), "");
}

TEST(DesktopEvents, LayoutNamesAndUnknownLayouts)
{
    EXPECT_EQ(LayoutIdsFor("de(nodeadkeys)").klid, "00000407");
    EXPECT_EQ(LayoutIdsFor("GB").dosCode, "UK");
    EXPECT_EQ(LayoutIdsFor("uk").klid, "00000809");
    EXPECT_EQ(LayoutIdsFor("es").dosCode, "SP");
    EXPECT_EQ(LayoutIdsFor("xx").klid, "00000409");
    EXPECT_EQ(LayoutIdsFor("xx").dosCode, "");
    // Spanish has no key table: letters by what they type, symbols by US positions
    QRTCKeyEncoder encoder("es");
    EXPECT_EQ(encoder.Encode({0xf1 /* ñ */, kKeySemicolon, "ñ"}, true, TKeyScheme::New),
              "|KeySTD|Down|186|ñ|0000040A");
    EXPECT_EQ(encoder.Encode({'q', kKeyQ, "q"}, true, TKeyScheme::New), "|KeySTD|Down|81|q|0000040A");
}

TEST(DesktopEvents, SimulateInputJson)
{
    EXPECT_EQ(SimulateInputJson("pa\"ss è|1", "IT"),
              R"({"Command":"SimulateInput","Value":"pa\"ss è|1","KeyboardLayout":"IT"})");
    // a malformed byte is replaced, not an exception
    EXPECT_EQ(SimulateInputJson("a\xFF", ""), "{\"Command\":\"SimulateInput\",\"Value\":\"a\xEF\xBF\xBD\",\"KeyboardLayout\":\"\"}");
}
