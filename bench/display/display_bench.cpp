// Delivery + paint cost of the raster panel and of the OpenGL panel
// (texture upload + one quad, linear and nearest), against one memcpy of the
// same frame, and paints (and GL uploads) per second for a 60 fps source.
// The GL figures are broken down (upload + draw, draw alone, buffer swap, a
// whole frame through the event loop), each with the process's CPU time
// beside the wall time: on a shared machine the CPU time is the steadier
// figure. Run by hand, under an X server for the GL figures (Mesa's
// llvmpipe under Xvfb):
//   QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 3840x2160x24" build/bin/display_bench
// (QT_QPA_PLATFORM=offscreen, the default, gives the raster figures only).
#include "ui/renderers/QRTCOpenGLPanel.h"
#include "ui/renderers/QRTCRasterPanel.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

qrtc::FramePtr MakeFrame(qrtc::FrameStore& store, int w, int h, int seed)
{
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = static_cast<uint8_t>(i / 4 + seed);
        px[i + 1] = static_cast<uint8_t>(i / 8);
        px[i + 2] = static_cast<uint8_t>(seed * 3);
        px[i + 3] = 255;
    }
    store.Store(px.data(), w, h, 4, 0);
    return store.Latest();
}

double MsPerPaint(TRasterRenderPanel& panel, const qrtc::FramePtr& a, const qrtc::FramePtr& b, int rounds)
{
    QImage target(panel.size(), QImage::Format_RGB32);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i) {
        panel.SetFrame(i % 2 ? a : b);
        panel.render(&target);
    }
    return static_cast<double>(t.nsecsElapsed()) / 1e6 / rounds;
}

// Wall and process CPU time per round (the CPU time includes the software
// rasteriser's threads, and says more than the wall time on a busy machine).
struct TCost {
    double wallMs = 0, cpuMs = 0;
};

double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <typename Round>
TCost Measure(int rounds, Round round)
{
    QElapsedTimer t;
    const double cpu0 = ProcessCpuMs();
    t.start();
    for (int i = 0; i < rounds; ++i)
        round(i);
    return {static_cast<double>(t.nsecsElapsed()) / 1e6 / rounds, (ProcessCpuMs() - cpu0) / rounds};
}

// The OpenGL panel's steps, each waited for with glFinish, in the panel's
// own window (no composition by Qt): a new frame uploaded and drawn; the
// same frame drawn again (the draw alone); the buffer swap (the picture
// handed to the X server); and a whole frame through the event loop.
struct TGlCosts {
    TCost uploadDraw, draw, swap, loop;
};

TGlCosts MeasureGl(TOpenGLRenderPanel& gl, const qrtc::FramePtr& a, const qrtc::FramePtr& b, int rounds)
{
    auto* surface = gl.Surface();
    QOpenGLFunctions* f = surface->context()->functions();
    TGlCosts c;
    c.uploadDraw = Measure(rounds, [&](int i) {
        gl.SetFrame(i % 2 ? a : b);
        surface->makeCurrent();
        gl.PaintNow();
        f->glFinish();
    });
    c.draw = Measure(rounds, [&](int) {
        surface->makeCurrent();
        gl.PaintNow();
        f->glFinish();
    });
    c.swap = Measure(rounds, [&](int) {
        surface->makeCurrent();
        surface->context()->swapBuffers(surface);
        f->glFinish();
    });
    c.loop = Measure(std::max(3, rounds / 2), [&](int i) {
        const int paints = gl.PaintCount();
        gl.SetFrame(i % 2 ? a : b);
        while (gl.PaintCount() == paints)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    });
    return c;
}

