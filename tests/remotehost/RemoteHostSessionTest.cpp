// quorvel-remote-host against a viewer-role peer: the WebRTC client in its
// answering role, driven here, with the signalling lines relayed by the test
// as the host application would relay them. Loopback only.
#include "HostProcess.h"
#include "TempFolder.h"
#include "TestDesktop.h"
#include "Wait.h"

#include "session/engine/RTCTPeerClass.h"
#include "session/engine/WebrtcClientVcl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace qrtc;
using namespace std::chrono_literals;
using qora::test::HostProcess;
using qora::test::Json;
using qora::test::kWait;

namespace {

const std::string kHostId = "123456789";

// What the viewer side received (read under Lock() or in WaitFor).
struct ViewerSide : qora::test::Monitor {
    std::vector<std::string> texts, chats;
    uint64_t frames = 0;

    bool HasText(const std::string& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); }
};

bool Near(const uint8_t* bgra, rhost::TRgb c, int tolerance)
{
    return std::abs(bgra[2] - c.r) <= tolerance && std::abs(bgra[1] - c.g) <= tolerance &&
           std::abs(bgra[0] - c.b) <= tolerance;
}

// True when the frame has the test desktop's five markers of `monitor`.
bool HasMarkers(const FramePtr& f, int width, int height, int monitor, std::string* why = nullptr)
{
    if (!f || f->Width() != width || f->Height() != height) {
        if (why)
            *why = "size";
        return false;
    }
    for (rhost::TMarker m : rhost::kAllMarkers) {
        int x = 0, y = 0;
        rhost::TestDesktop::MarkerCentre(m, width, height, x, y);
        const uint8_t* px = f->Pixels() + (static_cast<size_t>(y) * static_cast<size_t>(f->Stride() / 4) + x) * 4;
        if (!Near(px, rhost::TestDesktop::MarkerColour(m, monitor), 64)) {
            if (why)
                *why = "marker " + std::to_string(static_cast<int>(m)) + " at " + std::to_string(x) + "," +
                       std::to_string(y) + " is " + std::to_string(px[2]) + "," + std::to_string(px[1]) + "," +
                       std::to_string(px[0]);
            return false;
        }
    }
    return true;
}

std::vector<Json> ReadRecord(const std::string& path)
{
    std::vector<Json> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(Json::parse(line, nullptr, false));
    return lines;
}

bool Recorded(const std::vector<Json>& lines, const std::string& channel, const std::string& text, bool allowed)
{
    return std::any_of(lines.begin(), lines.end(), [&](const Json& j) {
        return j.is_object() && j.value("channel", "") == channel && j.value("text", "") == text &&
               j.value("allowed", !allowed) == allowed;
    });
}

} // namespace

// One viewer-role peer and one remote host process, connected.
class RemoteHostSession : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (started) {
            host.Send(Json{{"type", "quit"}});
            EXPECT_EQ(host.Wait(kWait), 0);
        }
        if (client) {
            client->CloseCall(kHostId, true);
            client->SetActive(false);
        }
    }

    // Starts the host with these arguments besides the record file and the
    // engine folder, relays its signalling, and waits for the connection.
    void Connect(std::vector<std::string> args)
    {
        // The viewer's side first: the host's lines are relayed to it from the start.
        client = TWebRtcClientVcl::Create(REMOTEHOST_ENGINE_DIR);
        ASSERT_TRUE(client->ReadyForConnection()) << client->Errors();
        client->OnSdpCreateSuccess = [this](const IPeer&, const std::string& type, const std::string& sdp) {
            host.Send(Json{{"type", type}, {"sdp", sdp}});
        };
        client->OnIceCandidate = [this](const IPeer&, int label, const std::string& mid, const std::string& cand) {
            host.Send(Json{{"type", "candidate"}, {"id", mid}, {"label", label}, {"candidate", cand}});
        };
        client->OnReceiveData = [this](const IPeer&, const std::string& t) {
            viewer.Update([&] { viewer.texts.push_back(t); });
        };
        client->OnReceiveChatMessage = [this](const IPeer&, const TBytes& d) {
            viewer.Update([&] { viewer.chats.push_back(d); });
        };
        client->OnRenderFrame = [this](const IPeer&, bool, bool, int, const std::string&, int, int) {
            viewer.Update([&] { ++viewer.frames; });
        };
        client->SetIsControl(true);
        client->SetActive(true);
        ASSERT_TRUE(client->Active());
        TPeerValues values;
        values.FullRemoteVersion = 40805001;
        peer = client->AddPeer(kHostId, client->FindEndPoint(), false, values);
        ASSERT_TRUE(peer);

        host.OnLine = [this](const Json& j) {
            const std::string type = j.value("type", "");
            if (type == "offer")
                client->CreateAnswer(kHostId, j["payload"].value("type", ""), j["payload"].value("sdp", ""));
            else if (type == "candidate")
                client->AddIceCandidate(kHostId, j["payload"].value("id", ""),
                                        std::to_string(j["payload"].value("label", 0)),
                                        j["payload"].value("candidate", ""));
        };
        args.insert(args.end(), {"--record", record, "--engine-dir", REMOTEHOST_ENGINE_DIR});
        ASSERT_TRUE(started = host.Start(REMOTEHOST_PROGRAM, args));
        ASSERT_TRUE(host.WaitFor(
            [](const Json& j) {
                return j.value("type", "") == "status" &&
                       (j.value("state", "") == "connected" || j.value("state", "") == "completed");
            },
            kWait));
    }

    // Sends until the channel has opened (it may open a moment later on our side).
    void SendUntilOpen(const std::function<bool()>& send) { qora::test::WaitFor(send, kWait, 100ms); }
    void SendText(const std::string& text)
    {
        SendUntilOpen([&] { return peer->SendDataToPeer(text); });
    }
    // Waits until the record file holds lines that satisfy `ok`.
    bool WaitForRecord(const std::function<bool(const std::vector<Json>&)>& ok)
    {
        return qora::test::WaitFor([&] { return ok(ReadRecord(record)); }, kWait, 100ms);
    }

    qora::test::TempFolder folder{"qora-remotehost"};
    const std::string record = folder.File("record.jsonl");
    bool started = false;
    std::shared_ptr<TWebRtcClientVcl> client;
    IPeer peer;
    ViewerSide viewer;
    HostProcess host; // declared last: ends (and stops calling back) first
};

