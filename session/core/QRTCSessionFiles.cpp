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
#include "session/protocol/QRTCDesktopControl.h"
#include "session/protocol/QRTCPackType.h"

void TViewerSession::WireFileTransfer()
{
    qrtc::TFileTransferDeps deps;
    deps.Link = std::make_shared<qrtc::TControllerFileLink>(m_control, m_client);
    // A remote's push lands on the desktop under a free name.
    m_clipAnnounced = std::make_shared<qrtc::TClipboardAnnouncedFiles>();
    deps.Policy = std::make_shared<qrtc::TViewerFilePolicy>(GV_DesktopPath, m_clipAnnounced);
    deps.Now = m_deps.Now;
    IMainThread* main = m_deps.Main;
    if (main)
        deps.Dispatcher = {[main] { return main->IsMainThread(); },
                           [main](std::function<void()> work) { main->Post(std::move(work)); }};
    m_files = qrtc::TQRTCFileTransfer::Create(std::move(deps));
    m_fileTrans = std::make_unique<qrtc::TFileTransReporter>();
    qrtc::ConnectFileTransfer(*m_control, m_files);
}

void TViewerSession::InitializeFileTransfer()
{
    m_files->SetLogPath(GV_LogPath);
    m_files->SetLogActive(true);
    m_files->SetDebugOn(GV_Debug);
    m_files->SetTempPath(GV_TempPath);
    std::weak_ptr<TViewerSession> weak = weak_from_this();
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
    const auto fields = m_fileTrans->Convert(e, static_cast<int>(GV_FatherPipeID), &errorLine);
    if (!errorLine.empty())
        GF_Log(errorLine, true);
    if (GV_FatherPipeID < 0) {
        GF_Log("[TDesktopView.ViewerTrasnferFileHostEvent]  GV_FatherPipeID 0 ", true);
        return;
    }
    if (!fields)
        return;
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
    Send(GF_MsgSTOCLIP());
}