double MsPerMemcpy(const qrtc::FramePtr& f, int rounds)
{
    std::vector<uint8_t> dst(f->ByteSize());
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i) {
        std::memcpy(dst.data(), f->Pixels(), f->ByteSize());
        asm volatile("" ::: "memory");
    }
    return static_cast<double>(t.nsecsElapsed()) / 1e6 / rounds;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    struct Size {
        int w, h;
    };
    for (const Size s : {Size{1920, 1080}, Size{3840, 2160}}) {
        qrtc::FrameStore storeA, storeB;
        const auto a = MakeFrame(storeA, s.w, s.h, 1);
        const auto b = MakeFrame(storeB, s.w, s.h, 2);
        const int rounds = s.w > 2000 ? 20 : 60;
        TRasterRenderPanel panel;
        panel.SetStatus(ViewerStatus::Connected);
        panel.SetDesktop(s.w, s.h);
        panel.resize(s.w, s.h);
        panel.SetInterpolationMode(0);
        const double oneToOne = MsPerPaint(panel, a, b, rounds);
        panel.resize(s.w * 2 / 3, s.h * 2 / 3);
        panel.SetInterpolationMode(5);
        const double cpu0 = ProcessCpuMs();
        const double scaled = MsPerPaint(panel, a, b, rounds);
        const double scaledCpu = (ProcessCpuMs() - cpu0) / rounds;
        const double copy = MsPerMemcpy(a, rounds * 4);
        std::printf("%dx%d: raster delivery+paint 1:1 %.2f ms (%.2fx memcpy), scaled (2/3, smooth) %.2f ms (cpu %.2f), "
                    "one memcpy %.2f ms\n",
                    s.w, s.h, oneToOne, oneToOne / copy, scaled, scaledCpu, copy);
        std::printf("RESULT size=%dx%d paint_ms=%.3f scaled_ms=%.3f memcpy_ms=%.3f\n", s.w, s.h, oneToOne, scaled, copy);
        if (!TOpenGLRenderPanel::CanCreateContext()) {
            std::printf("%dx%d: OpenGL not available on %s\n", s.w, s.h, qPrintable(QGuiApplication::platformName()));
            continue;
        }
        for (const int interpolation : {5, 0}) {
            TOpenGLRenderPanel gl;
            gl.SetSwapInterval(0);
            gl.SetInterpolationMode(interpolation);
            gl.ChangeStatus(ViewerStatus::Connected);
            gl.SetDesktop(s.w, s.h);
            gl.resize(s.w * 2 / 3, s.h * 2 / 3);
            gl.show();
            while (!gl.Initialised())
                QApplication::processEvents(QEventLoop::WaitForMoreEvents);
            MeasureGl(gl, a, b, 3); // texture allocated, shaders built
            const TGlCosts c = MeasureGl(gl, a, b, rounds);
            gl.Surface()->makeCurrent();
            const auto* renderer =
                reinterpret_cast<const char*>(gl.Surface()->context()->functions()->glGetString(GL_RENDERER));
            std::printf("%dx%d: OpenGL %s (2/3): upload+draw %.2f ms (cpu %.2f) = %.2fx raster scaled; "
                        "draw alone %.2f ms (cpu %.2f), so upload ~%.2f ms; swap %.2f ms; "
                        "a frame through the event loop %.2f ms (%s)\n",
                        s.w, s.h, interpolation ? "linear" : "nearest", c.uploadDraw.wallMs, c.uploadDraw.cpuMs,
                        c.uploadDraw.wallMs / scaled, c.draw.wallMs, c.draw.cpuMs,
                        std::max(0.0, c.uploadDraw.wallMs - c.draw.wallMs), c.swap.wallMs, c.loop.wallMs,
                        renderer ? renderer : "?");
        }
    }

    // A 60 fps source for 3 s: how many paints reach the screen.
    qrtc::FrameStore store;
    std::vector<qrtc::FramePtr> frames;
    for (int i = 0; i < 2; ++i) {
        qrtc::FrameStore s;
        frames.push_back(MakeFrame(s, 1920, 1080, i));
    }
    TRasterRenderPanel panel;
    panel.SetStatus(ViewerStatus::Connected);
    panel.SetDesktop(1920, 1080);
    panel.resize(1280, 720);
    panel.show();
    int sent = 0;
    QTimer source;
    QObject::connect(&source, &QTimer::timeout, [&] { panel.SetFrame(frames[sent++ % 2]); });
    source.start(1000 / 60);
    QElapsedTimer t;
    t.start();
    int painted = 0;
    panel.TakeFrameCount();
    QTimer::singleShot(3000, [&] { app.quit(); });
    app.exec();
    painted = panel.PaintCount();
    std::printf("60 fps source for %.1f s: %d frames delivered, %.1f paints/s (raster)\n", t.elapsed() / 1000.0, sent,
                painted / (t.elapsed() / 1000.0));
    std::printf("RESULT raster60 delivered=%d painted=%d\n", sent, painted);
    if (!TOpenGLRenderPanel::CanCreateContext())
        return 0;
    TOpenGLRenderPanel gl;
    gl.SetSwapInterval(0);
    gl.ChangeStatus(ViewerStatus::Connected);
    gl.SetDesktop(1920, 1080);
    gl.resize(1280, 720);
    gl.show();
    sent = 0;
    QObject::disconnect(&source, nullptr, nullptr, nullptr);
    QObject::connect(&source, &QTimer::timeout, [&] { gl.SetFrame(frames[sent++ % 2]); });
    t.restart();
    const int paints0 = gl.PaintCount(), uploads0 = gl.UploadCount();
    QTimer::singleShot(3000, [&] { app.quit(); });
    app.exec();
    const double secs = t.elapsed() / 1000.0;
    std::printf("60 fps source for %.1f s: %d frames delivered, %.1f paints/s, %.1f uploads/s (OpenGL)\n", secs, sent,
                (gl.PaintCount() - paints0) / secs, (gl.UploadCount() - uploads0) / secs);
    return 0;
}
