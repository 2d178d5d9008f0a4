/*
 * Drives THostCommandHandler with JSON lines shaped as the host sends them, then checks the global
 * variables and two fakes. FakeView records each view operation the handler asks for by name in
 * calls. FakeViewer keeps the values the handler sets on the session. Each test starts from
 * GV_ResetAll and a handler bound to a fresh fixture view, so calls reflects only that test's
 * lines. The acknowledgement tests use the object returned by GF_HostAcks: a wait begins under a
 * name, an ACTDONE answers it, and Wait blocks while calling an optional pump.
 */
#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"
#include "hostlink/UN_HostAcks.h"
#include "hostlink/UN_HostCommands.h"
#include "session/protocol/QRTCIWinViewer.h"
#include "hostlink/IRemoterdDesktopView.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Holds whatever the handler sets on the session so the tests can read it back directly.
struct FakeViewer : IWinViewer {
    THostPC host;
    std::string session;
    // lastContact starts value-initialized, at the clock's epoch, so any time ISHOSTON sets is
    // later than it.
    std::chrono::steady_clock::time_point lastContact{};
    std::vector<std::string> chats;
    bool onlyViewing = false, advice = false;
    int monitor = -1, width = -1, height = -1;
    int64_t remoteVersion = 0;

    std::string IdRemoteHost() const override { return "123456789"; }
    THostPC& HostPC() override { return host; }
    void SetLastContact(std::chrono::steady_clock::time_point w) override { lastContact = w; }
    std::chrono::steady_clock::time_point LastContact() const override { return lastContact; }
    bool SendChatMessage(const std::string& json) override { chats.push_back(json); return true; }
    std::string SessionId() const override { return session; }
    void SetSessionId(const std::string& id) override { session = id; }
    void SetOnlyViewing(bool on) override { onlyViewing = on; }
    void SetActiveMonitor(int m) override { monitor = m; }
    void SetAdviceToUpdateHost(bool on) override { advice = on; }
    void SetDesktop(int w, int h) override
    {
        // The throw lets a test check that a refused size leaves the earlier desktop in place; the
        // second CONTOHOST relies on this with a width of 99999.
        if (w > 16384 || h > 16384)
            throw std::invalid_argument("too big");
        width = w;
        height = h;
    }
    int64_t EffectiveConnectionTime() const override { return 0; }
    // remoteVersion stays 0, the only version for which FakeView::AdviceToUpdateHost answers true.
    int64_t RemoteFullVersion() const override { return remoteVersion; }
};

// Records every operation the handler calls, in order.
struct FakeView : IRemoterdDesktopView {
    FakeViewer viewer;
    std::vector<std::string> calls;
    CT_IceServerList servers;
    std::vector<std::pair<std::string, std::string>> groups;
    std::vector<std::pair<int, std::vector<uint8_t>>> packs;
    std::vector<std::string> requestedFiles;
    // C appends the operation's name, so calls keeps the exact order of the handler's requests.
    // Operations that never call C cannot appear in any order check.
    void C(const char* name) { calls.emplace_back(name); }

