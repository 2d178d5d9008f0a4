/*
 * Checks the viewer's widget-free layout helpers: where the render panel sits for a given client
 * and remote size, how panel positions map back to remote pixels, and which status screen each
 * viewer status shows. ComputeDrawGeometry yields a zoom and a pan that MapLocalToRemote then
 * consumes, so the mapping tests always build a geometry first and probe it afterwards.
 */
#include "session/display/QRTCStatusScreens.h"
#include "session/display/QRTCViewerLayout.h"

#include <gtest/gtest.h>

namespace {

// Each row gives client size, remote size, lock, connection state and device pixel ratio, and the
// expected rectangle as x, y, width, height.
TEST(Layout, PlaceRenderPanelTable)
{
    struct Case {
        int cw, ch, rw, rh;
        bool lock, connected;
        double dpr;
        TViewRect want;
    };
    // Worked rows: 800x600 locked in 1920x1080 stays at its own size and is centred at
    // ((1920-800)/2, (1080-600)/2) = (560, 240). Unlocked it zooms by 1080/600 = 1.8 to 1440 wide,
    // which gives x = 240. For 1920x1080 in 1000x1000 the zoom is 1000/1920, so the height is
    // 562.5, rounded to 563, and y is 218. At ratio 2, 800x600 device pixels is 400x300 logical,
    // centred at (280, 120). A zero size on either side gives an empty rectangle.
    const Case cases[] = {
        {1920, 1080, 800, 600, true, true, 1.0, {560, 240, 800, 600}},    // never enlarged, centred
        {1920, 1080, 800, 600, false, true, 1.0, {240, 0, 1440, 1080}},   // fills the height
        {1920, 1080, 800, 600, true, false, 1.0, {240, 0, 1440, 1080}},   // the lock applies once connected
        {1000, 1000, 1920, 1080, false, true, 1.0, {0, 218, 1000, 563}},  // too wide: fits the width
        {1920, 1080, 1920, 1080, true, true, 1.0, {0, 0, 1920, 1080}},
        {960, 540, 800, 600, true, true, 2.0, {280, 120, 400, 300}},      // one remote pixel per device pixel
        {0, 1080, 800, 600, false, true, 1.0, {}},
        {1920, 1080, 0, 600, false, true, 1.0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlaceRenderPanel(c.cw, c.ch, c.rw, c.rh, c.lock, c.connected, c.dpr), c.want)
            << c.cw << "x" << c.ch << " remote " << c.rw << "x" << c.rh << " lock " << c.lock;
}

TEST(Layout, MappingCoversThePictureAndNothingElse)
{
    struct Case {
        int pw, ph, rw, rh;
    };
    const Case cases[] = {{1440, 1080, 800, 600}, {1000, 1000, 1920, 1080}, {800, 600, 800, 600},
                          {333, 777, 3840, 2160}, {1920, 1080, 640, 480}};
    for (const auto& c : cases) {
        const TDrawGeometry g = ComputeDrawGeometry(c.pw, c.ph, c.rw, c.rh, true);
        // The picture's corners map to 0 and size - 1.
        auto tl = MapLocalToRemote(g.panX, g.panY, g);
        // Subtracting 0.01 stays inside the last drawn pixel; the exact right or bottom edge would
        // already be past the picture.
        auto br = MapLocalToRemote(g.panX + g.drawW() - 0.01, g.panY + g.drawH() - 0.01, g);
        ASSERT_TRUE(tl && br);
        EXPECT_EQ(tl->x, 0);
        EXPECT_EQ(tl->y, 0);
        EXPECT_TRUE(tl->inside);
        EXPECT_EQ(br->x, c.rw - 1) << c.pw << "x" << c.ph;
        EXPECT_EQ(br->y, c.rh - 1) << c.pw << "x" << c.ph;
        // Every panel position maps inside the picture; off-picture ones are flagged.
        for (double lx = -50; lx <= c.pw + 50; lx += c.pw / 7.0)
            for (double ly = -50; ly <= c.ph + 50; ly += c.ph / 7.0) {
                // The sweep starts 50 units before the panel and ends 50 after it, so points in
                // the bars and outside the panel must still clamp into 0..size-1.
                auto r = MapLocalToRemote(lx, ly, g);
                ASSERT_TRUE(r);
                EXPECT_GE(r->x, 0);
                EXPECT_GE(r->y, 0);
                EXPECT_LT(r->x, c.rw);
                EXPECT_LT(r->y, c.rh);
                // Points on the picture are not checked for the inside flag here; only points off
                // the picture must be flagged outside.
                const bool onPicture =
                    lx >= g.panX && ly >= g.panY && lx < g.panX + g.drawW() && ly < g.panY + g.drawH();
                if (!onPicture) {
                    EXPECT_FALSE(r->inside) << lx << "," << ly;
                }
            }
    }
    // With a 0x0 remote there is no pixel to clamp to, so the mapping returns nothing rather than
    // a point.
    EXPECT_FALSE(MapLocalToRemote(10, 10, ComputeDrawGeometry(100, 100, 0, 0, true)));
}

TEST(Layout, PanAccountsForLetterboxing)
{
    // The mouse mapping must follow the pan: a click on the left bar is not
    // at the picture's x = 0 plus the bar width.
    const TDrawGeometry g = ComputeDrawGeometry(1920, 1080, 800, 600, true);
    // 1.8 is 1080/600: the height limits the zoom, which leaves bars of (1920 - 800*1.8)/2 = 240
    // on each side.
    EXPECT_DOUBLE_EQ(g.zoom, 1.8);
    EXPECT_DOUBLE_EQ(g.panX, 240);
    // The picture's centre on the panel is 240 + 720 = 960. Minus the pan and divided by the zoom,
    // that gives (400, 300), the remote centre; ignoring the pan would give about 533 instead.
    auto mid = MapLocalToRemote(240 + 1440 / 2.0, 540, g);
    EXPECT_EQ(mid->x, 400);
    EXPECT_EQ(mid->y, 300);
}

TEST(StatusScreens, TextsAndCursors)
{
    EXPECT_TRUE(StatusScreenFor(ViewerStatus::Connected).showsPicture);
    EXPECT_TRUE(StatusScreenFor(ViewerStatus::DisconnectedToRestartSystem).backgroundOnly);
    EXPECT_EQ(StatusScreenFor(ViewerStatus::Connecting).text, "Connection in progress...");
    EXPECT_EQ(StatusScreenFor(ViewerStatus::Connecting).cursor, TStatusCursor::Hourglass);
    EXPECT_EQ(StatusScreenFor(ViewerStatus::DisconnectedToChangeDisplaySettings).text,
              StatusScreenFor(ViewerStatus::DisconnectedToRestart).text);
    EXPECT_TRUE(StatusScreenFor(ViewerStatus::TryToReconnect).showsAttempt);
    EXPECT_TRUE(StatusScreenFor(ViewerStatus::DisconnectedToUpdate).showsCounter);
    EXPECT_FALSE(StatusScreenFor(ViewerStatus::WinLocked).stopsConnectionClock);
    EXPECT_EQ(StatusScreenFor(ViewerStatus::ConnectionFailed).text,
              "An error occurred during connection. Try again later.");
    // Walks every integer value from 0 through ConnectionFailed, so each status in that range must
    // show the picture, a bare background or some text, never an empty screen.
    for (int s = 0; s <= static_cast<int>(ViewerStatus::ConnectionFailed); ++s) {
        const auto st = static_cast<ViewerStatus>(s);
        const TStatusScreen screen = StatusScreenFor(st);
        EXPECT_TRUE(screen.showsPicture || screen.backgroundOnly || !screen.text.empty()) << ViewerStatusName(st);
    }
}

} // namespace
