#include "ui/Main.h"

#include "app/UN_GlobalCostants.h"
#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"
#include "hostlink/UN_HostAcks.h"
#include "hostlink/UN_PIpeServer.h"
#include "hostlink/UN_PipeMessages.h"
#include "app/UN_ConnectionStats.h"
#include "session/display/QRTCRasterPanel.h"
#include "session/display/QRTCWinViewer.h"
#include "session/engine/WebrtcClientVcl.h"
#include "session/protocol/QRTCDesktopControl.h"
#include "ui/UN_ViewerArea.h"
#include "ui/UN_FormLanguage.h"
#include "support/UNA_LanguageFunction.h"
#include "app/UN_Screenshot.h"
#include "session/input/QRTCDesktopEventThread.h"
#include "session/input/QRTCDesktopEvents.h"
#include "session/input/QRTCXkbLayoutName.h"

#include <QApplication>
#include <QLabel>
#include <QCloseEvent>
#include <QFile>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QGuiApplication>
#include <QVBoxLayout>

#include <algorithm>
#include <thread>
#include <unistd.h>

namespace {
const std::string kTag = "[TDesktopView.";
} // namespace

TDesktopView::TDesktopView()
{
    // 1.
    m_numMonitor = 1;
    GV_FatherPipeID = -1;
    // 2.
    GF_Log(kTag + "FormCreate] HookLanguage " + GV_Language, false);
    GF_LoadLanguageIniFromFile(GV_Language, GV_LangPath);
    LF_InstallStandardDialogTexts();
    BuildControls();
    CreateSessionComponents();
    LF_LoadFormLanguage(this);
    // 4.
    m_pipe = new TPipeServer(this, this);
    m_pipe->Handler().SetReleaseScreenshot([] { GF_ReleaseSharedScreenshot(); });
    if (m_pipe->SetListening(true))
        GF_Log(kTag + "FormCreate] Listening pipe " + m_pipe->PipeName(), false);
    else
        GF_Log(kTag + "FormCreate] pipe not listening " + m_pipe->SocketPath(), true);
    // 5.
    m_startupWatchdog = std::make_unique<TTHControlCloseApp>();
}

TDesktopView::~TDesktopView() = default;

