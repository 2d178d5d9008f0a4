// The display's decisions without a display: the remote pointer's record,
// its image limits, the rest rule, the local pointer, integer scaling and
// the panel proxy's switch.
#include "session/display/QRTCRemoteCursor.h"
#include "session/display/QRTCRenderPanelProxy.h"
#include "session/display/QRTCStatsOverlay.h"
#include "session/display/QRTCViewerLayout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace std::chrono_literals;

// A PNG's signature and IHDR for w x h, followed by filler bytes.
std::string PngHeader(uint32_t w, uint32_t h, size_t totalBytes = 64)
{
    // The signature's length is passed explicitly.
    std::string s("\x89PNG\r\n\x1a\n", 8);
    // The length 4 is needed because the literal starts with zero bytes, which would otherwise end
    // it at once.
    s += std::string("\0\0\0\x0d", 4) + "IHDR";
    // Width, then height, each written most significant byte first: 257 becomes 00 00 01 01.
    for (uint32_t v : {w, h})
        for (int k = 3; k >= 0; --k)
            s += static_cast<char>((v >> (8 * k)) & 0xFF);
    // No chunk CRC follows; the rows expecting Ok show the check accepts a header without one.
    s += std::string("\x08\x06\0\0\0", 5);
    // The header is 29 bytes, so filler pads it to totalBytes but a smaller totalBytes never
    // shortens it.
    s.resize(std::max(totalBytes, s.size()), 'x');
    return s;
}

// 256 in both dimensions passes and 257 in either fails; a huge header is TooLarge, a zero width
// is NotPng, and a cut at 20 bytes ends right after the width, so it is NotPng too.
TEST(RemoteCursor, ImageLimitsAreReadFromTheHeader)
{
    struct Row {
        const char* what;
        std::string png;
        TCursorImageCheck want;
    } rows[] = {
        {"32x32", PngHeader(32, 32), TCursorImageCheck::Ok},
        {"256x256", PngHeader(256, 256), TCursorImageCheck::Ok},
        {"257x257", PngHeader(257, 257), TCursorImageCheck::TooLarge},
        {"wide", PngHeader(257, 1), TCursorImageCheck::TooLarge},
        {"huge header", PngHeader(0x7FFFFFFF, 0x7FFFFFFF), TCursorImageCheck::TooLarge},
        {"zero size", PngHeader(0, 32), TCursorImageCheck::NotPng},
        {"not a png", std::string(100, 'a'), TCursorImageCheck::NotPng},
        {"cut header", PngHeader(32, 32).substr(0, 20), TCursorImageCheck::NotPng},
        {"empty", std::string(), TCursorImageCheck::Empty},
        {"1 MiB", PngHeader(32, 32, kMaxCursorPngBytes), TCursorImageCheck::Ok},
        {"1 MiB + 1", PngHeader(32, 32, kMaxCursorPngBytes + 1), TCursorImageCheck::TooManyBytes},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CheckCursorPng(r.png), r.want) << r.what;
}

