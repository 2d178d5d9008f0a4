// The end-of-session note: the operator writes what was done, may ask not to
// be prompted again and may mark the session's ticket as resolved.
#pragma once

#include "session/dialogs/UN_SessionNoteFlow.h"
#include "ui/UN_DialogFrame.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class TForm_SessionNote : public TDialogFrame {
    Q_OBJECT
public:
    TForm_SessionNote(QWidget* owner, const std::string& hostText);
    void HideTicketFunctions();

    // The operator's answer once the dialog has closed.
    const TSessionNoteOutcome& Outcome() const { return m_outcome; }

    // Shows it modally and returns the answer.
    static TSessionNoteOutcome Ask(QWidget* owner, const std::string& hostText, bool withTicket);

protected:
    void reject() override;

private:
    void AddClicked();
    void AbortClicked();
    void KeepWithinLimit();

    QLabel* m_title;
    QPlainTextEdit* m_note;
    QCheckBox* m_doNotPrompt;
    QWidget* m_ticketPanel;
    QCheckBox* m_closeTicket;
    QPushButton* m_add;
    QPushButton* m_abort;
    TSessionNoteOutcome m_outcome;
    std::string m_hostText;
};
