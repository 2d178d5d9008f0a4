// Files dropped on the picture (uploaded into the remote folder under the
// drop point) and documents the remote sends to print (saved for the host
// application, "REFTOP").
#include "session/core/QRTCViewerSession.h"

#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"
#include "hostlink/UN_PipeMessages.h"
#include "session/core/QRTCFileDrop.h"
#include "session/display/QRTCWinViewer.h"
#include "session/files/QRTCFileTransfer.h"
#include "session/input/QRTCDesktopEvents.h"
#include "session/print/QRTCPrintReceiver.h"
#include "session/print/QRTCPrintSave.h"
#include "session/protocol/QRTCCommandParser.h"
#include "session/protocol/QRTCDesktopControl.h"

void TViewerSession::WireDropAndPrint()
{
    // Every hook holds weak pointers, so the drop and print objects never keep the session or the
    // controller alive.
    std::weak_ptr<TViewerSession> weak = weak_from_this();
    std::weak_ptr<qrtc::TQRTCDesktopControl> control = m_control;

    TFileDropHooks drop;
    drop.IsRelayed = [weak] {
        auto self = weak.lock();
        // With no session left, the hook reports the connection as relayed.
        return !self || self->IsRelayed();
    };
    drop.Notice = [weak](const std::string& title, const std::string& text, const std::string& value) {
        auto self = weak.lock();
        if (!self || !self->m_deps.Window)
            return;
        self->Log("TrapMouseAndSendFiles] notice: " + text);
        TMessageRequest r;
        r.Kind = TMessageKind::Info;
        r.Title = title;
        r.Text = text;
        // An empty value adds no parameter; otherwise it becomes the message's only parameter.
        if (!value.empty())
            r.Params = {value};
        self->m_deps.Window->ShowMessage(r);
    };
    drop.TrapAt = [weak](int x, int y) {
        auto self = weak.lock();
        if (!self)
            return false;
        // The pointer goes to the drop point first: an X drag gives the
        // window no motion of its own.
        TQRTCWinViewer& v = *self->m_viewer;
        const std::string trap = qrtc::MouseTrapEvent(x, y);
        // The trap is sent only when the move succeeded. The log line is marked as an error when
        // either send failed.
        const bool sent = v.SendInput(qrtc::MouseMoveEvent(x, y, v.DesktopHostWidth(), v.DesktopHostHeight(), {})) &&
                          v.SendInput(trap);
        self->Log("TrapMouseClickPath] DRAGDROP 4 " + trap, !sent);
        return sent;
    };
    drop.Push = [weak](const std::vector<std::string>& files, const std::string& destination) {
        // Dropped files go to the transfer engine with the remote id, the remote destination
        // folder, "PC" as the local device and the remote's device.
        auto self = weak.lock();
        if (self && self->m_files)
            self->m_files->StartThreadPrepareToTransferLocalFiles(files, self->RemoteId(), destination, "PC",
                                                                  self->RemoteDevice(), false, false);
    };
    drop.Log = [](const std::string& text, bool error) { GF_Log(text, error); };
    m_drop = std::make_unique<TQRTCFileDrop>(std::move(drop));

    qrtc::TPrintReceiverDeps print;
    // The print receiver answers the remote through the controller; once the controller is gone,
    // the send reports false.
    print.SendText = [control](const std::string& peer, const std::string& text) {
        auto c = control.lock();
        return c && c->SendText(peer, text);
    };
    print.Now = m_deps.Now;
    // A completed document is saved and announced to the host application. Whether that worked is
    // returned to the receiver.
    print.OnComplete = [weak](const std::string&, const std::string& id, const std::string& title,
                              const std::string& data) {
        auto self = weak.lock();
        return self && self->SaveDocumentToPrint(id, title, data);
    };
    print.Log = [](const std::string& text, bool error) { GF_Log(text, error); };
    m_print = std::make_unique<qrtc::TFileToPrintReceiver>(std::move(print));
    // The receiver's timer starts only after its hooks are all in place.
    m_print->StartTimer();

    // Only the remote computers of this session (a viewer component each).
    auto command = m_control->OnFileCommand;
    m_control->OnFileCommand = [weak, control, command](const qrtc::IPeer& peer, const std::string& name,
                                                        const std::string& text) {
        if (command)
            command(peer, name, text);
        auto self = weak.lock();
        auto c = control.lock();
        // The earlier handler has already seen the command. Commands from a peer that has no
        // viewer in this controller stop here.
        if (!self || !c || !peer || !c->getViewer(peer->Id()))
            return;
        if (name == "DropPath")
            self->OnDropPath(qrtc::TCommandPieces(text).Text(2));
        else if (name == "CRMFTP" || name == "AFTP")
            self->m_print->ReceiveCommand(peer->Id(), name, text);
    };
    auto chunk = m_control->OnReceiveFileToPrint;
    m_control->OnReceiveFileToPrint = [weak, control, chunk](const qrtc::IPeer& peer, const std::string& id, int n,
                                                             int count, int length, const std::string& checksum,
                                                             const qrtc::TBytes& data) {
        // Print chunks follow the same chain: the earlier handler first, then only peers with a
        // viewer here reach the receiver.
        if (chunk)
            chunk(peer, id, n, count, length, checksum, data);
        auto self = weak.lock();
        auto c = control.lock();
        if (self && c && peer && c->getViewer(peer->Id()))
            self->m_print->ReceiveChunk(peer->Id(), id, n, count, length, checksum, data);
    };
}

