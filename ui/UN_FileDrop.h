// Files dropped on the session window: local files (file URLs only) go to
// the session with the drop point in remote pixels (WMDropFiles).
#pragma once

#include <QObject>

#include <memory>

class QWidget;
class TViewerArea;
class TViewerSession;

class TFileDropTarget : public QObject {
    Q_OBJECT
public:
    // Makes window accept drops and watches its drop events.
    TFileDropTarget(QWidget* window, TViewerArea* area, std::weak_ptr<TViewerSession> session);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    TViewerArea* m_area;
    std::weak_ptr<TViewerSession> m_session;
};
