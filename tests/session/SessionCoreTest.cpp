// The session core without a display: a recording window, a pipe that keeps
// what is sent, the real command handler playing the host application's
// answers, and one fake clock for every wait.
#include "app/UN_GlobalVars.h"
#include "hostlink/UN_HostAcks.h"
#include "hostlink/UN_HostCommands.h"
#include "hostlink/UN_HostPipe.h"
#include "session/core/QRTCViewerSession.h"
#include "session/display/QRTCWinViewer.h"
#include "session/engine/WebrtcClientVcl.h"

#include "FakePanel.h"

#include <gtest/gtest.h>

#include <deque>
#include <sys/stat.h>
#include <unistd.h>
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
        return answers.count(title) ? answers[title] : false;
    }
    void EndProcess() override { ++ended; }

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

} // namespace
