// The frame every viewer dialog shares: no border, its own title bar (icon,
// title, close), dragged by the title, modal, transient for and centred on
// the owner. The title-bar close and Escape both end it as "closed".
#pragma once

#include <QDialog>

class QLabel;
class QToolButton;
class QVBoxLayout;

class TDialogFrame : public QDialog {
    Q_OBJECT
public:
    TDialogFrame(QWidget* owner, const char* formName);

    void SetTitle(const QString& title);
    QString Title() const;
    QToolButton* CloseButton() const { return m_close; }
    // Where the dialog's own controls go.
    QWidget* Body() const { return m_body; }

    // How the dialog was closed when neither button did it.
    static constexpr int kClosedByTitleBar = 3;

protected:
    void showEvent(QShowEvent* e) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QWidget* m_titleBar;
    QLabel* m_title;
    QToolButton* m_close;
    QWidget* m_body;
    QPoint m_dragOffset;
    bool m_dragging = false;
};

// Plain text in a label whatever it looks like: names from the remote side
// or the host application must not become markup.
void GF_SetPlainText(QLabel* label, const QString& text);
