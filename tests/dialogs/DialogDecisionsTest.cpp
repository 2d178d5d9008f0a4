// The dialogs' decisions: message-box kinds and answers, the note's limits
// and outcomes, the address-book texts, the switch-connection request, the
// keys the capture sends and the keyboard grab's rules.
#include "app/UN_GlobalVars.h"
#include "hostlink/UN_PipeMessages.h"
#include "session/dialogs/UN_AddressBookPrompt.h"
#include "session/dialogs/UN_KeyboardGrabPolicy.h"
#include "session/dialogs/UN_MessageBoxModel.h"
#include "session/dialogs/UN_RevertChoice.h"
#include "session/dialogs/UN_SessionNoteFlow.h"
#include "session/input/QRTCDesktopEvents.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using A = TMessageAnswer;

// Covers each message kind's fixed layout, what every way of leaving a box means as a modal
// result, how placeholders are filled, and which answers to an input box yield text.
TEST(MessageBox, KindsAnswersAndTimer)
{
    // One expected layout per kind; input says whether the edit box takes the place of the message
    // label.
    struct Case {
        TMessageKind kind;
        std::vector<std::string> buttons;
        int glyph;
        bool input;
    };
    const std::vector<Case> kinds = {
        {TMessageKind::Info, {"Ok"}, 0, false},
        {TMessageKind::Confirm, {"Yes", "No"}, 89, false},
        {TMessageKind::Warning, {"Ok"}, 113, false},
        {TMessageKind::Input, {"Unlock", "Abort"}, 89, true},
    };
    // ShowMessage is checked as the negation of ShowInputEdit, so each of these four kinds shows
    // exactly one of the label and the edit box.
    for (const Case& c : kinds) {
        const TMessageLayout l = GF_MessageLayout(c.kind);
        EXPECT_EQ(l.Buttons, c.buttons);
        EXPECT_EQ(l.Glyph, c.glyph);
        EXPECT_EQ(l.ShowInputEdit, c.input);
        EXPECT_EQ(l.ShowMessage, !c.input);
    }
    // Only the warning's colour is pinned: no highlight, and the colour value exactly as written.
    const TMessageLayout warning = GF_MessageLayout(TMessageKind::Warning);
    EXPECT_FALSE(warning.HighlightColour);
    EXPECT_EQ(warning.ColourBGR, 0x0FD5F0u);
    EXPECT_EQ(GF_MessageLayout(TMessageKind::Confirm).Middle.Top, 25);
    EXPECT_EQ(GF_MessageLayout(TMessageKind::Input).Middle.Left, 40);
    // The padding for a 100-wide button in a 400-wide box is pinned at 146, so any change to the
    // centring arithmetic fails here.
    EXPECT_EQ(GF_CentredButtonPadding(400, 100), 146);

    // Only the first button and Enter give mrOk; the second button, Escape, the title bar's close
    // and the close timer all give mrAbort, so a box that times out counts as a refusal.
    const std::vector<std::pair<A, TModalResult>> answers = {
        {A::FirstButton, mrOk}, {A::Enter, mrOk},           {A::SecondButton, mrAbort},
        {A::Escape, mrAbort},   {A::TitleClose, mrAbort},    {A::CloseTimer, mrAbort},
    };
    // The answer's enum value is printed on failure so the failing row can be told apart.
    for (const auto& [answer, result] : answers)
        EXPECT_EQ(GF_MessageResult(answer), result) << int(answer);

    // @1 and @2 take the params in order, and the space in "1 2" shows a param is inserted as
    // given.
    EXPECT_EQ(GF_MessageText("Add @1 (@2)?", {"pc", "1 2"}), "Add pc (1 2)?");
    // A typed "Abort" is a text; no answer is no text at all.
    EXPECT_EQ(GF_InputResult(A::Enter, "Abort"), std::optional<std::string>("Abort"));
    // An empty edit confirmed with the first button still gives a value, the empty string, which
    // is not the same as nullopt.
    EXPECT_EQ(GF_InputResult(A::FirstButton, ""), std::optional<std::string>(""));
    // The second button and the close timer discard whatever was typed.
    EXPECT_EQ(GF_InputResult(A::SecondButton, "typed"), std::nullopt);
    EXPECT_EQ(GF_InputResult(A::CloseTimer, "typed"), std::nullopt);
}

