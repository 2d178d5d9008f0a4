#include "ui/UN_ViewerArea.h"

#include "ui/renderers/QRTCRasterPanel.h"
#include "session/display/QRTCWinViewer.h"

#include <QResizeEvent>

TViewerArea::TViewerArea(QWidget* parent) : QWidget(parent), m_panel(new TRasterRenderPanel(this))
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    m_panel->OnRelayout = [this] { Relayout(); };
}

void TViewerArea::Relayout()
{
    if (!m_viewer) {
        m_panel->setGeometry(rect());
        return;
    }
    const TViewRect r = m_viewer->Placement(width(), height(), devicePixelRatioF());
    const QRect target(r.left, r.top, r.width, r.height);
    if (m_panel->geometry() != target)
        m_panel->setGeometry(target);
    m_panel->update();
}

void TViewerArea::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    Relayout();
    if (OnResized)
        OnResized();
}