TEST(RemoteCursor, RecordFollowsNamesIconsAndPositions)
{
    TQRTCRemoteCursor cursor;
    int changes = 0;
    // Counts change notifications, so the test can check that repeated images notify nothing.
    cursor.OnChanged = [&] { ++changes; };
    // Each of the 15 standard names takes its entry and shape.
    for (size_t i = 0; i < kStandardCursors.size(); ++i) {
        cursor.SetStandard(kStandardCursors[i].name);
        const TScreenInfoIcon info = cursor.Snapshot();
        EXPECT_EQ(info.idx, static_cast<int>(i));
        EXPECT_FALSE(info.Custom);
        EXPECT_EQ(CursorShapeFor(info.Name), kStandardCursors[i].shape);
    }
    EXPECT_EQ(CursorShapeFor("OCR_IBEAM"), TCursorShape::IBeam);
    EXPECT_EQ(CursorShapeFor("OCR_NONE"), TCursorShape::Default);
    // OCR_NONE maps to the Default shape and index 0.
    cursor.SetStandard("OCR_NONE"); // hidden remote pointer: the default image
    EXPECT_EQ(cursor.Snapshot().idx, 0);

    cursor.SetPosition(100, 50);
    const std::string png = PngHeader(48, 40);
    // The hot spot (500, -3) is clamped into the 48x40 image, giving x 47, the last column, and y
    // 0.
    EXPECT_TRUE(cursor.SetCustom(png, 500, -3)); // hot spot clamped into the image
    TScreenInfoIcon info = cursor.Snapshot();
    EXPECT_TRUE(info.Custom);
    EXPECT_EQ(info.Name, "CUSTOM");
    EXPECT_EQ(info.xHotspot, 47);
    EXPECT_EQ(info.yHotspot, 0);
    EXPECT_EQ(info.PositionX, 100);
    // Kept to show that repeated and rejected images leave the serial as it was.
    const uint64_t serial = info.ImageSerial;

    changes = 0;
    EXPECT_FALSE(cursor.SetCustom(png, 500, -3)); // same PNG twice: nothing changes
    cursor.SetStandard("CUSTOM");                 // "CUSTOM" keeps the record
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(cursor.Snapshot().ImageSerial, serial);

    // Images that break a limit keep the previous cursor.
    EXPECT_FALSE(cursor.SetCustom(PngHeader(257, 257), 0, 0));
    EXPECT_FALSE(cursor.SetCustom(PngHeader(32, 32, kMaxCursorPngBytes + 1), 0, 0));
    EXPECT_FALSE(cursor.SetCustom("corrupt", 0, 0));
    EXPECT_EQ(cursor.Snapshot().ImageSerial, serial);

    // One that passes the header but does not decode: back to the previous custom one.
    const std::string other = PngHeader(16, 16);
    // After the 16x16 image is accepted, rejecting its serial restores the earlier custom image
    // and its hot spot, while the newer position 7 stays, so position and image are kept apart.
    EXPECT_TRUE(cursor.SetCustom(other, 1, 1));
    cursor.SetPosition(7, 8);
    cursor.RejectImage(cursor.Snapshot().ImageSerial);
    info = cursor.Snapshot();
    EXPECT_EQ(info.Img, png);
    EXPECT_EQ(info.xHotspot, 47);
    EXPECT_EQ(info.PositionX, 7);
}

TEST(RemoteCursor, DrawnIBeamFollowsItsRule)
{
    const TRgbaImage beam = DrawIBeam(32, 32);
    // At gives four channels with alpha last; black and white are told apart by the first channel
    // of an opaque pixel.
    const auto alpha = [&](int x, int y) { return beam.At(x, y)[3]; };
    const auto black = [&](int x, int y) { return alpha(x, y) == 255 && beam.At(x, y)[0] == 0; };
    const auto white = [&](int x, int y) { return alpha(x, y) == 255 && beam.At(x, y)[0] == 255; };
    // Beam in columns 15 and 16, rows 4 to 27; serif half-width 6.
    for (int y = 4; y <= 27; ++y)
        EXPECT_TRUE(black(15, y) && black(16, y)) << y;
    // The beam stops at rows 3 and 28.
    EXPECT_FALSE(black(16, 3));
    EXPECT_FALSE(black(16, 28));
    for (int y : {4, 5, 26, 27}) {
        // The serif rows reach columns 10 and 22 in black, with a white outline one column further
        // out at 9 and 23.
        EXPECT_TRUE(black(10, y) && black(22, y)) << y;
        EXPECT_TRUE(white(9, y) && white(23, y)) << y;
    }
    // White at column 14 but transparent at 13: the outline is one pixel wide.
    EXPECT_TRUE(white(14, 12));  // outline beside the beam
    EXPECT_EQ(alpha(0, 0), 0);   // transparent elsewhere
    EXPECT_EQ(alpha(13, 12), 0);
}

