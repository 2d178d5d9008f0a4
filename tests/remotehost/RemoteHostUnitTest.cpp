// The remote host's pieces on their own: command line, relay lines, the
// host's answers, the test desktop's pixels and the recorder's file.
#include "DesktopModel.h"
#include "HostOptions.h"
#include "HostEnvironment.h"
#include "InputRecorder.h"
#include "PointerReporter.h"
#include "XPointer.h"
#include "session/display/QRTCRemoteCursor.h"
#include "session/protocol/QRTCPacketCodec.h"
#include "SignalRelay.h"
#include "TempFolder.h"
#include "TestDesktop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace rhost;

// ---- command line -------------------------------------------------------------

TEST(HostOptions, DefaultsPresentTheStandInsRemote)
{
    // An empty argument list still yields options, so every value checked below comes from the
    // parser's own defaults, including a generated guid that must not be empty.
    const TParseResult r = ParseHostOptions({});
    ASSERT_TRUE(r.options);
    EXPECT_EQ(r.options->id, "123456789");
    EXPECT_EQ(r.options->device, "PC");
    EXPECT_GT(r.options->fullVersion, 40704005); // above every gate the viewer knows
    EXPECT_FALSE(r.options->guid.empty());
    // IdentityLine turns the options plus a 1280x720 screen and two more integers into a JSON line
    // whose detail values are all strings: screen_width is "1280", not 1280, and a false view-only
    // flag is "0".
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
    // --init and --stamp are followed directly by another option, so they take no value, while
    // every other option here consumes the next argument; "--size 800x600" sets the width to 800
    // and "--view-only 1" means true.
    const TParseResult ok = ParseHostOptions({"--device", "LNX", "--version", "4.1.0.0", "--fullversion", "40100000",
                                              "--guid", "G-1", "--id", "555", "--size", "800x600", "--view-only", "1",
                                              "--record", "/tmp/x.jsonl", "--init", "--display", ":99.0",
                                              "--files-dir", "/srv/files", "--json-ver", "0",
                                              "--scene", "motion", "--stamp"});
    ASSERT_TRUE(ok.options);
    EXPECT_EQ(ok.options->device, "LNX");
    EXPECT_EQ(ok.options->fullVersion, 40100000);
    EXPECT_EQ(ok.options->guid, "G-1");
    EXPECT_EQ(ok.options->id, "555");
    EXPECT_EQ(ok.options->width, 800);
    EXPECT_TRUE(ok.options->viewOnly);
    EXPECT_TRUE(ok.options->sendInit);
    EXPECT_EQ(ok.options->display, ":99.0");
    EXPECT_EQ(ok.options->filesDir, "/srv/files");
    EXPECT_EQ(ok.options->jsonVer, 0);
    EXPECT_TRUE(ok.options->motionScene);
    EXPECT_TRUE(ok.options->stampFrames);

    // --help is not an error: it returns no options, exit code 0, and the usage text in output,
    // which names the --record option with its FILE argument.
    const TParseResult help = ParseHostOptions({"--help"});
    EXPECT_FALSE(help.options);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("--record FILE"), std::string::npos);

    // Each list is refused for one option or value: an unknown device or codec, a non-integer full
    // version, too small or malformed sizes, zero fps, five monitors, display strings such as "0",
    // "host:0", ":" or ":1.", an empty id or one with a slash, a missing value after --record, an
    // unknown scene, an unknown option, a stray positional word, a relative files folder and
    // json-ver 10.
    const std::vector<std::vector<std::string>> bad{
        {"--device", "WIN"},  {"--fullversion", "4.0"}, {"--size", "10x10"},      {"--size", "640"},
        {"--fps", "0"},       {"--monitors", "5"},      {"--display", "0"},       {"--id", "a/b"},
        {"--display", ":0;x"}, {"--display", "host:0"}, {"--display", ":"},       {"--display", ":1."},
        {"--id", ""},         {"--view-only", "maybe"}, {"--codec", "AV1"},       {"--record"},
        {"--scene", "fast"},
        {"--what", "x"},      {"stray"},                {"--files-dir", "rel/dir"}, {"--json-ver", "10"},
    };
    // Every refusal must look the same to the caller: no options, exit code 2 and a non-empty
    // message; args[0] labels which case failed.
    for (const auto& args : bad) {
        const TParseResult r = ParseHostOptions(args);
        EXPECT_FALSE(r.options) << args[0];
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_FALSE(r.output.empty()) << args[0];
    }
}

