// "Switch connection": which rights and monitors the operator grants before
// this session ends and the reverse one is asked for.
#pragma once

#include "session/dialogs/UN_RevertChoice.h"
#include "ui/UN_DialogFrame.h"

class QCheckBox;
class QListWidget;
class QPushButton;
class TViewerSession;

class TFRevertConnections : public TDialogFrame {
    Q_OBJECT
public:
    explicit TFRevertConnections(QWidget* owner);

    // The list gets "1" to number, all checked.
    void SetMonitors(int number);
    // The choice once "Confirm" closed the dialog (no monitors otherwise).
    const TRevertChoice& Choice() const { return m_choice; }

private:
    void Confirm();

    QCheckBox* m_allowRemoteControl;
    QCheckBox* m_allowFileSharing;
    QCheckBox* m_shareClipboard;
    QListWidget* m_monitors;
    QPushButton* m_confirm;
    QPushButton* m_abort;
    TRevertChoice m_choice;
};

// The switch-connection command: the dialog, then (confirmed) the session
// closes, reversing.
void GF_RunSwitchConnection(QWidget* owner, TViewerSession& session);
