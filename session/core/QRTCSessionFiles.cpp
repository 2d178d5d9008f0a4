// The session's file-transfer engine (QoraFileTransfer): made with the
// session, bound to its controller, set up at InitializeWindow; its host
// transfer events become FILETRANS and a clipboard stop STOCLIP for the host
// application.
#include "session/core/QRTCViewerSession.h"

#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"
#include "hostlink/UN_PipeMessages.h"
#include "session/files/QRTCControllerFileLink.h"
#include "session/files/QRTCFileTransfer.h"
#include "session/protocol/QRTCCommandParser.h"
#include "session/protocol/QRTCDesktopControl.h"
#include "session/protocol/QRTCPackType.h"

void TViewerSession::WireFileTransfer()
{
    qrtc::TFileTransferDeps deps;
    // The link wraps the controller and the client. The session keeps it in m_fileLink so that
    // RemoteBrowserLink can reach it later.
    deps.Link = std::make_shared<qrtc::TControllerFileLink>(m_control, m_client);
    // A remote's push lands on the desktop under a free name.
    m_clipAnnounced = std::make_shared<qrtc::TClipboardAnnouncedFiles>();
    // The policy is given the same announced-files object that SendClipboardFilesToRemote replaces
    // the contents of.
    deps.Policy = std::make_shared<qrtc::TViewerFilePolicy>(GV_DesktopPath, m_clipAnnounced);
    deps.Now = m_deps.Now;
    IMainThread* main = m_deps.Main;
    // With no main-thread dispatcher, the engine keeps the dispatcher it has by default.
    if (main)
        deps.Dispatcher = {[main] { return main->IsMainThread(); },
                           [main](std::function<void()> work) { main->Post(std::move(work)); }};
    m_fileLink = deps.Link;
    m_files = qrtc::TQRTCFileTransfer::Create(std::move(deps));
    m_fileTrans = std::make_unique<qrtc::TFileTransReporter>();
    // The engine is bound to the controller first; WireFileBrowsing then chains its own list and
    // command handlers onto the controller.
    qrtc::ConnectFileTransfer(*m_control, m_files);
    WireFileBrowsing();
}

// Listings ("L"), deletes ("D", "FDeleted", "FsDeleted") and new folders
// ("DCreated") of the remote, for the file-transfer window. Listings are
// parsed and sorted here, on the receiving path, in arrival order.
void TViewerSession::WireFileBrowsing()
{
    std::weak_ptr<TViewerSession> weak = weak_from_this();
    // Work is posted to the main thread and runs there only if the session still exists and hooks
    // were set. Events that arrive before SetFileBrowseHooks are dropped.
    auto toWindow = [weak](std::function<void(TFileBrowseHooks&)> work) {
        auto self = weak.lock();
        if (!self || !self->m_deps.Main)
            return;
        self->m_deps.Main->Post([weak, work = std::move(work)] {
            if (auto s = weak.lock(); s && s->m_browseHooks)
                work(*s->m_browseHooks);
        });
    };
    auto list = m_control->OnReceiveFileList;
    // The previous list handler is called first, so this chains onto it.
    m_control->OnReceiveFileList = [weak, list, toWindow](const qrtc::IPeer& peer, char type, const qrtc::TBytes& data) {
        if (list)
            list(peer, type, data);
        auto self = weak.lock();
        // Only 'L' listings and 'D' delete lists go on; other types reach only the earlier
        // handler.
        if (!self || !peer || (type != 'L' && type != 'D'))
            return;
        // Any device other than "PC" makes the list parse and split in the other systems' form.
        const bool otherSystemForm = peer->GetDevice() != "PC";
        if (type == 'L') {
            // m_listFeed parses the bytes on this receiving thread. When it yields nothing, the
            // byte count is logged and the window gets nothing.
            auto listing = self->m_listFeed->ReceiveList(peer->Id(), peer->GetDevice(), data, otherSystemForm);
            if (!listing) {
                self->Log("ReceiveFilesList] list of " + std::to_string(data.size()) + " bytes dropped", true);
                return;
            }
            // The listing moves into a shared_ptr because std::function needs a copyable callable;
            // the hook then receives it by move.
            toWindow([l = std::make_shared<qrtc::TReceivedListing>(std::move(*listing))](TFileBrowseHooks& h) {
                if (h.Listing)
                    h.Listing(std::move(*l));
            });
            return;
        }
        auto items = qrtc::SplitListItems(data, otherSystemForm);
        // A delete list that fails to split, or has no items, posts nothing.
        if (!items || items->empty())
            return;
        toWindow([items = std::move(*items)](TFileBrowseHooks& h) {
            if (h.Removed)
                h.Removed(items);
        });
    };
    auto command = m_control->OnFileCommand;
    m_control->OnFileCommand = [command, toWindow](const qrtc::IPeer& peer, const std::string& name,
                                                   const std::string& text) {
        if (command)
            command(peer, name, text);
        // Other file commands are left to the chained handler.
        if (name != "FDeleted" && name != "FsDeleted" && name != "DCreated")
            return;
        const qrtc::TCommandPieces p(text);
        // Field 2 holds the created folder's path, the single deleted path, or the '<'-separated
        // list of deleted paths.
        const std::string field = p.Text(2);
        if (name == "DCreated") {
            toWindow([field](TFileBrowseHooks& h) {
                if (h.Created)
                    h.Created(field);
            });
            return;
        }
        std::vector<std::string> paths;
        if (name == "FDeleted") {
            paths.push_back(field);
        } else {
            // E.g. "a<b<c" gives a, b, c, and "a<" gives "a" and an empty path. A ninth path and
            // any after it are dropped.
            size_t from = 0;
            // At most eight, as the remote sends them.
            while (paths.size() < 8) {
                const auto at = field.find('<', from);
                paths.push_back(field.substr(from, at == std::string::npos ? std::string::npos : at - from));
                if (at == std::string::npos)
                    break;
                from = at + 1;
            }
        }
        toWindow([paths](TFileBrowseHooks& h) {
            if (h.Removed)
                h.Removed(paths);
        });
    };
}

