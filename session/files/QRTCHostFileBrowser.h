// The remote end of browsing: answers a controlling peer's listing,
// rename, delete and new-folder requests inside one served folder. A "PC"
// end shows that folder as drive "C:", the other systems as "/". Every
// request needs a known controlling peer with file sharing, not view-only;
// paths are checked canonically, walks and deletes never enter links, and
// the served folder itself is never renamed or deleted.
#pragma once

#include "session/files/QRTCFileListing.h"
#include "session/files/QRTCFilePeerLink.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qrtc {

class TQRTCHostFileBrowser {
public:
    using TLog = std::function<void(const std::string& text, bool error)>;
    TQRTCHostFileBrowser(IFilePeerLink& link, const std::string& root, const std::string& device, TLog log);

    // "GListFile", "GListFileOO", "RFile", "DFile" or "MkDir" as the raw
    // "|name|fields|" text; false when the command is none of these.
    bool ReceiveCommand(const std::string& peerId, const std::string& name, const std::string& text);
    // An "R" list: files, or "." + folder, to delete; answered by a "D" list
    // in the same form.
    void ReceiveDeleteList(const std::string& peerId, const std::vector<std::string>& items, bool otherSystemForm);

    // The listing items of a remote folder: the folder as asked first, then
    // the drive ("PC", empty folder) or the entries.
    std::vector<std::string> Listing(const std::string& folder) const;
    // The local path of an existing remote entry, its last part not
    // resolved (a link stays itself); never the root.
    std::optional<std::string> LocalEntry(const std::string& remote) const;
    // The local folder of a remote folder, canonical and inside the root.
    std::optional<std::string> LocalFolder(const std::string& remote) const;

    // The local path a remote path names (not checked against links; the
    // policy's canonical checks do that); nullopt when not of this end's form.
    std::optional<std::string> MappedPath(const std::string& remote) const;

    bool Rename(const std::string& oldRemote, const std::string& newRemote);
    // A file (or link), or with folder set a folder with all it holds.
    bool Delete(const std::string& remote, bool folder);
    // The created remote folder: remote, or remote + 1, 2 ... when taken.
    std::optional<std::string> MakeDir(const std::string& remote);

    const std::string& Root() const { return m_root; }

private:
    bool Allowed(const std::string& peerId, const std::string& name);
    // The remote path's names below the root; nullopt when it is not a path
    // of this end's form or holds "." or "..".
    std::optional<std::vector<std::string>> RemoteParts(const std::string& remote) const;
    std::string LocalOf(const std::vector<std::string>& parts) const;
    bool OtherSystemForm() const { return m_kind != TCKindDevice::PC; }
    void Log(const std::string& text) const;
    void LogError(const std::string& text) const;

    IFilePeerLink& m_link;
    std::string m_root; // canonical, no trailing "/"; empty serves nothing
    TCKindDevice m_kind;
    TLog m_log;
};

} // namespace qrtc
