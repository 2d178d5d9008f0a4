// The remote host's pieces on their own: command line, relay lines, the
// host's answers, the test desktop's pixels and the recorder's file.
#include "DesktopModel.h"
#include "HostOptions.h"
#include "HostProtocolResponder.h"
#include "InputRecorder.h"
#include "SignalRelay.h"
#include "TestDesktop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace rhost;

namespace {

std::string TempPath(const std::string& name)
{
    return ::testing::TempDir() + "rh-" + std::to_string(::getpid()) + "-" + name;
}

} // namespace

// ---- command line -------------------------------------------------------------

TEST(HostOptions, DefaultsPresentTheStandInsRemote)
{
    const TParseResult r = ParseHostOptions({});
    ASSERT_TRUE(r.options);
    EXPECT_EQ(r.options->id, "123456789");
    EXPECT_EQ(r.options->device, "PC");
    EXPECT_GT(r.options->fullVersion, 40704005); // above every gate the viewer knows
    EXPECT_FALSE(r.options->guid.empty());
    const Json line = IdentityLine(*r.options, 1280, 720, 2, 0);
    EXPECT_EQ(line["type"], "identity");
    EXPECT_EQ(line["from"], "123456789");
    EXPECT_EQ(line["peer"]["fullremoteversion"], "40805001");
    EXPECT_EQ(line["details"]["guid_host"], r.options->guid);
    EXPECT_EQ(line["details"]["screen_width"], "1280");
    EXPECT_EQ(line["details"]["OnlyViewing"], "0");
}

TEST(HostOptions, ValuesAndRefusals)
{
    const TParseResult ok = ParseHostOptions({"--device", "LNX", "--version", "4.1.0.0", "--fullversion", "40100000",
                                              "--guid", "G-1", "--id", "555", "--size", "800x600", "--view-only", "1",
                                              "--record", "/tmp/x.jsonl", "--init"});
    ASSERT_TRUE(ok.options);
    EXPECT_EQ(ok.options->device, "LNX");
    EXPECT_EQ(ok.options->fullVersion, 40100000);
    EXPECT_EQ(ok.options->guid, "G-1");
    EXPECT_EQ(ok.options->id, "555");
    EXPECT_EQ(ok.options->width, 800);
    EXPECT_TRUE(ok.options->viewOnly);
    EXPECT_TRUE(ok.options->sendInit);

    const TParseResult help = ParseHostOptions({"--help"});
    EXPECT_FALSE(help.options);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("--record FILE"), std::string::npos);

    const std::vector<std::vector<std::string>> bad{
        {"--device", "WIN"},  {"--fullversion", "4.0"}, {"--size", "10x10"},      {"--size", "640"},
        {"--fps", "0"},       {"--monitors", "5"},      {"--display", "0"},       {"--id", "a/b"},
        {"--id", ""},         {"--view-only", "maybe"}, {"--codec", "AV1"},       {"--record"},
        {"--what", "x"},      {"stray"},
    };
    for (const auto& args : bad) {
        const TParseResult r = ParseHostOptions(args);
        EXPECT_FALSE(r.options) << args[0];
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_FALSE(r.output.empty()) << args[0];
    }
}

// ---- relay lines ----------------------------------------------------------------

TEST(SignalRelay, InboundLines)
{
    using K = TInbound::Kind;
    struct Case {
        std::string line;
        K kind;
    };
    const std::vector<Case> cases{
        {R"({"type":"answer","sdp":"v=0"})", K::Answer},
        {R"({"type":"answer"})", K::Invalid},
        {R"({"type":"answer","sdp":5})", K::Invalid},
        {R"({"type":"candidate","id":"video0","label":0,"candidate":"candidate:1"})", K::Candidate},
        {R"({"type":"candidate","id":"video0","label":"1","candidate":"candidate:1"})", K::Candidate},
        {R"({"type":"candidate","id":"video0","label":"1x","candidate":"candidate:1"})", K::Invalid},
        {R"({"type":"candidate","id":"video0","label":-3,"candidate":"candidate:1"})", K::Invalid},
        {R"({"type":"candidate","id":"video0","label":0})", K::Invalid},
        {R"({"type":"quit"})", K::Quit},
        {R"({"type":"action","do":"video","on":false})", K::Action},
        {R"({"do":"chat","text":"hi"})", K::Action},
        {R"({"type":"action"})", K::Invalid},
        {R"({"type":"action","do":7})", K::Invalid},
        {R"({"type":"hello"})", K::Ignored},
        {R"([1,2])", K::Invalid},
        {R"({"type":)", K::Invalid},
        {std::string(kMaxRelayLine + 1, ' '), K::Invalid},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseInbound(c.line).kind, c.kind) << c.line.substr(0, 80);
    const TInbound cand = ParseInbound(R"({"type":"candidate","id":"video0","label":"1","candidate":"c"})");
    EXPECT_EQ(cand.mid, "video0");
    EXPECT_EQ(cand.label, 1);
    EXPECT_EQ(cand.candidate, "c");
}