TEST_F(RemoteHostSession, OffersStreamsTheTestDesktopAnswersAndRecords)
{
    Connect({"--size", "640x360", "--fps", "10", "--heartbeat-ms", "500"});

    // Identity first, with the defaults the host application expects; then the offer.
    ASSERT_TRUE(host.WaitFor([](const Json& j) { return j.value("type", "") == "offer"; }, kWait));
    {
        const Json first = host.Lines().front();
        EXPECT_EQ(first.value("type", ""), "identity");
        EXPECT_EQ(first.value("from", ""), kHostId);
        EXPECT_EQ(first["peer"].value("device", ""), "PC");
        EXPECT_EQ(first["peer"].value("fullremoteversion", ""), "40805001");
        EXPECT_FALSE(first["peer"].value("remoteguid", "").empty());
        EXPECT_EQ(first["details"].value("screen_width", ""), "640");
        EXPECT_EQ(first["details"].value("screen_height", ""), "360");
        EXPECT_EQ(first["details"].value("num_monitor", ""), "2");
    }
    // Frames carry the markers where the header says.
    std::string why;
    EXPECT_TRUE(viewer.WaitFor([&] { return HasMarkers(peer->GetFrame(), 640, 360, 0, &why); })) << why;

    // The host answers the viewer's first requests.
    for (const char* request : {"|RERIGHTS|", "|CRBlScr|2|", "|RMonRes|", "|Req|Screen|", "|QGUIS|", "|ImAlive|"})
        SendText(request);
    EXPECT_TRUE(viewer.WaitFor([&] {
        return viewer.HasText("|CORIGHTS|0|1|1|") && viewer.HasText("|PRVMode|0|") &&
               viewer.HasText("|MonRes|0:640x360<1:1280x720<2:1024x768<3:800x600<|") &&
               viewer.HasText("|Info|Screen|640|360|1|0|2|") && viewer.HasText("|GUI|Exp|") &&
               viewer.HasText("|HeartBeat|GUI|");
    }));

    // Input events and commands end up in the record file.
    const std::vector<std::string> input{"|Mouse|Move|10|20|640|360|0|0|0", "|KeySTD|Down|65|a|00000409",
                                         "|Mouse|Down|10|20|Left|640|360|0|0|1"};
    for (const auto& e : input)
        SendUntilOpen([&] { return peer->SendDesktopEvent(e); });
    EXPECT_TRUE(WaitForRecord([&](const std::vector<Json>& lines) {
        return std::all_of(input.begin(), input.end(), [&](const auto& e) { return Recorded(lines, "input", e, true); }) &&
               Recorded(lines, "command", "|RERIGHTS|", true) && Recorded(lines, "command", "|ImAlive|", true);
    }));
    struct stat st {};
    ASSERT_EQ(::stat(record.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A scripted resolution change: announced, and the frames change size.
    host.Send(Json{{"type", "action"}, {"do", "resolution"}, {"width", 800}, {"height", 600}});
    EXPECT_TRUE(viewer.WaitFor([&] { return viewer.HasText("|ICHMonRes|800|600"); }));
    EXPECT_TRUE(viewer.WaitFor([&] { return HasMarkers(peer->GetFrame(), 800, 600, 0, &why); })) << why;

    // The viewer switches monitors: CHMon, the new list, the other monitor's picture.
    SendUntilOpen([&] { return peer->SendDataToPeer("|ChangeActiveMonitor|1|"); });
    EXPECT_TRUE(viewer.WaitFor([&] {
        return viewer.HasText("|CHMon|") && viewer.HasText("|MonRes|0:1024x768<1:1280x720<2:800x600<3:640x360<|");
    }));
    EXPECT_TRUE(viewer.WaitFor([&] { return HasMarkers(peer->GetFrame(), 1024, 768, 1, &why); })) << why;

    // The privacy screen: the picture goes black, the state is reported, and back.
    auto centreIs = [&](rhost::TRgb c) {
        const FramePtr f = peer->GetFrame();
        if (!f)
            return false;
        const size_t at = (static_cast<size_t>(f->Height() / 2) * static_cast<size_t>(f->Width()) + f->Width() / 2) * 4;
        return Near(f->Pixels() + at, c, 64);
    };
    // Each change of the screen is announced to the viewer without asking.
    auto announced = [&](const char* text) { return std::count(viewer.texts.begin(), viewer.texts.end(), text); };
    SendUntilOpen([&] { return peer->SendDataToPeer("|CRBlScr|1|Please wait|Maintenance|"); });
    EXPECT_TRUE(viewer.WaitFor([&] { return centreIs({0, 0, 0}); }));
    EXPECT_TRUE(viewer.WaitFor([&] { return announced("|PRVMode|1|") == 1; })) << "privacy on announced";
    SendUntilOpen([&] { return peer->SendDataToPeer("|CRBlScr|2|"); });
    EXPECT_TRUE(viewer.WaitFor([&] { return announced("|PRVMode|1|") == 2; })) << "and reported when asked";
    SendUntilOpen([&] { return peer->SendDataToPeer("|CRBlScr|0|"); });
    EXPECT_TRUE(viewer.WaitFor([&] { return HasMarkers(peer->GetFrame(), 1024, 768, 1, &why); })) << why;
    EXPECT_TRUE(viewer.WaitFor([&] { return announced("|PRVMode|0|") == 2; })) << "privacy off announced";

    // "You are frozen": the stream restarts and frames keep coming.
    uint64_t before = 0;
    {
        auto lock = viewer.Lock();
        before = viewer.frames;
    }
    SendUntilOpen([&] { return peer->SendDataToPeer("|UAreFreezed|"); });
    EXPECT_TRUE(viewer.WaitFor([&] { return viewer.frames > before + 30; }));
    EXPECT_TRUE(viewer.WaitFor([&] { return HasMarkers(peer->GetFrame(), 1024, 768, 1, &why); })) << why;

    // Video stopped on request sends a black picture; resumed, the desktop is back.
    host.Send(Json{{"do", "video"}, {"on", false}});
    EXPECT_TRUE(viewer.WaitFor([&] { return centreIs({0, 0, 0}); }));
    host.Send(Json{{"do", "video"}, {"on", true}});
    EXPECT_TRUE(viewer.WaitFor([&] { return HasMarkers(peer->GetFrame(), 1024, 768, 1, &why); })) << why;

    // Chat and close commands on request; an unknown reason sends nothing.
    host.Send(Json{{"do", "chat"}, {"text", "hello from the host"}});
    host.Send(Json{{"type", "action"}, {"do", "close"}, {"reason", "CDrop"}});
    host.Send(Json{{"type", "action"}, {"do", "close"}, {"reason", "CCloseTU"}});
    EXPECT_TRUE(viewer.WaitFor([&] {
        return viewer.HasText("|CCloseTU|") && viewer.chats.size() == 1 &&
               Json::parse(viewer.chats[0], nullptr, false).value("text", "") == "hello from the host";
    }));
    EXPECT_TRUE(host.WaitFor(
        [](const Json& j) { return j.value("what", "") == "action" && j.value("do", "") == "close" && !j.value("ok", true); },
        kWait));
    {
        auto lock = viewer.Lock();
        EXPECT_FALSE(viewer.HasText("|CDrop|"));
    }
}

TEST_F(RemoteHostSession, ViewOnlyViewerIsToldSoAndItsInputIsMarkedNotAllowed)
{
    Connect({"--size", "320x240", "--fps", "5", "--view-only", "1"});
    SendText("|RERIGHTS|");
    EXPECT_TRUE(viewer.WaitFor([&] { return viewer.HasText("|CORIGHTS|1|1|1|"); }));
    SendUntilOpen([&] { return peer->SendDesktopEvent("|Mouse|Down|5|5|Left|320|240|0|0|0"); });
    EXPECT_TRUE(WaitForRecord([](const std::vector<Json>& lines) {
        return Recorded(lines, "input", "|Mouse|Down|5|5|Left|320|240|0|0|0", false);
    }));
    // A view-only viewer may not hide the host's screen.
    SendText("|CRBlScr|1|x|y|");
    SendText("|CRBlScr|2|");
    EXPECT_TRUE(viewer.WaitFor([&] { return viewer.HasText("|PRVMode|0|"); }));
}

// Runs under an X server (the test's command starts one): the host streams it.
TEST_F(RemoteHostSession, StreamsAnXDisplayAtItsOwnSize)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no X display";
    Connect({"--display", display, "--fps", "5"});
    const Json identity = host.Lines().front();
    EXPECT_EQ(identity["details"].value("screen_width", ""), "800");
    EXPECT_EQ(identity["details"].value("num_monitor", ""), "1");
    EXPECT_TRUE(viewer.WaitFor([&] {
        const FramePtr f = peer->GetFrame();
        return f && f->Width() == 800 && f->Height() == 600;
    }));
    SendText("|RMonRes|");
    EXPECT_TRUE(viewer.WaitFor([&] { return viewer.HasText("|MonRes|0:800x600<|"); }));

    // The viewer's input is replayed on the display: the pointer goes where
    // the click was made, in the display's own pixels.
    SendUntilOpen([&] { return peer->SendDesktopEvent("|Mouse|Move|321|123|800|600|0|0|0"); });
    SendUntilOpen([&] { return peer->SendDesktopEvent("|Mouse|Down|321|123|Left|800|600|0|0|0"); });
    SendUntilOpen([&] { return peer->SendDesktopEvent("|Mouse|Up|321|123|Left|800|600|0|0|0"); });
    auto pointerAt = [](int x, int y) {
        FILE* p = ::popen("xdotool getmouselocation --shell 2>/dev/null", "r");
        if (!p)
            return false;
        char buf[256] = {};
        const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
        ::pclose(p);
        const std::string out(buf, n);
        return out.find("X=" + std::to_string(x) + "\n") != std::string::npos &&
               out.find("Y=" + std::to_string(y) + "\n") != std::string::npos;
    };
    EXPECT_TRUE(viewer.WaitFor([&] { return pointerAt(321, 123); }));

    // Other clients' wheel clicks are replayed as well, and a click where
    // files are to be dropped is announced.
    SendUntilOpen([&] { return peer->SendDesktopEvent("|Mouse|WCDown|222|111|800|600|0|0|0"); });
    SendUntilOpen([&] { return peer->SendDesktopEvent("|Mouse|WCup|222|111|800|600|0|0|0"); });
    EXPECT_TRUE(viewer.WaitFor([&] { return pointerAt(222, 111); }));
    SendUntilOpen([&] { return peer->SendDesktopEvent("|MouseTrap|0|0|"); });
    EXPECT_TRUE(host.WaitFor(
        [](const Json& j) { return j.value("what", "") == "drop-path" && j.value("peer", "") == "987654321"; }, kWait));
}

// A viewer that reconnects gets a new call: the host closes the old one and offers again.
TEST_F(RemoteHostSession, ReofferStartsANewCall)
{
    Connect({"--size", "320x240", "--fps", "10"});
    std::string why;
    ASSERT_TRUE(viewer.WaitFor([&] { return HasMarkers(peer->GetFrame(), 320, 240, 0, &why); })) << why;

    client->CloseCall(kHostId, false); // the viewer resets its call, as before a reconnection
    TPeerValues values;
    values.FullRemoteVersion = 40805001;
    peer = client->AddPeer(kHostId, client->FindEndPoint(), false, values);
    ASSERT_TRUE(peer);
    host.Send(Json{{"do", "reoffer"}});
    ASSERT_TRUE(host.WaitFor([](const Json& j) { return j.value("do", "") == "reoffer" && j.value("ok", false); }, kWait));
    EXPECT_TRUE(viewer.WaitFor([&] { return HasMarkers(peer->GetFrame(), 320, 240, 0, &why); })) << why;
    SendText("|Req|Screen|");
    EXPECT_TRUE(viewer.WaitFor([&] { return viewer.HasText("|Info|Screen|320|240|1|0|2|"); }));

    // A lower video quality is applied to the new call; the picture keeps coming.
    SendText("|CVQuality|VQ_Lower|");
    uint64_t before = 0;
    {
        auto lock = viewer.Lock();
        before = viewer.frames;
    }
    EXPECT_TRUE(viewer.WaitFor([&] { return viewer.frames > before + 10; }));
    EXPECT_TRUE(HasMarkers(peer->GetFrame(), 320, 240, 0, &why)) << why;
}