TEST(RemoteCursor, RestRuleAndLocalPointer)
{
    auto now = std::chrono::steady_clock::time_point{} + 10s;
    // The rest rule reads time only through the lambda, so the test moves the clock by hand.
    TQRTCMouseRest rest([&] { return now; });
    EXPECT_FALSE(rest.Moving()); // never moved: resting
    rest.NoteMouseEvent();
    // Moving lasts for 349 ms after a mouse event and ends at 350 ms.
    now += 349ms;
    EXPECT_TRUE(rest.Moving());
    now += 1ms;
    EXPECT_FALSE(rest.Moving());

    TScreenInfoIcon standard;
    standard.Name = "OCR_HAND";
    TScreenInfoIcon custom;
    custom.Custom = true;
    custom.Img = "png";
    using K = TLocalPointerKind;
    struct Row {
        // Flags: whether the pointer is moving, whether the remote is a PC, and whether the
        // session is view-only.
        bool moving, pc, viewOnly;
        TScreenInfoIcon info;
        TLocalPointer want;
    } rows[] = {
        {false, true, false, standard, {K::Hidden, TCursorShape::Default}},
        {false, true, true, standard, {K::Forbidden, TCursorShape::Default}},
        {true, true, false, standard, {K::Shape, TCursorShape::HandPoint}},
        {true, true, false, custom, {K::CustomImage, TCursorShape::Default}},
        {false, false, false, standard, {K::Shape, TCursorShape::HandPoint}}, // not a PC: remote shape
        {false, false, true, custom, {K::CustomImage, TCursorShape::Default}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(DecideLocalPointer(r.moving, r.pc, r.viewOnly, r.info), r.want)
            << r.moving << r.pc << r.viewOnly;
    // Of the three pairs checked, only (false, true) paints the remote pointer.
    EXPECT_TRUE(PaintsRemoteCursor(false, true));
    EXPECT_FALSE(PaintsRemoteCursor(true, true));
    EXPECT_FALSE(PaintsRemoteCursor(false, false));

    // (Position - hot spot) scaled like the frame.
    TDrawGeometry g = ComputeDrawGeometry(1000, 500, 2000, 1000, true);
    custom.PositionX = 400;
    custom.PositionY = 200;
    custom.xHotspot = 10;
    custom.yHotspot = 20;
    const TRectF r = CursorDrawRect(g, custom, 32, 32);
    EXPECT_DOUBLE_EQ(r.x, 195);
    EXPECT_DOUBLE_EQ(r.y, 90);
    EXPECT_DOUBLE_EQ(r.w, 16);
}

TEST(IntegerScaling, WholeDevicePixelsOnTheDeviceGrid)
{
    struct Row {
        double dpr;
        int panelW, panelH, remoteW, remoteH, wantK;
    } rows[] = {
        {1.0, 1000, 700, 400, 300, 2},   {1.0, 800, 600, 800, 600, 1},  {1.25, 1000, 700, 400, 300, 2},
        {1.5, 1000, 700, 400, 300, 3},   {2.0, 1000, 700, 400, 300, 4}, {1.5, 533, 400, 400, 300, 1},
        {1.0, 1000, 700, 1920, 1080, 0}, // k = 1 does not fit: plain fit
    };
    for (const Row& r : rows) {
        const TDrawGeometry g = ComputeIntegerGeometry(r.panelW, r.panelH, r.remoteW, r.remoteH, true, r.dpr);
        EXPECT_EQ(g.integerK, r.wantK) << r.dpr << " " << r.remoteW;
        // With k 0, even one device pixel per remote pixel does not fit (1920 > 1000), and the
        // zoom falls back to the plain fit.
        if (r.wantK == 0) {
            const TDrawGeometry fit = ComputeDrawGeometry(r.panelW, r.panelH, r.remoteW, r.remoteH, true);
            EXPECT_DOUBLE_EQ(g.zoom, fit.zoom);
            continue;
        }
        // Each remote pixel is k device pixels, and the picture starts on a device pixel.
        EXPECT_DOUBLE_EQ(g.zoom * r.dpr, r.wantK);
        const double devX = g.panX * r.dpr, devY = g.panY * r.dpr;
        EXPECT_NEAR(devX, std::round(devX), 1e-9);
        EXPECT_NEAR(devY, std::round(devY), 1e-9);
        // Twice the left margin plus the picture stays within the panel's whole device pixels, so
        // the centred picture is not cut.
        EXPECT_LE(devX * 2 + r.remoteW * r.wantK, std::floor(r.panelW * r.dpr) + 1e-9);
        // Mapping back lands on the same remote pixel for each of its device pixels.
        const auto p = MapLocalToRemote((devX + r.wantK * 5 + r.wantK - 0.5) / r.dpr, (devY + 0.5) / r.dpr, g);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->x, 5);
    }
}

// A panel that records what it was told.
struct FakePanel : IRenderPanel {
    ViewerStatus status = ViewerStatus::Connecting;
    int w = 0, h = 0, frames = 0;
    bool active = true, privacy = false, viewOnly = false, integer = false, stats = false;
    std::string attempt;
    std::shared_ptr<TQRTCRemoteCursor> cursor;
    IPanelInput* input = nullptr;
    // Counts only non-null frames.
    void TakeFrame(qrtc::FramePtr f) override { frames += f ? 1 : 0; }
    // Returns false when the size is unchanged, so callers can tell a real change.
    bool ChangeDesktop(int width, int height) override
    {
        if (width == w && height == h)
            return false;
        w = width;
        h = height;
        return true;
    }
    void ChangeStatus(ViewerStatus s) override { status = s; }
    ViewerStatus CurrentStatus() const override { return status; }
    int RemoteWidth() const override { return w; }
    int RemoteHeight() const override { return h; }
    void ChangeActive(bool a) override { active = a; }
    void ChangePrivacyMode(bool on) override { privacy = on; }
    void ChangeOnlyViewing(bool on) override { viewOnly = on; }
    void ChangeAttemptMessage(const std::string& t) override { attempt = t; }
    int TakeFrameCounter() override { return 0; }
    void RequestRelayout() override {}
    void SetInput(IPanelInput* i) override { input = i; }
    void SetRemoteCursor(std::shared_ptr<TQRTCRemoteCursor> c) override { cursor = std::move(c); }
    void ChangeIntegerScaling(bool on) override { integer = on; }
    void ChangeStatsOverlay(bool on, const std::string&) override { stats = on; }
};

qrtc::FramePtr SmallFrame()
{
    // The store is static, so the frame it hands out outlives the call; each frame is 64x32 with
    // every byte 0x80.
    static qrtc::FrameStore store;
    std::vector<uint8_t> px(64 * 32 * 4, 0x80);
    store.Store(px.data(), 64, 32, 4, 0);
    return store.Latest();
}

TEST(RenderPanelProxy, SwitchCarriesStateAndFallsBackToRaster)
{
    std::vector<std::unique_ptr<FakePanel>> made;
    std::vector<FakePanel*> dropped;
    bool glAvailable = true;
    // The factory refuses OpenGL while glAvailable is false; the second callback records each
    // panel the proxy lets go.
    TQRTCRenderPanelProxy proxy(
        [&](TRenderingMode mode) -> IRenderPanel* {
            if (mode == TRenderingMode::rmOpenGL && !glAvailable)
                return nullptr;
            made.push_back(std::make_unique<FakePanel>());
            return made.back().get();
        },
        [&](IRenderPanel* p) { dropped.push_back(static_cast<FakePanel*>(p)); });
    // The proxy makes its first panel as it is constructed.
    ASSERT_EQ(made.size(), 1u);
    auto cursor = std::make_shared<TQRTCRemoteCursor>();
    IPanelInput* input = reinterpret_cast<IPanelInput*>(0x1);
    proxy.SetRemoteCursor(cursor);
    proxy.SetInput(input);
    EXPECT_TRUE(proxy.ChangeDesktop(64, 32));
    proxy.ChangeStatus(ViewerStatus::Connected);
    proxy.ChangePrivacyMode(true);
    proxy.ChangeOnlyViewing(true);
    proxy.ChangeIntegerScaling(true);
    proxy.ChangeAttemptMessage("Second attempt");
    proxy.TakeFrame(SmallFrame());

    // The new panel receives every state set so far and the newest frame, while the old one is
    // dropped and its input cleared.
    EXPECT_EQ(proxy.SwitchRenderMode(TRenderingMode::rmOpenGL), TRenderingMode::rmOpenGL);
    ASSERT_EQ(made.size(), 2u);
    const FakePanel& gl = *made[1];
    EXPECT_EQ(gl.status, ViewerStatus::Connected);
    EXPECT_EQ(gl.w, 64);
    EXPECT_TRUE(gl.privacy && gl.viewOnly && gl.integer && gl.active);
    EXPECT_EQ(gl.attempt, "Second attempt");
    EXPECT_EQ(gl.cursor, cursor);
    EXPECT_EQ(gl.input, input);
    EXPECT_EQ(gl.frames, 1); // the newest frame shows at once
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0], made[0].get());
    EXPECT_EQ(made[0]->input, nullptr); // the old panel sends nothing more
    EXPECT_EQ(proxy.CurrentStatus(), ViewerStatus::Connected);

    // Same mode again: nothing is made.
    proxy.SwitchRenderMode(TRenderingMode::rmOpenGL);
    EXPECT_EQ(made.size(), 2u);

    // Back to raster, then OpenGL unavailable: raster stays, no new panel.
    proxy.SwitchRenderMode(TRenderingMode::rmDirect2D);
    glAvailable = false;
    EXPECT_EQ(proxy.SwitchRenderMode(TRenderingMode::rmOpenGL), TRenderingMode::rmDirect2D);
    EXPECT_EQ(made.size(), 3u);
    EXPECT_EQ(proxy.Active(), made[2].get());
    EXPECT_EQ(made[2]->w, 64);

    // A new size drops the kept frame: the next panel waits for a new one.
    EXPECT_TRUE(proxy.ChangeDesktop(128, 64));
    glAvailable = true;
    proxy.SwitchRenderMode(TRenderingMode::rmOpenGL);
    EXPECT_EQ(made.back()->frames, 0);
    EXPECT_EQ(made.back()->w, 128);

    EXPECT_EQ(RenderingModeFromName("RenderOpenGL"), TRenderingMode::rmOpenGL);
    EXPECT_EQ(RenderingModeFromName("RenderD2D"), TRenderingMode::rmDirect2D);
    // Names must match exactly; "opengl" gives no mode.
    EXPECT_FALSE(RenderingModeFromName("opengl"));
}

} // namespace

