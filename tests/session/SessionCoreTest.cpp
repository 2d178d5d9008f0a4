// The session core without a display: a recording window, a pipe that keeps
// what is sent, the real command handler playing the host application's
// answers, and one fake clock for every wait.
#include "app/UN_GlobalVars.h"
#include "hostlink/UN_HostAcks.h"
#include "hostlink/UN_HostCommands.h"
#include "hostlink/UN_HostPipe.h"
#include "session/core/QRTCViewerSession.h"
#include "session/dialogs/UN_RevertChoice.h"
#include "session/display/QRTCWinViewer.h"
#include "session/engine/WebrtcClientVcl.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace {

using namespace std::chrono_literals;

struct FakeClock {
    std::chrono::steady_clock::time_point now{std::chrono::steady_clock::time_point{} + 1000s};
};

class RecordingPipe : public IHostPipe {
public:
    bool TryToSendToClient(const std::string& msg) override
    {
        sent.push_back(msg);
        if (OnSent)
            OnSent(msg);
        return true;
    }
    void FlushAll(int) override {}
    void StopListening() override { stopped = true; }

    // The "msg" of each message sent, in order.
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> out;
        for (const auto& m : sent)
            out.push_back(GF_ParsePipeLine(m).command);
        return out;
    }

    std::vector<std::string> sent;
    std::function<void(const std::string&)> OnSent;
    bool stopped = false;
};

class RecordingWindow : public ISessionWindow {
public:
    void ShowStatus(const std::string& text) override { statuses.push_back(text); }
    void ShowSessionDuration(const std::string&) override {}
    void ShowTitle(const std::string& title, const std::string&, const std::string&) override { this->title = title; }
    void UpdateButtons(const std::string&) override {}
    void ShowMonitorButtons(int, int) override {}
    void ShowVideoQuality(int level) override { quality = level; }
    void ShowMainWindow() override { shown = true; }
    void BringToFront() override {}
    void HideMainWindow() override { hidden = true; }
    int64_t WindowHandle() override { return 77; }
    void SaveGeometry() override {}
    bool AskQuestion(const std::string& title, const std::string&, int) override
    {
        questions.push_back(title);
        if (whileAsking)
            whileAsking();
        return answers.count(title) ? answers[title] : false;
    }
    void EndProcess() override { ++ended; }
    int ShowMessage(const TMessageRequest& m) override
    {
        messages.push_back(m);
        return answers.count(m.Title) && answers[m.Title] ? mrOk : mrAbort;
    }
    void CancelQuestion() override { ++cancelled; }
    TSessionNoteOutcome AskSessionNote(const std::string& hostText, bool withTicket) override
    {
        noteHost = hostText;
        noteWithTicket = withTicket;
        ++notesAsked;
        return note;
    }
    bool ShowAddressBookGroups(const std::vector<std::pair<std::string, std::string>>& list) override
    {
        groupsShown.push_back(list);
        return promptOpen;
    }

    std::vector<TMessageRequest> messages;
    int cancelled = 0, notesAsked = 0;
    TSessionNoteOutcome note;
    std::string noteHost;
    bool noteWithTicket = false, promptOpen = false;
    std::vector<std::vector<std::pair<std::string, std::string>>> groupsShown;
    std::function<void()> whileAsking;
    std::vector<std::string> statuses, questions;
    std::map<std::string, bool> answers;
    std::string title;
    int quality = 0;
    bool shown = false, hidden = false;
    int ended = 0;
};

// The main thread: work runs at once; each pump lets the host application
// answer the next line of its script.
class ScriptedMain : public IMainThread {
public:
    bool IsMainThread() const override { return true; }
    void Post(std::function<void()> work) override { work(); }
    void PumpEvents(int) override
    {
        if (!hostLines.empty() && handler) {
            const std::string line = hostLines.front();
            hostLines.pop_front();
            handler->HandleLine(line);
        }
    }
    std::deque<std::string> hostLines;
    THostCommandHandler* handler = nullptr;
};

class FakePanel : public IRenderPanel {
public:
    void TakeFrame(qrtc::FramePtr) override {}
    bool ChangeDesktop(int w, int h) override
    {
        const bool changed = w != m_w || h != m_h;
        m_w = w, m_h = h;
        return changed;
    }
    void ChangeStatus(ViewerStatus status) override { m_status = status; }
    ViewerStatus CurrentStatus() const override { return m_status; }
    int RemoteWidth() const override { return m_w; }
    int RemoteHeight() const override { return m_h; }
    void ChangeActive(bool) override {}
    void ChangePrivacyMode(bool) override {}
    void ChangeOnlyViewing(bool) override {}
    void ChangeAttemptMessage(const std::string&) override {}
    int TakeFrameCounter() override { return 0; }
    void RequestRelayout() override {}
    void SetInput(IPanelInput* input) override { this->input = input; }
    IPanelInput* input = nullptr;

private:
    ViewerStatus m_status = ViewerStatus::Disconnected;
    int m_w = 0, m_h = 0;
};

class SessionCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        GV_IdHost = "123456789";
        GV_IdTicket.clear();
        GV_PromptForNote = false;
        GV_FatherPipeID = 1;
        pipe.sent.clear();
        pipe.stopped = false;
        window = RecordingWindow{};
        main.hostLines.clear();
        GF_HostAcks().SetClock([this] { return clock.now; }, [this](std::chrono::milliseconds d) { clock.now += d; });
        TViewerSessionDeps deps;
        // No engine library here: the client stays unbound, as on a machine
        // without it, and every session decision still runs.
        deps.Client = qrtc::TWebRtcClientVcl::Create("/nonexistent-engine-folder/");
        deps.Panel = &panel;
        deps.Window = &window;
        deps.Main = &main;
        deps.Now = [this] { return clock.now; };
        deps.Sleep = [this](std::chrono::milliseconds d) { clock.now += d; };
        deps.RunDetached = [](std::function<void()> work) { work(); };
        session = TViewerSession::Create(std::move(deps));
        session->SetPipe(&pipe);
        handler = std::make_unique<THostCommandHandler>(*session);
        main.handler = handler.get();
    }
    void TearDown() override { GF_HostAcks().SetClock(nullptr, nullptr); }

    FakeClock clock;
    RecordingPipe pipe;
    RecordingWindow window;
    ScriptedMain main;
    FakePanel panel;
    std::shared_ptr<TViewerSession> session;
    std::unique_ptr<THostCommandHandler> handler;
};

// How the host application answers DISTOHOST decides how long the close
// waits; the close goes on to GOFOGRD and the end in every case.
TEST_F(SessionCore, CloseWaitsForTheHostsAcknowledgement)
{
    struct Case {
        const char* name;
        std::vector<std::string> answers; // lines the host sends while we wait
        std::chrono::milliseconds waited;
    };
    const std::vector<Case> cases = {
        {"at once", {R"({"msg":"ACTDONE","OP":"DISTOHOST"})"}, 20ms},
        {"without OP", {R"({"msg":"ACTDONE"})"}, 20ms},
        {"after another operation's", {R"({"msg":"ACTDONE","OP":"UPDSST"})", R"({"msg":"ACTDONE","OP":"DISTOHOST"})"},
         40ms},
        {"never", {}, 1500ms},
        {"only for another operation", {R"({"msg":"ACTDONE","OP":"ADDNOTE"})"}, 1500ms},
    };
    for (const Case& c : cases) {
        SetUp();
        main.hostLines.assign(c.answers.begin(), c.answers.end());
        const auto start = clock.now;
        session->CloseConnectionAndApp(TCloseRequest{});
        EXPECT_EQ(pipe.Commands(), (std::vector<std::string>{"DISTOHOST", "GOFOGRD"})) << c.name;
        EXPECT_GE(clock.now - start, c.waited) << c.name;
        EXPECT_LT(clock.now - start, c.waited + 200ms) << c.name;
        EXPECT_EQ(window.ended, 1) << c.name;
        EXPECT_TRUE(window.hidden) << c.name;
        EXPECT_TRUE(pipe.stopped) << c.name;
        TearDown();
    }
}

TEST_F(SessionCore, CloseAsksOnceAndRunsOnce)
{
    // The operator says No: nothing leaves, and a later close still runs.
    TCloseRequest ask;
    ask.notify = true;
    session->CloseConnectionAndApp(ask);
    EXPECT_TRUE(pipe.sent.empty());
    EXPECT_EQ(window.ended, 0);

    // A close that arrives while one runs (DISEXT during the wait) is dropped.
    main.hostLines = {R"({"msg":"DISEXT"})", R"({"msg":"ACTDONE","OP":"DISTOHOST"})"};
    window.answers["Close connection"] = true;
    session->CloseConnectionAndApp(ask);
    EXPECT_EQ(pipe.Commands(), (std::vector<std::string>{"DISTOHOST", "GOFOGRD"}));
    EXPECT_EQ(window.ended, 1);
}

TEST_F(SessionCore, CloseReportsTicketAndReversal)
{
    GV_IdTicket = "T-1";
    window.answers["Ticket status"] = true;
    main.hostLines = {R"({"msg":"ACTDONE","OP":"DISTOHOST"})"};
    TCloseRequest reverse;
    reverse.toRevertConnection = true;
    reverse.MonitorList = {"1"};
    session->CloseConnectionAndApp(reverse);
    EXPECT_EQ(pipe.Commands(), (std::vector<std::string>{"DISTOHOST", "CHTHSTA", "INVCON", "GOFOGRD"}));
    GV_IdTicket.clear();
}

