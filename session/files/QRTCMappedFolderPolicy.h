// The served folder as transfers see it when a viewer browses it: on a
// "PC" end "C:\sub\a.txt", elsewhere "/sub/a.txt", names sub/a.txt under
// the served folder. Local paths inside the served folder keep working.
#pragma once

#include "session/files/QRTCFilePolicy.h"
#include "session/files/QRTCFileListing.h"

namespace qrtc {

class TMappedFolderPolicy : public IFileAccessPolicy {
public:
    TMappedFolderPolicy(const std::string& root, const std::string& device);
    bool AllowPeer(const TFilePeer& peer, std::string& why) override { return m_served.AllowPeer(peer, why); }
    std::optional<std::string> ServeSource(const TFilePeer& peer, const std::string& requested, bool folder) override;
    std::optional<TPushDestination> PushDestination(const TFilePeer& peer, const std::string& destPath) override;

private:
    // The local form of a browsing-form path; nullopt when it is none.
    std::optional<std::string> Mapped(const std::string& path) const;

    TServedFolderPolicy m_served;
    TCKindDevice m_kind;
};

} // namespace qrtc