// Every option the usage names is one the parser knows (a value it
// refuses is fine here; "unknown option" is not).
TEST(HostOptions, EveryOptionOfTheUsageIsParsed)
{
    const std::string usage = ParseHostOptions({"--help"}).output;
    size_t checked = 0;
    // at points at the newline, so at + 3 skips "\n" and the two indent spaces; for "\n  --record
    // FILE" start lands on "--record" and end on the following space.
    for (size_t at = usage.find("\n  --"); at != std::string::npos; at = usage.find("\n  --", at + 1)) {
        const size_t start = at + 3;
        const size_t end = usage.find_first_of(" \n", start);
        const std::string option = usage.substr(start, end - start);
        // The value "1" is supplied so options that need a value get one; only the exact "unknown
        // option <name>" message counts as a failure here.
        const TParseResult r = ParseHostOptions({option, "1"});
        EXPECT_EQ(r.output.find("unknown option " + option + "\n"), std::string::npos) << option;
        ++checked;
    }
    // Without this floor a changed usage layout could match nothing and the loop would pass
    // without checking a single option.
    EXPECT_GT(checked, 10u);
}

// The drop folder in the device's browsing form, without a trailing delimiter.
TEST(HostOptions, DropPathAnswer)
{
    const struct {
        std::string device, filesDir, dropFolder, answer;
    } cases[] = {
        {"PC", "/srv/files", "", "C:"},
        {"PC", "/srv/files/", "/srv/files/in/box/", "C:\\in\\box"},
        {"PC", "/srv/files", "/srv/filesother", ""}, // outside the served folder: no answer
        {"LNX", "/srv/files", "", "/srv/files"},
        {"MAC", "/srv/files", "/srv/files/in/", "/srv/files/in"},
        {"LNX", "", "", ""},
    };
    // Only device, filesDir and dropFolder are set. For PC the served folder maps to "C:" and the
    // rest of the path gets backslashes, so "/srv/files/in/box/" under "/srv/files/" becomes
    // "C:\in\box". LNX and MAC keep the Unix path without its trailing slash. "/srv/filesother"
    // shares the prefix but is not inside the folder, and an empty filesDir gives no answer.
    for (const auto& c : cases) {
        THostOptions o;
        o.device = c.device;
        o.filesDir = c.filesDir;
        o.dropFolder = c.dropFolder;
        EXPECT_EQ(DropPathAnswer(o), c.answer) << c.device << " " << c.dropFolder;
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
    // An answer needs a string sdp. A candidate needs its candidate text and a label that is a
    // non-negative integer or an all-digit string. An object with "do" but no type still counts as
    // an action. An unknown type is Ignored rather than Invalid. Non-objects, cut-off JSON and a
    // line one byte over kMaxRelayLine are Invalid, even when that line is only spaces.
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
    // The prefix keeps the failure message short for the over-long line.
    for (const auto& c : cases)
        EXPECT_EQ(ParseInbound(c.line).kind, c.kind) << c.line.substr(0, 80);
    // The string label "1" comes back as the integer 1, and the JSON id field comes back as mid.
    const TInbound cand = ParseInbound(R"({"type":"candidate","id":"video0","label":"1","candidate":"c"})");
    EXPECT_EQ(cand.mid, "video0");
    EXPECT_EQ(cand.label, 1);
    EXPECT_EQ(cand.candidate, "c");
}

TEST(SignalRelay, WriterKeepsOneObjectPerLineEvenWithBadUtf8)
{
    std::vector<std::string> lines;
    // The writer hands each finished line to this sink, so lines holds exactly what would go out.
    TLineWriter w([&](const std::string& s) { lines.push_back(s); });
    // The candidate text holds a 0xFF byte and a raw newline; the checks below need one line per
    // write with no newline inside, so the newline must be escaped and the bad byte must not break
    // the JSON.
    w.Write(CandidateLine("video0", 0, std::string("cand\xff\ntext")));
    w.Write(OfferLine("offer", "v=0\r\n"));
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& l : lines)
        EXPECT_EQ(l.find('\n'), std::string::npos);
    // The offer nests its own type and sdp under payload, and the CRLF in the sdp survives the
    // round trip.
    const Json offer = Json::parse(lines[1]);
    EXPECT_EQ(offer["type"], "offer");
    EXPECT_EQ(offer["payload"]["type"], "offer");
    EXPECT_EQ(offer["payload"]["sdp"], "v=0\r\n");
}

