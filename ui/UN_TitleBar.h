// The frameless window's own title bar: icon, title, minimise, maximise and
// close; dragging it moves the window.
#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

class TTitleBar : public QWidget {
    Q_OBJECT
public:
    explicit TTitleBar(QWidget* window);
    void SetTitle(const QString& title);
    QString Title() const;

    std::function<void()> OnClose;
    // Set by the window's commands; without them the window manager's states.
    std::function<void()> OnMaximise;
    std::function<void()> OnMinimise;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    QWidget* m_window;
    QLabel* m_title;
    QPoint m_dragOffset;
};