void TDesktopView::BuildControls()
{
    setObjectName("DesktopView");
    setWindowTitle("Quorvel Remote Desktop");
    setMinimumSize(480, 320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_title = new QLabel("Quorvel Remote Desktop", this);
    m_title->setObjectName("LAB_FormTitle");
    m_title->setStyleSheet("background:#1f2a36;color:white;padding:6px;font-weight:bold;");
    m_area = new TViewerArea(this);
    m_area->setObjectName("Pan_Body");
    m_area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_status = new QLabel("Connected (secure connection)", this);
    m_status->setObjectName("LAB_status");
    m_status->setStyleSheet("background:#e8e8e8;padding:4px;");
    layout->addWidget(m_title);
    layout->addWidget(m_area, 1);
    layout->addWidget(m_status);
}

void TDesktopView::Trace(const char* operation)
{
    GF_Log(kTag + operation + "]", false);
}

IWinViewer* TDesktopView::Viewer()
{
    return m_viewer.get();
}

void TDesktopView::CreateSessionComponents()
{
    // The viewer component over the window's render panel.
    TRasterRenderPanel* panel = m_area->Panel();
    panel->SetInterpolationMode(TRasterRenderPanel::ReadInterpolationMode(QCoreApplication::applicationDirPath()));
    // Status texts are shown in the operator's language.
    panel->OnShowMessage = [](std::string& text) { text = LF_TradStr(text); };
    TQRTC2D2Canvas_Options options;
    options.BackGroundColor = QColor(0xF0, 0xF0, 0xF0);
    panel->SetOptions(options);
    m_viewer = std::make_shared<TQRTCWinViewer>(panel);
    m_area->SetViewer(m_viewer);
    m_viewer->OnStatusChanging = [this](ViewerStatus previous, ViewerStatus next, bool&) {
        OnViewerStatusChanging(static_cast<int>(previous), static_cast<int>(next));
    };

    // The WebRTC client, bound from the user data folder.
    m_client = qrtc::TWebRtcClientVcl::Create(GV_UserDataPath);
    if (!m_client->ReadyForConnection())
        GF_Log(kTag + "FormCreate] engine not bound: " + m_client->Errors(), true);
    m_client->OnError = [](const qrtc::IPeer&, const std::string& error) {
        GF_Log(kTag + "QoraClientError] : " + error, true);
    };
    m_client->OnSdpCreateSuccess = [this](const qrtc::IPeer&, const std::string& type, const std::string& sdp) {
        m_pipe->TryToSendToClient(GF_MsgCreateSuccess(type, sdp));
    };
    m_client->OnIceCandidate = [this](const qrtc::IPeer&, int label, const std::string& mid,
                                      const std::string& candidate) {
        if (candidate.empty()) {
            GF_Log(kTag + "QoraClientIceCandidate] missing candidate: " + candidate, true);
            return;
        }
        m_pipe->TryToSendToClient(GF_MsgCandidate(label, mid, candidate));
    };
    m_client->OnGetStats = [this](const qrtc::IPeer&, const std::string&, int64_t, const std::string&,
                                  const std::string&, const std::string& value) { OnStatistics(value); };

    // The session controller over the client.
    qrtc::TDesktopControlDeps deps;
    QThread* mainThread = thread();
    deps.IsMainThread = [mainThread] { return QThread::currentThread() == mainThread; };
    m_control = qrtc::TQRTCDesktopControl::Create(m_client, deps);
    m_viewer->SetDesktopControl(m_control);
    // Remote frames go straight to the viewer component from the engine's thread.
    std::weak_ptr<TQRTCWinViewer> weakViewer = m_viewer;
    m_client->OnRenderFrame = [weakViewer](const qrtc::IPeer& peer, bool local, bool, int, const std::string&, int w,
                                           int h) {
        if (local)
            return;
        if (auto viewer = weakViewer.lock())
            viewer->DeliverFrame(peer, w, h);
    };
    m_control->OnReceiveRigths = [this](const qrtc::IPeer&, bool allowedToControl, bool shareFiles) {
        m_input->SetViewOnly(!allowedToControl);
        m_pipe->TryToSendToClient(GF_MsgRIGHTS(GV_IdHost, allowedToControl, shareFiles, GV_ShareClipboard));
    };

    WireInput();
    m_secondTimer = new QTimer(this);
    connect(m_secondTimer, &QTimer::timeout, this, [this] { EverySecond(); });
}

int64_t TDesktopView::GetWindowHandle()
{
    return static_cast<int64_t>(winId());
}

bool TDesktopView::UpdateHistoryAndInfos(int64_t)
{
    Trace("UpdateHistoryAndInfos");
    return false;
}

void TDesktopView::DoOnPeerMessage(const std::string& message)
{
    const TPipeIncoming in = GF_ParsePipeLine(message);
    const auto from = GF_JsonText(in.doc, "from");
    const auto type = GF_JsonText(in.doc, "type");
    if (!in.parsed || !from || !type || from->empty()) {
        GF_Log(kTag + "DoOnPeerMessage] Invalid Message " + message, true);
        return;
    }
    try {
        // 2. The remote computer's details.
        const TPipeJson& d = in.doc;
        qrtc::TPeerValues v;
        v.Computer_descr = GF_JsonTextOr(d, "computer_descr");
        v.Computer_name = GF_JsonTextOr(d, "computer_name");
        v.Ipaddress_lan = GF_JsonTextOr(d, "ipaddress_lan");
        v.Ipaddress_public = GF_JsonTextOr(d, "ipaddress_public");
        v.Organization_name = GF_JsonTextOr(d, "organization_name");
        v.Device = GF_JsonTextOr(d, "device", "PC");
        v.VersionRemote = GF_JsonTextOr(d, "remoteversion", "0");
        v.FullRemoteVersion = GF_StrToIntDef(GF_JsonTextOr(d, "fullremoteversion"), 0);
        v.JSONVer = GF_StrToIntDef(GF_JsonTextOr(d, "JSONVer"), 0);
        v.UseDefaultICE = GF_JsonTextOr(d, "UseDefaultICE") == "1";
        v.isSession0 = GF_JsonTextOr(d, "session0") == "1";
        v.Guid = GF_JsonTextOr(d, "remoteguid");
        if (!v.Guid.empty() && GV_GuidHost.empty())
            GV_GuidHost = v.Guid;
        v.IsNotElevated = GF_JsonTextOr(d, "IsNotElevated") == "1";
        if (d.contains("Invite")) {
            v.ShareFiles = GF_JsonTextOr(d, "AllowFileSharing") == "1";
            v.ShareClipboard = GF_JsonTextOr(d, "ShareClipboard") == "1";
            v.AllowOnlyWieving = GF_JsonTextOr(d, "AllowOnlyVieving") == "1";
            v.NeedApprovation = GF_JsonTextOr(d, "NeedApprovation") == "1";
        }
        // 3. The payload: an object, or a string holding JSON for IOS.
        TPipeJson payload;
        bool hasPayload = false;
        if (d.contains("payload")) {
            try {
                const TPipeJson& p = d["payload"];
                payload = p.is_string() ? TPipeJson::parse(p.get<std::string>()) : p;
                hasPayload = payload.is_object();
            } catch (const std::exception& e) {
                GF_Log(kTag + "DoOnPeerMessage] GetPayload EX" + e.what(), true);
            }
        } else {
            GF_Log(kTag + "DoOnPeerMessage] GetPayload void ", false);
        }
        // 4. The remote side could not connect.
        if (*type == "conerr") {
            GF_Log(kTag + "DoOnPeerMessage] conerr from " + *from, true);
            CloseNow();
            return;
        }
        // 5. The peer, created on the first message.
        qrtc::IPeer peer;
        if (m_client->GetPeer(*from, peer)) {
            peer->SetFullversionRemote(v.FullRemoteVersion);
            peer->SetVersionRemote(v.VersionRemote);
            peer->SetIpaddress_public(v.Ipaddress_public);
            peer->SetIpaddress_lan(v.Ipaddress_lan);
        } else {
            GF_Log(kTag + "DoOnPeerMessage]: AddPeer " + *from + "|" + v.Device, false);
            const int endpoint = m_client->FindEndPoint();
            peer = m_control->AddPeer(*from, endpoint, *type == "init", 0, v);
            if (!peer) {
                GF_Log(kTag + "DoOnPeerMessage] AddPeer failed for " + *from, true);
                return;
            }
            m_viewer->SetPeer(peer);
            m_input->BindPeer(peer);
            THostPC& host = m_viewer->HostPC();
            host.device = v.Device;
            host.pcname = v.Computer_name;
            host.pcdescription = v.Computer_descr;
            host.organization_name = v.Organization_name;
            host.ipaddress_public = v.Ipaddress_public;
            host.ipaddress_lan = v.Ipaddress_lan;
            host.only_viewing = v.AllowOnlyWieving;
            host.version_remote = v.VersionRemote;
            host.ShareFiles = v.ShareFiles;
            host.num_monitor = 0;
            m_viewer->Connect(*from, ViewerStatus::Connecting);
            m_control->AddDViewer(*from, m_viewer);
        }
        // 6.
        if (v.IsNotElevated != GV_IsNotElevated) {
            GV_IsNotElevated = v.IsNotElevated;
            EnableElevateButton();
        }
        // 7. Signalling.
        if (*type == "offer" && hasPayload)
            m_client->CreateAnswer(*from, GF_JsonTextOr(payload, "type", "offer"), GF_JsonTextOr(payload, "sdp"));
        else if (*type == "answer" && hasPayload)
            m_client->SetAndReorderRemoteSDP(*from, GF_JsonTextOr(payload, "type", "answer"),
                                             GF_JsonTextOr(payload, "sdp"));
        else if (*type == "candidate" && hasPayload)
            m_client->AddIceCandidate(*from, GF_JsonTextOr(payload, "id"), GF_JsonTextOr(payload, "label", "0"),
                                      GF_JsonTextOr(payload, "candidate"));
    } catch (const std::exception& e) {
        GF_Log(kTag + "DoOnPeerMessage] " + message + " EX " + e.what(), true);
    }
}

void TDesktopView::QORA_SetVideoStreamingParameter(const std::string& quality)
{
    static const std::pair<const char*, int> levels[] = {
        {"VQ_Poor", 1}, {"VQ_Lower", 2}, {"VQ_Medium", 3}, {"VQ_Highest", 4}};
    for (const auto& [name, level] : levels)
        if (quality == name)
            m_videoQualityLevel = level;
    const auto preset = qrtc::VideoQualitySettings().GetVideoParameters(
        static_cast<qrtc::TQRTCVideoQualty>(m_videoQualityLevel));
    m_client->SetCameraId(999);
    m_client->SetVideoCallEnabled(true);
    m_client->SetSystemAudioEnabled(false);
    m_client->SetAudioCallEnabled(false);
    auto pc = m_client->PeerConnectionConstraints();
    pc.ReceiveAudio = GV_SystemAudioEnabled;
    m_client->SetPeerConnectionConstraints(pc);
    m_client->SetVp8HardwareAcceleration(false);
    m_client->SetVideoCodec(qrtc::TVideoCodec::H264);
    auto vc = m_client->VideoConstraints();
    qrtc::CopyPresetToConstraints(preset, vc);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Width into MaxHeight and height into MaxWidth, as the host expects.
        vc.MaxHeight = screen->size().width();
        vc.MaxWidth = screen->size().height();
    }
    m_client->SetVideoConstraints(vc);
    Trace("QORA_SetVideoStreamingParameter");
}