    IWinViewer* Viewer() override { return &viewer; }
    int64_t GetWindowHandle() override { return 1; }
    bool UpdateHistoryAndInfos(int64_t) override { C("UpdateHistoryAndInfos"); return true; }
    void DoOnPeerMessage(const TPipeJson&, const std::string&) override { C("DoOnPeerMessage"); }
    void QORA_SetVideoStreamingParameter(const std::string&) override { C("QORA_SetVideoStreamingParameter"); }
    void QORA_SetIceServers(const CT_IceServerList& s) override { servers = s; C("QORA_SetIceServers"); }
    IWinViewer* GetViewer() override { return &viewer; }
    void CreateFileViewer() override {}
    void ShowMainForm() override { C("ShowMainForm"); }
    bool AdviceToUpdateHost(int64_t v) override { return v == 0; }
    void CreateAndStartAllThread() override { C("CreateAndStartAllThread"); }
    void UpdateConnectionInfos() override {}
    void InsertHistory(const THistoryInsert&) override { C("InsertHistory"); }
    bool AddNoteToSession(const std::string&, const std::string&, bool) override { return false; }
    void DisablePromptFotNoteAtTheEndOfsession() override {}
    void SetRTCViewer() override { C("SetRTCViewer"); }
    void UpdateRemoteBrowserLastDirectiory(const std::string&) override {}
    void UpdateLocalBrowserLastDirectiory(const std::string&) override {}
    std::string GetRemoteBrowserLastDirectiory() override { return {}; }
    void InitializeWindow() override { C("InitializeWindow"); }
    // Each pack is stored with its kind and data; clipboard packs use -1 as their kind so both
    // kinds can share one list.
    bool SecureSendPackToPeer(int kind, const std::string&, const std::vector<uint8_t>& d, bool, int) override
    {
        packs.emplace_back(kind, d);
        C("SecureSendPackToPeer");
        return true;
    }
    bool SecureSendClipboardToPeer(const std::vector<uint8_t>& d, int) override
    {
        packs.emplace_back(-1, d);
        C("SecureSendClipboardToPeer");
        return true;
    }
    void StartThreadPrepareToRequestRemoteFiles(const std::vector<std::string>& f, const std::string&,
                                                const std::string&, const std::string&, bool, bool) override
    {
        requestedFiles = f;
    }
    void AddToAddressBook(const std::string&, const std::string&) override {}
    void CloseConnectionAndApp(const TCloseRequest& r) override
    {
        // A close requested by DISEXT must ask for no notification, no reversal and no forced
        // notes. The check runs inside the fake, where the request is seen.
        EXPECT_FALSE(r.notify || r.toRevertConnection || r.ForceNotes);
        C("CloseConnectionAndApp");
    }
    void SetApplicationTitle() override { C("SetApplicationTitle"); }
    bool GetCanPopulateGroupForAddAddressBook() override { return false; }
    void SetCanPopulateGroupForAddAddressBook(bool) override {}
    bool isAassignedForm_GroupPromptForAddAB() override { return false; }
    void GetGroupsPopupMenu() override {}
    void PopulateGroupsPopupMenu() override {}
    void ResetADDBList() override {}
    void AddToADDBList(const std::string& id, const std::string& name) override { groups.emplace_back(id, name); }
    bool GetADBListPopulated() override { return false; }
    // The flag's value is part of the recorded name, so a test can tell the start of group
    // population from its end.
    void SetADBListPopulated(bool v) override { C(v ? "ADBPopulated(1)" : "ADBPopulated(0)"); }
    void StartPopulateGroupsPopMenu() override { C("StartPopulateGroupsPopMenu"); }
    void ActivateMultimonitorButtons(int, int) override {}
    void BringAppToFront() override { C("BringAppToFront"); }
    void SendConnectionStats(const CT_StatRecord&) override {}
    void UpdateResolutions(const std::vector<std::string>&) override {}
    void UpdateSelectedResolution(const std::string&) override {}
    bool SendLogonInfoStatusMessage(const std::string&) override { C("SendLogonInfoStatusMessage"); return true; }
    void EnableElevateButton() override { C("EnableElevateButton"); }
    void EnableMuteButton() override { C("EnableMuteButton"); }
    void ChangeRenderMode(const std::string&) override { C("ChangeRenderMode"); }
    void SendChatToRemote(const std::string& json) override { chats.push_back(json); }
    void SendClipboardTextToRemote(const std::string& txt) override { clipboardTexts.push_back(txt); }
    void SendClipboardFilesToRemote(const std::string& d) override { clipboardFiles.push_back(d); }
    std::vector<std::string> clipboardTexts, clipboardFiles;
    std::vector<std::string> chats;
};

class HostCommands : public ::testing::Test {
protected:
    void SetUp() override { GV_ResetAll(); }
    FakeView view;
    // handler takes the view by reference. view is declared first, so it is fully built before the
    // handler is constructed.
    THostCommandHandler handler{view};
};

