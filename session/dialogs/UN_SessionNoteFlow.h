// The end-of-session note: what the dialog accepts and what its outcome
// sends to the host application, in order.
#pragma once

#include "session/dialogs/UN_MessageBoxModel.h"

#include <cstddef>
#include <functional>
#include <string>

constexpr std::size_t kSessionNoteMaxChars = 1000;

struct TSessionNoteOutcome {
    enum class TButton { TitleClose, Add, Abort };
    TButton Button = TButton::TitleClose;
    std::string Note;        // UTF-8; only with Add
    bool DoNotPrompt = false;
    bool TicketSolved = false;
};

// The host text of the dialog's title: name + " (" + formatted ID + ")".
std::string GF_SessionNoteHostText(const std::string& computerName, const std::string& idHost);

// "Add" closes the dialog only with a note; an empty editor keeps it open
// with this warning.
bool GF_SessionNoteAccepts(const std::string& note);
TMessageRequest GF_SessionNoteEmptyWarning();

// Cuts UTF-8 text to the note's limit in characters (code points), whatever
// way it came in (typed or pasted).
std::string GF_ClipSessionNote(const std::string& text);

// What the close sequence does with the outcome.
struct TSessionNoteActions {
    std::function<void()> DisableNote;                                       // DISNOTE
    std::function<bool(const std::string& note, bool ticketSolved)> AddNote; // ADDNOTE, true when stored
    std::function<void(const TMessageRequest&)> Notify;                      // the message box
};
void GF_ApplySessionNote(const TSessionNoteOutcome& outcome, const TSessionNoteActions& actions);