void TViewerSession::NoteConnectionRoute(const qrtc::TConnectionRoute& route)
{
    CT_StatRecord pair;
    pair.LocalCandidateType = route.LocalCandidateType;
    pair.RemoteCandidateType = route.RemoteCandidateType;
    pair.RemoteCandidateProtocol = route.RemoteCandidateProtocol;
    // m_pairLock pairs this write with the read in IsRelayed; only the three candidate fields are
    // kept.
    std::lock_guard lock(m_pairLock);
    m_candidatePair = pair;
}

bool TViewerSession::IsRelayed() const
{
    std::lock_guard lock(m_pairLock);
    return IsRelayedConnection(m_candidatePair);
}

bool TViewerSession::DropFiles(const std::vector<std::string>& paths, int x, int y)
{
    Log("WMDropFiles] Catcher.FileCount " + std::to_string(paths.size()));
    // Returns false before anything is sent for an empty list, no file sharing, view-only mode or
    // no input rights.
    if (paths.empty() || !m_viewer->FileSharing() || m_viewer->OnlyViewing() || !m_viewer->CanSendInput())
        return false;
    // True only when the drop ended with the pointer trapped on the remote; the upload itself
    // follows when the remote answers with DropPath.
    return m_drop->Drop(paths, x, y) == TQRTCFileDrop::TOutcome::Trapped;
}

void TViewerSession::OnDropPath(const std::string& folder)
{
    // As the viewer component would: not while only viewing or disconnected.
    if (m_viewer->OnlyViewing() || !m_viewer->CanSendInput()) {
        Log("OnMouseTrapReceived] ignored: no control", true);
        return;
    }
    // The remote's folder and device decide where the dropped files go.
    m_drop->DropPath(folder, RemoteDevice());
}

bool TViewerSession::SaveDocumentToPrint(const std::string& id, const std::string& title, const std::string& data)
{
    std::string error;
    // The document is written under GV_TempPath. On failure the reason comes back in error and
    // nothing is sent to the host application.
    const auto path = qrtc::SaveDocumentToPrint(GV_TempPath, id, data, error);
    if (!path) {
        Log("RTCDesktopControlReciveFileToPrint] not saved: " + error, true);
        return false;
    }
    Log("RTCDesktopControlReciveFileToPrint] receive file to print and saving in " + *path);
    // The saved path, id and title go to the host application, and true tells the receiver the
    // document was kept.
    Send(GF_MsgREFTOPFile(id, *path, title));
    return true;
}
