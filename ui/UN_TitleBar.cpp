/*
 * Draws the title bar of a frameless window: an icon, the title label and three buttons. Minimise
 * and maximise call the optional OnMinimise and OnMaximise callbacks and fall back to the window's
 * own show state when these are empty; close does nothing without OnClose. A left press records
 * the cursor's offset from the window frame, and each move while the button is held places the
 * window at the cursor minus that offset.
 */
#include "ui/UN_TitleBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

namespace {
// No focus, so keys keep going to the window's contents.
QToolButton* TitleButton(QWidget* parent, const char* name, const QString& text, const QString& hint)
{
    auto* b = new QToolButton(parent);
    b->setFocusPolicy(Qt::NoFocus);
    b->setObjectName(name);
    b->setText(text);
    b->setToolTip(hint);
    b->setAutoRaise(true);
    b->setFixedSize(34, 26);
    b->setStyleSheet("QToolButton{color:white;border:none;font-size:14px;}"
                     "QToolButton:hover{background:#3a4a5c;}");
    return b;
}
} // namespace

TTitleBar::TTitleBar(QWidget* window) : QWidget(window), m_window(window)
{
    setObjectName("Pan_Top");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("#Pan_Top{background:#1f2a36;}");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 0, 0);
    row->setSpacing(0);
    auto* icon = new QLabel(QString::fromUtf8("\u25A3"), this);
    icon->setObjectName("imgMainIcon");
    icon->setStyleSheet("color:#5fb3ff;font-size:16px;padding-right:8px;");
    m_title = new QLabel("Quorvel Remote Desktop", this);
    m_title->setObjectName("LAB_FormTitle");
    m_title->setStyleSheet("color:white;font-weight:bold;");
    auto* min = TitleButton(this, "MinButton", QString::fromUtf8("\u2013"), "Minimize");
    auto* max = TitleButton(this, "MaxButton", QString::fromUtf8("\u25A1"), "Maximize");
    auto* close = TitleButton(this, "CloseButton_DW", QString::fromUtf8("\u2715"), "Close");
    row->addWidget(icon);
    // The title's stretch factor pushes the three buttons to the right end.
    row->addWidget(m_title, 1);
    row->addWidget(min);
    row->addWidget(max);
    row->addWidget(close);
    setFixedHeight(30);
    connect(min, &QToolButton::clicked, this, [this] {
        if (OnMinimise)
            OnMinimise();
        else
            m_window->showMinimized();
    });
    // Shares the double-click path; the null event is never read there.
    connect(max, &QToolButton::clicked, this, [this] { mouseDoubleClickEvent(nullptr); });
    connect(close, &QToolButton::clicked, this, [this] {
        if (OnClose)
            OnClose();
    });
}

void TTitleBar::SetTitle(const QString& title)
{
    m_title->setText(title);
}

QString TTitleBar::Title() const
{
    return m_title->text();
}

void TTitleBar::mousePressEvent(QMouseEvent* e)
{
    // Cursor (500,310) on a frame whose top-left is (400,300) gives an offset of (100,10).
    if (e->button() == Qt::LeftButton)
        m_dragOffset = e->globalPosition().toPoint() - m_window->frameGeometry().topLeft();
}

void TTitleBar::mouseMoveEvent(QMouseEvent* e)
{
    // A maximised window is not dragged.
    if ((e->buttons() & Qt::LeftButton) && !m_window->isMaximized())
        m_window->move(e->globalPosition().toPoint() - m_dragOffset);
}

void TTitleBar::mouseDoubleClickEvent(QMouseEvent*)
{
    if (OnMaximise)
        OnMaximise();
    else
        m_window->isMaximized() ? m_window->showNormal() : m_window->showMaximized();
}