TEST(SessionNote, LimitCountsCharactersNotBytes)
{
    // 1200 one-byte characters are cut to the limit, so here bytes and characters agree.
    EXPECT_EQ(GF_ClipSessionNote(std::string(1200, 'a')).size(), kSessionNoteMaxChars);
    // 1001 two-byte characters: the clip counts characters, so the result keeps the limit's count
    // of characters at twice as many bytes and never splits a character.
    std::string accented;
    for (int i = 0; i < 1001; ++i)
        accented += "\xC3\xA8"; // è
    EXPECT_EQ(GF_ClipSessionNote(accented).size(), 2 * kSessionNoteMaxChars);
    EXPECT_EQ(GF_ClipSessionNote("short"), "short");
    // An empty note is refused, and the warning shown for it has its exact wording pinned.
    EXPECT_FALSE(GF_SessionNoteAccepts(""));
    EXPECT_EQ(GF_SessionNoteEmptyWarning().Text, "The notes field cannot be empty");
    // With the global host id cleared, the id passed in is the only one the text can use;
    // 123456789 is shown grouped in threes as 123 456 789.
    GV_IdHost = "";
    EXPECT_EQ(GF_SessionNoteHostText("desk", "123456789"), "desk (123 456 789)");
}

// Fake actions append a token per call, so each case checks both which host actions an outcome
// triggers and their order.
TEST(SessionNote, OutcomesInOrder)
{
    using B = TSessionNoteOutcome::TButton;
    // stored is what the fake AddNote returns, standing for whether the host kept the note.
    struct Case {
        const char* name;
        TSessionNoteOutcome outcome;
        bool stored;
        std::vector<std::string> expected;
    };
    // Outcome fields are button, note, the do-not-prompt box and the ticket box; for example {Add,
    // "n", true, false} sends DISNOTE before "ADDNOTE n 0" and then a Success notice, while a
    // failed store notifies Alert instead.
    const std::vector<Case> cases = {
        {"add", {B::Add, "done", false, false}, true, {"ADDNOTE done 0", "Success"}},
        {"add, ticket, failed", {B::Add, "done", false, true}, false, {"ADDNOTE done 1", "Alert"}},
        {"add, do not prompt", {B::Add, "n", true, false}, true, {"DISNOTE", "ADDNOTE n 0", "Success"}},
        {"abort, do not prompt", {B::Abort, "", true, false}, true, {"DISNOTE"}},
        {"abort", {B::Abort, "", false, false}, true, {}},
        {"title close", {B::TitleClose, "", true, false}, true, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> done;
        TSessionNoteActions actions;
        // DisableNote, AddNote and Notify all write to the same list, which is what makes the
        // order checkable.
        actions.DisableNote = [&] { done.push_back("DISNOTE"); };
        actions.AddNote = [&](const std::string& note, bool ticket) {
            done.push_back("ADDNOTE " + note + (ticket ? " 1" : " 0"));
            return c.stored;
        };
        // Only the notice's title is recorded, enough to tell Success from Alert.
        actions.Notify = [&](const TMessageRequest& m) { done.push_back(m.Title); };
        GF_ApplySessionNote(c.outcome, actions);
        EXPECT_EQ(done, c.expected) << c.name;
    }
}

// Whether a name and a group are present picks one of four confirmation texts; each is always a
// Confirm box titled "Confirm".
TEST(AddressBook, FourConfirmations)
{
    // Clearing the global host id leaves only the id passed in to appear in the params.
    GV_IdHost = "";
    struct Case {
        std::string name, group, text;
        std::vector<std::string> params;
    };
    // Without a name the grouped id moves into the @1 slot and the group into @2; an empty group
    // drops the group clause and its param.
    const std::vector<Case> cases = {
        {"pc", "Team", "Add @1 (@2) to group @3 of your address book?", {"pc", "123 456 789", "Team"}},
        {"pc", "", "Add @1 (@2) to your address book?", {"pc", "123 456 789"}},
        {"", "Team", "Add @1 to group @2 of your address book?", {"123 456 789", "Team"}},
        {"", "", "Add @1 to your address book?", {"123 456 789"}},
    };
    for (const Case& c : cases) {
        const TMessageRequest r = GF_AddToAddressBookQuestion(c.name, "123456789", c.group);
        EXPECT_EQ(r.Kind, TMessageKind::Confirm);
        EXPECT_EQ(r.Title, "Confirm");
        EXPECT_EQ(r.Text, c.text);
        EXPECT_EQ(r.Params, c.params);
    }
}

TEST(SwitchConnection, EveryCombinationGivesItsInvitation)
{
    // The same three flags with one monitor give a request in the loop below, so an empty monitor
    // list alone is enough to give no request.
    EXPECT_FALSE(GF_RevertCloseRequest(TRevertChoice{true, true, true, {}}).has_value());
    // bits walks all 8 combinations: 1 is the first flag, 2 file sharing, 4 the clipboard; for
    // example bits 5 gives AllowOnlyVieving "0", AllowFileSharing "0" and ShareClipboard "1".
    for (int bits = 0; bits < 8; ++bits) {
        const TRevertChoice choice{bool(bits & 1), bool(bits & 2), bool(bits & 4), GF_RevertMonitors(1)};
        const auto r = GF_RevertCloseRequest(choice);
        ASSERT_TRUE(r.has_value());
        // Every request closes without notifying, reverts the connection and forces the note
        // prompt.
        EXPECT_FALSE(r->notify);
        EXPECT_TRUE(r->toRevertConnection);
        EXPECT_TRUE(r->ForceNotes);
        // The request goes through the real INVCON builder and is parsed back, so the check covers
        // the pipe line's text rather than the struct.
        const TPipeJson j = GF_ParsePipeLine(GF_MsgINVCON("42", r->AllowRemoteControl, r->AllowFileSharing,
                                                          r->ShareClipboard, r->MonitorList))
                                .doc;
        // AllowOnlyVieving is the inverse of the first flag, while the other two flags map
        // straight through.
        EXPECT_EQ(j["AllowOnlyVieving"], (bits & 1) ? "0" : "1");
        EXPECT_EQ(j["AllowFileSharing"], (bits & 2) ? "1" : "0");
        EXPECT_EQ(j["ShareClipboard"], (bits & 4) ? "1" : "0");
        EXPECT_EQ(j["Monitors"], TPipeJson::array({"1"}));
        // The invitation line must carry no CInvCon key.
        EXPECT_FALSE(j.contains("CInvCon"));
    }
}

// The keys the window manager would take, as each scheme sends them.
TEST(KeyCapture, SystemKeysBySchemeAndDirection)
{
    constexpr uint32_t AltL = 0xffe9, Tab = 0xff09, SuperL = 0xffeb, CtrlL = 0xffe3, Esc = 0xff1b, F4 = 0xffc1;
    const auto scheme = [](const char* device, const char* version) { return qrtc::ChooseKeyScheme(device, version); };
    EXPECT_EQ(scheme("PC", "4.8.5.1"), qrtc::TKeyScheme::New);
    EXPECT_EQ(scheme("PC", "4.0.7.9"), qrtc::TKeyScheme::Classic);
    EXPECT_EQ(scheme("PC", "4.0.8.0"), qrtc::TKeyScheme::New);
    EXPECT_EQ(scheme("MAC", "4.8.5.1"), qrtc::TKeyScheme::Classic);

    struct Case {
        qrtc::TKeyScheme scheme;
        uint32_t keysym;
        bool down;
        std::string event;
    };
    const auto New = qrtc::TKeyScheme::New, Old = qrtc::TKeyScheme::Classic;
    // The new scheme sends each system key as a KeySYS event with a fixed code and the same
    // trailing field for down and up alike; the classic scheme sends Alt as a plain Key event
    // instead.
    const std::vector<Case> cases = {
        {New, AltL, true, "|KeySYS|Down|164|00000409"}, {New, Tab, true, "|KeySYS|Down|9|00000409"},
        {New, Tab, false, "|KeySYS|Up|9|00000409"},     {New, AltL, false, "|KeySYS|Up|164|00000409"},
        {New, SuperL, true, "|KeySYS|Down|91|00000409"}, {New, CtrlL, true, "|KeySYS|Down|162|00000409"},
        {New, F4, true, "|KeySYS|Down|115|00000409"},   {Old, AltL, true, "|Key|Down|164||US|"},
    };
    for (const Case& c : cases) {
        // A fresh encoder per case, so no modifier held by one case carries into the next.
        qrtc::QRTCKeyEncoder keys("us");
        EXPECT_EQ(keys.Encode({c.keysym, 0, ""}, c.down, c.scheme), c.event) << c.keysym;
    }
    // Escape is an ordinary key in the new scheme (a standard-key message,
    // not KeySYS); with Alt held the legacy scheme still sends Tab.
    qrtc::QRTCKeyEncoder keys("us");
    const std::string esc = keys.Encode({Esc, 0, "\x1b"}, true, New);
    // rfind with position 0 tests only for a prefix: the Escape event must not start with
    // |KeySYS|.
    EXPECT_EQ(esc.rfind("|KeySYS|", 0), std::string::npos) << esc;
    EXPECT_NE(esc.find("|Down|27|"), std::string::npos) << esc;
    qrtc::QRTCKeyEncoder legacy("us");
    // Alt is pressed on the same legacy encoder first, so the Tab that follows is encoded with Alt
    // held and must still carry code 9.
    legacy.Encode({AltL, 0, ""}, true, Old);
    EXPECT_NE(legacy.Encode({Tab, 0, "\t"}, true, Old).find("|9|"), std::string::npos);
}

TEST(KeyboardGrab, PolicyTable)
{
    // on is the one input set that grabs; each case below starts as a copy of it.
    const TGrabInputs on{true, true, true, true, false, false};
    EXPECT_TRUE(GF_ShouldGrabKeyboard(on));
    struct Case {
        const char* name;
        TGrabInputs in;
    };
    // Each row is a copy of on, and the lines below flip the single field its name describes.
    std::vector<Case> off = {{"another window or a dialog", on}, {"capture off", on}, {"not connected", on},
                             {"view-only", on},                 {"minimised", on},   {"closing", on}};
    off[0].in.WindowActive = false;
    off[1].in.CaptureOn = false;
    off[2].in.Connected = false;
    off[3].in.MayControl = false;
    off[4].in.Minimised = true;
    off[5].in.Closing = true;
    for (const Case& c : off) {
        EXPECT_FALSE(GF_ShouldGrabKeyboard(c.in)) << c.name;
        // Held, then the input changes: released at once.
        TKeyboardGrabPolicy p;
        ASSERT_EQ(p.Evaluate(on), TGrabAction::Grab);
        ASSERT_EQ(p.GrabResult(true), TGrabAction::None);
        EXPECT_EQ(p.Evaluate(c.in), TGrabAction::Release) << c.name;
        EXPECT_FALSE(p.Held());
        // Evaluating the same input again gives None, since nothing is held any more.
        EXPECT_EQ(p.Evaluate(c.in), TGrabAction::None) << c.name;
    }

    // Refused while a shell holds the keyboard: retried until granted.
    TKeyboardGrabPolicy p;
    EXPECT_EQ(p.Evaluate(on), TGrabAction::Grab);
    EXPECT_EQ(p.GrabResult(false), TGrabAction::RetryLater);
    // While a retry is pending Evaluate asks for nothing, so only Retry issues the next grab
    // request.
    EXPECT_EQ(p.Evaluate(on), TGrabAction::None); // the retry is already due
    EXPECT_EQ(p.Retry(), TGrabAction::Grab);
    EXPECT_EQ(p.GrabResult(false), TGrabAction::RetryLater);
    EXPECT_EQ(p.Retry(), TGrabAction::Grab);
    EXPECT_EQ(p.GrabResult(true), TGrabAction::None);
    EXPECT_TRUE(p.Held());
    // Once the grab is held, a due retry does nothing.
    EXPECT_EQ(p.Retry(), TGrabAction::None);

    // The window lost focus while the retry waited: no grab any more.
    TKeyboardGrabPolicy q;
    // q is refused and then loses focus before its retry runs, so the retry no longer grabs.
    q.Evaluate(on);
    q.GrabResult(false);
    q.Evaluate(off[0].in);
    EXPECT_EQ(q.Retry(), TGrabAction::None);
    // Granted after the window lost focus: given back.
    TKeyboardGrabPolicy r;
    // r asks, loses focus before the answer, and the late grant comes back as Release so the
    // keyboard is handed back.
    r.Evaluate(on);
    r.Evaluate(off[0].in);
    EXPECT_EQ(r.GrabResult(true), TGrabAction::Release);
}

TEST(KeyboardGrab, GuardReleasesAfterAStalledLoop)
{
    // The guard reads time only through the lambda, so the test moves the clock by hand.
    auto now = std::chrono::steady_clock::time_point{} + 100s;
    TGrabGuard guard([&] { return now; });
    now += 5s;
    EXPECT_FALSE(guard.CheckStall()); // nothing held
    guard.SetHeld(true);
    // 1.9 s after SetHeld is no stall; Beat restarts the count, 1.9 s more is still fine, and 200
    // ms later, 2.1 s without a beat, is one.
    now += 1900ms;
    EXPECT_FALSE(guard.CheckStall());
    guard.Beat();
    now += 1900ms;
    EXPECT_FALSE(guard.CheckStall());
    now += 200ms;
    EXPECT_TRUE(guard.CheckStall());
    now += 5s;
    // After a stall is reported it is not reported again until SetHeld marks the grab held anew,
    // and 2 s without a beat is then enough.
    EXPECT_FALSE(guard.CheckStall()); // once per stall
    guard.SetHeld(true);
    now += 2s;
    EXPECT_TRUE(guard.CheckStall());
}

} // namespace
