// The session core without a display: a recording window, a pipe that keeps
// what is sent, the real command handler playing the host application's
// answers, and one fake clock for every wait.
#include "app/UN_GlobalVars.h"
#include "hostlink/UN_HostAcks.h"
#include "hostlink/UN_HostCommands.h"
#include "hostlink/UN_HostPipe.h"
#include "session/commands/UN_ViewerOptions.h"
#include "session/core/QRTCConnectionStats.h"
#include "session/core/QRTCViewerSession.h"
#include "session/dialogs/UN_RevertChoice.h"
#include "session/display/QRTCWinViewer.h"
#include "session/engine/WebrtcClientVcl.h"
#include "session/files/QRTCFileTransfer.h"
#include "session/history/UNA_DBUser.h"
#include "session/history/UNA_SqlCipher.h"

#include "TempFolder.h"
#include "Wait.h"

#include "FakePanel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <map>

namespace {

using namespace std::chrono_literals;

// Read by the session's own threads (the file-transfer queue) while a case
// moves it on: atomic.
class FakeClock {
public:
    std::chrono::steady_clock::time_point Now() const { return m_now.load(); }
    void Advance(std::chrono::steady_clock::duration d)
    {
        auto t = m_now.load();
        while (!m_now.compare_exchange_weak(t, t + d)) {
        }
    }

private:
    std::atomic<std::chrono::steady_clock::time_point> m_now{std::chrono::steady_clock::time_point{} + 1000s};
};

class RecordingPipe : public IHostPipe {
public:
    // Threads of the session (the group thread) send too.
    bool TryToSendToClient(const std::string& msg) override
    {
        std::lock_guard lock(mu);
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
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (const auto& m : sent)
            out.push_back(GF_ParsePipeLine(m).command);
        return out;
    }

