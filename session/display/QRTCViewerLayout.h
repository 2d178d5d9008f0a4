// Where the remote picture goes inside the viewer and how local mouse
// positions map back to remote pixels. Every panel uses these, so the
// picture and the input always agree.
#pragma once

#include <optional>

struct TViewRect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const TViewRect&) const = default;
};

// Size and position of the render panel inside a viewer of clientW x clientH
// (logical pixels) for a remote picture of remoteW x remoteH: fitted to the
// aspect ratio and centred. With lock1to1 (and connected) the picture is
// never enlarged beyond one remote pixel per device pixel.
TViewRect PlaceRenderPanel(int clientW, int clientH, int remoteW, int remoteH, bool lock1to1, bool connected,
                           double devicePixelRatio = 1.0);

// How a panel of panelW x panelH draws the remote picture: zoom and the
// offsets that centre it (letterbox).
struct TDrawGeometry {
    double zoom = 1.0;
    int integerK = 0; // whole device pixels per remote pixel (integer scaling), 0 otherwise
    double panX = 0.0, panY = 0.0;
    int remoteW = 0, remoteH = 0;
    // The picture's rectangle inside the panel.
    double drawW() const { return remoteW * zoom; }
    double drawH() const { return remoteH * zoom; }
};
TDrawGeometry ComputeDrawGeometry(int panelW, int panelH, int remoteW, int remoteH, bool connected);

// Integer scaling: the largest whole k with remote x k inside the panel's
// device pixels, each remote pixel exactly k x k device pixels and the
// picture's corner on the device grid. Plain fit when k = 1 does not fit.
TDrawGeometry ComputeIntegerGeometry(int panelW, int panelH, int remoteW, int remoteH, bool connected,
                                     double devicePixelRatio);

struct TRemotePoint {
    int x = 0, y = 0;
    bool inside = false; // the local point lies on the picture itself
};
// Local panel position (logical pixels, fractional allowed) to remote
// pixels. The result is always inside the picture: positions off the picture
// are clamped to its edge and flagged as outside. Empty without a picture.
std::optional<TRemotePoint> MapLocalToRemote(double localX, double localY, const TDrawGeometry& g);