TEST_F(SessionCore, ConnectedSequenceOnceAndNotAfterReconnection)
{
    auto viewer = session->ViewerComponent();
    viewer->Connect("REMOTE1", ViewerStatus::Connecting);
    const auto before = clock.now;
    viewer->SetStatus(ViewerStatus::Connected);
    EXPECT_EQ(pipe.Commands(), (std::vector<std::string>{"CRECHAT", "CONTOHOST"}));
    EXPECT_GE(clock.now - before, 100ms);  // 50 ms after each
    viewer->SetStatus(ViewerStatus::Connected);
    EXPECT_EQ(pipe.sent.size(), 2u);
    // A reconnection asks the remote again but does not announce a new chat.
    viewer->SetStatus(ViewerStatus::TryToReconnect);
    viewer->SetStatus(ViewerStatus::Connected);
    EXPECT_EQ(pipe.sent.size(), 2u);
}

TEST_F(SessionCore, HelloConfiguresTheSessionAndShowsTheWindow)
{
    handler->HandleLine(R"({"msg":"HELLO","Videoquality":"VQ_Ultra","servers":[{"url":"127.0.0.1","type":"stun","port":"3478"}]})");
    EXPECT_TRUE(window.shown);
    EXPECT_EQ(window.quality, 5); // "VQ_Ultra" is a quality like the others
    EXPECT_EQ(pipe.Commands(), (std::vector<std::string>{"WAKEUPME"}));
}

TEST_F(SessionCore, SignallingWithoutPayloadOrSenderIsDropped)
{
    for (const char* line : {R"({"msg":"message","type":"offer"})", R"({"msg":"message","from":"","type":"offer"})",
                             R"({"msg":"message","from":"R","type":"offer","payload":"not json"})"})
        handler->HandleLine(line);
    EXPECT_TRUE(pipe.sent.empty());
    EXPECT_EQ(window.ended, 0);
}

// The note dialog's outcome decides the host application's lines and the
// notice that follows; a note with quotes and line breaks stays one line.
TEST_F(SessionCore, NoteOutcomesSendTheirLinesInOrder)
{
    using B = TSessionNoteOutcome::TButton;
    const std::string note = "line \"one\"\nline two";
    struct Case {
        const char* name;
        TSessionNoteOutcome outcome;
        const char* stored; // note_success in the acknowledgement
        std::vector<std::string> commands;
        std::vector<std::string> notices;
    };
    const std::vector<Case> cases = {
        {"add", {B::Add, note, false, false}, "1", {"DISTOHOST", "ADDNOTE", "GOFOGRD"}, {"Success"}},
        {"add, not stored", {B::Add, note, false, true}, "0", {"DISTOHOST", "ADDNOTE", "GOFOGRD"}, {"Alert"}},
        {"add, do not prompt", {B::Add, note, true, false}, "1", {"DISTOHOST", "DISNOTE", "ADDNOTE", "GOFOGRD"},
         {"Success"}},
        {"abort, do not prompt", {B::Abort, "", true, false}, "1", {"DISTOHOST", "DISNOTE", "GOFOGRD"}, {}},
        {"title close", {B::TitleClose, "", false, false}, "1", {"DISTOHOST", "GOFOGRD"}, {}},
    };
    for (const Case& c : cases) {
        SetUp();
        GV_PromptForNote = true;
        GV_IdTicket = "T-9";
        session->ViewerComponent()->SetSessionId("S-1");
        session->ViewerComponent()->HostPC().pcname = "desk";
        window.note = c.outcome;
        main.hostLines = {R"({"msg":"ACTDONE","OP":"DISTOHOST"})",
                          std::string(R"({"msg":"ACTDONE","OP":"ADDNOTE","note_success":")") + c.stored + "\"}"};
        TCloseRequest close;
        close.ForceNotes = true;
        session->CloseConnectionAndApp(close);
        EXPECT_EQ(pipe.Commands(), c.commands) << c.name;
        EXPECT_EQ(window.notesAsked, 1) << c.name;
        EXPECT_EQ(window.noteHost, "desk (123 456 789)") << c.name;
        EXPECT_TRUE(window.noteWithTicket) << c.name;
        // No ticket question when the note was asked.
        EXPECT_TRUE(window.questions.empty()) << c.name;
        std::vector<std::string> notices;
        for (const auto& m : window.messages)
            notices.push_back(m.Title);
        EXPECT_EQ(notices, c.notices) << c.name;
        for (const auto& line : pipe.sent) {
            EXPECT_EQ(line.find('\n'), std::string::npos) << c.name;
            const TPipeIncoming in = GF_ParsePipeLine(line);
            if (in.command != "ADDNOTE")
                continue;
            EXPECT_EQ(in.doc["note"], note) << c.name;
            EXPECT_EQ(in.doc["id_session"], "S-1") << c.name;
            EXPECT_EQ(in.doc.contains("ticket_solved"), c.outcome.TicketSolved) << c.name;
        }
        TearDown();
    }
    GV_PromptForNote = false;
    GV_IdTicket.clear();
}

