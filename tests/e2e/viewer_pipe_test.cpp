// The viewer process as the host application sees it: its pipe, HELLO,
// the acknowledgement waits and the ways it ends.
#include "ViewerProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Json = nlohmann::json;
using qora::test::kWait;
using qora::test::PipeClient;

// The viewer under test, started with these arguments and environment.
class Viewer : public qora::test::ViewerProcess {
public:
    explicit Viewer(const std::vector<std::string>& args, std::map<std::string, std::string> env = {})
        : ViewerProcess(QORA_VIEWER_EXE, args, std::move(env))
    {
    }
};

namespace {

const std::vector<std::string> kArgs = {"-idhost=123456789", "-id=987654321", "-language=EN", "-debug=1",
                                        "-device=PC"};
const std::string kHello = R"({"command":"HELLO","ConfirmClosing":"0","Rendering":"RenderD2D"})";

std::vector<std::string> Commands(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const auto& l : lines) {
        try {
            out.push_back(Json::parse(l).value("command", "?"));
        } catch (...) {
            out.push_back("<not json>");
        }
    }
    return out;
}

// Log lines are written by the log's own thread: wait (bounded) for one.
bool WaitForLog(const Viewer& viewer, const std::string& needle)
{
    return qora::test::WaitFor([&] { return viewer.ReadLogs().find(needle) != std::string::npos; }, kWait, 20ms);
}

TEST(ViewerPipe, GarbageThenHelloThenCloseWithAcknowledgement)
{
    Viewer viewer(kArgs);
    PipeClient host;
    ASSERT_TRUE(host.Connect(viewer.SocketPath(), kWait));
    ASSERT_TRUE(host.SendLine("this is not json"));
    ASSERT_TRUE(host.SendLine(kHello));
    auto wake = host.WaitFor("WAKEUPME", kWait);
    ASSERT_TRUE(wake);
    EXPECT_FALSE((*wake)["handle"].get<std::string>().empty());

    ASSERT_TRUE(host.SendLine(R"({"command":"DISEXT"})"));
    auto dis = host.WaitFor("DISTOHOST", kWait);
    ASSERT_TRUE(dis);
    EXPECT_EQ((*dis)["target_host_id"], "123456789");
    EXPECT_EQ((*dis)["effective_time"], "0");
    // A second close request while the first runs changes nothing; an
    // acknowledgement of another operation does not end the wait either.
    ASSERT_TRUE(host.SendLine(R"({"command":"DISEXT"})"));
    ASSERT_TRUE(host.SendLine(R"({"command":"ACTDONE","OP":"DISTOHOST"})"));
    const auto rest = host.ReadUntilClosed(kWait);
    EXPECT_EQ(Commands(rest), (std::vector<std::string>{"GOFOGRD"}));
    EXPECT_EQ(viewer.WaitForExit(kWait), 0);

    const std::string logs = viewer.ReadLogs();
    EXPECT_NE(logs.find("[TPipeServer.CPipeToServiceDataIn] EX "), std::string::npos);
    EXPECT_NE(logs.find("[TDesktopView.FormCreate] Listening pipe desktopviewerpipe"), std::string::npos);
}

TEST(ViewerPipe, LinesSplitAtEveryPositionAreHandledOnce)
{
    Viewer viewer(kArgs);
    PipeClient host;
    ASSERT_TRUE(host.Connect(viewer.SocketPath(), kWait));
    ASSERT_TRUE(host.SendLine(kHello));
    ASSERT_TRUE(host.WaitFor("WAKEUPME", kWait));
    // Each GOFOGRD is answered with one SEMEFO, however the line was cut.
    const std::string line = "{\"command\":\"GOFOGRD\"}\r\n";
    for (size_t cut = 1; cut < line.size(); ++cut) {
        ASSERT_TRUE(host.SendRaw(line.substr(0, cut)));
        std::this_thread::sleep_for(15ms);
        ASSERT_TRUE(host.SendRaw(line.substr(cut)));
        std::vector<std::string> skipped;
        auto semefo = host.WaitFor("SEMEFO", kWait, &skipped);
        ASSERT_TRUE(semefo) << "cut at " << cut;
        EXPECT_TRUE(skipped.empty()) << "cut at " << cut;
    }
    // Two messages in one write are two messages, in order.
    ASSERT_TRUE(host.SendRaw("{\"command\":\"GOFOGRD\"}\r\n{\"msg\":\"GOFOGRD\"}\r\n"));
    EXPECT_TRUE(host.WaitFor("SEMEFO", kWait));
    EXPECT_TRUE(host.WaitFor("SEMEFO", kWait));
}