TEST(SignalRelay, WriterKeepsOneObjectPerLineEvenWithBadUtf8)
{
    std::vector<std::string> lines;
    TLineWriter w([&](const std::string& s) { lines.push_back(s); });
    w.Write(CandidateLine("video0", 0, std::string("cand\xff\ntext")));
    w.Write(OfferLine("offer", "v=0\r\n"));
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& l : lines)
        EXPECT_EQ(l.find('\n'), std::string::npos);
    const Json offer = Json::parse(lines[1]);
    EXPECT_EQ(offer["type"], "offer");
    EXPECT_EQ(offer["payload"]["type"], "offer");
    EXPECT_EQ(offer["payload"]["sdp"], "v=0\r\n");
}

// ---- the host's answers -------------------------------------------------------------

struct ResponderFixture {
    DesktopModel desktop{2, 640, 360, false};
    std::vector<std::string> sent;
    std::vector<std::string> privacyCalls;
    HostProtocolResponder Make(TRights rights)
    {
        THostHooks hooks;
        hooks.privacyChanged = [this](bool on, const std::string& m, const std::string& t) {
            privacyCalls.push_back((on ? "on:" : "off:") + m + ":" + t);
        };
        return HostProtocolResponder(desktop, rights, [this](const std::string& t) {
            sent.push_back(t);
            return true;
        }, hooks);
    }
};

TEST(HostProtocolResponder, AnswersTheViewersRequests)
{
    struct Case {
        std::string request;
        std::vector<std::string> answers;
    };
    const std::vector<Case> cases{
        {"|RERIGHTS|", {"|CORIGHTS|0|1|1|"}},
        {"|CRBlScr|2|", {"|PRVMode|0|"}},
        {"|RMonRes|", {"|MonRes|0:640x360<1:1280x720<2:1024x768<3:800x600<|"}},
        {"|Req|Screen|", {"|Info|Screen|640|360|1|0|2|"}},
        {"|Req|Other|", {}},
        {"|QGUIS|", {"|GUI|Exp|"}},
        {"|RHostInfo|", {"|IHostInfo|"}},
        {"|ImAlive|", {}},
        {"|ChangeActiveMonitor|0|", {}},  // already active
        {"|ChangeActiveMonitor|-1|", {}},
        {"|ChangeActiveMonitor|7|", {}},
        {"|ChangeActiveMonitor|x|", {}},
        {"|CHSRes|1|1280x720|x|", {}},    // the monitor piece is not a number
        {"|CHSRes|9|1280x720|0|", {}},    // no such mode
        {"|CHSRes|1|", {}},
        {"|CHSRes|1|1280x720|0|", {"|ICHMonRes|1280|720"}},
        {"|CVQuality|VQ_Fast|", {}},
        {"plain notice", {}},
        {"{\"Command\":\"SimulateInput\",\"Value\":\"x\"}", {}},
        {"", {}},
        {"|", {}},
    };
    for (const auto& c : cases) {
        ResponderFixture f;
        HostProtocolResponder r = f.Make({});
        r.OnText(c.request);
        EXPECT_EQ(f.sent, c.answers) << c.request;
    }
}

TEST(HostProtocolResponder, MonitorSwitchAnnouncesAndListsTheNewMonitor)
{
    ResponderFixture f;
    HostProtocolResponder r = f.Make({});
    r.OnText("|ChangeActiveMonitor|1|");
    EXPECT_EQ(f.sent, (std::vector<std::string>{"|CHMon|", "|MonRes|0:1024x768<1:1280x720<2:800x600<3:640x360<|"}));
    EXPECT_EQ(f.desktop.ActiveMonitor(), 1);
    f.sent.clear();
    r.OnText("|Req|Screen|");
    EXPECT_EQ(f.sent, std::vector<std::string>{"|Info|Screen|1024|768|1|1|2|"});
}