    mutable std::recursive_mutex mu;
    std::vector<std::string> sent;
    std::function<void(const std::string&)> OnSent;
    bool stopped = false;
};

class RecordingWindow : public ISessionWindow {
public:
    bool recordingShown = false;
    void ShowRecording(bool on) override { recordingShown = on; }
    void ShowStatus(const std::string& text) override { statuses.push_back(text); }
    void ShowSessionDuration(const std::string&) override {}
    void ShowTitle(const std::string& title, const std::string&, const std::string&) override { this->title = title; }
    void UpdateButtons(const std::string&) override {}
    void ShowMonitorButtons(int, int) override {}
    void ShowHostTexts(const std::string& addressBook, const std::string& switchHint, const std::string& advice) override
    {
        hints = {addressBook, switchHint, advice};
    }
    std::vector<std::string> hints;
    void ShowVideoQuality(int level) override { quality = level; }
    void ShowMainWindow() override { shown = true; }
    void BringToFront() override {}
    void HideMainWindow() override { hidden = true; }
    int64_t WindowHandle() override { return 77; }
    void SaveGeometry() override {}
    bool AskQuestion(const std::string& title, const std::string&, int closeAfterMs) override
    {
        questions.push_back(title);
        closeAfter.push_back(closeAfterMs);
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
    std::vector<int> closeAfter;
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
        GF_HostAcks().SetClock([this] { return clock.Now(); }, [this](std::chrono::milliseconds d) { clock.Advance(d); });
        TViewerSessionDeps deps;
        // No engine library here: the client stays unbound, as on a machine
        // without it, and every session decision still runs.
        deps.Client = qrtc::TWebRtcClientVcl::Create("/nonexistent-engine-folder/");
        deps.Panel = &panel;
        deps.Window = &window;
        deps.Main = &main;
        deps.Now = [this] { return clock.Now(); };
        deps.Sleep = [this](std::chrono::milliseconds d) { clock.Advance(d); };
        deps.RunDetached = [](std::function<void()> work) { work(); };
        session = TViewerSession::Create(std::move(deps));
        // The watchdog's thread never ticks by itself here: the cases check
        // on the fake clock.
        session->ViewerComponent()->SetWatchdogPeriod(std::chrono::hours(1));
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
        const auto start = clock.Now();
        session->CloseConnectionAndApp(TCloseRequest{});
        EXPECT_EQ(pipe.Commands(), (std::vector<std::string>{"DISTOHOST", "GOFOGRD"})) << c.name;
        EXPECT_GE(clock.Now() - start, c.waited) << c.name;
        EXPECT_LT(clock.Now() - start, c.waited + 200ms) << c.name;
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

TEST_F(SessionCore, HostRequestedCloseNeverWaitsForTheOperator)
{
    // No session: neither a note nor a ticket question, the close runs.
    GV_IdTicket = "T-1";
    main.hostLines = {R"({"msg":"ACTDONE","OP":"DISTOHOST"})"};
    handler->HandleLine(R"({"msg":"DISEXT"})");
    EXPECT_TRUE(window.questions.empty());
    EXPECT_EQ(pipe.Commands(), (std::vector<std::string>{"DISTOHOST", "GOFOGRD"}));
    EXPECT_EQ(window.ended, 1);

    // With a session the ticket question is asked, with a time limit.
    SetUp();
    GV_IdTicket = "T-1";
    session->ViewerComponent()->SetSessionId("S-7");
    main.hostLines = {R"({"msg":"ACTDONE","OP":"DISTOHOST"})"};
    handler->HandleLine(R"({"msg":"DISEXT"})");
    ASSERT_EQ(window.questions, (std::vector<std::string>{"Ticket status"}));
    EXPECT_GT(window.closeAfter.back(), 0);
    EXPECT_EQ(window.ended, 1);
    GV_IdTicket.clear();
}

TEST_F(SessionCore, CloseReportsTicketAndReversal)
{
    GV_IdTicket = "T-1";
    session->ViewerComponent()->SetSessionId("S-7");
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
    const auto before = clock.Now();
    viewer->SetStatus(ViewerStatus::Connected);
    EXPECT_EQ(pipe.Commands(), (std::vector<std::string>{"CRECHAT", "CONTOHOST"}));
    EXPECT_GE(clock.Now() - before, 100ms);  // 50 ms after each
    viewer->SetStatus(ViewerStatus::Connected);
    EXPECT_EQ(pipe.sent.size(), 2u);
    // A reconnection refreshes the remote's details but announces no new chat.
    viewer->SetStatus(ViewerStatus::TryToReconnect);
    viewer->SetStatus(ViewerStatus::Connected);
    EXPECT_EQ(pipe.Commands(), (std::vector<std::string>{"CRECHAT", "CONTOHOST", "CONTOHOST"}));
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

TEST_F(SessionCore, StatisticsGoToTheHostAndOnRequestToAFile)
{
    char folder[] = "/tmp/qora-stats-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    GV_LogPath = std::string(folder) + "/";
    GV_GuidHost = "GUID-1";
    const std::string report = R"([{"id":"T","type":"transport","selectedCandidatePairId":"P"},
        {"id":"P","type":"candidate-pair","localCandidateId":"L","remoteCandidateId":"R"},
        {"id":"L","type":"local-candidate","candidateType":"host","ip":"127.0.0.1","protocol":"udp"},
        {"id":"R","type":"remote-candidate","candidateType":"host","ip":"127.0.0.1","protocol":"udp"}])";
    session->WriteStatsOnNextReport();
    session->OnStatistics(report);
    EXPECT_EQ(pipe.Commands(), (std::vector<std::string>{"CONSTAT"}));
    const std::string file = GV_LogPath + GV_IdHost + "_stats.log";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_GT(st.st_size, 0);
    // The flag is spent: the next report writes nothing, CONSTAT goes once.
    ::unlink(file.c_str());
    session->OnStatistics(report);
    EXPECT_NE(::access(file.c_str(), F_OK), 0);
    EXPECT_EQ(pipe.sent.size(), 1u);
    ::rmdir(folder);
    GV_LogPath.clear();
    GV_GuidHost.clear();
}

TEST_F(SessionCore, HostRecordRefreshNamesTheRemoteAndAdvisesAnUpdateOnce)
{
    GV_Device = "PC";
    auto viewer = session->ViewerComponent();
    viewer->HostPC().pcname = "desk-7";
    // A remote without a known version is advised to update, asked once.
    window.answers["Remote client update"] = false;
    session->SetApplicationTitle();
    ASSERT_EQ(window.hints.size(), 3u);
    EXPECT_EQ(window.hints[0], "Add desk-7 (123 456 789) to your address book");
    EXPECT_EQ(window.hints[1], "Switch Connection with desk-7 (123 456 789)");
    EXPECT_NE(window.hints[2].find("Please update Quorvel Remote also on the remote computer"), std::string::npos);
    session->SetApplicationTitle();
    EXPECT_EQ(window.questions, (std::vector<std::string>{"Remote client update"}));
    GV_Device.clear();
}

// A close command with a reason: the status bar says why, the watchdog waits
// its time and reconnects; attempts 1..3 ask the host application for a new
// offer with the current quality; a plain close ends without one.
TEST_F(SessionCore, CloseReasonsLeadToAnswerOrEnd)
{
    struct Case {
        TReasonsToDisconnect reason;
        int waitSeconds;
        bool reconnects;
        const char* statusText;
    };
    const Case cases[] = {
        {TReasonsToDisconnect::toRestart, 15, true,
         "Disconnected by the remote client because the program is restarting. Waiting for reconnection..."},
        {TReasonsToDisconnect::toChangeDisplaySettings, 0, true, nullptr},
        {TReasonsToDisconnect::toDisconnect, 0, false, "Disconnected by the remote client"},
    };
    for (const auto& c : cases) {
        SetUp();
        SCOPED_TRACE(static_cast<int>(c.reason));
        auto viewer = session->ViewerComponent();
        viewer->Connect("REMOTE1", ViewerStatus::Connecting);
        viewer->SetStatus(ViewerStatus::Connected);
        EXPECT_EQ(window.statuses.back(), "Connected (secure connection)");
        viewer->DisconnectedByTheHost(c.reason);
        if (c.statusText) {
            EXPECT_EQ(window.statuses.back(), c.statusText);
        }
        bool ended = false;
        for (int second = 0; second <= c.waitSeconds + 3 && !ended; ++second) {
            ended = viewer->WatchdogCheck();
            clock.Advance(1s);
        }
        const auto cmds = pipe.Commands();
        const auto answers = std::count(cmds.begin(), cmds.end(), std::string("Answer"));
        EXPECT_EQ(answers, c.reconnects ? 1 : 0);
        EXPECT_EQ(ended, !c.reconnects);
        if (!c.reconnects)
            continue;
        EXPECT_EQ(panel.CurrentStatus(), ViewerStatus::TryToReconnect);
        EXPECT_EQ(window.statuses.back(), "Reconnection in progress...");
        const auto answer = GF_ParsePipeLine(pipe.sent.back());
        EXPECT_EQ(answer.command, "Answer");
        EXPECT_EQ(answer.doc.value("id", std::string()), GV_IdHost);
        EXPECT_EQ(answer.doc.value("VideoQuality", std::string()), "VQ_Medium");
        // The call comes back: details again, no second chat.
        viewer->SetStatus(ViewerStatus::Connected);
        const auto after = pipe.Commands();
        EXPECT_EQ(std::count(after.begin(), after.end(), std::string("CONTOHOST")), 2);
        EXPECT_EQ(std::count(after.begin(), after.end(), std::string("CRECHAT")), 1);
    }
}

// HELLO starts the history thread; each CONTOHOST answer is queued to it and
// lands as one row; however many answers, one group thread asks once for
// the address-book groups; the close writes the final state and stops it.
TEST_F(SessionCore, HistoryRowAndOneGroupRequestFromContohostAnswers)
{
    if (!una::UNA_SqlCipher())
        GTEST_SKIP() << "libsqlcipher not installed";
    qora::test::TempFolder folder("qora-session-history");
    const std::string saved = GV_DbUserPath;
    GV_DbUserPath = folder.Path().string();
    handler->HandleLine(R"({"msg":"HELLO","Videoquality":"VQ_Medium"})");
    EXPECT_TRUE(session->HistoryThreadRunning());
    const char* answer =
        R"({"msg":"CONTOHOST","computer_name":"BENCH-7","device":"PC","screen_width":"1280","screen_height":"720"})";
    handler->HandleLine(answer);
    handler->HandleLine(answer);
    EXPECT_TRUE(qora::test::WaitFor([&] {
        const auto cmds = pipe.Commands();
        return std::count(cmds.begin(), cmds.end(), std::string("GRPADB")) == 1;
    }));
    session->TerminateAllThreads();
    GV_DbUserPath = saved;
    const auto cmds = pipe.Commands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), std::string("GRPADB")), 1);

    una::TDBUser db(folder.Path().string());
    ASSERT_EQ(db.ConnectDB(), "");
    const auto rows = db.ReadHistory();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Field("Host_computername"), "BENCH-7");
    EXPECT_EQ(rows[0].Field("Host_screenw"), "1280");
    EXPECT_EQ(rows[0].Field("Host_id"), GV_IdHost);
}

