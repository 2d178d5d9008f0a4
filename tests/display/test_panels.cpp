// Both render panels drawing the same frame, checked by pixels: under Xvfb
// the OpenGL panel runs on Mesa's llvmpipe; offscreen there is no GL and the
// area stays raster. Also the cursor images and integer scaling's blocks at
// the device pixel ratio given by QT_SCALE_FACTOR.
#include "session/display/QRTCRemoteCursor.h"
#include "ui/UN_ViewerArea.h"
#include "ui/renderers/QRTCCursorImageConverter.h"
#include "ui/renderers/QRTCOpenGLPanel.h"
#include "ui/renderers/QRTCRasterPanel.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace std::chrono_literals;

// With QORA_EXPECT_GL set to 1, a missing OpenGL context fails the tests instead of skipping them,
// so a build meant to have GL cannot silently lose its coverage.
bool GlExpected()
{
    return qgetenv("QORA_EXPECT_GL") == "1";
}

// Colour per pixel: a smooth gradient, or a sharp pattern when `sharp`.
qrtc::FramePtr PatternFrame(int w, int h, bool sharp)
{
    // Four bytes per pixel, rows packed with no padding; the tests read byte 2 back as red, byte 1
    // as green and byte 0 as blue.
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            // In the sharp pattern, neighbouring columns differ by 37 in red and neighbouring rows
            // by 53 in green, so any blending between remote pixels changes the colour and breaks
            // an exact comparison.
            if (sharp) {
                p[2] = static_cast<uint8_t>(x * 37 % 256);
                p[1] = static_cast<uint8_t>(y * 53 % 256);
                p[0] = static_cast<uint8_t>((x * 11 + y * 7) % 256);
            } else {
                // The gradient runs red from 0 at the left column to 255 at the right and green
                // from 0 to 255 down the rows. Blue stays 128, which the overlay test uses to
                // recognise the picture.
                p[2] = static_cast<uint8_t>(x * 255 / (w - 1));
                p[1] = static_cast<uint8_t>(y * 255 / (h - 1));
                p[0] = 128;
            }
            // The panels must draw the frame the same whatever this byte holds, so it is set to 0
            // to show that it is not read as alpha.
            p[3] = 0; // the fourth byte is never opacity
        }
    // One static store serves every call, and each call hands back whatever Latest returns right
    // after its own Store.
    static qrtc::FrameStore store;
    store.Store(px.data(), w, h, 4, 0);
    return store.Latest();
}

// Encodes the image as PNG bytes in memory, in the form the remote cursor and the cursor converter
// take.
std::string PngOf(const QImage& img)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes.toStdString();
}

QImage SolidImage(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

// Connected panels showing a frame, in one window side by side.
template <typename Panel>
void Prepare(Panel& panel, const qrtc::FramePtr& frame, QSize size, bool integer)
{
    // The background colour set here is the one the bar checks compare against.
    TQRTC2D2Canvas_Options o;
    o.BackGroundColor = QColor(10, 20, 30);
    panel.SetOptions(o);
    panel.resize(size);
    panel.ChangeIntegerScaling(integer);
    // Status, remote size and frame are all set, as on a live connection, so that the panel draws
    // the picture instead of a status screen.
    panel.ChangeStatus(ViewerStatus::Connected);
    panel.ChangeDesktop(frame->Width(), frame->Height());
    panel.TakeFrame(frame);
}

QImage Shot(TRasterRenderPanel& panel)
{
    // Handles pending resize and update events first, so the grab reflects the latest Prepare.
    // RGB32 drops alpha so the pixels compare with the OpenGL grab.
    QApplication::processEvents();
    return panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QImage Shot(TOpenGLRenderPanel& panel)
{
    QApplication::processEvents();
    // The GL panel sets itself up asynchronously; grabbing before that is done would read an empty
    // framebuffer. The wait is at most 5 s.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.Initialised(); }, 5000));
    return panel.GrabFramebuffer();
}

struct TDiff {
    int max = 0;
    double mean = 0;
};
// Over the inclusive area, takes the absolute difference of each of red, green and blue per pixel
// and reports the largest one and the mean over all channels. For example, a single pixel
// differing by (3, 0, 6) gives max 6 and mean 3.
TDiff Compare(const QImage& a, const QImage& b, QRect area)
{
    TDiff d;
    long long sum = 0, n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (int c : {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))}) {
                d.max = std::max(d.max, c);
                sum += c;
                ++n;
            }
        }
    // An empty area counts nothing and gives mean 0, not a division by zero.
    d.mean = n ? static_cast<double>(sum) / n : 0;
    return d;
}

