// The raster panel painted offscreen and checked by pixels.
#include "ui/renderers/QRTCRasterPanel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Four coloured quadrants with a white 8x8 marker at the picture's centre.
qrtc::FramePtr QuadrantFrame(int w, int h)
{
    // Pixels are written in B, G, R, A byte order, four bytes each, row after row with no padding,
    // so pixel (x, y) starts at byte (y * w + x) * 4.
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            // With w = 200, columns 0 to 99 are the left half and 100 to 199 the right half; rows
            // split the same way.
            const bool right = x >= w / 2, bottom = y >= h / 2;
            // B, G, R, A
            uint8_t r = 0, g = 0, b = 0;
            if (!right && !bottom) r = 255;                  // red top-left
            if (right && !bottom) g = 255;                   // green top-right
            if (!right && bottom) b = 255;                   // blue bottom-left
            if (right && bottom) { r = 255; g = 255; }       // yellow bottom-right
            // This runs after the quadrant choice, so pixels within 3 of the centre on both axes
            // become white whatever quadrant they fall in.
            if (std::abs(x - w / 2) < 4 && std::abs(y - h / 2) < 4) r = g = b = 255;
            p[0] = b; p[1] = g; p[2] = r; p[3] = 0xFF;
        }
    // One store serves every call and lives for the whole run; each call stores a new frame and
    // hands back the latest.
    static qrtc::FrameStore store;
    EXPECT_EQ(store.Store(px.data(), w, h, 4, 0), qrtc::FrameStore::Result::Stored);
    return store.Latest();
}

QColor At(const QImage& img, int x, int y)
{
    return QColor(img.pixel(x, y));
}

class RasterPanel : public ::testing::Test {
protected:
    // Pending events are processed first so queued layout and update work is done before the
    // widget is rendered into an image.
    QImage Paint(TRasterRenderPanel& panel)
    {
        QApplication::processEvents();
        return panel.grab().toImage();
    }
};

TEST_F(RasterPanel, FitsTheFrameAndLetterboxes)
{
    TRasterRenderPanel panel;
    panel.resize(400, 200);
    TQRTC2D2Canvas_Options o;
    o.BackGroundColor = Qt::black;
    panel.SetOptions(o);
    panel.SetStatus(ViewerStatus::Connected);
    ASSERT_TRUE(panel.SetDesktop(200, 200));
    panel.SetFrame(QuadrantFrame(200, 200));
    const QImage img = Paint(panel);
    // 200x200 in 400x200: zoom 1, bars of 100 on each side.
    EXPECT_EQ(At(img, 50, 100), QColor(Qt::black));
    EXPECT_EQ(At(img, 350, 100), QColor(Qt::black));
    // Panel x 120 maps to frame x 20 once the 100 pixel bar is removed, so it is the red quadrant;
    // x 280 maps to 180, the green one.
    EXPECT_EQ(At(img, 120, 20), QColor(255, 0, 0));
    EXPECT_EQ(At(img, 280, 20), QColor(0, 255, 0));
    EXPECT_EQ(At(img, 120, 180), QColor(0, 0, 255));
    EXPECT_EQ(At(img, 280, 180), QColor(255, 255, 0));
    // Panel (200, 100) maps to frame (100, 100), the white marker.
    EXPECT_EQ(At(img, 200, 100), QColor(255, 255, 255));

    // After a resize the picture follows the panel: 400x400 fills it.
    panel.resize(400, 400);
    const QImage big = Paint(panel);
    // At zoom 2, panel (10, 10) is frame (5, 5), red, and (390, 390) is frame (195, 195), yellow.
    EXPECT_EQ(At(big, 10, 10), QColor(255, 0, 0));
    EXPECT_EQ(At(big, 390, 390), QColor(255, 255, 0));
    EXPECT_EQ(At(big, 200, 200), QColor(255, 255, 255));
}

TEST_F(RasterPanel, InterpolationModes)
{
    // A 2x1 frame (red | green) stretched to 200x100: nearest neighbour keeps
    // the edge sharp, smooth scaling blends it.
    std::vector<uint8_t> px = {0, 0, 255, 255, 0, 255, 0, 255};
    qrtc::FrameStore store;
    store.Store(px.data(), 2, 1, 4, 0);
    for (int mode : {0, 5}) {
        TRasterRenderPanel panel;
        panel.resize(200, 100);
        panel.SetInterpolationMode(mode);
        panel.SetStatus(ViewerStatus::Connected);
        panel.SetDesktop(2, 1);
        panel.SetFrame(store.Latest());
        const QImage img = Paint(panel);
        // x 98 lies just left of the middle at 100, where nearest neighbour still shows pure red
        // and smooth scaling has already mixed in some green.
        const QColor mid = At(img, 98, 50);
        if (mode == 0)
            EXPECT_EQ(mid, QColor(255, 0, 0));
        else
            EXPECT_GT(mid.green(), 20) << "smooth scaling blends the two halves";
    }
}

