// The controlled side's interpreter: what each received event makes the
// injector do, with untrusted and malformed text.
#include "RecordingInjector.h"

#include "session/input/QRTCDesktopEventReplay.h"

#include <gtest/gtest.h>

using namespace qrtc;
using Actions = std::vector<std::string>;

namespace {

// Hooks give the replay a US host layout, a monitor at (100,50) of 800x600 and fixed rights for
// every peer, record the peers passed to the drop hook and every log line, and make the wait hook
// return at once.
struct ReplayFixture : ::testing::Test {
    RecordingInjector injector;
    std::string hostLayout = "us";
    TScreenArea monitor{100, 50, 800, 600};
    TPeerInputRights rights{true, false, true};
    std::vector<std::string> drops, logs;
    QRTCDesktopEventReplay replay{injector, TReplayHooks{
        [this] { return hostLayout; },
        [this] { return monitor; },
        [this](const std::string&) { return rights; },
        [this](const std::string& peer) { drops.push_back(peer); },
        [this](const std::string& line) { logs.push_back(line); },
        [](std::chrono::milliseconds) {},
    }};

    // Clears the recorded actions and runs one event as peer ctl, returning only that event's
    // actions; keys and buttons the replay holds carry over from one Run to the next.
    Actions Run(std::string_view text)
    {
        injector.Clear();
        replay.Execute(text, "ctl");
        return injector.Actions();
    }
};

} // namespace

TEST_F(ReplayFixture, MouseLandsOnTheActiveMonitorClamped)
{
    // The event's 800x600 matches the monitor, so 10,20 becomes 100+10, 50+20 = 110,70.
    EXPECT_EQ(Run("|Mouse|Move|10|20|800|600|0|0|0"), (Actions{"move 110 70"}));
    // Out-of-range coordinates clamp to the monitor: x 5000 to 100+800-1 = 899, y -7 to its top
    // edge 50.
    EXPECT_EQ(Run("|Mouse|Move|5000|-7|800|600|0|0|0"), (Actions{"move 899 50"}));
    // Text that is not a number, or does not fit, here leaves the pointer at the monitor's origin
    // 100,50.
    EXPECT_EQ(Run("|Mouse|Move|abc|99999999999|1|1|0|0|0"), (Actions{"move 100 50"}));
    // A wheel event first moves the pointer to its point, then scrolls by the delta as given.
    EXPECT_EQ(Run("|Mouse|Wheel|1|2|-240|800|600|0|0|0"), (Actions{"move 101 52", "wheel -240"}));
    EXPECT_EQ(Run("|Mouse|Up|0|0|Right|800|600|0|0|0"), (Actions{"move 100 50", "button Right up"}));
}

TEST_F(ReplayFixture, MouseModifiersComeFromTheLastThreePieces)
{
    // A, C, S after W and H: Shift here
    EXPECT_EQ(Run("|Mouse|Down|1|2|Left|800|600|0|0|1"),
              (Actions{"key ffe1 down", "move 101 52", "button Left down", "key ffe1 up"}));
    // Several modifiers are pressed Ctrl then Alt before the action and released in reverse order
    // after it.
    EXPECT_EQ(Run("|Mouse|Wheel|1|2|120|800|600|1|1|0"),
              (Actions{"key ffe3 down", "key ffe9 down", "move 101 52", "wheel 120", "key ffe9 up", "key ffe3 up"}));
    // a Ctrl press accompanies a move with C set
    EXPECT_EQ(Run("|Mouse|Move|1|2|800|600|0|1|0"), (Actions{"key ffe3 down", "move 101 52", "key ffe3 up"}));
    // a modifier already held by the operator is left alone
    Run("|KeySYS|Down|160|00000409");
    // Shift is now held from the KeySYS 160 press above, so no extra Shift press or release
    // appears.
    EXPECT_EQ(Run("|Mouse|Down|1|2|Middle|800|600|0|0|1"), (Actions{"move 101 52", "button Middle down"}));
    // An unknown button name drops the whole event, the move included.
    EXPECT_EQ(Run("|Mouse|Down|1|2|Sideways|800|600|0|0|1"), Actions{});
    // DBLClick needs no coordinates: two Left clicks at the current position.
    EXPECT_EQ(Run("|Mouse|DBLClick|"),
              (Actions{"button Left down", "button Left up", "button Left down", "button Left up"}));
}

