/*
 * Helpers for the end-of-session note: the host label, the empty-note check and its warning,
 * clipping to kSessionNoteMaxChars characters, and applying the dialog's outcome through the
 * caller's actions, each of which may be absent.
 */
#include "session/dialogs/UN_SessionNoteFlow.h"

#include "app/UN_GlobalFunctions.h"

std::string GF_SessionNoteHostText(const std::string& computerName, const std::string& idHost)
{
    return computerName + " (" + GF_FormatID(idHost) + ")";
}

bool GF_SessionNoteAccepts(const std::string& note)
{
    return !note.empty();
}

TMessageRequest GF_SessionNoteEmptyWarning()
{
    return {TMessageKind::Warning, "Alert", "The notes field cannot be empty", {}, 0, false};
}

std::string GF_ClipSessionNote(const std::string& text)
{
    std::size_t chars = 0;
    // Counts UTF-8 lead bytes; when character number kSessionNoteMaxChars + 1 starts at byte i,
    // the text is cut just before it, so a multi-byte character is never split.
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A character starts at every byte that is not a continuation byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++chars > kSessionNoteMaxChars)
            return text.substr(0, i);
    }
    return text;
}

void GF_ApplySessionNote(const TSessionNoteOutcome& outcome, const TSessionNoteActions& actions)
{
    using B = TSessionNoteOutcome::TButton;
    // A title-bar close skips everything, including the do-not-prompt choice; any other button
    // applies that choice before the Add check.
    if (outcome.Button == B::TitleClose)
        return;
    if (outcome.DoNotPrompt && actions.DisableNote)
        actions.DisableNote();
    if (outcome.Button != B::Add || outcome.Note.empty() || !actions.AddNote)
        return;
    const bool stored = actions.AddNote(outcome.Note, outcome.TicketSolved);
    if (!actions.Notify)
        return;
    if (stored)
        actions.Notify({TMessageKind::Info, "Success", "The note has been added successfully!", {}, 0, false});
    else
        actions.Notify({TMessageKind::Warning, "Alert", "An error occurred while inserting a note", {}, 0, false});
}