namespace {

using namespace std::chrono_literals;

// Our engine's report (trimmed to what the box reads) at t seconds.
std::string EngineReport(double t, uint64_t bytes, uint64_t frames)
{
    // t is written in milliseconds as the video entry's timestamp, and the audio entry carries a
    // large byte count that must not reach the video rate.
    return R"([{"id":"P","type":"peer-connection"},
 {"id":"T01","type":"transport","selectedCandidatePairId":"CPI5000_I6000R"},
 {"id":"CPI5000_I6000R","type":"candidate-pair","localCandidateId":"I5000","remoteCandidateId":"I6000R"},
 {"id":"I5000","type":"local-candidate","protocol":"udp","candidateType":"host"},
 {"id":"I6000R","type":"remote-candidate","protocol":"udp","candidateType":"srflx"},
 {"id":"COV","type":"codec","mimeType":"video/H264","clockRate":90000},
 {"id":"IT01V","type":"inbound-rtp","timestamp":)" +
           std::to_string(t * 1000) + R"(,"kind":"video","codecId":"COV","bytesReceived":)" + std::to_string(bytes) +
           R"(,"framesDecoded":)" + std::to_string(frames) + R"(},
 {"id":"IT01A","type":"inbound-rtp","kind":"audio","bytesReceived":999999}])";
}