TEST_F(RasterPanel, StatusScreensAndSizeChanges)
{
    TRasterRenderPanel panel;
    panel.resize(300, 200);
    TQRTC2D2Canvas_Options o;
    o.BackGroundColor = QColor(10, 20, 30);
    o.TextColor = QColor(250, 250, 250);
    panel.SetOptions(o);
    std::string shown;
    // The hook gets the status text by reference: it records the text and overwrites it, and the
    // replacement is what gets painted.
    panel.OnShowMessage = [&](std::string& text) {
        shown = text;
        text = "translated";
    };
    panel.SetStatus(ViewerStatus::Connecting);
    const QImage img = Paint(panel);
    EXPECT_EQ(shown, "Connection in progress...");
    // The corner is away from the text, so it keeps the background colour from the options.
    EXPECT_EQ(At(img, 2, 2), QColor(10, 20, 30));
    bool hasText = false;
    for (int x = 0; x < img.width() && !hasText; ++x)
        for (int y = 0; y < img.height() && !hasText; ++y)
            hasText = At(img, x, y).red() > 200;
    EXPECT_TRUE(hasText);

    // A frame is only taken once the remote size is known; a size change drops it.
    panel.SetStatus(ViewerStatus::Connected);
    panel.SetFrame(QuadrantFrame(100, 100));
    // The frame was offered before any remote size was set, so it was not kept.
    EXPECT_FALSE(panel.CurrentFrame());
    EXPECT_TRUE(panel.SetDesktop(100, 100));
    // SetDesktop reports true only when the size changes; repeating 100x100 returns false.
    EXPECT_FALSE(panel.SetDesktop(100, 100));
    panel.SetFrame(QuadrantFrame(100, 100));
    EXPECT_TRUE(panel.CurrentFrame());
    EXPECT_TRUE(panel.SetDesktop(120, 100));
    EXPECT_FALSE(panel.CurrentFrame());
    // A zero width and a width of 20000 are refused, so both return false.
    EXPECT_FALSE(panel.SetDesktop(0, 100));
    EXPECT_FALSE(panel.SetDesktop(20000, 100));
}

TEST_F(RasterPanel, PrivacySignIsDrawn)
{
    TRasterRenderPanel panel;
    panel.resize(1920, 1080);
    panel.SetStatus(ViewerStatus::Connected);
    panel.SetDesktop(1920, 1080);
    // Every pixel is black with alpha 255, so any colour seen later comes from the panel's own
    // drawing.
    std::vector<uint8_t> px(1920 * 1080 * 4, 0);
    for (size_t i = 3; i < px.size(); i += 4)
        px[i] = 255;
    qrtc::FrameStore store;
    store.Store(px.data(), 1920, 1080, 4, 0);
    panel.SetFrame(store.Latest());
    EXPECT_EQ(At(Paint(panel), 25, 20), QColor(0, 0, 0));
    panel.SetPrivacyMode(true);
    const QColor pupil = At(Paint(panel), 25, 20);
    // Only privacy mode differs between the two paints, so the new colour at (25, 20) belongs to
    // the privacy sign.
    EXPECT_EQ(pupil, QColor(244, 67, 12));
}

TEST(RasterPanelConfig, InterpolationModeFromConfigFile)
{
    QTemporaryDir dir;
    // With no sConf.ini in the folder the mode defaults to 5.
    EXPECT_EQ(TRasterRenderPanel::ReadInterpolationMode(dir.path()), 5);
    const std::pair<const char*, int> cases[] = {
        {"[Rendering]\nInterpolationMode=0\n", 0}, {"[Rendering]\nInterpolationMode=7\n", 7},
        {"[Rendering]\nInterpolationMode=9\n", 5}, {"[Rendering]\nInterpolationMode=abc\n", 5},
        {"garbage", 5}};
    for (const auto& [text, want] : cases) {
        // Each case truncates and rewrites the same file, so only its own text is read.
        QFile f(dir.path() + "/sConf.ini");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        EXPECT_EQ(TRasterRenderPanel::ReadInterpolationMode(dir.path()), want) << text;
    }
}

} // namespace

// The QApplication is created before the tests run, because every test builds a widget.
int main(int argc, char** argv)
{
    // Painted offscreen unless a display is asked for.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