TEST(HostProtocolResponder, PrivacyScreenNeedsTheRight)
{
    ResponderFixture without;
    HostProtocolResponder r1 = without.Make({false, true, false});
    r1.OnText("|CRBlScr|1|Please wait|Maintenance|");
    EXPECT_FALSE(without.desktop.Privacy());
    EXPECT_TRUE(without.sent.empty());
    EXPECT_TRUE(without.privacyCalls.empty());

    ResponderFixture with;
    HostProtocolResponder r2 = with.Make({false, true, true});
    r2.OnText("|CRBlScr|1|Please wait|Maintenance|");
    EXPECT_TRUE(with.desktop.Privacy());
    r2.OnText("|CRBlScr|2|");
    r2.OnText("|CRBlScr|0|");
    EXPECT_FALSE(with.desktop.Privacy());
    EXPECT_EQ(with.sent, (std::vector<std::string>{"|PRVMode|1|", "|PRVMode|1|", "|PRVMode|0|"}));
    EXPECT_EQ(with.privacyCalls, (std::vector<std::string>{"on:Please wait:Maintenance", "off::"}));
}

TEST(HostProtocolResponder, ViewOnlyRightsAndCloseReasons)
{
    ResponderFixture f;
    HostProtocolResponder r = f.Make({true, false, false});
    r.OnText("|RERIGHTS|");
    EXPECT_EQ(f.sent, std::vector<std::string>{"|CORIGHTS|1|0|0|"});
    for (const char* ok : {"CClose", "CCloseTU", "CCloseTR", "CCloseIS", "CCloseDS", "CCloseRS", "CCloseCI"})
        EXPECT_TRUE(HostProtocolResponder::IsCloseReason(ok)) << ok;
    for (const char* bad : {"", "CCLOSE", "CCloseTU|x", "Exec"})
        EXPECT_FALSE(HostProtocolResponder::IsCloseReason(bad)) << bad;
    EXPECT_EQ(HostProtocolResponder::Split("|A||B|"), (std::vector<std::string>{"", "A", "", "B", ""}));
}

// ---- the test desktop ---------------------------------------------------------------

TEST(TestDesktop, MarkersSitWhereTheHeaderSays)
{
    for (auto [w, h] : std::vector<std::pair<int, int>>{{160, 120}, {640, 360}, {1024, 768}, {1920, 1080}, {801, 601}}) {
        std::vector<uint8_t> px;
        ASSERT_TRUE(TestDesktop::Paint(px, w, h, 2, 12345));
        ASSERT_EQ(px.size(), size_t(w) * size_t(h) * 4);
        const int s = TestDesktop::MarkerSide(w, h);
        std::vector<TRect> rects;
        for (TMarker m : kAllMarkers) {
            const TRect r = TestDesktop::MarkerRect(m, w, h);
            EXPECT_EQ(r.w, s);
            EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.w <= w && r.y + r.h <= h) << w << "x" << h;
            for (const TRect& o : rects) // markers never overlap
                EXPECT_TRUE(r.x + r.w <= o.x || o.x + o.w <= r.x || r.y + r.h <= o.y || o.y + o.h <= r.y);
            rects.push_back(r);
            // Every pixel of the square has the marker's colour.
            const TRgb c = TestDesktop::MarkerColour(m, 2);
            for (int y = r.y; y < r.y + r.h; y += 3)
                for (int x = r.x; x < r.x + r.w; x += 3) {
                    const uint8_t* p = px.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
                    ASSERT_TRUE(p[0] == c.b && p[1] == c.g && p[2] == c.r && p[3] == 0xFF)
                        << w << "x" << h << " marker " << int(m) << " at " << x << "," << y;
                }
        }
    }
    // The header's numbers for 640x360: S = 44.
    EXPECT_EQ(TestDesktop::MarkerSide(640, 360), 44);
    const TRect tr = TestDesktop::MarkerRect(TMarker::TopRight, 640, 360);
    EXPECT_EQ(tr.x, 640 - 66);
    EXPECT_EQ(tr.y, 22);
    EXPECT_EQ(TestDesktop::MarkerColour(TMarker::Centre, 0).g, 255);
    EXPECT_EQ(TestDesktop::MarkerColour(TMarker::Centre, 1).g, 0);
}