TEST_F(HostCommands, HelloAppliesItsMembersInOrder)
{
    unsigned char key[8];
    // The credentials are encoded with the same key the handler reads, so the server entry must
    // come out as plain text.
    GF_IceCredentialKey(key);
    const std::string user = GF_EncodeIceCredential("alice", key);
    const std::string pass = GF_EncodeIceCredential("s3cret", key);
    handler.HandleLine(R"({"command":"HELLO","THUMBNAIL_WIDTH":"320","THUMBNAIL_HEIGHT":"x","dbuserpath":"/db/",)"
                       R"("SystemAudioEnabled":"1","Rendering":"RenderOpenGL","Videoquality":"VQ_Poor",)"
                       R"("ComputerName":"op","language":"IT","ConfirmClosing":"0","hostpassword":"pw",)"
                       R"("IsNotElevated":"1","id_ticket":"T-1","servers":[{"url":"192.0.2.1","type":"turn",)"
                       R"("transport":"udp","port":"3478","username":")" + user + R"(","password":")" + pass + R"("}]})");
    // Besides the nine names, the list fixes their order. The ICE servers are set before
    // InitializeWindow, and ShowMainForm comes last.
    const std::vector<std::string> expected = {
        "SetRTCViewer", "EnableMuteButton", "ChangeRenderMode", "CreateAndStartAllThread",
        "QORA_SetVideoStreamingParameter", "EnableElevateButton", "QORA_SetIceServers", "InitializeWindow",
        "ShowMainForm"};
    EXPECT_EQ(view.calls, expected);
    EXPECT_TRUE(GV_HelloReceived);
    EXPECT_TRUE(GV_HostAnswered);
    EXPECT_EQ(GV_ThumbnailWidth, 320);
    // "x" is not a number, so the thumbnail height becomes 0.
    EXPECT_EQ(GV_ThumbnailHeight, 0);
    EXPECT_EQ(GV_DbUserPath, "/db/");
    EXPECT_TRUE(GV_SystemAudioEnabled);
    EXPECT_FALSE(GV_ConfirmClosing);
    EXPECT_EQ(GV_Language, "IT");
    EXPECT_EQ(GV_IdTicket, "T-1");
    // byPosition keeps servers in the order they were listed, so the single entry is at index 0.
    ASSERT_EQ(view.servers.byPosition.size(), 1u);
    const CT_IceServer& s = view.servers.byPosition.at(0);
    EXPECT_EQ(s.URL, "192.0.2.1");
    EXPECT_EQ(s.TType, "turn");
    EXPECT_EQ(s.Trasport, "udp");
    // The port arrives as the string "3478" and is stored as a number.
    EXPECT_EQ(s.port, 3478);
    EXPECT_EQ(s.username, "alice");
    EXPECT_EQ(s.password, "s3cret");
}

TEST_F(HostCommands, HelloServersPresenceDecidesTheAnswerFlag)
{
    handler.HandleLine(R"({"command":"HELLO"})");
    // With no servers member, GV_HostAnswered stays false.
    EXPECT_FALSE(GV_HostAnswered);
    EXPECT_TRUE(GV_ConfirmClosing); // absent flags keep their value
    // An empty servers array is enough to set GV_HostAnswered, yet no QORA_SetIceServers call is
    // made for it.
    handler.HandleLine(R"({"command":"HELLO","servers":[]})");
    EXPECT_TRUE(GV_HostAnswered);
    EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), "QORA_SetIceServers"), 0);
}

TEST_F(HostCommands, MsgOverridesCommandAndUnknownIsIgnored)
{
    // A line with a msg member goes to DoOnPeerMessage whatever its command says. Unknown
    // commands, non-JSON text and empty lines cause no call.
    handler.HandleLine(R"({"command":"GOFOGRD","msg":"message","from":"1","type":"offer"})");
    handler.HandleLine(R"({"command":"NOSUCH"})");
    handler.HandleLine("garbage");
    handler.HandleLine("");
    EXPECT_EQ(view.calls, (std::vector<std::string>{"DoOnPeerMessage"}));
}

