// The viewer component under the real controller: frames, screen details and
// monitor changes as the remote computer sends them.
#include "session/core/QRTCSessionInput.h"
#include "session/display/QRTCWinViewer.h"

#include "../protocol/ProtocolFixture.h"
#include "FakePanel.h"

#include <gtest/gtest.h>

namespace {

using namespace qrtc;
using namespace qrtc::test;

FramePtr MakeFrame(int w, int h)
{
    static FrameStore store;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4, 0x40);
    FramePtr frame;
    store.Store(pixels.data(), w, h, 4, 0, &frame);
    return frame;
}

int ScreenRequests(RecordingTransport& t)
{
    std::lock_guard l(t.mu);
    int n = 0;
    for (const auto& m : t.sent)
        n += m.body.find("|Req|Screen|") != std::string::npos;
    return n;
}

TEST(ViewerScreen, FirstFrameAndFirstFrameAfterAMonitorChangeAskForTheScreen)
{
    ControllerRig rig;
    FakePanel panel;
    auto viewer = std::make_shared<TQRTCWinViewer>(&panel, [&] { return rig.clock.Now(); });
    viewer->SetDesktopControl(rig.control);
    viewer->SetPeer(rig.peer);
    rig.control->AddDViewer("HOST1", viewer);
    viewer->Connect("HOST1", ViewerStatus::Connecting);

    viewer->DeliverFrame(rig.peer, MakeFrame(64, 48));
    EXPECT_EQ(ScreenRequests(*rig.transport), 1);
    EXPECT_EQ(viewer->Status(), ViewerStatus::Connected);
    viewer->DeliverFrame(rig.peer, MakeFrame(64, 48));
    EXPECT_EQ(ScreenRequests(*rig.transport), 1) << "only the first frame asks";

    // The remote switches monitor: the picture waits for the new screen.
    rig.Text("|CHMon|");
    EXPECT_EQ(viewer->Status(), ViewerStatus::ChangingScreen);
    viewer->DeliverFrame(rig.peer, MakeFrame(32, 24));
    EXPECT_EQ(ScreenRequests(*rig.transport), 2) << "the first frame after CHMon asks again";
    rig.Text("|Info|Screen|32|24|1|1|2|");
    viewer->DeliverFrame(rig.peer, MakeFrame(32, 24));
    EXPECT_EQ(viewer->Status(), ViewerStatus::Connected) << "the change completes with the new screen's frames";
    EXPECT_EQ(viewer->DesktopHostWidth(), 32);
}

TEST(ViewerScreen, ConnectionTimeStopsWhenTheSessionEndsAndClicksAreAnnounced)
{
    ControllerRig rig;
    FakePanel panel;
    auto viewer = std::make_shared<TQRTCWinViewer>(&panel, [&] { return rig.clock.Now(); });
    viewer->SetDesktopControl(rig.control);
    viewer->SetPeer(rig.peer);
    rig.control->AddDViewer("HOST1", viewer);
    viewer->Connect("HOST1", ViewerStatus::Connecting);
    viewer->DeliverFrame(rig.peer, MakeFrame(64, 48));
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
    input.PanelMouse(TPanelMouseAction::Down, TPanelMouseButton::Left, 10, 20, 0, true);
    input.PanelMouse(TPanelMouseAction::Up, TPanelMouseButton::Left, 10, 20, 0, true);
    EXPECT_EQ(clicks, (std::vector<TQRTCWinViewer::TActionMouseClick>{TQRTCWinViewer::TActionMouseClick::MC_Down,
                                                                        TQRTCWinViewer::TActionMouseClick::MC_Up}));

    // The remote closes the session: the time stands still from then on.
    rig.Text("|CClose|");
    EXPECT_EQ(viewer->Status(), ViewerStatus::DisconnectedByHost);
    rig.clock.Sleep(std::chrono::seconds(60));
    EXPECT_EQ(viewer->EffectiveConnectionTime(), 30);
    EXPECT_EQ(rig.LogCount("DView setting DisconnectedByTheHost"), 1);
    EXPECT_EQ(rig.LogCount("DView set DisconnectedByTheHost"), 1);
}

} // namespace
