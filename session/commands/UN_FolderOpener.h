// Shows a folder in the operator's file manager: the program named by
// QORA_FILE_OPENER (default "xdg-open") started with the folder as its one
// argument, never through a shell. Tests point the setting at a stub.
#pragma once

#include <string>

namespace qcmd {

// The opener program from the setting.
std::string FolderOpenerProgram();
// Starts the opener and reaps it in the background; false when it could not start.
bool OpenFolderInFileManager(const std::string& folder);

} // namespace qcmd
