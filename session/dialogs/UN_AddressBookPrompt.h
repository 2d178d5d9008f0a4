// Adding the remote computer to the host application's address book: the
// prompt's titles and the confirmation's text.
#pragma once

#include "session/dialogs/UN_MessageBoxModel.h"

#include <string>

inline constexpr const char* kGroupsLoadingTitle = "Please wait for groups loading";
inline constexpr const char* kGroupsSelectTitle = "Select a group or leave blank to assign to shared group";
inline constexpr const char* kGroupsNoneTitle = "There are no groups to show";

// "Confirm" with one of four texts: computer name known or not, group chosen
// or the shared one (empty group name).
TMessageRequest GF_AddToAddressBookQuestion(const std::string& computerName, const std::string& idHost,
                                            const std::string& groupName);
