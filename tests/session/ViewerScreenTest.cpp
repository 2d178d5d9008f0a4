// The viewer component under the real controller: frames, screen details and
// monitor changes as the remote computer sends them.
#include "session/core/QRTCSessionInput.h"
#include "session/display/QRTCWinViewer.h"
#include "session/input/QRTCDesktopEventThread.h"

#include "../protocol/ProtocolFixture.h"
#include "FakePanel.h"

#include <gtest/gtest.h>

namespace {

using namespace qrtc;
using namespace qrtc::test;

// Each call builds w * h * 4 bytes, all set to 0x40, and passes them through one FrameStore that
// every call shares. The size_t cast keeps the product out of int, so 64 by 48 gives 12288 bytes.
FramePtr MakeFrame(int w, int h)
{
    static FrameStore store;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4, 0x40);
    FramePtr frame;
    store.Store(pixels.data(), w, h, 4, 0, &frame);
    return frame;
}


// Each recorded message that contains part counts once, however often part occurs in its body. The
// transport's mutex is held while sent is walked.
int SentCount(RecordingTransport& t, const std::string& part)
{
    std::lock_guard l(t.mu);
    int n = 0;
    for (const auto& m : t.sent)
        n += m.body.find(part) != std::string::npos;
    return n;
}

// The real controller with a real viewer component registered for HOST1 and
// connecting; the controller's sends are recorded.
struct ViewerRig {
    // rig and panel are declared before viewer, so both exist when viewer's initializer takes
    // &panel and a lambda that reads rig.clock through this.
    ControllerRig rig;
    FakePanel panel;
    std::shared_ptr<TQRTCWinViewer> viewer = std::make_shared<TQRTCWinViewer>(&panel, [this] { return rig.clock.Now(); });
    ViewerRig()
    {
        viewer->SetDesktopControl(rig.control);
        viewer->SetPeer(rig.peer);
        rig.control->AddDViewer("HOST1", viewer);
        viewer->Connect("HOST1", ViewerStatus::Connecting);
    }
};

TEST(ViewerScreen, FirstFrameAndFirstFrameAfterAMonitorChangeAskForTheScreen)
{
    ViewerRig v;
    auto& rig = v.rig;
    auto& viewer = v.viewer;

    viewer->DeliverFrame(rig.peer, MakeFrame(64, 48));
    // The first frame of the session sends one screen request and moves the status from Connecting
    // to Connected.
    EXPECT_EQ(SentCount(*rig.transport, "|Req|Screen|"), 1);
    EXPECT_EQ(viewer->Status(), ViewerStatus::Connected);
    viewer->DeliverFrame(rig.peer, MakeFrame(64, 48));
    EXPECT_EQ(SentCount(*rig.transport, "|Req|Screen|"), 1) << "only the first frame asks";

    // The remote switches monitor: the picture waits for the new screen.
    rig.Text("|CHMon|");
    EXPECT_EQ(viewer->Status(), ViewerStatus::ChangingScreen);
    // This frame is 32 by 24, so the width check below can tell the new screen from the 64 by 48
    // one.
    viewer->DeliverFrame(rig.peer, MakeFrame(32, 24));
    EXPECT_EQ(SentCount(*rig.transport, "|Req|Screen|"), 2) << "the first frame after CHMon asks again";
    // The screen info gives 32 and 24 as its first two fields. After it, the next frame ends the
    // change and DesktopHostWidth reads 32.
    rig.Text("|Info|Screen|32|24|1|1|2|");
    viewer->DeliverFrame(rig.peer, MakeFrame(32, 24));
    EXPECT_EQ(viewer->Status(), ViewerStatus::Connected) << "the change completes with the new screen's frames";
    EXPECT_EQ(viewer->DesktopHostWidth(), 32);
}