// The host application's DISEXT while the operator is asked whether to
// close: the question goes away and the close runs.
TEST_F(SessionCore, HostCloseOvertakesTheCloseQuestion)
{
    window.whileAsking = [this] { handler->HandleLine(R"({"msg":"DISEXT"})"); };
    main.hostLines = {R"({"msg":"ACTDONE","OP":"DISTOHOST"})"};
    TCloseRequest ask;
    ask.notify = true;
    session->CloseConnectionAndApp(ask); // the operator's answer: No
    EXPECT_EQ(window.cancelled, 1);
    EXPECT_EQ(pipe.Commands(), (std::vector<std::string>{"DISTOHOST", "GOFOGRD"}));
    EXPECT_EQ(window.ended, 1);
}

// Not in the address book: the groups are asked for at once, shown when they
// come, and "Assign" confirmed while connected sends ADDTAB.
TEST_F(SessionCore, AddressBookGroupsAndAssignment)
{
    handler->HandleLine(R"({"msg":"CONTOHOST","computer_name":"desk","password":"pw","isOnBook":"0"})");
    EXPECT_EQ(pipe.Commands(), (std::vector<std::string>{"GRPADB"}));
    EXPECT_FALSE(session->GetCanPopulateGroupForAddAddressBook());
    // No prompt open: the list waits for it.
    handler->HandleLine(R"({"msg":"GRPADB","groups":[{"id_group":"7","name_group":"<b>x</b>"},{"id_group":"8","name_group":"B"}]})");
    ASSERT_EQ(window.groupsShown.size(), 1u);
    EXPECT_TRUE(session->GetADBListPopulated());
    window.promptOpen = true;
    session->PopulateGroupsPopupMenu();
    EXPECT_EQ(window.groupsShown.back(),
              (std::vector<std::pair<std::string, std::string>>{{"7", "<b>x</b>"}, {"8", "B"}}));
    EXPECT_FALSE(session->GetADBListPopulated());

    pipe.sent.clear();
    session->AddToAddressBook("7", "<b>x</b>"); // not connected: nothing
    EXPECT_TRUE(pipe.sent.empty());
    auto viewer = session->ViewerComponent();
    viewer->Connect("REMOTE1", ViewerStatus::Connecting);
    viewer->SetStatus(ViewerStatus::Connected);
    pipe.sent.clear();
    session->AddToAddressBook("7", "<b>x</b>"); // "No"
    EXPECT_TRUE(pipe.sent.empty());
    window.answers["Confirm"] = true;
    for (const char* group : {"7", ""}) {
        pipe.sent.clear();
        session->AddToAddressBook(group, *group ? "<b>x</b>" : "");
        ASSERT_EQ(pipe.Commands(), (std::vector<std::string>{"ADDTAB"}));
        const TPipeJson j = GF_ParsePipeLine(pipe.sent[0]).doc;
        EXPECT_EQ(j["idgroup"], group);
        EXPECT_EQ(j["idhost"], "123456789");
    }
    EXPECT_EQ(window.messages.back().Text, "Add @1 (@2) to your address book?");
}

// "Switch connection" with every switch off: the note is forced, then the
// invitation, then the host application comes to the front.
TEST_F(SessionCore, SwitchConnectionClosesWithTheInvitation)
{
    GV_PromptForNote = true;
    session->ViewerComponent()->SetSessionId("S-2");
    window.note = {TSessionNoteOutcome::TButton::Abort, "", false, false};
    main.hostLines = {R"({"msg":"ACTDONE","OP":"DISTOHOST"})"};
    const auto request = GF_RevertCloseRequest(TRevertChoice{false, false, false, GF_RevertMonitors(1)});
    ASSERT_TRUE(request.has_value());
    session->CloseConnectionAndApp(*request);
    EXPECT_EQ(pipe.Commands(), (std::vector<std::string>{"DISTOHOST", "INVCON", "GOFOGRD"}));
    EXPECT_EQ(window.notesAsked, 1);
    const TPipeJson j = GF_ParsePipeLine(pipe.sent[1]).doc;
    EXPECT_EQ(j["AllowOnlyVieving"], "1");
    EXPECT_EQ(j["AllowFileSharing"], "0");
    EXPECT_EQ(j["ShareClipboard"], "0");
    EXPECT_EQ(j["Monitors"], TPipeJson::array({"1"}));
    GV_PromptForNote = false;
}

} // namespace
