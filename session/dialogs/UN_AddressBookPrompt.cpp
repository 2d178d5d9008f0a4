/*
 * Builds the Confirm request for adding the remote computer to the address book, choosing one of
 * four texts by whether the computer name and the group name are non-empty, and listing the @
 * parameters in order.
 */
#include "session/dialogs/UN_AddressBookPrompt.h"

#include "app/UN_GlobalFunctions.h"

TMessageRequest GF_AddToAddressBookQuestion(const std::string& computerName, const std::string& idHost,
                                            const std::string& groupName)
{
    TMessageRequest r;
    r.Kind = TMessageKind::Confirm;
    r.Title = "Confirm";
    // For example, with both names empty the text is "Add @1 to your address book?" and @1 is the
    // formatted ID.
    const std::string id = GF_FormatID(idHost);
    const bool named = !computerName.empty(), grouped = !groupName.empty();
    if (named && grouped) {
        r.Text = "Add @1 (@2) to group @3 of your address book?";
        r.Params = {computerName, id, groupName};
    } else if (named) {
        r.Text = "Add @1 (@2) to your address book?";
        r.Params = {computerName, id};
    } else if (grouped) {
        r.Text = "Add @1 to group @2 of your address book?";
        r.Params = {id, groupName};
    } else {
        r.Text = "Add @1 to your address book?";
        r.Params = {id};
    }
    return r;
}