// A statistics report gives CONSTAT's six values only when the selected
// pair and both its candidates are complete; otherwise the reason is logged.
TEST(ConnectionStats, SelectedPairOrTheReasonWhyNot)
{
    const std::string pair = R"({"type":"candidate-pair","id":"P1","localCandidateId":"L1","remoteCandidateId":"R1"})";
    const std::string local = R"({"type":"local-candidate","id":"L1","candidateType":"host","ip":"127.0.0.1","protocol":"udp"})";
    const std::string remote = R"({"type":"remote-candidate","id":"R1","candidateType":"srflx","address":"127.0.0.2","protocol":"udp"})";
    const std::string transport = R"({"type":"transport","id":"T1","selectedCandidatePairId":"P1"})";
    struct Case {
        std::string report;
        const char* logged; // nullptr: the six values
    };
    const Case cases[] = {
        {"[" + transport + "," + pair + "," + local + "," + remote + "]", nullptr},
        {"[" + pair + "," + local + "," + remote + "]", "selectedCandidatePairId NOT FOUND"},
        {"[" + transport + "," + local + "," + remote + "]", "candidate-pair NOT FOUND or missing local/remote ids. sel=P1"},
        {"[" + transport + "," + pair + "," + local + "]", "Missing candidate details. sel=P1 localId=L1 remoteId=R1"},
        {"{not json", "EX "},
        {std::string(100, '[') + std::string(100, ']'), "EX "},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, bool>> lines;
        const auto r = GF_ExtractConnectionStats(c.report, [&](const std::string& t, bool e) { lines.emplace_back(t, e); });
        ASSERT_EQ(lines.size(), 1u) << c.report;
        if (!c.logged) {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->RemoteCandidateType, "srflx");
            EXPECT_EQ(r->RemoteCandidateIp, "127.0.0.2");
            EXPECT_EQ(r->LocalCandidateIp, "127.0.0.1");
            EXPECT_EQ(lines[0].first, "[TTHCreateAndSendStat.Execute] SendConnectionStats sel=P1");
            continue;
        }
        EXPECT_FALSE(r) << c.report;
        EXPECT_TRUE(lines[0].second);
        EXPECT_NE(lines[0].first.find(std::string("[TTHCreateAndSendStat.Execute] ") + c.logged), std::string::npos)
            << lines[0].first;
    }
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
    // The group thread asks once, on its own pace.
    EXPECT_TRUE(qora::test::WaitFor([&] { return pipe.Commands() == std::vector<std::string>{"GRPADB"}; }));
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