TEST(ViewerPipe, WithoutHelloTheViewerEndsItself)
{
    // The time scale shortens the 15 s start-up watchdog for the test.
    Viewer viewer(kArgs, {{"QORA_TIME_SCALE", "0.1"}});
    const std::string socket = viewer.SocketPath();
    ASSERT_TRUE(qora::test::WaitFor([&] { return ::access(socket.c_str(), F_OK) == 0; }, kWait, 20ms));
    EXPECT_EQ(viewer.WaitForExit(kWait), 0);
    // The watchdog's forced end leaves no socket behind either.
    EXPECT_NE(::access(socket.c_str(), F_OK), 0) << socket;
}

TEST(ViewerPipe, HostThatNeverAcknowledgesStillLetsTheViewerExit)
{
    Viewer viewer(kArgs);
    PipeClient host;
    ASSERT_TRUE(host.Connect(viewer.SocketPath(), kWait));
    ASSERT_TRUE(host.SendLine(kHello));
    ASSERT_TRUE(host.WaitFor("WAKEUPME", kWait));
    ASSERT_TRUE(host.SendLine(R"({"command":"DISEXT"})"));
    // An acknowledgement for another operation must not cut the wait short.
    ASSERT_TRUE(host.SendLine(R"({"command":"ACTDONE","OP":"UPDSST"})"));
    const auto rest = host.ReadUntilClosed(kWait);
    EXPECT_EQ(Commands(rest), (std::vector<std::string>{"DISTOHOST", "GOFOGRD"}));
    EXPECT_EQ(viewer.WaitForExit(kWait), 0);
}

TEST(ViewerPipe, ConnectionErrorFromTheRemoteEndsTheViewer)
{
    Viewer viewer(kArgs);
    PipeClient host;
    ASSERT_TRUE(host.Connect(viewer.SocketPath(), kWait));
    ASSERT_TRUE(host.SendLine(kHello));
    ASSERT_TRUE(host.WaitFor("WAKEUPME", kWait));
    // A signalling message without its required members is only logged
    // (wait for the line: lines still queued when the process ends are lost).
    ASSERT_TRUE(host.SendLine(R"({"command":"message","type":"offer"})"));
    EXPECT_TRUE(WaitForLog(viewer, "[TDesktopView.DoOnPeerMessage] Invalid Message "));
    ASSERT_TRUE(host.SendLine(R"({"command":"message","from":"123456789","type":"conerr","payload":{}})"));
    EXPECT_EQ(viewer.WaitForExit(kWait), 0);
}

TEST(ViewerPipe, HostCloseWithATicketAndNoSessionAsksNothing)
{
    Viewer viewer(kArgs);
    PipeClient host;
    ASSERT_TRUE(host.Connect(viewer.SocketPath(), kWait));
    ASSERT_TRUE(host.SendLine(R"({"command":"HELLO","ConfirmClosing":"0","id_ticket":"T-42"})"));
    ASSERT_TRUE(host.WaitFor("WAKEUPME", kWait));
    ASSERT_TRUE(host.SendLine(R"({"command":"DISEXT"})"));
    ASSERT_TRUE(host.WaitFor("DISTOHOST", kWait));
    ASSERT_TRUE(host.SendLine(R"({"command":"ACTDONE","OP":"DISTOHOST"})"));
    EXPECT_TRUE(host.WaitFor("GOFOGRD", kWait)) << "no modal ticket question holds the close";
    EXPECT_EQ(viewer.WaitForExit(kWait), 0);
}

TEST(ViewerPipe, DeeplyNestedMessageIsRefusedAndTheViewerKeepsAnswering)
{
    Viewer viewer(kArgs);
    PipeClient host;
    ASSERT_TRUE(host.Connect(viewer.SocketPath(), kWait));
    ASSERT_TRUE(host.SendLine(kHello));
    ASSERT_TRUE(host.WaitFor("WAKEUPME", kWait));
    // A 120 KB line: a payload 60,000 arrays deep.
    const std::string deep = R"({"command":"message","from":"123456789","type":"offer","payload":)" +
                             std::string(60000, '[') + std::string(60000, ']') + "}";
    ASSERT_TRUE(host.SendLine(deep));
    ASSERT_TRUE(host.SendLine(R"({"command":"GOFOGRD"})"));
    EXPECT_TRUE(host.WaitFor("SEMEFO", kWait));
    EXPECT_TRUE(WaitForLog(viewer, "EX JSON nested deeper than 64 levels"));
    ASSERT_TRUE(host.SendLine(R"({"command":"DISEXT"})"));
    ASSERT_TRUE(host.WaitFor("DISTOHOST", kWait));
    ASSERT_TRUE(host.SendLine(R"({"command":"ACTDONE","OP":"DISTOHOST"})"));
    EXPECT_EQ(viewer.WaitForExit(kWait), 0);
}

