/*
 * Modal end-of-session note dialog that collects a note, a do-not-prompt flag and an optional
 * ticket-resolved flag into a TSessionNoteOutcome. Ask builds it on the stack, hides the ticket
 * row when it is not wanted, runs exec() and returns Outcome(). Every edit passes through
 * KeepWithinLimit, which trims the text with GF_ClipSessionNote. Add checks the text with
 * GF_SessionNoteAccepts before filling the outcome, while Abort, Escape and the close button each
 * reset it in their own way.
 */
#include "ui/Insert_SessionNote.h"

#include "support/UNA_LanguageFunction.h"
#include "ui/AMessageUnit.h"
#include "ui/UN_FormLanguage.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

TForm_SessionNote::TForm_SessionNote(QWidget* owner, const std::string& hostText)
    : TDialogFrame(owner, "Form_SessionNote"), m_hostText(hostText)
{
    SetTitle("Last session note");
    auto* column = new QVBoxLayout(Body());
    column->setContentsMargins(14, 8, 14, 10);
    m_title = new QLabel(Body());
    m_title->setObjectName("scGPLabel_TitleNote");
    m_title->setWordWrap(true);
    m_note = new QPlainTextEdit(Body());
    m_note->setObjectName("scRichEdit_SessionNote");
    m_note->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_note->setTabChangesFocus(true);
    // Every change, typed or pasted, is checked against the limit.
    connect(m_note, &QPlainTextEdit::textChanged, this, [this] { KeepWithinLimit(); });
    auto* maxChar = new QLabel("Max 1000 c.", Body());
    maxChar->setObjectName("Label_MaxChar");
    m_doNotPrompt = new QCheckBox("Do not prompt again", Body());
    m_doNotPrompt->setObjectName("scGPCheckBox_DoNotPrompt");
    m_doNotPrompt->setToolTip(
        "The note request can be re-enabled in the Session Data Management section of the General Options.");
    m_ticketPanel = new QWidget(Body());
    m_ticketPanel->setObjectName("scGPPanel_ticket");
    auto* ticketRow = new QHBoxLayout(m_ticketPanel);
    ticketRow->setContentsMargins(0, 0, 0, 0);
    m_closeTicket = new QCheckBox("Set ticket as resolved", m_ticketPanel);
    m_closeTicket->setObjectName("scGPCheckBox_closeTicket");
    ticketRow->addWidget(m_closeTicket);
    m_add = new QPushButton("Add", Body());
    m_add->setObjectName("btnOK");
    m_abort = new QPushButton("Abort", Body());
    m_abort->setObjectName("btnAnnulla");
    // Enter writes a new line in the note; only a click (or Space) adds.
    for (QPushButton* b : {m_add, m_abort}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(m_add, &QPushButton::clicked, this, [this] { AddClicked(); });
    connect(m_abort, &QPushButton::clicked, this, [this] { AbortClicked(); });
    // The title bar's close resets the outcome to its defaults, so a note typed before closing is
    // dropped.
    connect(CloseButton(), &QAbstractButton::clicked, this, [this] { m_outcome = {}; });

    auto* checks = new QHBoxLayout;
    checks->addWidget(m_doNotPrompt);
    checks->addStretch(1);
    checks->addWidget(maxChar);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_ticketPanel);
    buttons->addStretch(1);
    buttons->addWidget(m_add);
    buttons->addWidget(m_abort);
    column->addWidget(m_title);
    column->addWidget(m_note, 1);
    column->addLayout(checks);
    column->addLayout(buttons);
    setFixedSize(460, 313);

    QFont roboto = font();
    roboto.setFamily("Roboto");
    setFont(roboto);
    LF_LoadFormLanguage(this);
    SetTitle(QString::fromStdString(LF_TradStr("Last session note")));
    // The host text is the remote computer's name: plain text, never markup.
    GF_SetPlainText(m_title, QString::fromStdString(LF_TradStrParams("Notes on the work session with @1", {hostText})));
    m_note->setFocus();
}

void TForm_SessionNote::HideTicketFunctions()
{
    m_ticketPanel->hide();
    // Unchecking as well as hiding means a hidden ticket row cannot report a resolved ticket.
    m_closeTicket->setChecked(false);
}

void TForm_SessionNote::KeepWithinLimit()
{
    const std::string text = m_note->toPlainText().toStdString();
    const std::string clipped = GF_ClipSessionNote(text);
    // Only the lengths are compared: when clipping removes nothing, the text is left alone and the
    // caret is not moved.
    if (clipped.size() == text.size())
        return;
    // Typed or pasted past the limit: the excess goes, the caret stays at the end.
    const QSignalBlocker block(m_note);
    m_note->setPlainText(QString::fromStdString(clipped));
    m_note->moveCursor(QTextCursor::End);
}

void TForm_SessionNote::AddClicked()
{
    m_add->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::string note = m_note->toPlainText().toStdString();
    if (GF_SessionNoteAccepts(note)) {
        m_outcome.Button = TSessionNoteOutcome::TButton::Add;
        m_outcome.Note = note;
        m_outcome.DoNotPrompt = m_doNotPrompt->isChecked();
        // isVisibleTo(this) asks whether the panel would show with the dialog, so it is false
        // after HideTicketFunctions even before the dialog itself is visible.
        m_outcome.TicketSolved = m_ticketPanel->isVisibleTo(this) && m_closeTicket->isChecked();
        QApplication::restoreOverrideCursor();
        m_add->setEnabled(true);
        done(QDialog::Accepted);
        return;
    }
    QApplication::restoreOverrideCursor();
    // A refused note keeps the dialog open: the warning appears over it, then Add is enabled again
    // and the caret returns to the note.
    const TMessageRequest warning = GF_SessionNoteEmptyWarning();
    TMessageForm::Show(this, warning);
    m_add->setEnabled(true);
    m_note->setFocus();
}

void TForm_SessionNote::AbortClicked()
{
    // Reset first so no note or ticket flag survives, yet the do-not-prompt choice is still
    // reported together with the Abort button.
    m_outcome = {};
    m_outcome.Button = TSessionNoteOutcome::TButton::Abort;
    m_outcome.DoNotPrompt = m_doNotPrompt->isChecked();
    // done() is called directly, so the reject() override below does not run and cannot wipe this
    // outcome.
    done(QDialog::Rejected);
}

void TForm_SessionNote::reject()
{
    // Escape is the title bar's close: no note, no change.
    m_outcome = {};
    TDialogFrame::reject();
}

TSessionNoteOutcome TForm_SessionNote::Ask(QWidget* owner, const std::string& hostText, bool withTicket)
{
    TForm_SessionNote form(owner, hostText);
    if (!withTicket)
        form.HideTicketFunctions();
    // The exec() result is ignored; the outcome alone tells the caller how the dialog ended.
    form.exec();
    return form.Outcome();
}