void TDesktopView::QORA_SetIceServers(const CT_IceServerList& servers)
{
    m_iceServers = servers;
    m_iceUrls.clear();
    for (const auto& [position, s] : servers.byPosition) {
        std::string url = s.TType + ":" + s.URL;
        if (s.port != 0)
            url += ":" + std::to_string(s.port);
        if (!s.Trasport.empty())
            url += "?transport=" + s.Trasport;
        m_iceUrls.push_back(url);
        GF_Log(kTag + "SetIceServers] url : " + url, false);
    }
    qrtc::TIceServers list;
    for (size_t i = 0; i < m_iceUrls.size(); ++i) {
        const CT_IceServer& server = std::next(servers.byPosition.begin(), static_cast<long>(i))->second;
        qrtc::TIceServer& item = list.Add();
        item.Url = m_iceUrls[i];
        item.UserName = server.username;
        item.Password = server.password;
    }
    m_client->SetIceServers(list);
}

void TDesktopView::CreateFileViewer()
{
    Trace("CreateFileViewer");
}

void TDesktopView::ShowMainForm()
{
    GF_Log(kTag + "ShowMainForm]", false);
    if (!m_shownOnce) {
        m_shownOnce = true;
        LoadFormDim();
    }
    show();
    raise();
    activateWindow();
    GF_Log(kTag + "SendMakeMeForeground]", false);
    m_pipe->MakeMeForegroundWindow(GetWindowHandle());
}

