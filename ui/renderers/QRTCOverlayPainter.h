// What both render panels draw with QPainter over (or instead of) the
// picture: the privacy sign, the remote pointer, the statistics box and the
// status screens. One implementation keeps the two panels alike.
#pragma once

#include "session/display/QRTCStatusScreens.h"
#include "session/display/QRTCViewerLayout.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <functional>
#include <string>

class QPainter;
struct TScreenInfoIcon;

struct TQRTC2D2Canvas_Options {
    QColor BackGroundColor = QColor(0xF0, 0xF0, 0xF0);
    QColor TextColor = Qt::black;
    QString TextFontFamily = "Open sans";
};

namespace overlay {

// An eye with a slash at the picture's top-left, sized to the remote width.
void PaintPrivacySign(QPainter& p, const TDrawGeometry& g);
// The remote pointer's image at (Position - hot spot), scaled like the frame.
void PaintRemoteCursor(QPainter& p, const TDrawGeometry& g, const TScreenInfoIcon& info, const QImage& image,
                       bool nearest);
// The statistics box at the picture's top-left corner.
void PaintStatsBox(QPainter& p, const TDrawGeometry& g, const QString& text);

struct TStatusTexts {
    std::string attempt, counter;
    std::function<void(std::string&)> translate;
};
// The status text centred, the countdown or attempt in the lower half.
void PaintStatusScreen(QPainter& p, const QRect& area, const TStatusScreen& screen,
                       const TQRTC2D2Canvas_Options& options, const TStatusTexts& texts);

} // namespace overlay
