/*
 * Makes a widget accept drags of local files and hands dropped files to the session. DragEnter and
 * DragMove are accepted only while the data holds a local file. On Drop, the point is mapped from
 * window to panel to remote coordinates. The files go on only when that point lies inside the
 * remote image and the session still exists, and the call is deferred to the event loop.
 */
#include "ui/UN_FileDrop.h"

#include "session/core/QRTCViewerSession.h"
#include "session/display/QRTCViewerLayout.h"
#include "ui/UN_ViewerArea.h"
#include "ui/renderers/QRTCOpenGLPanel.h"
#include "ui/renderers/QRTCRasterPanel.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace {

// Local files only: other URLs name nothing we could upload.
std::vector<std::string> LocalFiles(const QMimeData* mime)
{
    std::vector<std::string> files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files.push_back(url.toLocalFile().toStdString());
    return files;
}

// Only the two known panel types carry a geometry to map through. Any other panel, or none, gives
// no point, so the drop is refused.
std::optional<TRemotePoint> RemotePoint(QWidget* window, QWidget* panel, const QPointF& windowPos)
{
    if (!panel)
        return std::nullopt;
    const QPointF local = panel->mapFrom(window, windowPos);
    if (auto* raster = dynamic_cast<TRasterRenderPanel*>(panel))
        return MapLocalToRemote(local.x(), local.y(), raster->Geometry());
    if (auto* gl = dynamic_cast<TOpenGLRenderPanel*>(panel))
        return MapLocalToRemote(local.x(), local.y(), gl->Geometry());
    return std::nullopt;
}

} // namespace

TFileDropTarget::TFileDropTarget(QWidget* window, TViewerArea* area, std::weak_ptr<TViewerSession> session)
    : QObject(window), m_window(window), m_area(area), m_session(std::move(session))
{
    window->setAcceptDrops(true);
    window->installEventFilter(this);
}

bool TFileDropTarget::eventFilter(QObject* watched, QEvent* event)
{
    // Returning false lets events for other objects pass through untouched.
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* e = static_cast<QDropEvent*>(event);
        if (LocalFiles(e->mimeData()).empty()) {
            e->ignore();
        } else {
            e->setDropAction(Qt::CopyAction);
            e->accept();
        }
        // Drag events are always consumed here, whether accepted or ignored.
        return true;
    }
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        const auto files = LocalFiles(e->mimeData());
        const auto point = RemotePoint(m_window, m_area->Panel(), e->position());
        auto session = m_session.lock();
        if (files.empty() || !point || !point->inside || !session) {
            e->ignore();
            return true;
        }
        e->setDropAction(Qt::CopyAction);
        e->accept();
        // After the drop has finished with the source: a notice is modal.
        QTimer::singleShot(0, this, [weak = m_session, files, x = point->x, y = point->y] {
            if (auto s = weak.lock())
                s->DropFiles(files, x, y);
        });
        return true;
    }
    default:
        return false;
    }
}