TEST_F(HostCommands, ConToHostFillsTheHostRecord)
{
    GV_HostPassword = "pw";
    handler.HandleLine(R"({"command":"CONTOHOST","computer_name":"box","device":"LNX","session_id":"S1",)"
                       R"("screen_width":"1280","screen_height":"720","OnlyViewing":"1","num_monitor":"x",)"
                       R"("pc_ram":"17179869184","active_monitor":"2","guid_host":"G","isOnBook":"1"})");
    EXPECT_EQ(GV_Device, "LNX");
    EXPECT_EQ(GV_GuidHost, "G");
    EXPECT_EQ(view.viewer.session, "S1");
    EXPECT_EQ(view.viewer.host.pcname, "box");
    // "x" for num_monitor gives 1, and pc_ram above 32 bits is kept whole. password_remote is
    // copied from GV_HostPassword, not from the line.
    EXPECT_EQ(view.viewer.host.num_monitor, 1);
    EXPECT_EQ(view.viewer.host.pc_ram, 17179869184LL);
    EXPECT_EQ(view.viewer.host.password_remote, "pw");
    EXPECT_TRUE(view.viewer.host.is_onBook);
    EXPECT_TRUE(view.viewer.onlyViewing);
    EXPECT_EQ(view.viewer.monitor, 2);
    EXPECT_EQ(view.viewer.width, 1280);
    EXPECT_EQ(view.viewer.height, 720);
    // advice is true because FakeViewer reports version 0.
    EXPECT_TRUE(view.viewer.advice);
    EXPECT_TRUE(GV_HostAnswered);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"InsertHistory", "SetApplicationTitle"}));

    view.calls.clear();
    // guid_host is not overwritten once set, and a width of 99999 is refused by SetDesktop.
    handler.HandleLine(R"({"command":"CONTOHOST","guid_host":"H","screen_width":"99999","screen_height":"1"})");
    EXPECT_EQ(GV_GuidHost, "G"); // kept once set
    EXPECT_EQ(view.viewer.width, 1280); // refused size leaves the desktop as it was
    // This time the calls also include StartPopulateGroupsPopMenu after the usual two.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"InsertHistory", "SetApplicationTitle",
                                                    "StartPopulateGroupsPopMenu"}));
}

TEST_F(HostCommands, GroupsSkipIncompleteEntries)
{
    handler.HandleLine(R"({"command":"GRPADB","groups":[{"id_group":"1","name_group":"A"},{"id_group":"2"},)"
                       R"({"id_group":"3","name_group":"C"}]})");
    // The entry without name_group is skipped and the others keep their order. Population is
    // framed by the flag being set to 0 and then to 1.
    EXPECT_EQ(view.groups, (std::vector<std::pair<std::string, std::string>>{{"1", "A"}, {"3", "C"}}));
    EXPECT_EQ(view.calls, (std::vector<std::string>{"ADBPopulated(0)", "ADBPopulated(1)"}));
    view.calls.clear();
    handler.HandleLine(R"({"command":"GRPADB"})");
    handler.HandleLine(R"({"command":"GRPADB","groups":[]})");
    // A missing or empty groups list touches nothing, not even the populated flag.
    EXPECT_TRUE(view.calls.empty());
}

TEST_F(HostCommands, SmallerCommands)
{
    const auto before = std::chrono::steady_clock::now();
    handler.HandleLine(R"({"command":"ISHOSTON","online":"1"})");
    // ISHOSTON moves the last contact to more than 14 seconds after the moment before the call.
    EXPECT_GT(view.viewer.lastContact, before + std::chrono::milliseconds(14000));
    handler.HandleLine(R"({"command":"TABADD"})");
    EXPECT_TRUE(view.viewer.host.is_onBook);
    handler.HandleLine(R"({"command":"SENDCHATMSG","text":"hi","bogus":"x","chatRoomInfo":{"peers":["a"],"z":1}})");
    ASSERT_EQ(view.chats.size(), 1u);
    // The chat goes through the same member filter as outgoing messages, dropping bogus at the top
    // and z inside chatRoomInfo.
    EXPECT_EQ(view.chats[0], R"({"text":"hi","chatRoomInfo":{"peers":["a"]}})");
    // A message without members is still sent, as "{}".
    handler.HandleLine(R"({"command":"SENDCHATMSG"})");
    ASSERT_EQ(view.chats.size(), 2u);
    EXPECT_EQ(view.chats[1], "{}");
    handler.HandleLine(R"({"command":"RECLFI","namefile":"a.txt","filesize":"12"})");
    // The requested file is passed as "name|size|".
    EXPECT_EQ(view.requestedFiles, (std::vector<std::string>{"a.txt|12|"}));
    view.requestedFiles.clear();
    // A size of 4294967296, one past the 32-bit unsigned range, is refused, so nothing is
    // requested.
    handler.HandleLine(R"({"command":"RECLFI","namefile":"big","filesize":"4294967296"})");
    EXPECT_TRUE(view.requestedFiles.empty());
    handler.HandleLine(R"({"command":"DISEXT"})");
    handler.HandleLine(R"({"command":"GOFOGRD"})");
    // DISEXT asks to close, and GOFOGRD without msg brings the app to the front.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"CloseConnectionAndApp", "BringAppToFront"}));
}

