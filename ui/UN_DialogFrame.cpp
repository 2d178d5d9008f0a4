/*
 * Implements the shared frameless dialog. The constructor builds a 30-pixel title bar with an
 * icon, a plain-text title and a close button, placed above an empty body widget that subclasses
 * fill. The dialog filters its own title bar's mouse events to drag the whole window and recentres
 * itself each time it is shown. Both the close button and Escape end it with kClosedByTitleBar, so
 * callers can tell that result from Accepted or Rejected.
 */
#include "ui/UN_DialogFrame.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

void GF_SetPlainText(QLabel* label, const QString& text)
{
    // Setting the format first means text that looks like HTML is shown literally instead of being
    // auto-detected as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

TDialogFrame::TDialogFrame(QWidget* owner, const char* formName) : QDialog(owner)
{
    setObjectName(formName);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setModal(true);
    setAttribute(Qt::WA_StyledBackground);
    // The selector uses the object name, so the white background and border apply to the dialog
    // itself and not to every child widget.
    setStyleSheet(QString("#%1{background:white;border:1px solid #1f2a36;}").arg(formName));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    m_titleBar = new QWidget(this);
    m_titleBar->setObjectName("pan_title");
    m_titleBar->setAttribute(Qt::WA_StyledBackground);
    m_titleBar->setStyleSheet("#pan_title{background:#1f2a36;}");
    m_titleBar->setFixedHeight(30);
    auto* row = new QHBoxLayout(m_titleBar);
    row->setContentsMargins(8, 0, 0, 0);
    auto* icon = new QLabel(QString::fromUtf8("\u25A3"), m_titleBar);
    icon->setObjectName("imgMainIcon");
    icon->setStyleSheet("color:#5fb3ff;font-size:16px;padding-right:8px;");
    m_title = new QLabel(m_titleBar);
    m_title->setObjectName("LAB_DialogTitle");
    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet("color:white;font-weight:bold;");
    m_close = new QToolButton(m_titleBar);
    m_close->setObjectName("CloseButton_MU");
    m_close->setText(QString::fromUtf8("\u2715"));
    m_close->setAutoRaise(true);
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setFixedSize(34, 26);
    m_close->setStyleSheet("QToolButton{color:white;border:none;font-size:14px;}"
                           "QToolButton:hover{background:#c0392b;}");
    row->addWidget(icon);
    row->addWidget(m_title, 1);
    row->addWidget(m_close);
    m_titleBar->installEventFilter(this);
    connect(m_close, &QToolButton::clicked, this, [this] { done(kClosedByTitleBar); });

    m_body = new QWidget(this);
    layout->addWidget(m_titleBar);
    layout->addWidget(m_body, 1);
}

void TDialogFrame::SetTitle(const QString& title)
{
    m_title->setText(title);
    setWindowTitle(title);
}

QString TDialogFrame::Title() const
{
    return m_title->text();
}

void TDialogFrame::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Centred on the owner, or on the screen without one.
    QRect area;
    if (QWidget* owner = parentWidget(); owner && owner->isVisible())
        area = owner->window()->frameGeometry();
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        move(area.center() - QPoint(width() / 2, height() / 2));
}

void TDialogFrame::reject()
{
    // Escape counts as the title bar's close.
    done(kClosedByTitleBar);
}

bool TDialogFrame::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == m_titleBar) {
        if (e->type() == QEvent::MouseButtonPress) {
            auto* m = static_cast<QMouseEvent*>(e);
            m_dragging = m->button() == Qt::LeftButton;
            // The offset is taken on any button press, but only a left press starts a drag. Later
            // moves keep this grab offset, so the window does not jump to the cursor.
            m_dragOffset = m->globalPosition().toPoint() - frameGeometry().topLeft();
        } else if (e->type() == QEvent::MouseMove && m_dragging) {
            move(static_cast<QMouseEvent*>(e)->globalPosition().toPoint() - m_dragOffset);
        } else if (e->type() == QEvent::MouseButtonRelease) {
            m_dragging = false;
        }
    }
    // Events are passed on to QDialog::eventFilter instead of being consumed here.
    return QDialog::eventFilter(watched, e);
}