TEST(ViewerScreen, ConnectionTimeStopsWhenTheSessionEndsAndClicksAreAnnounced)
{
    ViewerRig v;
    auto& rig = v.rig;
    auto& viewer = v.viewer;
    viewer->DeliverFrame(rig.peer, MakeFrame(64, 48));
    // EffectiveConnectionTime counts in seconds: 30 seconds on the rig's clock after the first
    // frame read as 30.
    rig.clock.Sleep(std::chrono::seconds(30));
    EXPECT_EQ(viewer->EffectiveConnectionTime(), 30);

    // A click that leaves is announced once it was sent, with where it was.
    TQRTCSessionInput input(*viewer, "us");
    std::vector<TQRTCWinViewer::TActionMouseClick> clicks;
    viewer->OnMouseClick = [&](int, int x, int y, TQRTCWinViewer::TActionMouseClick a) {
        EXPECT_EQ(x, 10);
        EXPECT_EQ(y, 20);
        clicks.push_back(a);
    };
    // A left press and release at 10, 20 must each call OnMouseClick once, Down before Up, with
    // those coordinates.
    input.PanelMouse(TPanelMouseAction::Down, TPanelMouseButton::Left, 10, 20, 0, true);
    input.PanelMouse(TPanelMouseAction::Up, TPanelMouseButton::Left, 10, 20, 0, true);
    EXPECT_EQ(clicks, (std::vector<TQRTCWinViewer::TActionMouseClick>{TQRTCWinViewer::TActionMouseClick::MC_Down,
                                                                        TQRTCWinViewer::TActionMouseClick::MC_Up}));

    // The remote closes the session: the time stands still from then on.
    rig.Text("|CClose|");
    EXPECT_EQ(viewer->Status(), ViewerStatus::DisconnectedByHost);
    // Sixty more seconds after CClose leave the time at 30, and each of the two log lines is
    // written exactly once.
    rig.clock.Sleep(std::chrono::seconds(60));
    EXPECT_EQ(viewer->EffectiveConnectionTime(), 30);
    EXPECT_EQ(rig.LogCount("DView setting DisconnectedByTheHost"), 1);
    EXPECT_EQ(rig.LogCount("DView set DisconnectedByTheHost"), 1);
}


TEST(ViewerScreen, DeviceKeysOnlyForAnAndroidHostAndPasteNotWhenOnlyViewing)
{
    // Each device gets a fresh rig, so the counts start from zero: every key text is sent once for
    // ADR and never for PC.
    for (const char* device : {"ADR", "PC"}) {
        ViewerRig v;
        auto& rig = v.rig;
        auto& viewer = v.viewer;
        viewer->HostPC().device = device;
        using K = TQRTCWinViewer::TDeviceKey;
        const std::pair<K, const char*> keys[] = {
            {K::Home, "|homedc|"},         {K::Back, "|backdc|"},         {K::Lock, "|lockdc|"},
            {K::Power, "|powerdc|"},       {K::Recents, "|recentsdc|"},   {K::Rotate, "|rotate|"},
            {K::Settings, "|settingsdc|"}, {K::VolumeUp, "|volumeupdc|"}, {K::VolumeDown, "|volumedowndc|"}};
        for (const auto& [key, text] : keys) {
            viewer->SendDeviceKey(key);
            EXPECT_EQ(SentCount(*rig.transport, text), std::string(device) == "ADR" ? 1 : 0) << device << text;
        }
        // Paste is sent while control is allowed. After SetOnlyViewing(true) it returns false and
        // sends nothing, leaving one DOSPEPASTE per rig.
        EXPECT_TRUE(viewer->SendDoPaste());
        viewer->SetOnlyViewing(true);
        EXPECT_FALSE(viewer->SendDoPaste());
        EXPECT_EQ(SentCount(*rig.transport, "|DOSPEPASTE|"), 1);
    }
}

TEST(ViewerScreen, CtrlVOnALockedRemoteTypesTheLogonText)
{
    ViewerRig v;
    auto& rig = v.rig;
    auto& viewer = v.viewer;
    viewer->HostPC().device = "PC";
    rig.peer->SetVersionRemote("4.8.5.1"); // the new key encoding
    TQRTCSessionInput input(*viewer, "us");
    constexpr uint32_t kCtrl = 0xffe3, kV = 'v';
    auto ctrlV = [&] {
        input.PanelKey(kCtrl, 37, "", true);
        input.PanelKey(kV, 55, "\x16", true);
        input.PanelKey(kV, 55, "\x16", false);
        input.PanelKey(kCtrl, 37, "", false);
    };
    // Without a logon text Ctrl+V is a key like any other.
    ctrlV();
    // WaitIdle lets the sender finish before counting, and ASSERT ends the test if that takes over
    // five seconds.
    ASSERT_TRUE(input.Sender().WaitIdle(std::chrono::seconds(5)));
    EXPECT_EQ(SentCount(*rig.transport, "SimulateInput"), 0);
    // The remote answers the clipboard text we sent with its screen locked: Ctrl+V types it.
    rig.control->SendLogonInfoStatusMessage(rig.peer->Id(), "s3cret");
    rig.Text(R"({"Command":"LogonActive","Text":"s3cret","Status":"1"})");
    ASSERT_EQ(rig.control->ClipboardOnLogon(), "s3cret");
    ctrlV();
    ASSERT_TRUE(input.Sender().WaitIdle(std::chrono::seconds(5)));
    // With the logon text held, the same four key events send it once as a Value.
    EXPECT_EQ(SentCount(*rig.transport, "\"Value\":\"s3cret\""), 1);
}

} // namespace