TEST_F(HostCommands, ClipboardTextGoesToTheSessionWhenNotEmpty)
{
    handler.HandleLine(R"({"command":"SECLTXT","txt":"\u00e9\r\n"})");
    handler.HandleLine(R"({"command":"SECLTXT","txt":""})");
    handler.HandleLine(R"({"command":"SECLTXT"})");
    EXPECT_EQ(view.clipboardTexts, std::vector<std::string>{"\xc3\xa9\r\n"});
    // The description goes to the session as it came; nothing leaves on this thread.
    handler.HandleLine(R"({"command":"SECLFIL","values":"{\"numfiles\":\"1\"}"})");
    // The values string is forwarded without being parsed, and no pack is sent directly to the
    // peer.
    EXPECT_EQ(view.clipboardFiles, std::vector<std::string>{R"({"numfiles":"1"})"});
    EXPECT_TRUE(view.packs.empty());
}

TEST_F(HostCommands, ActDoneEndsOnlyTheWaitItNames)
{
    auto& acks = GF_HostAcks();
    auto distohost = acks.Begin("DISTOHOST");
    auto updsst = acks.Begin("UPDSST");
    bool released = false;
    handler.SetReleaseScreenshot([&] { released = true; });
    // The wait named by OP is answered and the screenshot release callback runs. note_success "1"
    // sets GV_NoteSuccess.
    handler.HandleLine(R"({"command":"ACTDONE","OP":"UPDSST","note_success":"1"})");
    EXPECT_TRUE(released);
    EXPECT_TRUE(GV_NoteSuccess);
    EXPECT_TRUE(acks.Answered(updsst));
    // The DISTOHOST wait stays open because the OP named a different wait.
    EXPECT_FALSE(acks.Answered(distohost));
    // An ACTDONE without OP ends every wait, as it always did.
    handler.HandleLine(R"({"command":"ACTDONE"})");
    EXPECT_TRUE(acks.Answered(distohost));
    // Without note_success, GV_NoteSuccess falls back to false.
    EXPECT_FALSE(GV_NoteSuccess);
    // An answered wait returns true at once, even with a 1 ms limit and no pump.
    EXPECT_TRUE(acks.Wait(distohost, std::chrono::milliseconds(1), nullptr));
    EXPECT_TRUE(acks.Wait(updsst, std::chrono::milliseconds(1), nullptr));
}

TEST_F(HostCommands, AckWaitRunsOutWithoutAnAnswer)
{
    auto& acks = GF_HostAcks();
    auto t = acks.Begin("ADDNOTE");
    int pumps = 0;
    // An unanswered wait gives false once 60 ms pass, calling the pump at least once meanwhile.
    EXPECT_FALSE(acks.Wait(t, std::chrono::milliseconds(60), [&] { ++pumps; }));
    EXPECT_GT(pumps, 0);
    // An answer from another thread ends a wait.
    auto t2 = acks.Begin("DISTOHOST");
    // An answer arriving from another thread ends the wait; the 20-second limit only bounds a
    // failure.
    std::thread answer([&] { acks.OnActDone("DISTOHOST"); });
    EXPECT_TRUE(acks.Wait(t2, std::chrono::seconds(20), nullptr));
    answer.join();
}

} // namespace
