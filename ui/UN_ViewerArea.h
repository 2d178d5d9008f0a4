// The window's body: hosts the render panel and places it over the remote
// picture's rectangle whenever the window or the picture changes size.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class TRasterRenderPanel;
class TQRTCWinViewer;

class TViewerArea : public QWidget {
    Q_OBJECT
public:
    explicit TViewerArea(QWidget* parent = nullptr);

    TRasterRenderPanel* Panel() const { return m_panel; }
    void SetViewer(std::shared_ptr<TQRTCWinViewer> viewer) { m_viewer = std::move(viewer); }
    // CalculateAndRepaintPanel: place the panel and repaint (main thread).
    void Relayout();
    std::function<void()> OnResized;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    TRasterRenderPanel* m_panel;
    std::shared_ptr<TQRTCWinViewer> m_viewer;
};
