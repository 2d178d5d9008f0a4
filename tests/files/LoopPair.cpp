/*
 * Sets up the two-engine fixture inside one temporary folder with five subfolders. It builds one
 * TLoopLink per end, each describing the opposite end as its peer. A viewer engine runs over a
 * viewer policy that holds the desktop folder and the announced clipboard files, and a host engine
 * runs over the served folder; both read the shared test clock. Each link is told its own engine
 * so tests can inject into it, and the two links are cross-connected only when connectHost is set.
 * Download and Upload start work on the viewer and return the id that tests wait on in the event
 * logs.
 */
#include "LoopPair.h"

namespace ftest {

TLoopPair::TLoopPair(const std::string& name, TPairOptions o) : dirs(name)
{
    desktop = dirs.Sub("desktop");
    served = dirs.Sub("served");
    down = dirs.Sub("down");
    local = dirs.Sub("local");
    outside = dirs.Sub("outside");
    qrtc::TFilePeer hostPeer;
    hostPeer.Id = kHostId;
    hostPeer.IsControl = false;
    hostPeer.Device = o.hostDevice;
    hostPeer.FullVersion = 40805001;
    hostPeer.AcceptJson = o.json;
    hostPeer.Up = true;
    qrtc::TFilePeer viewerPeer;
    viewerPeer.Id = kViewerId;
    viewerPeer.IsControl = true;
    viewerPeer.Device = "LNX";
    viewerPeer.AcceptJson = o.json;
    viewerPeer.Up = true;
    // Each link is named after its own end but carries the other end's description: the viewer's
    // link holds hostPeer, and the host's link holds viewerPeer.
    viewerLink = std::make_shared<TLoopLink>(kViewerId, hostPeer);
    hostLink = std::make_shared<TLoopLink>(kHostId, viewerPeer);

    qrtc::TFileTransferDeps v;
    v.Link = viewerLink;
    v.Policy = std::make_shared<qrtc::TViewerFilePolicy>(desktop, o.announced);
    v.Now = clock.Fn();
    v.Dispatcher = o.viewerDispatcher;
    viewer = qrtc::TQRTCFileTransfer::Create(v);
    viewerEvents.Attach(*viewer);
    // The link keeps only a weak pointer to its engine, so telling it its own engine does not keep
    // the engine alive.
    viewerLink->Own(viewer);

    qrtc::TFileTransferDeps h;
    h.Link = hostLink;
    h.Policy = std::make_shared<qrtc::TServedFolderPolicy>(served);
    h.Now = clock.Fn();
    host = qrtc::TQRTCFileTransfer::Create(h);
    host->SetOwnDevice(o.hostDevice);
    hostEvents.Attach(*host);
    hostLink->Own(host);

    // When left unconnected, the viewer's messages reach no engine, and the test answers them
    // itself through hostLink.
    if (o.connectHost) {
        viewerLink->Connect(host);
        hostLink->Connect(viewer);
    }
}

TLoopPair::~TLoopPair()
{
    // The event logs outlive the engines: no delivery may keep an engine (and
    // its threads, which report into the logs) alive past this point.
    viewerLink->Disconnect();
    hostLink->Disconnect();
    // The engines are released only after both links stopped delivering; the links themselves go
    // last.
    viewer.reset();
    host.reset();
    viewerLink.reset();
    hostLink.reset();
}

std::string TLoopPair::DownloadId(const std::string& name) const
{
    // Built from the same inputs the viewer's request uses: the served path as source, down as
    // destination, device "LNX" and both ids.
    return qrtc::MakeFileId(served + "/" + name, down, "LNX", kViewerId, kHostId);
}

std::string TLoopPair::UploadId(const std::string& localPath, const std::string& folder) const
{
    return qrtc::MakeFileId(localPath, folder.empty() ? served : served + "/" + folder, "LNX", kViewerId, kHostId);
}

std::string TLoopPair::Download(const std::string& name, int64_t size)
{
    // Each request item is the remote path, a '|', then the size given by the caller.
    viewer->StartThreadPrepareToRequestRemoteFiles({served + "/" + name + "|" + std::to_string(size)}, kHostId, down,
                                                   "LNX", true, false);
    return DownloadId(name);
}

std::string TLoopPair::Upload(const std::string& localPath, const std::string& folder)
{
    // An empty folder means the served root itself, matching UploadId so the returned id is the
    // one the engines use.
    viewer->StartThreadPrepareToTransferLocalFiles({localPath}, kHostId, folder.empty() ? served : served + "/" + folder,
                                                   "LNX", "LNX", true, false);
    return UploadId(localPath, folder);
}

} // namespace ftest