TEST_F(ReplayFixture, NewEncodingTypesCharactersOnlyWhenLayoutsDiffer)
{
    const struct {
        const char* host;
        const char* event;
        Actions expected;
    } cases[] = {
        // Italian viewer, US host: the character, not the physical key
        {"us", "|KeySTD|Down|186|è|00000410", {"type è"}},
        {"us", "|KeySTD|Up|186|è|00000410", {}},
        {"it", "|KeySTD|Down|186|è|00000410", {"key e8 down"}},
        // digits are always keys
        {"us", "|KeySTD|Down|49|1|00000410", {"key 31 down"}},
        {"us", "|KeySPE|Down|189|-|00000410", {"type -"}},
        {"it", "|KeySPE|Down|189|-|00000410", {"key 2d down"}},
        {"us", "|PipeDown|220|00000410", {"type |"}},
        {"us", "|PipeDown|220|00000409", {"key 5c down"}},
        {"us", "|KeyLNG|Down|221|00000407", {}},
        {"de", "|KeyLNG|Down|220|00000407", {"key fe52 down"}}, // the dead ^ of the German layout
        {"fr", "|KeySTD|Down|49|&|0000040C", {"key 26 down"}},
        {"us", "|KeySYS|Down|116|00000410", {"key ffc2 down"}},
        {"us", "|KeySYS|Down|165|00000410", {"key fe03 down"}},
        // a host layout we only name: letters by symbol, other keys by position
        {"es", "|KeyLNG|Down|81|0000040A", {"key 71 down"}},
        {"es", "|KeyLNG|Down|186|0000040A", {"keycode 47 down"}},
        // classic: DOS codes decide; fewer than five pieces is always the key
        {"us", "|Key|Down|65|a|IT|", {"type a"}},
        {"it", "|Key|Down|65|a|IT|", {"key 61 down"}},
        {"us", "|Key|Down|65", {"key 61 down"}},
        {"us", "|Key|Down|65||IT|", {"key 61 down"}},
        // unparsable or out-of-range key codes skip the event
        {"us", "|KeySYS|Down|x|00000409", {}},
        {"us", "|KeySTD|Down|-5|a|00000410", {}},
        {"us", "|Key|Down|300|a|US|", {}},
    };
    for (const auto& c : cases) {
        // A fresh replay per case, with only the host layout hook set, so no key held by one case
        // changes the next.
        QRTCDesktopEventReplay fresh(injector, TReplayHooks{.localLayout = [&] { return std::string(c.host); }});
        injector.Clear();
        fresh.Execute(c.event, "ctl");
        EXPECT_EQ(injector.Actions(), c.expected) << c.host << " " << c.event;
    }
}

TEST_F(ReplayFixture, KeySTDWithCtrlOrAltAlonePressesTheKey)
{
    Run("|KeySYS|Down|162|00000410");
    // With Ctrl alone held, the c is pressed as the key, not typed as a character.
    EXPECT_EQ(Run("|KeySTD|Down|67|c|00000410"), (Actions{"key 63 down"}));
    Run("|KeySYS|Up|162|00000410");
    // the key pressed as a key is released as a key, though it would now be typed
    EXPECT_EQ(Run("|KeySTD|Up|67|c|00000410"), (Actions{"key 63 up"}));
    // Ctrl+Alt (AltGr) types
    Run("|KeySYS|Down|162|00000410");
    // Ctrl with Alt (162 then 164) counts as AltGr, so the character is typed instead.
    Run("|KeySYS|Down|164|00000410");
    EXPECT_EQ(Run("|KeySTD|Down|192|@|00000410"), (Actions{"type @"}));
}

TEST_F(ReplayFixture, SpecialKeysAndResets)
{
    Run("|KeySYS|Down|160|00000409"); // Shift held by the operator
    // The operator's Shift is let go before Super+D and pressed again after, leaving the held
    // state as it was.
    EXPECT_EQ(Run("|SpecialKey|ShowDesktop|"),
              (Actions{"key ffe1 up", "key ffeb down", "key 64 down", "key 64 up", "key ffeb up", "key ffe1 down"}));
    // Alt stays down after the Tab, so further Tabs keep cycling windows until the release below.
    EXPECT_EQ(Run("|SpecialKey|ALTTAB|"), (Actions{"key ffe9 down", "key ff09 down", "key ff09 up"}));
    // All five keys are released, even those not held, such as the Tab already let go above.
    EXPECT_EQ(Run("|RelSpecialKey|"),
              (Actions{"key ffec up", "key ffe9 up", "key ff09 up", "key ffe3 up", "key ffe1 up"}));
    // Here ResetKey lets go of Ctrl and Shift only.
    EXPECT_EQ(Run("|ResetKey|0|1|0|"), (Actions{"key ffe3 up", "key ffe1 up"}));
    EXPECT_EQ(Run("|Key|DWSB|WIN|"), (Actions{"key ffec down"}));
    // A system-key name the replay does not know does nothing.
    EXPECT_EQ(Run("|Key|UPSB|HYPER|"), Actions{});
    EXPECT_EQ(Run("|Key|UpEx|65||"), (Actions{"key 61 up"}));
    // the secure attention sequence has no meaning here
    EXPECT_EQ(Run("|SpecialKey|CTRLATLCANC|"), Actions{});
}

