// The window's body: hosts the render panel proxy's current panel (raster
// or OpenGL) and places it over the remote picture's rectangle whenever the
// window or the picture changes size.
#pragma once

#include "session/display/QRTCRenderPanelProxy.h"
#include "ui/renderers/QRTCOverlayPainter.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class TQRTCWinViewer;

// What every panel the area makes is given.
struct TPanelSettings {
    int interpolation = 5;
    TQRTC2D2Canvas_Options options;
    std::function<void(std::string&)> onShowMessage;
    std::function<void()> onPress;
};

class TViewerArea : public QWidget {
    Q_OBJECT
public:
    explicit TViewerArea(QWidget* parent = nullptr);
    ~TViewerArea() override;

    // The one panel the viewer sees.
    TQRTCRenderPanelProxy* Proxy() const { return m_proxy.get(); }
    // The widget of the current panel.
    QWidget* Panel() const;
    void SetPanelSettings(TPanelSettings settings);
    // "RenderD2D" or "RenderOpenGL"; OpenGL without a usable context stays raster.
    void ChangeRenderMode(TRenderingMode mode);
    void SetViewer(std::shared_ptr<TQRTCWinViewer> viewer) { m_viewer = std::move(viewer); }
    // CalculateAndRepaintPanel: place the panel and repaint (main thread).
    void Relayout();
    std::function<void()> OnResized;
    std::function<void(const std::string&)> OnLog;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    IRenderPanel* MakePanel(TRenderingMode mode);
    void DropPanel(IRenderPanel* panel);

    TPanelSettings m_settings;
    std::shared_ptr<TQRTCWinViewer> m_viewer;
    std::unique_ptr<TQRTCRenderPanelProxy> m_proxy;
};