// ---- what the controller learns about our desktop ------------------------------------------

TEST(HostEnvironment, MonitorsModesAndSwitches)
{
    // Two monitors, the first 640x360; the last argument is false here, while the X display case
    // further down passes true.
    DesktopModel desktop(2, 640, 360, false);
    std::vector<std::string> events;
    std::vector<int> captured;
    // The first callback records each capture switch it is asked for and refuses only monitor 3;
    // the second records environment events as "what:detail".
    qrtc::THostEnvironment env = MakeHostEnvironment(
        desktop, [&](int m) { captured.push_back(m); return m != 3; },
        [&](const std::string& what, const std::string& detail) { events.push_back(what + ":" + detail); });

    // The second monitor starts at x = 640, right where the first one ends, and is 1024 wide.
    const auto monitors = env.LoadMonitors();
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0].wdith, 640);
    EXPECT_EQ(monitors[0].height, 360);
    EXPECT_TRUE(monitors[0].Primary);
    EXPECT_EQ(monitors[1].left, 640); // side by side
    EXPECT_EQ(monitors[1].wdith, 1024);
    // Each monitor lists its own size first, then the three fixed modes.
    ASSERT_EQ(monitors[0].DisplayModes.size(), 4u); // own size, then 1280x720, 1024x768, 800x600
    EXPECT_EQ(monitors[0].DisplayModes[1].Width, 1280);
    EXPECT_EQ(monitors[0].DisplayModes[3].Height, 600);

    // A mode of the monitor's own list takes; any other size does not.
    EXPECT_TRUE(env.ApplyDisplayMode(monitors[0], monitors[0].DisplayModes[2]));
    EXPECT_EQ(desktop.ActiveSize(), (TDisplayMode{1024, 768}));
    // A size not in the list is refused. ghost is a copy with id 9, and it is refused even with a
    // listed mode, so the monitor is matched by its id.
    qrtc::QRTCTDisplayMode odd{777, 555, {}, {}};
    EXPECT_FALSE(env.ApplyDisplayMode(monitors[0], odd));
    qrtc::QRTCMonitor ghost = monitors[0];
    ghost.id = 9;
    EXPECT_FALSE(env.ApplyDisplayMode(ghost, monitors[0].DisplayModes[0]));

    // Switching asks the capture first; a refused switch changes nothing.
    EXPECT_TRUE(env.ChangeCaptureMonitor(1));
    EXPECT_EQ(desktop.ActiveMonitor(), 1);
    // The capture callback is asked for 2 as well, as captured shows, and it accepts it; the call
    // still fails because only monitors 0 and 1 exist, and the active monitor stays 1.
    EXPECT_FALSE(env.ChangeCaptureMonitor(3));
    EXPECT_FALSE(env.ChangeCaptureMonitor(2)); // no such monitor
    EXPECT_EQ(desktop.ActiveMonitor(), 1);
    EXPECT_EQ(captured, (std::vector<int>{1, 3, 2}));

    EXPECT_TRUE(env.IsGUIActive());
    EXPECT_FALSE(env.IsSessionLockedOrAtLogon());
    EXPECT_TRUE(env.GetClipboardText().empty());
    // Blocking local input changes nothing checked here except the event it reports.
    env.SetLocalInputBlocked(true);
    EXPECT_EQ(events, std::vector<std::string>{"local-input:blocked"});
}

// ---- the test desktop ---------------------------------------------------------------

