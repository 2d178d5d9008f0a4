/*
 * Turns Qt mouse, wheel and key events on a panel into calls on the panel's IPanelInput. Handle
 * sorts events by type and tells the host about mouse activity. Forward then applies the host's
 * gate, maps the position to remote pixels and names the button. Keys skip that gate and go out
 * whenever an input is set.
 */
#include "ui/renderers/QRTCPanelInputForwarder.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

bool TPanelInputForwarder::Handle(QEvent* e)
{
    switch (e->type()) {
    case QEvent::MouseMove: {
        const QPointF pos = static_cast<QMouseEvent*>(e)->position();
        // A repeated move to the same point is taken but not sent; the (-1, -1) start lets the
        // first move at any on-panel position through.
        if (pos == m_lastMouse)
            return true;
        m_lastMouse = pos;
        m_host.NoteMouseActivity();
        Forward(TPanelMouseAction::Move, Qt::NoButton, pos, 0);
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(e);
        m_host.NotePress();
        m_host.NoteMouseActivity();
        Forward(TPanelMouseAction::Down, me->button(), me->position(), 0);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(e);
        m_host.NoteMouseActivity();
        Forward(TPanelMouseAction::Up, me->button(), me->position(), 0);
        return true;
    }
    case QEvent::MouseButtonDblClick: {
        auto* me = static_cast<QMouseEvent*>(e);
        Forward(TPanelMouseAction::DoubleClick, me->button(), me->position(), 0);
        return true;
    }
    case QEvent::Wheel: {
        auto* we = static_cast<QWheelEvent*>(e);
        m_host.NoteMouseActivity();
        // Only the vertical wheel delta goes on, in Qt's eighths of a degree, so one usual notch
        // is 120.
        Forward(TPanelMouseAction::Wheel, Qt::NoButton, we->position(), we->angleDelta().y());
        e->accept();
        return true;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* ke = static_cast<QKeyEvent*>(e);
        const bool down = e->type() == QEvent::KeyPress;
        // Presses go out on every auto-repeat, releases only on the real key-up; key events are
        // accepted even while no input is set.
        if (m_input && (down || !ke->isAutoRepeat()))
            m_input->PanelKey(ke->nativeVirtualKey(), ke->nativeScanCode(), ke->text().toStdString(), down);
        e->accept();
        return true;
    }
    default:
        return false;
    }
}

void TPanelInputForwarder::Forward(TPanelMouseAction action, Qt::MouseButton button, const QPointF& pos, int delta)
{
    if (!m_input || !m_host.ForwardsMouse())
        return;
    const auto remote = MapLocalToRemote(pos.x(), pos.y(), m_host.InputGeometry());
    if (!remote)
        return;
    // Buttons other than left, right and middle go out as None.
    const TPanelMouseButton b = button == Qt::LeftButton     ? TPanelMouseButton::Left
                                : button == Qt::RightButton  ? TPanelMouseButton::Right
                                : button == Qt::MiddleButton ? TPanelMouseButton::Middle
                                                             : TPanelMouseButton::None;
    m_input->PanelMouse(action, b, remote->x, remote->y, delta, remote->inside);
    // Only a move that actually reached the input is reported back to the host.
    if (action == TPanelMouseAction::Move)
        m_host.NoteMouseMoveSent(remote->x, remote->y);
}
