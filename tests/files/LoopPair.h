// A viewer-role engine and a host-role engine over a TLoopLink, each with
// its own folders: the viewer's desktop and download folder, the host's
// served folder, and a folder outside both that must stay untouched.
#pragma once

#include "FileTestKit.h"
#include "LoopLink.h"

namespace ftest {

constexpr const char* kViewerId = "987654321";
constexpr const char* kHostId = "123456789";

struct TPairOptions {
    bool json = true;                // both ends accept JSON: streaming
    std::string hostDevice = "LNX";  // what the viewer sees
    bool connectHost = true;         // false: the test plays the host
    // What the viewer's clipboard offered (a remote's paste may fetch only these).
    std::shared_ptr<const qrtc::TClipboardAnnouncedFiles> announced;
    // How the viewer's events reach its main thread (none: where raised).
    qrtc::TFileDispatcher viewerDispatcher;
};

class TLoopPair {
public:
    explicit TLoopPair(const std::string& name, TPairOptions o = {});
    ~TLoopPair();

    // Queues a download of served/name into down/; returns the file's id.
    std::string Download(const std::string& name, int64_t size);
    // Queues an upload of a local file into served/folder; returns the id.
    std::string Upload(const std::string& localPath, const std::string& folder = "");
    std::string DownloadId(const std::string& name) const;
    std::string UploadId(const std::string& localPath, const std::string& folder = "") const;

    TTempFolder dirs;
    std::string desktop, served, down, local, outside;
    TTestClock clock;
    std::shared_ptr<TLoopLink> viewerLink, hostLink;
    std::shared_ptr<qrtc::TQRTCFileTransfer> viewer, host;
    TEventLog viewerEvents, hostEvents;
};

} // namespace ftest