TEST(TestDesktop, MarkersSitWhereTheHeaderSays)
{
    // 801x601 checks odd sizes, and 160x120 the smallest layout.
    for (auto [w, h] : std::vector<std::pair<int, int>>{{160, 120}, {640, 360}, {1024, 768}, {1920, 1080}, {801, 601}}) {
        std::vector<uint8_t> px;
        // The buffer is resized to 4 bytes per pixel; the fourth argument matches the one passed
        // to MarkerColour below, so the colours compared belong to the same setting.
        ASSERT_TRUE(TestDesktop::Paint(px, w, h, 2, 12345));
        ASSERT_EQ(px.size(), size_t(w) * size_t(h) * 4);
        const int s = TestDesktop::MarkerSide(w, h);
        std::vector<TRect> rects;
        for (TMarker m : kAllMarkers) {
            const TRect r = TestDesktop::MarkerRect(m, w, h);
            EXPECT_EQ(r.w, s);
            EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.w <= w && r.y + r.h <= h) << w << "x" << h;
            // Two rectangles are disjoint when one lies wholly left of, right of, above or below
            // the other.
            for (const TRect& o : rects) // markers never overlap
                EXPECT_TRUE(r.x + r.w <= o.x || o.x + o.w <= r.x || r.y + r.h <= o.y || o.y + o.h <= r.y);
            rects.push_back(r);
            // Every pixel of the square has the marker's colour.
            const TRgb c = TestDesktop::MarkerColour(m, 2);
            // Every third pixel in each direction is sampled, which is enough to catch a shifted
            // or smaller square.
            for (int y = r.y; y < r.y + r.h; y += 3)
                for (int x = r.x; x < r.x + r.w; x += 3) {
                    const uint8_t* p = px.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
                    // Pixels are stored blue, green, red, alpha, with alpha always opaque.
                    ASSERT_TRUE(p[0] == c.b && p[1] == c.g && p[2] == c.r && p[3] == 0xFF)
                        << w << "x" << h << " marker " << int(m) << " at " << x << "," << y;
                }
        }
    }
    // The header's numbers for 640x360: S = 44.
    EXPECT_EQ(TestDesktop::MarkerSide(640, 360), 44);
    // With S = 44 the top-right square starts at x = 574, so its right edge at 618 is 22 = S/2
    // from the border, and y is also S/2.
    const TRect tr = TestDesktop::MarkerRect(TMarker::TopRight, 640, 360);
    EXPECT_EQ(tr.x, 640 - 66);
    EXPECT_EQ(tr.y, 22);
    // The colour setting changes the centre marker: green is full at setting 0 and absent at
    // setting 1.
    EXPECT_EQ(TestDesktop::MarkerColour(TMarker::Centre, 0).g, 255);
    EXPECT_EQ(TestDesktop::MarkerColour(TMarker::Centre, 1).g, 0);
}

TEST(TestDesktop, CounterAndBarMoveMarkersStay)
{
    const int w = 640, h = 360;
    std::vector<uint8_t> a, b;
    // Both frames use the same colour setting; only the last argument differs, 1 and 48.
    ASSERT_TRUE(TestDesktop::Paint(a, w, h, 0, 1));
    ASSERT_TRUE(TestDesktop::Paint(b, w, h, 0, 48));
    const int s = TestDesktop::MarkerSide(w, h);
    // Compares whole rows from y0 up to but not including y1.
    auto bandDiffers = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x)
                if (std::memcmp(&a[(size_t(y) * w + x) * 4], &b[(size_t(y) * w + x) * 4], 4) != 0)
                    return true;
        return false;
    };
    // For 640x360 with s = 44 the counter band is rows 22 to 43, and the bar band is rows 259 to
    // 280 around 270 = h*3/4.
    EXPECT_TRUE(bandDiffers(s / 2, s));                         // the counter
    EXPECT_TRUE(bandDiffers(h * 3 / 4 - s / 4, h * 3 / 4 + s / 4)); // the bar
    // Each marker's centre pixel is the same in both frames.
    for (TMarker m : kAllMarkers) {
        int x = 0, y = 0;
        TestDesktop::MarkerCentre(m, w, h, x, y);
        EXPECT_EQ(std::memcmp(&a[(size_t(y) * w + x) * 4], &b[(size_t(y) * w + x) * 4], 4), 0);
    }
    std::vector<uint8_t> none;
    // Paint refuses a too-small 8x8 frame and a 20000-pixel-wide one.
    EXPECT_FALSE(TestDesktop::Paint(none, 8, 8, 0, 0));
    EXPECT_FALSE(TestDesktop::Paint(none, 20000, 100, 0, 0));
}