bool TDesktopView::AdviceToUpdateHost(int64_t versionRemote)
{
    if (GV_Device != "PC")
        return false;
    return versionRemote == 0 || versionRemote == 40301001;
}

void TDesktopView::CreateAndStartAllThread()
{
    Trace("CreateAndStartAllThread");
}

void TDesktopView::UpdateConnectionInfos()
{
    Trace("UpdateConnectionInfos");
}

void TDesktopView::InsertHistory(const THistoryInsert& record)
{
    GF_Log(kTag + "InsertHistory] " + record.IdHost, false);
}

bool TDesktopView::AddNoteToSession(const std::string& idSession, const std::string& note, bool ticketSolved)
{
    if (GV_FatherPipeID < 0)
        return false;
    SendAndWaitForHost(GC_ADDNOTE, GF_MsgADDNOTE(GV_IdHost, idSession, note, ticketSolved), 10000);
    GF_Log(kTag + "AddNoteToSession] get responce ", false);
    return GV_NoteSuccess;
}

void TDesktopView::DisablePromptFotNoteAtTheEndOfsession()
{
    m_pipe->TryToSendToClient(GF_MsgDISNOTE());
}

void TDesktopView::SetRTCViewer()
{
    Trace("SetRTCViewer");
}

void TDesktopView::UpdateRemoteBrowserLastDirectiory(const std::string&)
{
    Trace("UpdateRemoteBrowserLastDirectiory");
}

void TDesktopView::UpdateLocalBrowserLastDirectiory(const std::string&)
{
    Trace("UpdateLocalBrowserLastDirectiory");
}

std::string TDesktopView::GetRemoteBrowserLastDirectiory()
{
    return GV_HostLastPath;
}

void TDesktopView::InitializeWindow()
{
    GF_Log(kTag + "InitializeWindow] QoraClient.active ", false);
    if (GV_Debug) {
        GF_Log(kTag + "InitializeWindow] DEBUG MODE ON ", false);
        m_client->SetLogFileName(GV_LogPath + "QORA_Client");
    }
    m_client->SetIsControl(true);
    m_client->SetActive(true);
    m_control->SetID(GV_MyID);
    m_control->SetLogPath(GV_LogPath);
    m_control->SetLogActive(true);
    m_control->SetDebugOn(GV_Debug);
    m_control->Connect();
    if (::access(GV_RecorderDllPath.c_str(), F_OK) == 0)
        GF_Log(kTag + "InitializeWindow] SetVideoRecorderDLLPath ", false);
    else
        GF_Log(kTag + "InitializeWindow] " + GV_RecorderDllPath + " not found ", false);
    // Lock1To1MAX: PC and Android hosts follow "fit to window"; others fit.
    m_viewer->SetLock1To1MAX((GV_Device == "PC" || GV_Device == "ADR") ? !GV_FitToWindowAtConnection : false);
    const QString title = QString::fromStdString(GF_FormatID(GV_IdHost));
    m_title->setText(title);
    setWindowTitle(title);
    m_secondTimer->start(1000);
}

