/*
 * Fills the window body with black and owns a render panel proxy, giving it MakePanel to create
 * panels and DropPanel to dispose of them. Each new panel is a child widget set up from the stored
 * TPanelSettings; SetPanelSettings stores new ones and applies them to the active panel. Relayout
 * fits the active panel to the viewer's placement rectangle, or to the whole area when no viewer
 * is set, and runs on resize, on a render mode change and when a panel asks for it.
 */
#include "ui/UN_ViewerArea.h"

#include "session/display/QRTCWinViewer.h"
#include "ui/renderers/QRTCOpenGLPanel.h"
#include "ui/renderers/QRTCRasterPanel.h"

#include <QResizeEvent>

namespace {
QWidget* WidgetOf(IRenderPanel* panel)
{
    // Null when the panel is null or not a QWidget.
    return dynamic_cast<QWidget*>(panel);
}
} // namespace

TViewerArea::TViewerArea(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    m_proxy = std::make_unique<TQRTCRenderPanelProxy>([this](TRenderingMode mode) { return MakePanel(mode); },
                                                      [this](IRenderPanel* panel) { DropPanel(panel); });
    // Reads OnLog on each call, so it can be set after construction.
    m_proxy->OnLog = [this](const std::string& line) {
        if (OnLog)
            OnLog(line);
    };
}

TViewerArea::~TViewerArea()
{
    // reset clears m_proxy before destroying the proxy, so a DropPanel call made meanwhile takes
    // the immediate-delete branch.
    m_proxy.reset(); // the panels go before the area's children do
}

QWidget* TViewerArea::Panel() const
{
    return WidgetOf(m_proxy->Active());
}

IRenderPanel* TViewerArea::MakePanel(TRenderingMode mode)
{
    if (mode == TRenderingMode::rmOpenGL) {
        if (!TOpenGLRenderPanel::CanCreateContext())
            return nullptr;
        auto* gl = new TOpenGLRenderPanel(this);
        gl->SetInterpolationMode(m_settings.interpolation);
        gl->SetOptions(m_settings.options);
        gl->OnShowMessage = m_settings.onShowMessage;
        gl->OnPress = m_settings.onPress;
        gl->OnRelayout = [this] { Relayout(); };
        // A context that fails after all: back to raster, never a crash.
        gl->OnInitFailed = [this] { m_proxy->SwitchRenderMode(TRenderingMode::rmDirect2D); };
        gl->setGeometry(rect());
        gl->show();
        gl->lower(); // the side menu stays above the picture
        return gl;
    }
    auto* raster = new TRasterRenderPanel(this);
    raster->SetInterpolationMode(m_settings.interpolation);
    raster->SetOptions(m_settings.options);
    raster->OnShowMessage = m_settings.onShowMessage;
    raster->OnPress = m_settings.onPress;
    raster->OnRelayout = [this] { Relayout(); };
    raster->setGeometry(rect());
    raster->show();
    return raster;
}

void TViewerArea::DropPanel(IRenderPanel* panel)
{
    QWidget* w = WidgetOf(panel);
    if (!w)
        return;
    if (!m_proxy) { // the area is going: so do its panels
        delete w;
        return;
    }
    const bool hadFocus = w->hasFocus();
    w->hide();
    // deleteLater defers the deletion to the event loop, so a panel whose own callback led to the
    // switch is not destroyed while that callback is still running.
    w->deleteLater();
    // Focus moves to whichever panel the proxy now reports as active.
    if (hadFocus)
        if (QWidget* next = Panel())
            next->setFocus();
}

void TViewerArea::SetPanelSettings(TPanelSettings settings)
{
    m_settings = std::move(settings);
    IRenderPanel* active = m_proxy->Active();
    // OnRelayout is not reassigned; it was set when the panel was made.
    if (auto* raster = dynamic_cast<TRasterRenderPanel*>(active)) {
        raster->SetInterpolationMode(m_settings.interpolation);
        raster->SetOptions(m_settings.options);
        raster->OnShowMessage = m_settings.onShowMessage;
        raster->OnPress = m_settings.onPress;
    } else if (auto* gl = dynamic_cast<TOpenGLRenderPanel*>(active)) {
        gl->SetInterpolationMode(m_settings.interpolation);
        gl->SetOptions(m_settings.options);
        gl->OnShowMessage = m_settings.onShowMessage;
        gl->OnPress = m_settings.onPress;
    }
}

void TViewerArea::ChangeRenderMode(TRenderingMode mode)
{
    // The new panel is placed over the picture right after the switch.
    m_proxy->SwitchRenderMode(mode);
    Relayout();
}

void TViewerArea::Relayout()
{
    QWidget* panel = Panel();
    if (!panel)
        return;
    if (!m_viewer) {
        panel->setGeometry(rect());
        return;
    }
    // The viewer places the picture within the area's size and pixel ratio; geometry is set only
    // when it differs, but a repaint is requested every time.
    const TViewRect r = m_viewer->Placement(width(), height(), devicePixelRatioF());
    const QRect target(r.left, r.top, r.width, r.height);
    if (panel->geometry() != target)
        panel->setGeometry(target);
    panel->update();
}

void TViewerArea::resizeEvent(QResizeEvent* e)
{
    // OnResized runs after the panel has been placed for the new size.
    QWidget::resizeEvent(e);
    Relayout();
    if (OnResized)
        OnResized();
}