class Panels : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a context, the comparison between panels has nothing to compare, so it is
        // skipped, or fails when GL is expected.
        if (!TOpenGLRenderPanel::CanCreateContext()) {
            if (GlExpected())
                FAIL() << "no OpenGL context on " << QGuiApplication::platformName().toStdString();
            GTEST_SKIP() << "no OpenGL here";
        }
        m_window.resize(1200, 700);
        m_raster = new TRasterRenderPanel(&m_window);
        // Both panels are children of m_window, which deletes them. The GL panel moves to x 600 so
        // the two sit side by side and each is exposed.
        m_gl = new TOpenGLRenderPanel(&m_window);
        m_gl->move(600, 0);
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }
    QWidget m_window;
    TRasterRenderPanel* m_raster = nullptr;
    TOpenGLRenderPanel* m_gl = nullptr;
};

TEST_F(Panels, SameFrameSamePixelsAtOneToOneAndIntegerTwo)
{
    // The sharp pattern makes any difference in sampling or placement visible as a changed pixel.
    const auto frame = PatternFrame(160, 120, true);
    // At ratio 1: 160x120 is 1:1. 400x300 gives min(floor(2.5), floor(2.5)) = 2. 500x260 gives
    // min(3, floor(2.17)) = 2, which leaves bars on both axes.
    struct Row {
        QSize size;
        bool integer;
    } rows[] = {{{160, 120}, false}, {{400, 300}, true}, {{500, 260}, true}};
    for (const Row& r : rows) {
        Prepare(*m_raster, frame, r.size, r.integer);
        Prepare(*m_gl, frame, r.size, r.integer);
        const QImage a = Shot(*m_raster), b = Shot(*m_gl);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_TRUE(m_gl->Initialised());
        const TDiff d = Compare(a, b, a.rect());
        EXPECT_EQ(d.max, 0) << r.size.width() << "x" << r.size.height();
        // The picture really is there (not two empty panels): a known pixel.
        const TDrawGeometry g = m_raster->Geometry();
        // Remote pixel (3, 2) starts at pan plus 3 and 2 times the zoom, so its red must be 111
        // and its green 106 from the pattern's formulas.
        const QRgb p = a.pixel(static_cast<int>(g.panX + 3 * g.zoom), static_cast<int>(g.panY + 2 * g.zoom));
        EXPECT_EQ(qRed(p), 3 * 37 % 256);
        EXPECT_EQ(qGreen(p), 2 * 53 % 256);
    }
    // One texture upload per new frame, none for a repaint of the same one.
    const int uploads = m_gl->UploadCount();
    // A repaint of an unchanged frame must reuse the texture; only TakeFrame with a new frame
    // counts one more upload.
    m_gl->update();
    Shot(*m_gl);
    EXPECT_EQ(m_gl->UploadCount(), uploads);
    m_gl->TakeFrame(PatternFrame(160, 120, false));
    Shot(*m_gl);
    EXPECT_EQ(m_gl->UploadCount(), uploads + 1);
}