void TViewerSession::SetFileBrowseHooks(TFileBrowseHooks hooks)
{
    // The hooks are replaced as a whole. Tasks already posted use whatever hooks are present when
    // they run.
    m_browseHooks = std::make_shared<TFileBrowseHooks>(std::move(hooks));
}

qrtc::TRemoteBrowserLink TViewerSession::RemoteBrowserLink()
{
    // The link is held weakly and the remote id is read now. Sends made after the link is gone
    // return false.
    std::weak_ptr<qrtc::IFilePeerLink> link = m_fileLink;
    const std::string peer = RemoteId();
    qrtc::TRemoteBrowserLink out;
    out.SendText = [link, peer](const std::string& text) {
        auto l = link.lock();
        return l && l->SendText(peer, text);
    };
    out.SendList = [link, peer](const std::vector<std::string>& items, char type, bool otherSystemForm) {
        auto l = link.lock();
        return l && l->SendFileList(peer, items, type, otherSystemForm);
    };
    return out;
}

void TViewerSession::InitializeFileTransfer()
{
    // m_files must already exist; WireFileTransfer creates it.
    m_files->SetLogPath(GV_LogPath);
    m_files->SetLogActive(true);
    m_files->SetDebugOn(GV_Debug);
    m_files->SetTempPath(GV_TempPath);
    std::weak_ptr<TViewerSession> weak = weak_from_this();
    // Engine events reach the session through weak pointers, so events arriving after destruction
    // are dropped.
    m_files->OnTrasnferFileHostEvent = [weak](const qrtc::TFileHostEvent& e) {
        if (auto self = weak.lock())
            self->ViewerTrasnferFileHostEvent(e);
    };
    m_files->OnStopReceiveClipboardFiles = [weak] {
        if (auto self = weak.lock())
            self->HFileTransferOnStopReceiveClipboardFiles();
    };
}

// Main thread (the engine delivers its events there).
void TViewerSession::ViewerTrasnferFileHostEvent(const qrtc::TFileHostEvent& e)
{
    std::string errorLine;
    // Convert turns the engine event into FILETRANS fields for the pipe id. It may also fill
    // errorLine, which is logged before any other check.
    const auto fields = m_fileTrans->Convert(e, static_cast<int>(GV_FatherPipeID), &errorLine);
    if (!errorLine.empty())
        GF_Log(errorLine, true);
    // With a negative GV_FatherPipeID nothing is sent, even when fields were produced.
    if (GV_FatherPipeID < 0) {
        GF_Log("[TDesktopView.ViewerTrasnferFileHostEvent]  GV_FatherPipeID 0 ", true);
        return;
    }
    if (!fields)
        return;
    // Each converted field is copied one to one into the pipe message.
    TFileTransMsg m;
    m.idfile = fields->idfile;
    m.FileName = fields->FileName;
    m.destination = fields->destination;
    m.progress = fields->progress;
    m.control = fields->control;
    m.operation = fields->operation;
    m.status = fields->status;
    m.filesize = fields->filesize;
    m.OnClipboard = fields->OnClipboard;
    m.DragDropFile = fields->DragDropFile;
    Send(GF_MsgFILETRANS(m));
}

void TViewerSession::SendClipboardFilesToRemote(const std::string& description)
{
    // What a paste of the remote may fetch from now on.
    m_clipAnnounced->Replace(qrtc::TAnnouncedSource::Description, qrtc::DescriptionPaths(description));
    std::weak_ptr<TViewerSession> weak = weak_from_this();
    // The pack is sent as PkT_ClipFile with the description in UTF-16LE; a failed send is only
    // logged.
    m_deps.RunOrdered([weak, description] {
        auto self = weak.lock();
        if (self && !self->SecureSendPackToPeer(static_cast<int>(TPackType::PkT_ClipFile), "",
                                                GF_Utf8ToUtf16LE(description), false, 3000))
            GF_Log("[TPipeServer.CPipeToServiceDataIn] SendClipboardFilesToPeer fails ", false);
    });
}

void TViewerSession::HFileTransferOnStopReceiveClipboardFiles()
{
    Log("HFileTransferOnStopReceiveClipboardFiles]", false);
    // Tells the host application that receiving clipboard files has stopped.
    Send(GF_MsgSTOCLIP());
}
