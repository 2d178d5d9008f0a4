/*
 * Pure geometry with no state: PlaceRenderPanel sizes and centres the panel inside the viewer,
 * ComputeDrawGeometry or ComputeIntegerGeometry gives the zoom and letterbox offsets for drawing
 * inside that panel, and MapLocalToRemote reverses the same geometry to turn a mouse position into
 * a remote pixel. Any zero or negative size gives an empty rectangle or the default geometry.
 */
#include "session/display/QRTCViewerLayout.h"

#include <algorithm>
#include <cmath>

TViewRect PlaceRenderPanel(int clientW, int clientH, int remoteW, int remoteH, bool lock1to1, bool connected,
                           double devicePixelRatio)
{
    TViewRect r;
    // An empty remote or viewer gives a 0x0 rectangle at the origin.
    if (remoteW <= 0 || remoteH <= 0 || clientW <= 0 || clientH <= 0)
        return r;
    // Fit the height first, then the width if it does not fit.
    double h = clientH;
    // Example: a 1000x600 viewer and a 1920x1080 remote give w = round(1066.67) = 1067, which is
    // too wide, so w = 1000 and h = round(562.5) = 563.
    double w = std::round(h * remoteW / remoteH);
    if (w > clientW) {
        w = clientW;
        h = std::round(static_cast<double>(clientW) * remoteH / remoteW);
    }
    if (connected && lock1to1) {
        // One remote pixel per device pixel at most.
        const double dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
        const double nativeW = remoteW / dpr, nativeH = remoteH / dpr;
        // Example: a 3000x2000 viewer, a 1280x720 remote and dpr 1 give a fit of 3000x1688, which
        // is larger than native, so the panel becomes 1280x720 at (860, 640). The panel is only
        // ever shrunk here, never enlarged.
        if (nativeW < w || nativeH < h) {
            w = std::round(nativeW);
            h = std::round(nativeH);
        }
    }
    r.width = static_cast<int>(w);
    r.height = static_cast<int>(h);
    // Integer division: in the 1000x563 case, top = 37 / 2 = 18.
    r.left = (clientW - r.width) / 2;
    r.top = (clientH - r.height) / 2;
    return r;
}

TDrawGeometry ComputeDrawGeometry(int panelW, int panelH, int remoteW, int remoteH, bool connected)
{
    TDrawGeometry g;
    g.remoteW = remoteW;
    g.remoteH = remoteH;
    // Without a connection the zoom stays 1 and the offsets stay 0, but the remote size is kept.
    if (!connected || remoteW <= 0 || remoteH <= 0 || panelW <= 0 || panelH <= 0)
        return g;
    // The smaller ratio makes the whole picture fit. Example: an 800x800 panel and a 1600x900
    // remote give zoom 0.5, panX 0 and panY (800 - 450) / 2 = 175.
    g.zoom = std::min(static_cast<double>(panelH) / remoteH, static_cast<double>(panelW) / remoteW);
    g.panX = (panelW - std::round(remoteW * g.zoom)) / 2.0;
    g.panY = (panelH - std::round(remoteH * g.zoom)) / 2.0;
    g.panX = std::floor(g.panX);
    g.panY = std::floor(g.panY);
    return g;
}

TDrawGeometry ComputeIntegerGeometry(int panelW, int panelH, int remoteW, int remoteH, bool connected,
                                     double devicePixelRatio)
{
    const TDrawGeometry fit = ComputeDrawGeometry(panelW, panelH, remoteW, remoteH, connected);
    if (!connected || remoteW <= 0 || remoteH <= 0 || panelW <= 0 || panelH <= 0)
        return fit;
    const double dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // Device pixels of the panel (a fraction of a device pixel is not usable).
    const long devW = static_cast<long>(std::floor(panelW * dpr + 1e-6));
    const long devH = static_cast<long>(std::floor(panelH * dpr + 1e-6));
    // Example: a 1000x700 panel at dpr 1.5 gives 1500x1050 device pixels; a 640x480 remote gives k
    // = min(2, 2) = 2, zoom 1.333, panX 110 / 1.5 = 73.33 and panY 45 / 1.5 = 30.
    const long k = std::min(devW / remoteW, devH / remoteH);
    if (k < 1)
        return fit;
    TDrawGeometry g;
    g.remoteW = remoteW;
    g.remoteH = remoteH;
    g.integerK = static_cast<int>(k);
    g.zoom = k / dpr;
    // The offset is halved in whole device pixels before it is converted back to logical pixels,
    // which keeps the picture's corner on the device grid.
    g.panX = static_cast<double>((devW - remoteW * k) / 2) / dpr;
    g.panY = static_cast<double>((devH - remoteH * k) / 2) / dpr;
    return g;
}

std::optional<TRemotePoint> MapLocalToRemote(double localX, double localY, const TDrawGeometry& g)
{
    if (g.remoteW <= 0 || g.remoteH <= 0 || g.zoom <= 0)
        return std::nullopt;
    // Flooring sends every local point inside a remote pixel's area to that pixel. With zoom 0.5
    // and panY 175, local (100, 200) maps to remote (200, 50).
    const double rx = std::floor((localX - g.panX) / g.zoom);
    const double ry = std::floor((localY - g.panY) / g.zoom);
    TRemotePoint p;
    // A point left of or above the picture gives a negative index, which is flagged as outside and
    // clamped to 0.
    p.inside = rx >= 0 && ry >= 0 && rx < g.remoteW && ry < g.remoteH;
    p.x = static_cast<int>(std::clamp(rx, 0.0, static_cast<double>(g.remoteW - 1)));
    p.y = static_cast<int>(std::clamp(ry, 0.0, static_cast<double>(g.remoteH - 1)));
    return p;
}