TEST_F(Panels, FractionalFitSameBarsAndCloseColours)
{
    const auto frame = PatternFrame(160, 120, false);
    // 250x170 takes zoom 170/120 ≈ 1.417, a 226.7-wide picture with bars left and right. 190x260
    // takes zoom 190/160 = 1.1875, a 142.5-high picture with bars above and below.
    for (QSize size : {QSize(250, 170), QSize(190, 260)}) {
        Prepare(*m_raster, frame, size, false);
        Prepare(*m_gl, frame, size, false);
        const QImage a = Shot(*m_raster), b = Shot(*m_gl);
        const TDrawGeometry g = m_raster->Geometry();
        // The picture's rectangle comes from the raster panel's geometry, rounded to whole pixels,
        // and both shots are checked against it.
        const QRect picture(static_cast<int>(g.panX), static_cast<int>(g.panY), static_cast<int>(std::lround(g.drawW())),
                            static_cast<int>(std::lround(g.drawH())));
        ASSERT_GT(picture.width(), 100);
        // The bars: background in both, the same on each side.
        const QRgb bg = QColor(10, 20, 30).rgb();
        if (picture.left() > 0) {
            EXPECT_EQ(a.pixel(0, size.height() / 2), bg);
            EXPECT_EQ(b.pixel(0, size.height() / 2), bg);
            EXPECT_EQ(b.pixel(size.width() - 1, size.height() / 2), bg);
        } else {
            EXPECT_EQ(a.pixel(size.width() / 2, 0), bg);
            EXPECT_EQ(b.pixel(size.width() / 2, 0), bg);
            EXPECT_EQ(b.pixel(size.width() / 2, size.height() - 1), bg);
        }
        // A 2-pixel inset skips the picture's edges, where fractional scaling smooths differently
        // in each panel. Inside it the colours may differ by at most 12 in any channel and by 2 on
        // average.
        const TDiff d = Compare(a, b, picture.adjusted(2, 2, -2, -2));
        EXPECT_LE(d.max, 12) << size.width();
        EXPECT_LE(d.mean, 2.0) << size.width();
    }
}