TEST(ViewerPipe, WindowGeometryIsKeptBetweenSessions)
{
    // With -customize=1 the window reopens where it was; a file with
    // numbers as strings or as numbers, or off-screen values, is accepted.
    std::vector<std::string> args = kArgs;
    args.push_back("-customize=1");
    std::string userData;
    {
        Viewer viewer(args);
        userData = viewer.UserDataFolder();
        PipeClient host;
        ASSERT_TRUE(host.Connect(viewer.SocketPath(), kWait));
        ASSERT_TRUE(host.SendLine(kHello));
        ASSERT_TRUE(host.WaitFor("WAKEUPME", kWait));
        ASSERT_TRUE(host.SendLine(R"({"command":"DISEXT"})"));
        ASSERT_TRUE(host.WaitFor("DISTOHOST", kWait));
        ASSERT_TRUE(host.SendLine(R"({"command":"ACTDONE"})"));
        EXPECT_EQ(viewer.WaitForExit(kWait), 0);
        std::ifstream in(userData + "/CustomForm");
        std::stringstream ss;
        ss << in.rdbuf();
        const auto j = Json::parse(ss.str());
        EXPECT_TRUE(j["Position"]["Top"].is_string());
        EXPECT_TRUE(j["Size"]["Width"].is_string());
    }
}

TEST(ViewerPipe, SecondClientReplacesTheFirst)
{
    Viewer viewer(kArgs);
    PipeClient first, second;
    ASSERT_TRUE(first.Connect(viewer.SocketPath(), kWait));
    ASSERT_TRUE(first.SendLine(kHello));
    ASSERT_TRUE(first.WaitFor("WAKEUPME", kWait));
    ASSERT_TRUE(second.Connect(viewer.SocketPath(), kWait));
    // Replies go to the newest connection.
    ASSERT_TRUE(second.SendLine(R"({"command":"GOFOGRD"})"));
    EXPECT_TRUE(second.WaitFor("SEMEFO", kWait));
    ASSERT_TRUE(second.SendLine(R"({"command":"DISEXT"})"));
    ASSERT_TRUE(second.WaitFor("DISTOHOST", kWait));
    ASSERT_TRUE(second.SendLine(R"({"command":"ACTDONE"})"));
    EXPECT_TRUE(second.WaitFor("GOFOGRD", kWait));
    EXPECT_EQ(viewer.WaitForExit(kWait), 0);
    EXPECT_TRUE(first.ReadUntilClosed(kWait).empty());
}

TEST(ViewerPipe, OnlyTheSameUserMayConnect)
{
    Viewer viewer(kArgs);
    PipeClient owner;
    ASSERT_TRUE(owner.Connect(viewer.SocketPath(), kWait));
    struct stat st{};
    ASSERT_EQ(::stat(viewer.SocketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & (S_IRWXG | S_IRWXO), 0u);
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching to another user needs root";
    // Another user, even one who could reach the socket, is turned away.
    ::chmod(viewer.SocketPath().c_str(), 0777);
    const std::string runtime = viewer.SocketPath().substr(0, viewer.SocketPath().rfind('/'));
    ::chmod(runtime.c_str(), 0777);
    ::chmod(runtime.substr(0, runtime.rfind('/')).c_str(), 0755);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        PipeClient intruder;
        if (!intruder.Connect(viewer.SocketPath(), 5s))
            ::_exit(4); // the socket must be reachable for this check to mean anything
        intruder.SendLine(kHello);
        // The viewer closes the connection without answering.
        ::_exit(intruder.ReadLine(10s) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The owner is still served.
    ASSERT_TRUE(owner.SendLine(kHello));
    EXPECT_TRUE(owner.WaitFor("WAKEUPME", kWait));
}

} // namespace