TEST(DesktopModel, SizesAndVideo)
{
    DesktopModel d(1, 320, 240, false);
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(d.NextFrame(px, w, h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(320, 240));
    // Resize refuses the same kind of too-small and too-large sizes that Paint does.
    EXPECT_FALSE(d.Resize(8, 8));
    EXPECT_FALSE(d.Resize(5000, 100));
    EXPECT_TRUE(d.Resize(400, 300));
    ASSERT_TRUE(d.NextFrame(px, w, h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(400, 300));
    // While video is off NextFrame produces nothing, and turning it back on restores frames.
    d.SetVideoOn(false);
    EXPECT_FALSE(d.NextFrame(px, w, h));
    d.SetVideoOn(true);
    EXPECT_TRUE(d.NextFrame(px, w, h));
    EXPECT_FALSE(d.SelectMonitor(1)); // only one monitor
    EXPECT_FALSE(d.SelectMonitor(-1));

    // Two monitors are asked for, but true gives a single monitor that can be neither re-moded nor
    // resized, and NextFrame yields no pixels.
    DesktopModel x(2, 1920, 1080, true); // an X display: one fixed monitor, painted by the engine
    EXPECT_EQ(x.MonitorCount(), 1);
    EXPECT_FALSE(x.ApplyMode(0, {1920, 1080}));
    EXPECT_FALSE(x.Resize(800, 600));
    EXPECT_FALSE(x.NextFrame(px, w, h));
}

// ---- the recorder ---------------------------------------------------------------------

TEST(InputRecorder, LinesFileModeAndCaps)
{
    const qora::test::TempFolder folder("qora-rh");
    const std::string path = folder.File("record.jsonl");
    { // an existing, world-readable file is taken over and closed to others
        // The old file holds a non-JSON line at mode 0644; getting exactly three parsable lines
        // and mode 0600 below shows Open truncates the file and tightens its mode.
        std::ofstream(path) << "old\n";
        ::chmod(path.c_str(), 0644);
    }
    InputRecorder rec;
    std::string error;
    ASSERT_TRUE(rec.Open(path, error)) << error;
    // The arguments are channel, peer id, text and whether the input was allowed.
    rec.Record("input", "987654321", "|Mouse|Move|1|2|", true);
    rec.Record("command", "987654321", std::string("bad \xff utf8"), false);
    // Text 10 bytes over the limit is cut to exactly kMaxRecordedText and flagged truncated.
    rec.Record("chat", "987654321", std::string(kMaxRecordedText + 10, 'x'), true);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    std::vector<Json> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(Json::parse(line)); // every line parses, bad UTF-8 included
    ASSERT_EQ(lines.size(), 3u);
    // seq starts at 1, and mono_us never goes down from one record to the next.
    EXPECT_EQ(lines[0]["seq"], 1);
    EXPECT_EQ(lines[0]["channel"], "input");
    EXPECT_EQ(lines[0]["text"], "|Mouse|Move|1|2|");
    EXPECT_EQ(lines[0]["allowed"], true);
    EXPECT_EQ(lines[1]["allowed"], false);
    EXPECT_LE(lines[0]["mono_us"].get<uint64_t>(), lines[1]["mono_us"].get<uint64_t>());
    EXPECT_EQ(lines[2]["text"].get<std::string>().size(), kMaxRecordedText);
    EXPECT_EQ(lines[2]["truncated"], true);

    // Past its size limit the recorder says so once and stops.
    const std::string small = folder.File("small.jsonl");
    // The constructor argument is the size limit; twenty records cannot fit in 400, so the file
    // must end early with a single "recorder" notice.
    InputRecorder capped(400);
    ASSERT_TRUE(capped.Open(small, error)) << error;
    for (int i = 0; i < 20; ++i)
        capped.Record("input", "p", "|Mouse|Move|" + std::to_string(i) + "|0|", true);
    std::ifstream smallIn(small);
    std::vector<Json> kept;
    for (std::string line; std::getline(smallIn, line);)
        kept.push_back(Json::parse(line));
    ASSERT_GE(kept.size(), 2u);
    EXPECT_LT(kept.size(), 20u);
    EXPECT_EQ(kept.back()["channel"], "recorder");
    // Every line before the notice is an input record, so nothing is written after the notice.
    for (size_t i = 0; i + 1 < kept.size(); ++i)
        EXPECT_EQ(kept[i]["channel"], "input");

    InputRecorder nowhere;
    // Open fails with a message when the parent folders do not exist, and Record on an unopened
    // recorder writes nothing.
    EXPECT_FALSE(nowhere.Open(folder.File("missing-dir/x/record.jsonl"), error));
    EXPECT_FALSE(error.empty());
    nowhere.Record("input", "p", "t", true); // no file: nothing, no crash
}

// ---- pointer reports ----------------------------------------------------------

TEST(PointerReports, OnlyChangesAreSentACustomImageFirst)
{
    TestPointer pointer;
    std::vector<std::string> sent; // "icon:<hot>" or the text
    bool connected = false, iconFails = false;
    PointerReporter::Hooks hooks;
    // The reporter pulls the pointer state through read on each Step and pushes results through
    // the send hooks.
    hooks.read = [&]() -> std::optional<TPointerState> { return pointer.State(); };
    // The icon body is decoded as the viewer would decode it; returning false here makes the
    // reporter treat the icon as not delivered.
    hooks.sendIcon = [&](const std::string& body) {
        const auto icon = qrtc::DecodeCursorIcon(body);
        if (iconFails || !icon)
            return false;
        EXPECT_EQ(icon->name, "CUSTOM");
        EXPECT_EQ(CheckCursorPng(icon->png), TCursorImageCheck::Ok);
        const auto size = ReadPngSize(icon->png);
        sent.push_back("icon:" + std::to_string(size->width) + "@" + std::to_string(icon->hotX) + "," +
                       std::to_string(icon->hotY));
        return true;
    };
    hooks.sendText = [&](const std::string& text) {
        sent.push_back(text);
        return true;
    };
    // Step sends nothing while this returns false.
    hooks.connected = [&] { return connected; };
    PointerReporter reporter(std::move(hooks), false);

    reporter.Step(); // not connected: nothing
    connected = true;
    pointer.Move(10, 20);
    reporter.Step();
    reporter.Step(); // no change: nothing more
    pointer.Move(11, 20);
    reporter.Step();
    // An unknown cursor name is refused and leaves the pointer as it was.
    EXPECT_FALSE(pointer.SetName("OCR_BOGUS"));
    ASSERT_TRUE(pointer.SetName("OCR_IBEAM"));
    reporter.Step();
    // A custom image with hotspot 3,4; from now on the position reports the name CUSTOM, and the
    // icon must go before it.
    ASSERT_TRUE(pointer.SetImage("box", 3, 4));
    iconFails = true;
    reporter.Step(); // the icon could not go: the position waits too
    iconFails = false;
    // After the failed attempt, the retry sends the icon and then the waiting position.
    reporter.Step();
    pointer.Move(12, 20);
    reporter.Step(); // same image: position only
    reporter.Reset(); // a new connection: everything again
    reporter.Step();
    // Each move or name change adds one position line, and each new custom image adds one icon
    // line first. Reset forgets what was sent, so the last Step repeats both the icon and the
    // position.
    const std::vector<std::string> want{
        "|Mouse|Position|10|20|OCR_NORMAL|GUI|0|0|1|1|", "|Mouse|Position|11|20|OCR_NORMAL|GUI|0|0|1|1|",
        "|Mouse|Position|11|20|OCR_IBEAM|GUI|0|0|1|1|",  "icon:16@3,4",
        "|Mouse|Position|11|20|CUSTOM|GUI|0|0|1|1|",     "|Mouse|Position|12|20|CUSTOM|GUI|0|0|1|1|",
        "icon:16@3,4",                                   "|Mouse|Position|12|20|CUSTOM|GUI|0|0|1|1|"};
    EXPECT_EQ(sent, want);
}

// Under Xvfb (its own ctest entry): an X display's pointer through XFixes.
TEST(PointerReportsX, XDisplayPointerThroughXFixes)
{
    // Both DISPLAY and QORA_EXPECT_X must be set, so ordinary runs skip this test instead of
    // failing.
    const char* display = std::getenv("DISPLAY");
    if (!display || !std::getenv("QORA_EXPECT_X"))
        GTEST_SKIP() << "runs under Xvfb only";
    auto pointer = XPointer::Open(display);
    ASSERT_TRUE(pointer) << "no XFixes on " << display;
    // xdotool moves the pointer; the next read has it.
    ASSERT_EQ(std::system("xdotool mousemove 123 45"), 0);
    const auto state = pointer->Read();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->x, 123);
    EXPECT_EQ(state->y, 45);
    // The bare server's root cursor has no standard name: its image goes as a PNG.
    if (state->name == "CUSTOM") {
        EXPECT_EQ(CheckCursorPng(state->png), TCursorImageCheck::Ok);
        const auto size = ReadPngSize(state->png);
        EXPECT_GE(state->hotX, 0);
        EXPECT_LT(state->hotX, size->width);
    } else {
        EXPECT_GE(StandardCursorIndex(state->name), 0) << state->name;
    }
}
