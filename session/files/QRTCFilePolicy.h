// Which files a peer may make this end read or write. The viewer serves
// nothing on a remote's request and takes a remote's push into the desktop
// folder under a free name; the remote host serves one folder and keeps
// every path canonically inside it.
#pragma once

#include "session/files/QRTCClipboardAnnounced.h"
#include "session/files/QRTCFilePeerLink.h"

#include <memory>
#include <optional>
#include <string>

namespace qrtc {

struct TPushDestination {
    std::string Folder;    // local, ending in "/"
    bool FreeName = false; // never replace: "a.txt" becomes "a (1).txt"
};

class IFileAccessPolicy {
public:
    virtual ~IFileAccessPolicy() = default;
    // Whether this peer may run file commands here at all.
    virtual bool AllowPeer(const TFilePeer& peer, std::string& why) = 0;
    // A local file (or folder) the peer asks for, as the canonical path to
    // read; nullopt when refused.
    virtual std::optional<std::string> ServeSource(const TFilePeer& peer, const std::string& requested, bool folder) = 0;
    // Where a file the peer pushes lands; nullopt when refused.
    virtual std::optional<TPushDestination> PushDestination(const TFilePeer& peer, const std::string& destPath) = 0;
    // A local file the peer pastes from the clipboard this end shared (RCPFILE).
    virtual std::optional<std::string> ServeClipboardFile(const TFilePeer& peer, const std::string& requested)
    {
        return ServeSource(peer, requested, false);
    }
};

// The viewer: pushes from the remote land in the desktop folder (their
// destination kept only when it lies inside it); nothing is served on
// request, and a paste only gets the files put on the clipboard.
class TViewerFilePolicy : public IFileAccessPolicy {
public:
    explicit TViewerFilePolicy(std::string desktopFolder,
                               std::shared_ptr<const TClipboardAnnouncedFiles> announced = nullptr)
        : m_desktop(std::move(desktopFolder)), m_announced(std::move(announced))
    {
    }
    bool AllowPeer(const TFilePeer& peer, std::string& why) override;
    std::optional<std::string> ServeSource(const TFilePeer&, const std::string&, bool) override { return std::nullopt; }
    std::optional<TPushDestination> PushDestination(const TFilePeer& peer, const std::string& destPath) override;
    std::optional<std::string> ServeClipboardFile(const TFilePeer&, const std::string& requested) override
    {
        return m_announced ? m_announced->Find(requested) : std::nullopt;
    }

private:
    std::string m_desktop;
    std::shared_ptr<const TClipboardAnnouncedFiles> m_announced;
};

// One served folder; empty root refuses everything.
class TServedFolderPolicy : public IFileAccessPolicy {
public:
    explicit TServedFolderPolicy(const std::string& root);
    bool AllowPeer(const TFilePeer& peer, std::string& why) override;
    std::optional<std::string> ServeSource(const TFilePeer& peer, const std::string& requested, bool folder) override;
    std::optional<TPushDestination> PushDestination(const TFilePeer& peer, const std::string& destPath) override;
    const std::string& Root() const { return m_root; }

private:
    std::string m_root; // canonical, without a trailing "/"
};

// The canonical form of path when it lies inside root (root itself
// included): absolute, existing parts resolved through links, the parts
// still to be made plain names. nullopt otherwise.
std::optional<std::string> CanonicalInside(const std::string& root, const std::string& path, bool mustExist);

} // namespace qrtc