TEST_F(Panels, SignAndRestingCursorInPlace)
{
    const auto frame = PatternFrame(320, 240, false);
    auto cursor = std::make_shared<TQRTCRemoteCursor>();
    // A solid 20x20 magenta image with its hot spot at (4, 4), placed at remote (100, 80).
    ASSERT_TRUE(cursor->SetCustom(PngOf(SolidImage(20, 20, QColor(255, 0, 255))), 4, 4));
    cursor->SetPosition(100, 80);
    // Both clocks read `now` by reference, so moving `now` forward later simulates the mouse
    // resting without any real waiting.
    auto now = std::chrono::steady_clock::time_point{} + 10s;
    for (int i = 0; i < 2; ++i) {
        m_raster->SetMouseRestClock([&] { return now; });
        m_gl->SetMouseRestClock([&] { return now; });
    }
    m_raster->SetRemoteCursor(cursor);
    m_gl->SetRemoteCursor(cursor);
    Prepare(*m_raster, frame, {480, 360}, false); // zoom 1.5
    Prepare(*m_gl, frame, {480, 360}, false);
    // Privacy mode draws a sign in the top-left corner. The shots taken while it is on are
    // compared later with shots taken after it is turned off.
    m_raster->ChangePrivacyMode(true);
    m_gl->ChangePrivacyMode(true);
    const QImage a = Shot(*m_raster), b = Shot(*m_gl);
    // The image at (Position - hot spot) x 1.5: 144..174 x 114..144.
    for (const QImage* img : {&a, &b}) {
        // Inside the image are (146, 116) and (172, 142). The points (141, 116) and (177, 142) are
        // just outside it, so the image is neither shifted nor enlarged.
        EXPECT_EQ(img->pixel(146, 116), QColor(255, 0, 255).rgb());
        EXPECT_EQ(img->pixel(172, 142), QColor(255, 0, 255).rgb());
        EXPECT_NE(img->pixel(141, 116), QColor(255, 0, 255).rgb());
        EXPECT_NE(img->pixel(177, 142), QColor(255, 0, 255).rgb());
    }
    // The sign sits at the same place in both, and is really drawn there.
    const QRect signArea(0, 0, 20, 16);
    // The sign may be antialiased differently by each panel, so only the mean is bounded here.
    EXPECT_LE(Compare(a, b, signArea).mean, 12.0);
    m_gl->ChangePrivacyMode(false);
    m_raster->ChangePrivacyMode(false);
    // With privacy off, the sign's area must change strongly in some channel, which proves the
    // sign was really drawn and not just the same background.
    EXPECT_GT(Compare(a, Shot(*m_raster), signArea).max, 100);
    EXPECT_GT(Compare(b, Shot(*m_gl), signArea).max, 100);

    // A mouse move hides the painted pointer until the mouse rests again.
    QMouseEvent move(QEvent::MouseMove, QPointF(50, 50), QPointF(50, 50), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // Each panel gets its own move event: a move must hide the painted pointer on both the GL and
    // the raster path.
    QApplication::sendEvent(m_gl, &move);
    QMouseEvent move2(QEvent::MouseMove, QPointF(51, 50), QPointF(51, 50), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(m_raster, &move2);
    EXPECT_NE(Shot(*m_gl).pixel(146, 116), QColor(255, 0, 255).rgb());
    EXPECT_NE(Shot(*m_raster).pixel(146, 116), QColor(255, 0, 255).rgb());
    // The test expects 400 ms of simulated rest to be enough for the painted pointer to show
    // again.
    now += 400ms;
    m_gl->update();
    m_raster->update();
    EXPECT_EQ(Shot(*m_gl).pixel(146, 116), QColor(255, 0, 255).rgb());
    EXPECT_EQ(Shot(*m_raster).pixel(146, 116), QColor(255, 0, 255).rgb());
}

TEST(ViewerArea, OpenGLWhereAContextCanBeMadeElseRaster)
{
    TViewerArea area;
    area.resize(400, 300);
    area.show();
    auto* proxy = area.Proxy();
    proxy->ChangeDesktop(160, 120);
    proxy->ChangeStatus(ViewerStatus::Connected);
    proxy->TakeFrame(PatternFrame(160, 120, true));
    // Proxy state is set before the switch, so the checks below show that status and remote size
    // carry over to whichever panel gets created.
    area.ChangeRenderMode(TRenderingMode::rmOpenGL);
    QApplication::processEvents();
    const bool gl = TOpenGLRenderPanel::CanCreateContext();
    // The environment's expectation and the real ability to create a context must agree, so a GL
    // build cannot quietly fall back to raster.
    EXPECT_EQ(gl, GlExpected());
    EXPECT_EQ(dynamic_cast<TOpenGLRenderPanel*>(area.Panel()) != nullptr, gl);
    EXPECT_EQ(dynamic_cast<TRasterRenderPanel*>(area.Panel()) != nullptr, !gl);
    // When no context can be made, the area falls back to the raster panel and reports rmDirect2D
    // as the mode.
    EXPECT_EQ(proxy->Mode(), gl ? TRenderingMode::rmOpenGL : TRenderingMode::rmDirect2D);
    EXPECT_EQ(proxy->CurrentStatus(), ViewerStatus::Connected);
    EXPECT_EQ(proxy->RemoteWidth(), 160);
    // Switching back must give a raster panel again and keep the connected status.
    area.ChangeRenderMode(TRenderingMode::rmDirect2D);
    QApplication::processEvents();
    EXPECT_NE(dynamic_cast<TRasterRenderPanel*>(area.Panel()), nullptr);
    EXPECT_EQ(proxy->CurrentStatus(), ViewerStatus::Connected);
}

// The OpenGL picture is a native window: what lies over it in the area (the
// side menu and its pop-outs, made before or after the switch) must still
// show on the screen, and the picture itself must reach the screen.
TEST(ViewerArea, OverlaysShowAboveTheOpenGLPicture)
{
    if (!TOpenGLRenderPanel::CanCreateContext())
        GTEST_SKIP() << "no OpenGL here";
    TViewerArea area;
    area.resize(400, 300);
    // Each overlay is an opaque solid child of the area, so its colour shows on screen only if it
    // stays above the native GL window.
    const auto overlay = [&area](QColor colour, QRect where) {
        auto* w = new QWidget(&area);
        w->setAutoFillBackground(true);
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, colour);
        w->setPalette(pal);
        w->setGeometry(where);
        w->show();
    };
    // The red overlay exists before the switch to OpenGL, and the blue one is made after it; both
    // orders must stay visible.
    overlay(Qt::red, {10, 10, 40, 40});
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    auto* proxy = area.Proxy();
    proxy->ChangeDesktop(160, 120);
    proxy->ChangeStatus(ViewerStatus::Connected);
    area.ChangeRenderMode(TRenderingMode::rmOpenGL);
    proxy->TakeFrame(PatternFrame(160, 120, false));
    auto* gl = dynamic_cast<TOpenGLRenderPanel*>(area.Panel());
    ASSERT_NE(gl, nullptr);
    overlay(Qt::blue, {330, 230, 40, 40});
    // Waits until the GL panel is set up and has uploaded at least one frame, so the picture can
    // reach the screen. The extra 300 ms lets the compositor catch up before the grab.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gl->Initialised() && gl->UploadCount() > 0; }, 5000));
    QTest::qWait(300);
    // Grabs the whole screen, not the widget, because only the screen shows whether the native
    // window hides the overlays. Area coordinates are mapped to global ones to read it.
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const auto at = [&](int x, int y) { return screen.pixel(area.mapToGlobal(QPoint(x, y))); };
    EXPECT_EQ(at(30, 30), QColor(Qt::red).rgb());
    EXPECT_EQ(at(350, 250), QColor(Qt::blue).rgb());
    // The gradient's blue is 128 everywhere: the picture, not the black area.
    const QRgb picture = at(200, 150);
    // Red plus green above 100 separates the gradient from a dark or black area that happens to
    // have some blue.
    EXPECT_NEAR(qBlue(picture), 128, 2);
    EXPECT_GT(qRed(picture) + qGreen(picture), 100);
}

// Records each call as text so the test can compare whole sequences. Action 0 is the move, which
// the test filters out; 1 and 2 show up as press and release.
struct TRecordedInput : IPanelInput {
    std::vector<std::string> calls;
    void PanelMouse(TPanelMouseAction action, TPanelMouseButton button, int x, int y, int, bool inside) override
    {
        calls.push_back("mouse " + std::to_string(static_cast<int>(action)) + " " +
                        std::to_string(static_cast<int>(button)) + " " + std::to_string(x) + "," + std::to_string(y) +
                        (inside ? " in" : " out"));
    }
    void PanelKey(uint32_t, uint32_t, const std::string& text, bool down) override
    {
        calls.push_back("key " + text + (down ? " down" : " up"));
    }
};

// The OpenGL panel's window is a native one of its own: what the operator
// does over it (delivered to that window) and what reaches the panel widget
// both go to the input, mapped like the raster panel's.
TEST(OpenGLInput, SurfaceAndWidgetEventsReachTheInput)
{
    if (!TOpenGLRenderPanel::CanCreateContext())
        GTEST_SKIP() << "no OpenGL here";
    TOpenGLRenderPanel panel;
    TRecordedInput input;
    panel.SetInput(&input);
    // 160x120 in 320x300 zooms by min(2, 2.5) = 2 to 320x240, leaving (300-240)/2 = 30 above and
    // below. A click at (100, 70) therefore maps to (100/2, (70-30)/2) = (50, 20).
    Prepare(panel, PatternFrame(160, 120, true), {320, 300}, false); // zoom 2, bars of 30 above and below
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.Initialised(); }, 5000));
    QWindow* surface = panel.Surface();
    // The same press, release and key sequence is expected whether the events go to the native
    // surface or to the widget.
    const std::vector<std::string> expected{"mouse 1 1 50,20 in", "mouse 2 1 50,20 in", "key a down", "key a up"};
    for (const bool toSurface : {true, false}) {
        input.calls.clear();
        if (toSurface) {
            QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(100, 70));
            QTest::keyClick(surface, Qt::Key_A, Qt::NoModifier);
        } else {
            QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(100, 70));
            QTest::keyClick(&panel, Qt::Key_A, Qt::NoModifier);
        }
        std::vector<std::string> got;
        for (const auto& c : input.calls)
            if (c.rfind("mouse 0 ", 0) != 0) // moves the click may bring
                got.push_back(c);
        EXPECT_EQ(got, expected) << (toSurface ? "surface" : "widget");
    }
    // Over a bar: clamped to the picture's edge and flagged outside.
    input.calls.clear();
    // At (10, 5), y lies in the top bar: (5-30)/2 is negative and clamps to 0, and x maps to 10/2
    // = 5, which gives "5,0 out". Button 2 is the right button.
    QTest::mousePress(surface, Qt::RightButton, {}, QPoint(10, 5));
    ASSERT_FALSE(input.calls.empty());
    EXPECT_EQ(input.calls.back(), "mouse 1 2 5,0 out");
    // Releasing keeps the panel from being left with the right button held down.
    QTest::mouseRelease(surface, Qt::RightButton, {}, QPoint(10, 5));
}