TEST(TestDesktop, CounterAndBarMoveMarkersStay)
{
    const int w = 640, h = 360;
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(TestDesktop::Paint(a, w, h, 0, 1));
    ASSERT_TRUE(TestDesktop::Paint(b, w, h, 0, 48));
    const int s = TestDesktop::MarkerSide(w, h);
    auto bandDiffers = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x)
                if (std::memcmp(&a[(size_t(y) * w + x) * 4], &b[(size_t(y) * w + x) * 4], 4) != 0)
                    return true;
        return false;
    };
    EXPECT_TRUE(bandDiffers(s / 2, s));                         // the counter
    EXPECT_TRUE(bandDiffers(h * 3 / 4 - s / 4, h * 3 / 4 + s / 4)); // the bar
    for (TMarker m : kAllMarkers) {
        int x = 0, y = 0;
        TestDesktop::MarkerCentre(m, w, h, x, y);
        EXPECT_EQ(std::memcmp(&a[(size_t(y) * w + x) * 4], &b[(size_t(y) * w + x) * 4], 4), 0);
    }
    std::vector<uint8_t> none;
    EXPECT_FALSE(TestDesktop::Paint(none, 8, 8, 0, 0));
    EXPECT_FALSE(TestDesktop::Paint(none, 20000, 100, 0, 0));
}

TEST(DesktopModel, SizesVideoAndPrivacy)
{
    DesktopModel d(1, 320, 240, false);
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(d.NextFrame(px, w, h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(320, 240));
    EXPECT_FALSE(d.Resize(8, 8));
    EXPECT_FALSE(d.Resize(5000, 100));
    EXPECT_TRUE(d.Resize(400, 300));
    ASSERT_TRUE(d.NextFrame(px, w, h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(400, 300));
    d.SetPrivacy(true);
    ASSERT_TRUE(d.NextFrame(px, w, h));
    EXPECT_TRUE(px[0] == 0 && px[1] == 0 && px[2] == 0 && px[3] == 0xFF);
    d.SetVideoOn(false);
    EXPECT_FALSE(d.NextFrame(px, w, h));
    EXPECT_FALSE(d.SwitchMonitor(1)); // only one monitor

    DesktopModel x(2, 1920, 1080, true); // an X display: one fixed monitor, painted by the engine
    EXPECT_EQ(x.MonitorCount(), 1);
    EXPECT_FALSE(x.ChangeMode(0));
    EXPECT_FALSE(x.Resize(800, 600));
    EXPECT_FALSE(x.NextFrame(px, w, h));
}

// ---- the recorder ---------------------------------------------------------------------

TEST(InputRecorder, LinesFileModeAndCaps)
{
    const std::string path = TempPath("record.jsonl");
    { // an existing, world-readable file is taken over and closed to others
        std::ofstream(path) << "old\n";
        ::chmod(path.c_str(), 0644);
    }
    InputRecorder rec;
    std::string error;
    ASSERT_TRUE(rec.Open(path, error)) << error;
    rec.Record("input", "987654321", "|Mouse|Move|1|2|", true);
    rec.Record("command", "987654321", std::string("bad \xff utf8"), false);
    rec.Record("chat", "987654321", std::string(kMaxRecordedText + 10, 'x'), true);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    std::vector<Json> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(Json::parse(line)); // every line parses, bad UTF-8 included
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["seq"], 1);
    EXPECT_EQ(lines[0]["channel"], "input");
    EXPECT_EQ(lines[0]["text"], "|Mouse|Move|1|2|");
    EXPECT_EQ(lines[0]["allowed"], true);
    EXPECT_EQ(lines[1]["allowed"], false);
    EXPECT_EQ(lines[2]["text"].get<std::string>().size(), kMaxRecordedText);
    EXPECT_EQ(lines[2]["truncated"], true);

    InputRecorder nowhere;
    EXPECT_FALSE(nowhere.Open(TempPath("missing-dir") + "/x/record.jsonl", error));
    EXPECT_FALSE(error.empty());
    nowhere.Record("input", "p", "t", true); // no file: nothing, no crash
    std::filesystem::remove(path);
}
