// Path rules of remote browsing on the viewer: going one folder up, the
// path a rename sends, and where the files of a "SendMeDir" answer may land.
#pragma once

#include "session/files/QRTCFileListing.h"

#include <optional>
#include <string>

namespace qrtc {

// The parent folder with its trailing delimiter; a drive root ("C:\") or an
// empty folder gives "" (the drives view, or "/" on the other systems).
std::string OneLevelUp(const std::string& directory, TCKindDevice kind);

// A new name typed over a row: not empty, ".", "..", and without "\", "/",
// "|" or control characters.
bool IsAcceptableRename(const std::string& name);
// The old path's folder part with newName; nullopt when the name is refused
// or the old path is empty or "..".
std::optional<std::string> RenamedPath(const std::string& oldPath, const std::string& newName, TCKindDevice kind);

// One item of an "S" list: path "|" size "|" destination.
struct TSendItem {
    std::string Path;
    int64_t Size = 0;
    std::string Destination;
};
std::optional<TSendItem> ParseSendItem(const std::string& item);

// Where a file of an "S" list lands: the destination must begin with the
// destPath we sent; the rest, split at "\" and "/", must be plain names and
// is joined under localFolder with "/". nullopt when refused.
std::optional<std::string> SendDestinationFolder(const std::string& destination, const std::string& sentDestPath,
                                                 const std::string& localFolder);

} // namespace qrtc