TEST_F(ReplayFixture, LegacyKeyPresses)
{
    // Ctrl (512 in the key code) + A; the sender's Shift stays held afterwards
    EXPECT_EQ(Run("|Key|PressUI|577|0|0|0|1|US"),
              (Actions{"key ffe1 down", "key ffe3 down", "key 61 down", "key 61 up", "key ffe3 up"}));
    // Run between cases; its own actions are not checked, and the next presses show no Shift.
    Run("|ResetKey|1|1|0|");
    // PressU carries the character followed by four flag digits and a layout code; é is typed, not
    // pressed.
    EXPECT_EQ(Run("|Key|PressU|é0000IT"), (Actions{"type é"}));
    // The flag digits 0010 bring a Ctrl press and release around the c key.
    EXPECT_EQ(Run("|Key|PressU|c0010US"), (Actions{"key ffe3 down", "key 63 down", "key 63 up", "key ffe3 up"}));
    // PressS types its piece as text, here the pipe that otherwise splits the pieces.
    EXPECT_EQ(Run("|Key|PressS||"), (Actions{"type |"}));
}

TEST_F(ReplayFixture, EveryInputWordIsReplayed)
{
    // Each word the controlled side understands does something on the desktop.
    const char* words[] = {
        "|Mouse|Move|1|2|800|600|0|0|0", "|Mouse|Down|1|2|Left|800|600|0|0|0", "|Mouse|Up|1|2|Left|800|600|0|0|0",
        "|Mouse|Wheel|1|2|120|800|600|0|0|0", "|Mouse|DBLClick|", "|Mouse|WCDown|1|2|800|600|0|0|0",
        "|Mouse|WCup|1|2|800|600|0|0|0", "|MouseTrap|1|2|", "|KeySYS|Down|116|00000409",
        "|KeyLNG|Down|65|00000409", "|KeySTD|Down|65|a|00000409", "|KeySPE|Down|189|-|00000409",
        "|PipeDown|220|00000409", "|PipeUp|220|00000409", "|Key|Down|65|a|US|", "|Key|Up|65|a|US|",
        "|Key|PressUI|65|0|0|0|0|US", "|Key|PressU|a0000US", "|Key|PressS||", "|Key|Press|66||",
        "|Key|PressAC|69|", "|Key|DWSB|SHIFT|", "|Key|UPSB|SHIFT|", "|Key|UpEx|65||", "|SpecialKey|WinKey|",
        "|SpecialKey|WINTAB|", "|SpecialKey|ShowDesktop|", "|SpecialKey|Lock|", "|SpecialKey|ALTTAB|",
        "|RelSpecialKey|", "|ResetKey|0|0|0|",
    };
    for (const char* w : words) {
        Run("|KeyLNG|Down|65|00000409"); // something held, for the releasing words
        // Only log lines from the word under test are checked.
        logs.clear();
        // Every word must cause at least one action and log nothing containing not handled or
        // unknown.
        EXPECT_FALSE(Run(w).empty()) << w;
        for (const auto& line : logs)
            EXPECT_TRUE(line.find("not handled") == std::string::npos && line.find("unknown") == std::string::npos)
                << w << ": " << line;
    }
}