bool TDesktopView::SecureSendPackToPeer(int packType, const std::string&, const std::vector<uint8_t>& data, bool,
                                        int)
{
    GF_Log(kTag + "SecureSendPackToPeer] kind " + std::to_string(packType) + ", " + std::to_string(data.size()) +
               " bytes: no session yet",
           false);
    return false;
}

bool TDesktopView::SecureSendClipboardToPeer(const std::vector<uint8_t>& data, int)
{
    GF_Log(kTag + "SecureSendClipboardToPeer] " + std::to_string(data.size()) + " bytes: no session yet", false);
    return false;
}

void TDesktopView::StartThreadPrepareToRequestRemoteFiles(const std::vector<std::string>& files,
                                                          const std::string& remoteId, const std::string&,
                                                          const std::string&, bool, bool)
{
    GF_Log(kTag + "StartThreadPrepareToRequestRemoteFiles] " + std::to_string(files.size()) + " file(s) from " +
               remoteId,
           false);
}

void TDesktopView::AddToAddressBook(const std::string& idGroup)
{
    m_pipe->SendAddHostToAddressBook(GV_IdHost, GV_HostPassword, idGroup);
}

void TDesktopView::SetApplicationTitle()
{
    const std::string formatted = GF_FormatID(GV_IdHost);
    const std::string name = m_viewer->HostPC().pcname;
    std::string title = name.empty() ? formatted : name + " (" + formatted + ")";
    if (!GV_IdTicket.empty())
        title += " Ticket [" + GV_IdTicket + "]";
    m_title->setText(QString::fromStdString(title));
    setWindowTitle(QString::fromStdString(title));
    QApplication::setApplicationDisplayName(QString());
}

void TDesktopView::PopulateGroupsPopupMenu()
{
    Trace("PopulateGroupsPopupMenu");
}

void TDesktopView::ResetADDBList()
{
    m_groups.clear();
    m_adbListPopulated = false;
}

void TDesktopView::AddToADDBList(const std::string& idGroup, const std::string& nameGroup)
{
    m_groups.emplace_back(idGroup, nameGroup);
    GF_Log(kTag + "AddToADDBList] " + idGroup + " " + nameGroup, false);
}

void TDesktopView::StartPopulateGroupsPopMenu()
{
    Trace("StartPopulateGroupsPopMenu");
}

void TDesktopView::ActivateMultimonitorButtons(int numMonitors, int)
{
    m_numMonitor = numMonitors;
}

void TDesktopView::BringAppToFront()
{
    if (isHidden())
        show();
    if (isMinimized())
        showNormal();
    m_pipe->TryToSendToClient(GF_MsgSEMEFO(GetWindowHandle()));
}

void TDesktopView::SendConnectionStats(const CT_StatRecord& stats)
{
    if (stats.RemoteCandidateType.empty())
        return;
    GF_Log(kTag + "SendConnectionStats] remote " + GV_GuidHost + " " + stats.RemoteCandidateType + " " +
               stats.RemoteCandidateProtocol + " " + stats.RemoteCandidateIp + " local " + stats.LocalCandidateType +
               " " + stats.LocalCandidateProtocol + " " + stats.LocalCandidateIp,
           false);
    if (GV_GuidHost.empty())
        return;
    TConnectionStatMsg m;
    m.RemoteHost = GV_IdHost;
    m.GuidHost = GV_GuidHost;
    m.RemoteCandidateType = stats.RemoteCandidateType;
    m.RemoteCandidateIp = stats.RemoteCandidateIp;
    m.RemoteCandidateProtocol = stats.RemoteCandidateProtocol;
    m.LocalCandidateType = stats.LocalCandidateType;
    m.LocalCandidateIp = stats.LocalCandidateIp;
    m.LocalCandidateProtocol = stats.LocalCandidateProtocol;
    m.RemoteIP = m_viewer->HostPC().ipaddress_public;
    m_pipe->SendConnectionStats(m);
}

