// The operator's mouse and keys on a render panel, mapped to remote pixels
// and handed to the panel's input. Both panels use it, so the rules (only
// while active and Connected, only over a picture, repeated moves dropped,
// auto-repeat releases swallowed) live in one place.
#pragma once

#include "session/display/QRTCRenderPanel.h"
#include "session/display/QRTCViewerLayout.h"

#include <QPointF>

class QEvent;

// What the forwarder asks of the panel it serves.
class IPanelInputHost {
public:
    virtual ~IPanelInputHost() = default;
    // Active and Connected: mouse actions go on.
    virtual bool ForwardsMouse() const = 0;
    // The picture's placement in panel coordinates.
    virtual TDrawGeometry InputGeometry() const = 0;
    // Any mouse move, press, release or wheel (the remote pointer's rest rule).
    virtual void NoteMouseActivity() = 0;
    // A press, before it is forwarded: the panel takes the focus.
    virtual void NotePress() = 0;
    // A move went to the remote at these remote pixels (latency notes).
    virtual void NoteMouseMoveSent(int, int) {}
};

class TPanelInputForwarder {
public:
    explicit TPanelInputForwarder(IPanelInputHost& host) : m_host(host) {}

    void SetInput(IPanelInput* input) { m_input = input; }
    IPanelInput* Input() const { return m_input; }

    // Mouse, wheel and key events; true when the event was taken.
    bool Handle(QEvent* e);

private:
    void Forward(TPanelMouseAction action, Qt::MouseButton button, const QPointF& pos, int delta);

    IPanelInputHost& m_host;
    IPanelInput* m_input = nullptr;
    QPointF m_lastMouse{-1, -1};
};