TEST(CursorImages, DecodeTable)
{
    // Standard images 0 to 14 must all decode to 32x32 and must each have at least one fully
    // opaque pixel, so none is blank.
    for (int i = 0; i < 15; ++i) {
        const QImage img = TQRTCCursorImageConverter::StandardImage(i);
        EXPECT_EQ(img.size(), QSize(32, 32)) << i;
        bool opaque = false;
        for (int y = 0; y < 32 && !opaque; ++y)
            for (int x = 0; x < 32 && !opaque; ++x)
                opaque = qAlpha(img.pixel(x, y)) == 255;
        EXPECT_TRUE(opaque) << i;
    }
    const std::string valid = PngOf(SolidImage(40, 30, QColor(0, 200, 0)));
    const auto decoded = TQRTCCursorImageConverter::DecodeCursorPng(valid);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), QSize(40, 30));
    EXPECT_EQ(decoded->pixel(5, 5), QColor(0, 200, 0).rgb());

    std::string corrupt = valid;
    // Keeps the first 40 bytes and overwrites the rest, so the data can no longer decode.
    for (size_t i = 40; i < corrupt.size(); ++i)
        corrupt[i] = static_cast<char>(i * 13);
    std::string padded = valid;
    // A valid PNG padded with zeros to one byte over kMaxCursorPngBytes must be refused on its
    // size alone.
    padded.resize(kMaxCursorPngBytes + 1, '\0');
    for (const std::string* bad : {&corrupt, &padded})
        EXPECT_FALSE(TQRTCCursorImageConverter::DecodeCursorPng(*bad));
    // 257x257 is refused and 256x256 accepted, which pins the largest allowed side at 256.
    EXPECT_FALSE(TQRTCCursorImageConverter::DecodeCursorPng(PngOf(SolidImage(257, 257, Qt::red))));
    EXPECT_TRUE(TQRTCCursorImageConverter::DecodeCursorPng(PngOf(SolidImage(256, 256, Qt::red))));

    // The local pointer is built once per image; a corrupt one keeps the previous.
    TQRTCRemoteCursor cursor;
    TQRTCCursorImageConverter images;
    const TLocalPointer custom{TLocalPointerKind::CustomImage, TCursorShape::Default};
    // Setting the same image twice must build the local pointer only once.
    cursor.SetCustom(valid, 3, 3);
    images.Update(cursor.Snapshot(), &cursor);
    cursor.SetCustom(valid, 3, 3);
    images.Update(cursor.Snapshot(), &cursor);
    EXPECT_EQ(images.CustomCursorBuilds(), 1);
    EXPECT_EQ(images.LocalCursor(custom).hotSpot(), QPoint(3, 3));
    // The remote cursor still accepts the corrupt bytes; it is the converter's Update that rejects
    // them.
    ASSERT_TRUE(cursor.SetCustom(corrupt, 0, 0));
    images.Update(cursor.Snapshot(), &cursor);
    // After the rejected update, the cursor's image is the last valid one again, so the converter
    // writes back through the cursor pointer it was given.
    EXPECT_EQ(cursor.Snapshot().Img, valid);
    images.Update(cursor.Snapshot(), &cursor);
    EXPECT_EQ(images.Image().pixel(5, 5), QColor(0, 200, 0).rgb());
    // The test expects exactly one more build across the corrupt update and the valid one after
    // it, and the decoded image to be the valid green one.
    EXPECT_EQ(images.CustomCursorBuilds(), 2);
    EXPECT_EQ(images.LocalCursor({TLocalPointerKind::Hidden, TCursorShape::Default}).shape(), Qt::BlankCursor);
    EXPECT_EQ(images.LocalCursor({TLocalPointerKind::Shape, TCursorShape::IBeam}).shape(), Qt::IBeamCursor);
}