// The engine's host transfer events and clipboard stop, as the host
// application receives them once HELLO has set the engine up: FILETRANS
// with the window's fields, nothing repeated, nothing without a host
// application; STOCLIP.
TEST_F(SessionCore, FileEventsBecomeFiletransAndStoclip)
{
    handler->HandleLine(R"({"msg":"HELLO"})");
    pipe.sent.clear();
    const auto files = session->FileTransfer();
    ASSERT_TRUE(files && files->OnTrasnferFileHostEvent && files->OnStopReceiveClipboardFiles);

    qrtc::TFileHostEvent e;
    e.IdFile = "0123456789ABCDEF0123456789ABCDEF";
    e.IdHost = "123456789";
    e.FileName = "a.txt";
    e.DestPath = "/desk/";
    e.FileSize = 3;
    e.TransferType = qrtc::TTRansferType::TTReceive;
    e.DragAndDropFile = true;
    struct Step {
        qrtc::TFT_Event event;
        qrtc::TQRTCFileTrasnferStatus status;
        int64_t done;
        const char* expectStatus; // nullptr: nothing sent
        const char* expectProgress;
    };
    using E = qrtc::TFT_Event;
    using S = qrtc::TQRTCFileTrasnferStatus;
    const std::vector<Step> steps = {
        {E::TFT_Add, S::FTS_Transferring, 0, "WAITING", "0"},
        {E::TFT_Progress, S::FTS_Transferring, 1, "TRANSFERING", "33"},
        {E::TFT_Progress, S::FTS_Transferring, 1, nullptr, nullptr},
        {E::TFT_Progress, S::FTS_Transferring, 3, "TRANSFERING", "100"},
        {E::TFT_Complete, S::FTS_Verifying, 3, "VERIFING", "100"},
        {E::TFT_Complete, S::FTS_FileError, 3, "ERROR", "100"},
    };
    for (const Step& step : steps) {
        pipe.sent.clear();
        e.Event = step.event;
        e.FileStatus = step.status;
        e.TotalBytesSendedOfFile = step.done;
        files->OnTrasnferFileHostEvent(e);
        if (!step.expectStatus) {
            EXPECT_TRUE(pipe.sent.empty()) << "a repeated progress";
            continue;
        }
        ASSERT_EQ(pipe.Commands(), std::vector<std::string>{"FILETRANS"});
        const TPipeJson j = GF_ParsePipeLine(pipe.sent[0]).doc;
        EXPECT_EQ(j["status"], step.expectStatus);
        EXPECT_EQ(j["progress"], step.expectProgress);
        EXPECT_EQ(j["idfile"], e.IdFile);
        EXPECT_EQ(j["FileName"], "a.txt");
        EXPECT_EQ(j["destination"], "/desk/");
        EXPECT_EQ(j["control"], "123456789");
        EXPECT_EQ(j["operation"], "RECEIVE");
        EXPECT_EQ(j["filesize"], "3");
        EXPECT_EQ(j["DragDropFile"], "1");
        EXPECT_EQ(j["OnClipboard"], "0");
    }

    pipe.sent.clear();
    GV_FatherPipeID = -1;
    e.IdFile = "FEDCBA9876543210FEDCBA9876543210";
    e.Event = E::TFT_Add;
    files->OnTrasnferFileHostEvent(e);
    EXPECT_TRUE(pipe.sent.empty()) << "no host application";
    GV_FatherPipeID = 1;

    files->OnStopReceiveClipboardFiles();
    EXPECT_EQ(pipe.Commands(), std::vector<std::string>{"STOCLIP"});
}

} // namespace