TEST_F(ReplayFixture, KeyStrokesAndWheelClicksOfOtherClients)
{
    const struct {
        const char* event;
        Actions expected;
    } cases[] = {
        {"|Key|Press|66||", {"key 62 down", "key 62 up"}},
        {"|Key|Press|66|Ã¼|", {"type Ã¼"}},
        {"|Key|PressAC|69|", {"key ffe3 down", "key ffe9 down", "key 65 down", "key 65 up", "key ffe9 up", "key ffe3 up"}},
        {"|Key|Press|x||", {}},
        {"|Key|PressAC|300|", {}},
        {"|Mouse|WCDown|10|20|800|600|0|0|0", {"move 110 70", "button Middle down"}},
        {"|Mouse|WCup|10|20|800|600|0|0|1", {"key ffe1 down", "move 110 70", "button Middle up", "key ffe1 up"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(c.event), c.expected) << c.event;
    // A middle button pressed this way is let go of with everything else.
    Run("|Mouse|WCDown|10|20|800|600|0|0|0");
    injector.Clear();
    // ReleaseAll emits exactly the Middle release, since WCDown left nothing else held.
    replay.ReleaseAll();
    EXPECT_EQ(injector.Actions(), Actions{"button Middle up"});
}

TEST_F(ReplayFixture, MouseTrapClicksOnlyForPeersThatShareFiles)
{
    // MouseTrap clicks Left where the pointer is, without a move, and reports the peer to the drop
    // hook.
    EXPECT_EQ(Run("|MouseTrap|5|5|"), (Actions{"button Left down", "button Left up"}));
    EXPECT_EQ(drops, (std::vector<std::string>{"ctl"}));
    rights.shareFiles = false;
    EXPECT_EQ(Run("|MouseTrap|5|5|"), Actions{});
    // All three rights true also gives no click, and the drop hook is not called again.
    rights = {true, true, true};
    EXPECT_EQ(Run("|MouseTrap|5|5|"), Actions{});
    EXPECT_EQ(drops.size(), 1u);
}

TEST_F(ReplayFixture, SimulateInputTypesTheWholeText)
{
    Run("|KeySYS|Down|162|00000409");
    injector.Clear();
    // SimulateInput releases the held Ctrl first and types the whole value, pipe included, as one
    // type action.
    replay.ExecuteJson(R"({"Command":"SimulateInput","Value":"Pässwort|1","KeyboardLayout":"GR"})", "ctl");
    const Actions got = injector.Actions();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "type Pässwort|1");
    EXPECT_NE(std::find(got.begin(), got.end(), "key ffe3 up"), got.end()); // held Ctrl released first
    // The held-modifier state is cleared too, not only released on the desktop.
    EXPECT_FALSE(replay.HeldModifiers().ctrl);

    injector.Clear();
    // These six bad or empty commands cause no action; between them they log the three lines
    // below, in that order.
    replay.ExecuteJson(R"({"Command":"SimulateInput","Value":""})", "ctl");
    replay.ExecuteJson(R"({"Command":"SimulateInput","Value":42})", "ctl");
    replay.ExecuteJson(R"({"Command":"Other","Value":"x"})", "ctl");
    replay.ExecuteJson("not json", "ctl");
    replay.ExecuteJson(R"({"Value":"x"})", "ctl");
    replay.ExecuteJson(R"({"Command":""})", "ctl");
    EXPECT_TRUE(injector.Actions().empty());
    const std::vector<std::string> expectedLogs = {"[TTDesktopEvent.DoDesktopEventJSON] cmdJSon NIL",
                                                   "[TTDesktopEvent.DoDesktopEventJSON] Command not recognized",
                                                   "[TTDesktopEvent.DoDesktopEventJSON] cmd void"};
    EXPECT_EQ(logs, expectedLogs);
}

TEST_F(ReplayFixture, ReleaseAllLetsGoOfHeldKeysAndButtons)
{
    Run("|KeySYS|Down|162|00000409");
    Run("|KeyLNG|Down|65|00000409");
    Run("|Mouse|Down|1|1|Left|800|600|0|0|0");
    injector.Clear();
    replay.ReleaseAll();
    // Exactly one release per held key or button, in any order.
    const Actions got = injector.Actions();
    EXPECT_EQ(got.size(), 3u);
    EXPECT_NE(std::find(got.begin(), got.end(), "key ffe3 up"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "key 61 up"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "button Left up"), got.end());
}

TEST_F(ReplayFixture, MalformedTextNeverCrashes)
{
    const char* garbage[] = {
        "", "|", "||||||||||||", "|Mouse|", "|Mouse|Down|", "|Mouse|Wheel|1", "|Key|", "|Key|PressU|",
        "|Key|PressU|\xC3", "|Key|PressU|\xFF\xFE", "|Key|PressUI|99999999|", "|Key|PressUI|-1|1|1|1|1|",
        "|Key|PressS|", "|KeySTD|Down|", "|KeySTD|Down|65", "|PipeDown|", "|KeySYS|Sideways|65|x",
        "|SpecialKey|", "|ResetKey|", "Mouse|Move|1|2", "\x00\x01\x02", "|Key|UpEx|-3||", "|Key|Down|65|\xC3|IT|",
    };
    // Each malformed text must return without throwing; the actions it causes are not checked.
    for (const char* g : garbage)
        EXPECT_NO_THROW(replay.Execute(g, "ctl")) << g;
}

TEST(EventTextForLog, TypedCharactersAreLeftOut)
{
    // The typed character and everything after it become ..., so logs do not hold typed text.
    EXPECT_EQ(EventTextForLog("|KeySTD|Down|65|a|00000409"), "|KeySTD|Down|65|...");
    EXPECT_EQ(EventTextForLog("|Key|PressU|x0000US"), "|Key|PressU|...");
    // Mouse events carry no typed text and are logged whole.
    EXPECT_EQ(EventTextForLog("|Mouse|Move|1|2|3|4|0|0|0"), "|Mouse|Move|1|2|3|4|0|0|0");
}