// Each remote pixel is exactly k x k device pixels at the ratio in use.
template <typename Panel>
void ExpectBlocks(Panel& panel)
{
    const auto frame = PatternFrame(50, 40, true);
    Prepare(panel, frame, {230, 170}, true);
    const QImage shot = Shot(panel);
    const double dpr = panel.devicePixelRatioF();
    const TDrawGeometry g = panel.Geometry();
    ASSERT_GE(g.integerK, 1) << dpr;
    // k is the largest whole scale that fits both axes in device pixels. At ratio 1: floor(230/50)
    // = 4 and floor(170/40) = 4, so k = 4. At ratio 2: 460/50 gives 9 and 340/40 gives 8, so k =
    // 8. The 1e-6 keeps a fractional ratio's product from rounding just below a whole number.
    EXPECT_EQ(g.integerK, static_cast<int>(std::min(std::floor(230 * dpr + 1e-6) / 50, std::floor(170 * dpr + 1e-6) / 40)));
    // The pan is in logical units and is turned into device pixels to find where the picture
    // starts in the device-pixel shot.
    const int k = g.integerK, x0 = static_cast<int>(std::lround(g.panX * dpr)), y0 = static_cast<int>(std::lround(g.panY * dpr));
    ASSERT_EQ(shot.width(), static_cast<int>(std::lround(230 * dpr)));
    int wrong = 0;
    for (int dy = 0; dy < 40 * k; ++dy)
        for (int dx = 0; dx < 50 * k; ++dx) {
            // Every device pixel in a k x k block must carry the colour of remote pixel (dx/k,
            // dy/k); any pixel that is blended or shifted is counted.
            const int rx = dx / k, ry = dy / k;
            const QRgb p = shot.pixel(x0 + dx, y0 + dy);
            if (qRed(p) != rx * 37 % 256 || qGreen(p) != ry * 53 % 256)
                ++wrong;
        }
    EXPECT_EQ(wrong, 0) << "dpr " << dpr << " k " << k;
}

TEST(IntegerScaling, RasterBlocks)
{
    TRasterRenderPanel panel;
    panel.show();
    ExpectBlocks(panel);
}

TEST(IntegerScaling, OpenGLBlocks)
{
    if (!TOpenGLRenderPanel::CanCreateContext())
        GTEST_SKIP() << "no OpenGL here";
    TOpenGLRenderPanel panel;
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ExpectBlocks(panel);
}

} // namespace

int main(int argc, char** argv)
{
    // Without a platform chosen in the environment, the tests run on Qt's offscreen platform, so
    // no display is needed. There the GL panel's context creation fails and the GL tests skip.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The QApplication must exist before any test makes a widget.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