// LastContact as each command moves it (fake clock), "No" sends nothing, the
// Android keys only for an "ADR" remote, privacy without the right warns.
TEST_F(SessionCore, ToolbarCommandsMoveLastContactAndGate)
{
    const auto viewer = session->ViewerComponent();
    const auto start = clock.Now();
    viewer->SetLastContact(start - 5s);
    session->RunMaintenance("scGPButton_Reboot");
    EXPECT_EQ(viewer->LastContact(), start - 5s);
    EXPECT_EQ(window.questions, (std::vector<std::string>{"Confirm"}));

    window.answers["Confirm"] = true;
    window.answers["Remote client update"] = true;
    session->RunMaintenance("scGPButton_Reboot");
    EXPECT_EQ(viewer->LastContact(), start + 1000ms);
    session->RunMaintenance("scGPButton_Update");
    EXPECT_EQ(viewer->LastContact(), start);
    session->RunMaintenance("scGPButton_RebootPC");
    EXPECT_EQ(viewer->LastContact(), start);

    viewer->SetLastContact(start - 5s);
    viewer->HostPC().device = "PC";
    session->PressDeviceKey("butFHome_C");
    EXPECT_EQ(viewer->LastContact(), start - 5s);
    viewer->HostPC().device = "ADR";
    session->PressDeviceKey("butFHome_C");
    EXPECT_EQ(viewer->LastContact(), start + 1000ms);

    viewer->SetPrivateMode(false);
    session->TogglePrivacyMode(0);
    ASSERT_FALSE(window.messages.empty());
    EXPECT_EQ(window.messages.back().Text, "Privacy Mode is not enabled on the remote computer");
    EXPECT_EQ(window.messages.back().Kind, TMessageKind::Warning);

    // Elevation only while Connected; nothing reaches the host application.
    GV_IsNotElevated = true;
    session->Elevate("CORP\\admin", "pw", "");
    EXPECT_TRUE(pipe.sent.empty());
    GV_IsNotElevated = false;
}

// Recording is refused without a folder and without the recorder library;
// nothing is created and the buttons stay as they are.
TEST_F(SessionCore, RecordingRefusedWithoutPathOrLibrary)
{
    qora::test::TempFolder videos;
    GV_RecorderDllPath = "/nonexistent-folder/libQORAVideoRec.so";
    handler->HandleLine(R"({"msg":"HELLO","autoRecordingSession":"1","RecordingPath":""})");
    EXPECT_FALSE(session->StartStopRecording()) << "no recording path";
    handler->HandleLine(std::string(R"({"msg":"HELLO","RecordingPath":")") + videos.Path().string() + "\"}");
    EXPECT_FALSE(session->StartStopRecording()) << "no recorder library";
    EXPECT_FALSE(session->IsRecording());
    EXPECT_FALSE(window.recordingShown);
    EXPECT_TRUE(std::filesystem::is_empty(videos.Path()));
    EXPECT_EQ(session->StopRecording(), "");
}

// The operator's remembered view choice wins over HELLO's default.
TEST_F(SessionCore, RememberedIntegerScalingAppliesAtHello)
{
    qora::test::TempFolder user("qora-user");
    const std::string saved = GV_UserDataPath;
    GV_UserDataPath = user.Path().string() + "/";
    session->RememberChoice(qcmd::kOptionIntegerScaling, true);
    EXPECT_TRUE(session->RememberedChoice(qcmd::kOptionIntegerScaling));
    EXPECT_FALSE(session->RememberedChoice(qcmd::kOptionShowStatistics));
    handler->HandleLine(R"({"msg":"HELLO"})");
    EXPECT_TRUE(session->ViewerComponent()->IntegerScaling());
    EXPECT_FALSE(session->ViewerComponent()->Lock1To1MAX());
    GV_UserDataPath = saved;
}