// A browser's report: other ids and order, a relay over TCP, no timestamps
// on the video entry (our clock measures the interval).
std::string BrowserReport(uint64_t bytes, uint64_t frames)
{
    return R"([{"type":"codec","id":"CIT01_96","mimeType":"video/VP8","payloadType":96},
 {"type":"inbound-rtp","id":"IT01V123","mediaType":"video","codecId":"CIT01_96","bytesReceived":)" +
           std::to_string(bytes) + R"(,"framesDecoded":)" + std::to_string(frames) + R"(},
 {"type":"remote-candidate","id":"RC1","protocol":"udp","candidateType":"host"},
 {"type":"local-candidate","id":"LC9","protocol":"tcp","candidateType":"relay"},
 {"type":"candidate-pair","id":"CP_LC9_RC1","localCandidateId":"LC9","remoteCandidateId":"RC1"},
 {"type":"transport","id":"T1","selectedCandidatePairId":"CP_LC9_RC1"}])";
}

TEST(StatsOverlay, TwoReportFormsRatesAndRoundTrip)
{
    auto now = std::chrono::steady_clock::time_point{} + 100s;
    TQRTCStatsOverlay box([&] { return now; });
    box.SetShown(true);
    box.SetPaintedPerSecond(58);
    // Between the two reports 250000 bytes in 1 s give 2000 kbit/s and 60 frames give 60
    // decoded/s; the painted rate is the one set above.
    box.OnReport(EngineReport(10.0, 1000000, 300));
    now += 1s;
    box.OnReport(EngineReport(11.0, 1250000, 360));
    std::string text = box.Text();
    EXPECT_NE(text.find("58 painted/s, 60 decoded/s"), std::string::npos) << text;
    EXPECT_NE(text.find("Video: 2000 kbit/s"), std::string::npos) << text;
    EXPECT_NE(text.find("Codec: video/H264"), std::string::npos) << text;
    EXPECT_NE(text.find("Local: host udp, remote: srflx udp"), std::string::npos) << text;
    // No host info round trip has been timed yet, so it shows as "-".
    EXPECT_NE(text.find("Round trip: -"), std::string::npos) << text;

    TQRTCStatsOverlay browser([&] { return now; });
    browser.SetShown(true);
    // Without timestamps the 2 s step of the fake clock is the interval: 500000 bytes give 2000
    // kbit/s and 50 frames give 25/s.
    browser.OnReport(BrowserReport(0, 0));
    now += 2s;
    browser.OnReport(BrowserReport(500000, 50));
    text = browser.Text();
    EXPECT_NE(text.find("25 decoded/s"), std::string::npos) << text;
    EXPECT_NE(text.find("Video: 2000 kbit/s"), std::string::npos) << text;
    EXPECT_NE(text.find("Codec: video/VP8"), std::string::npos) << text;
    // The selected pair is reached through the transport entry, so the local side is the TCP
    // relay.
    EXPECT_NE(text.find("Local: relay tcp, remote: host udp"), std::string::npos) << text;

    // "|RHostInfo|" every 2 s while shown, timed until "IHostInfo".
    browser.HostInfoAnswered(); // nobody asked: ignored
    // The first request is due at once; answering 35 ms later times the round trip, the next
    // request is due after 2 s but not after 1 s, and hiding the box stops requests.
    EXPECT_TRUE(browser.TakeHostInfoDue());
    now += 35ms;
    browser.HostInfoAnswered();
    EXPECT_NE(browser.Text().find("Round trip: 35 ms"), std::string::npos);
    now += 1s;
    EXPECT_FALSE(browser.TakeHostInfoDue());
    now += 1s;
    EXPECT_TRUE(browser.TakeHostInfoDue());
    browser.SetShown(false);
    now += 5s;
    EXPECT_FALSE(browser.TakeHostInfoDue());

    // Reports that break a limit or are not an array change nothing.
    EXPECT_FALSE(ParseOverlayReport(std::string(70, '[') + std::string(70, ']')));
    EXPECT_FALSE(ParseOverlayReport("{\"type\":\"codec\"}"));
    EXPECT_FALSE(ParseOverlayReport("not json"));
    const auto empty = ParseOverlayReport("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->codec.empty());
    // Counts beyond 64 bits or negative count nothing; a float in range is taken whole.
    const auto counts = ParseOverlayReport(R"([{"type":"inbound-rtp","kind":"video","bytesReceived":4.4e33,)"
                                           R"("framesDecoded":12.0},{"type":"inbound-rtp","kind":"audio","bytesReceived":-1}])");
    ASSERT_TRUE(counts);
    // 4.4e33 leaves videoBytes empty instead of wrapping, 12.0 becomes 12, and the audio entry's
    // -1 does not make the parse fail.
    EXPECT_FALSE(counts->videoBytes);
    EXPECT_EQ(counts->framesDecoded, 12u);
}

} // namespace