void TDesktopView::UpdateResolutions(const std::vector<std::string>&)
{
    Trace("UpdateResolutions");
}

void TDesktopView::UpdateSelectedResolution(const std::string&)
{
    Trace("UpdateSelectedResolution");
}

bool TDesktopView::SendLogonInfoStatusMessage(const std::string&)
{
    Trace("SendLogonInfoStatusMessage");
    return false;
}

void TDesktopView::EnableElevateButton()
{
    Trace("EnableElevateButton");
}

void TDesktopView::EnableMuteButton()
{
    Trace("EnableMuteButton");
}

void TDesktopView::ChangeRenderMode(const std::string& mode)
{
    if (mode == GC_RenderModeD2D)
        GF_Log(kTag + "ChangeRenderMode] GC_RenderModeD2D ", false);
    else if (mode == GC_RenderModeOpenGL)
        GF_Log(kTag + "ChangeRenderMode] GC_RenderModeOpenGL ", false);
}

bool TDesktopView::SendAndWaitForHost(const std::string& op, const std::string& msg, int limitMs)
{
    GV_HostAnswered = false;
    auto ticket = GF_HostAcks().Begin(op);
    m_pipe->TryToSendToClient(msg);
    return GF_HostAcks().Wait(ticket, std::chrono::milliseconds(limitMs),
                              [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
}

void TDesktopView::CloseNow()
{
    m_pipe->SetListening(false);
    GF_EndProcess();
}

void TDesktopView::CloseConnectionAndApp(const TCloseRequest& request)
{
    // One close at a time, however many requests arrive while it runs.
    if (m_closing)
        return;
    m_closing = true;
    // 1.
    if (request.notify &&
        QMessageBox::question(this, QString::fromStdString(LF_TradStr("Close connection")),
                              QString::fromStdString(LF_TradStr("Close the remote connection ?"))) != QMessageBox::Yes) {
        m_closing = false;
        return;
    }
    // 2.-4. (no recording runs yet)
    try {
        // 3.
        if (GV_Customize)
            SaveFormDim();
        // 5.
        const std::string sessionId = m_viewer->SessionId();
        const int64_t seconds = sessionId.empty() ? 0 : m_viewer->EffectiveConnectionTime();
        GF_Log(kTag + "CloseConnectionAndApp] NotifyControlDisconnectToHost " + sessionId + " " +
                   std::to_string(seconds),
               false);
        SendAndWaitForHost(GC_DISTOHOST, GF_MsgDISTOHOST(GV_IdHost, seconds, sessionId), 1500);
        // 7.
        GF_ReleaseSharedScreenshot();
        // 8. Without a session there is no note to ask for; a ticket still is.
        const bool askNote = GV_PromptForNote && !sessionId.empty() && (request.notify || request.ForceNotes);
        if (!askNote && !GV_IdTicket.empty()) {
            if (QMessageBox::question(this, QString::fromStdString(LF_TradStr("Ticket status")),
                                  QString::fromStdString(LF_TradStr("Mark the ticket as resolved?"))) == QMessageBox::Yes) {
                const std::string msg = GF_MsgCHTHSTA();
                GF_Log("[TDesktopView.SetTicketSolved] " + msg, false);
                m_pipe->TryToSendToClient(msg);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        // 9.
        if (request.toRevertConnection) {
            GF_Log(kTag + "CloseConnectionAndApp] SendRevertConnection ", false);
            m_pipe->SendRevertConnection(GV_IdHost, request.AllowRemoteControl, request.AllowFileSharing,
                                         request.ShareClipboard, request.MonitorList);
        }
        // 10.
        hide();
        m_pipe->SendGoInForeground();
        // 11.-13.
        TTHCloseApp watchdog;
        const ViewerStatus status = m_viewer->Status();
        if (status == ViewerStatus::Disconnected) {
            GF_Log(kTag + "CloseConnectionAndApp] Is disconnected ", false);
        } else {
            using S = ViewerStatus;
            const bool notifyRemote = status == S::Connecting || status == S::Connected || status == S::Freezed ||
                                      status == S::RDPMinimized || status == S::TryToReconnect ||
                                      status == S::ChangingScreen;
            if (notifyRemote)
                m_viewer->SetStatus(S::Disconnecting);
            const std::string id = m_viewer->IdRemoteHost();
            if (!id.empty()) {
                if (notifyRemote)
                    m_control->SendText(id, "|Exec|CCall|", 500);
                m_client->CloseCall(id, true);
            }
        }
        m_pipe->FlushAll(1000);
        watchdog.Kill();
    } catch (const std::exception& e) {
        GF_Log(kTag + "CloseConnectionAndApp] force exit for EX " + e.what(), true);
    }
    CloseNow();
}

void TDesktopView::OnViewerStatusChanging(int, int next)
{
    const auto status = static_cast<ViewerStatus>(next);
    if (status == ViewerStatus::Connected) {
        if (m_connected.exchange(true))
            return;
        GF_Log(kTag + "RTCViewerStatusChanging] Connected", false);
        const bool first = !m_reconnecting.exchange(false);
        // Requests block for their sends: never on the frame or main thread.
        std::weak_ptr<qrtc::TQRTCDesktopControl> control = m_control;
        std::thread([this, first, control] {
            if (first) {
                GF_Log("[RTCViewerStatusChanging]Connected  SendCreateChat", false);
                m_pipe->TryToSendToClient(GF_MsgCRECHAT(GV_IdHost));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                GF_Log("[RTCViewerStatusChanging]Connected  NotifyControlConnectToHost", false);
                m_pipe->TryToSendToClient(GF_MsgCONTOHOST(GV_IdHost));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                GF_Log("[RTCViewerStatusChanging]Connected  Resize", false);
            }
            if (auto c = control.lock())
                c->SendConnectedRequests(m_viewer->IdRemoteHost(), GV_Device,
                                         static_cast<TQRTCVideoQualty>(m_videoQualityLevel ? m_videoQualityLevel : 3));
        }).detach();
    } else if (status == ViewerStatus::TryToReconnect) {
        GF_Log("[RTCViewerStatusChanging]  TryToReconnect ", false);
        m_connected = false;
        m_reconnecting = true;
    }
}

void TDesktopView::EverySecond()
{
    m_viewer->TickSecond();
    // Connection statistics until the candidate pair is known.
    if (!m_statsSent && m_viewer->Status() == ViewerStatus::Connected && !m_viewer->IdRemoteHost().empty())
        m_client->GetStats(m_viewer->IdRemoteHost());
    const int64_t secs = m_viewer->EffectiveConnectionTime();
    char text[64];
    if (secs / 3600 > 0)
        std::snprintf(text, sizeof text, "%02lldh %02lld' %02lld'' (%02d fps)", static_cast<long long>(secs / 3600),
                      static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60), m_viewer->FPS());
    else
        std::snprintf(text, sizeof text, "%02lld' %02lld'' (%02d fps)", static_cast<long long>(secs / 60 % 60),
                      static_cast<long long>(secs % 60), m_viewer->FPS());
    m_status->setText(QString::fromStdString(LF_TradStr("Session duration") + ": ") + text);
    GF_Log(kTag + "UpdateConnectionInfos] " + text, false);
}

void TDesktopView::OnStatistics(const std::string& report)
{
    const auto pair = GF_SelectedCandidatePair(report);
    if (!pair || m_statsSent.exchange(true))
        return;
    QMetaObject::invokeMethod(this, [this, p = *pair] { SendConnectionStats(p); }, Qt::QueuedConnection);
}

void TDesktopView::WireInput()
{
    m_input = std::make_unique<qrtc::QRTCInputSender>();
    std::string layout = "us";
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        if (x11->display())
            layout = qrtc::CurrentXkbLayoutName(x11->display());
    m_keys = std::make_unique<qrtc::QRTCKeyEncoder>(layout);
    m_viewer->OnInputEvent = [this](const std::string& event) { m_input->Post(event); };
    TRasterRenderPanel* panel = m_area->Panel();
    panel->OnMouse = [this](TPanelMouseAction action, Qt::MouseButton button, int x, int y, int delta, bool inside) {
        const int w = m_viewer->DesktopHostWidth(), h = m_viewer->DesktopHostHeight();
        const qrtc::TModifierFlags mods = m_keys->Modifiers();
        const qrtc::TMouseButton b = button == Qt::RightButton    ? qrtc::TMouseButton::Right
                                     : button == Qt::MiddleButton ? qrtc::TMouseButton::Middle
                                                                  : qrtc::TMouseButton::Left;
        switch (action) {
        case TPanelMouseAction::Move:
            if (inside)
                m_viewer->SendInput(qrtc::MouseMoveEvent(x, y, w, h, mods));
            break;
        case TPanelMouseAction::Down:
            m_viewer->SendInput(qrtc::MouseDownEvent(x, y, b, w, h, mods));
            break;
        case TPanelMouseAction::Up:
            m_viewer->SendInput(qrtc::MouseUpEvent(x, y, b, w, h, mods));
            break;
        case TPanelMouseAction::Wheel:
            m_viewer->SendInput(qrtc::MouseWheelEvent(x, y, delta, w, h, mods));
            break;
        case TPanelMouseAction::DoubleClick:
            // The second press of a double click is an ordinary press: the
            // remote side sees two clicks and makes its own double click.
            m_viewer->SendInput(qrtc::MouseDownEvent(x, y, b, w, h, mods));
            break;
        }
    };
    panel->OnKey = [this](uint32_t keysym, uint32_t keycode, const std::string& text, bool down) {
        const qrtc::IPeer peer = m_viewer->GetPeer();
        const std::string device = m_viewer->HostPC().device.empty() ? GV_Device : m_viewer->HostPC().device;
        const std::string version = peer ? peer->GetVersionRemote() : std::string();
        const qrtc::TKeyInput key{keysym, keycode, text};
        const std::string event = m_keys->Encode(key, down, qrtc::ChooseKeyScheme(device, version));
        if (event.empty())
            GF_Log(kTag + "KeyEvent] no remote key for keysym " + std::to_string(keysym), false);
        else
            m_viewer->SendInput(event);
    };
}

void TDesktopView::LoadFormDim()
{
    // Default bounds: the screen's work area less a margin.
    QRect area(0, 0, 1280, 800);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    int left = area.left() + 15, top = area.top() + 10;
    int w = std::max(480, area.width() - 30), h = std::max(320, area.height() - 20);
    const std::string path = GV_UserDataPath + "CustomForm";
    if (GV_Customize && ::access(path.c_str(), F_OK) == 0) {
        try {
            QFile f(QString::fromStdString(path));
            if (!f.open(QIODevice::ReadOnly) || f.size() > 65536)
                throw std::runtime_error("cannot read " + path);
            const TPipeJson j = TPipeJson::parse(f.readAll().toStdString());
            // Numbers or numeric strings are both accepted.
            auto num = [&](const char* group, const char* key, int& target) {
                if (!j.contains(group) || !j[group].is_object() || !j[group].contains(key))
                    return;
                const TPipeJson& v = j[group][key];
                const int n = v.is_number_integer() ? v.get<int>() : GF_StrToIntDef(v.is_string() ? v.get<std::string>() : "", 0);
                target = n;
            };
            num("Position", "Top", top);
            num("Position", "Left", left);
            num("Size", "Width", w);
            num("Size", "Height", h);
        } catch (const std::exception& e) {
            GF_Log(kTag + "LoadFormDim] EX " + e.what(), true);
        }
    }
    // Keep the window on the screen whatever the file said.
    w = std::clamp(w, 320, std::max(320, area.width()));
    h = std::clamp(h, 240, std::max(240, area.height()));
    left = std::clamp(left, area.left(), area.right() - w + 1);
    top = std::clamp(top, area.top(), area.bottom() - h + 1);
    setGeometry(left, top, w, h);
}

void TDesktopView::SaveFormDim()
{
    try {
        TPipeJson j = TPipeJson::object();
        j["Position"]["Top"] = std::to_string(y());
        j["Position"]["Left"] = std::to_string(x());
        j["Size"]["Width"] = std::to_string(width());
        j["Size"]["Height"] = std::to_string(height());
        QFile f(QString::fromStdString(GV_UserDataPath + "CustomForm"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error(f.errorString().toStdString());
        f.write(QByteArray::fromStdString(GF_DumpPipeJson(j)));
    } catch (const std::exception& e) {
        GF_Log(kTag + "SaveFormDim] EX " + e.what(), true);
    }
}

void TDesktopView::closeEvent(QCloseEvent* e)
{
    // The window's close button closes the session (asking when configured).
    e->ignore();
    TCloseRequest request;
    request.notify = GV_ConfirmClosing;
    QMetaObject::invokeMethod(this, [this, request] { CloseConnectionAndApp(request); }, Qt::QueuedConnection);
}

void TDesktopView::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange)
        return;
    // A minimised window stops rendering; restored, it renders again.
    if (isMinimized()) {
        GF_Log(kTag + "WMWindowPosChanging] window is minimized ", false);
        m_viewer->SetActive(false);
    } else {
        m_viewer->SetActive(true);
    }
}
