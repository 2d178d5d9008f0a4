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
#include "ui/UN_SideMenu.h"
#include "ui/UN_TitleBar.h"
#include "ui/UN_FormLanguage.h"
#include "support/UNA_LanguageFunction.h"
#include "app/UN_Screenshot.h"
#include "session/input/QRTCDesktopEventThread.h"
#include "session/input/QRTCDesktopEvents.h"
#include "session/input/QRTCXkbLayoutName.h"

#include <QApplication>
#include <QLabel>
#include <QCloseEvent>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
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
    setWindowFlag(Qt::FramelessWindowHint);
    setWindowTitle("Quorvel Remote Desktop");
    setMinimumSize(480, 320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_titleBar = new TTitleBar(this);
    m_titleBar->OnClose = [this] {
        TCloseRequest request;
        request.notify = GV_ConfirmClosing;
        CloseConnectionAndApp(request);
    };
    m_area = new TViewerArea(this);
    m_area->setObjectName("Pan_Body");
    m_area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_sideMenu = new TSideMenu(m_area);
    m_area->OnResized = [this] { m_sideMenu->Relayout(); };

    // Information strip and status bar.
    auto* info = new QWidget(this);
    info->setObjectName("scGPPanel_Info");
    info->setStyleSheet("background:#dfe5ea;");
    auto* infoRow = new QHBoxLayout(info);
    infoRow->setContentsMargins(6, 2, 6, 2);
    m_infoConnection = new QLabel(info);
    m_infoConnection->setObjectName("scGPLabel_InfoConnection");
    infoRow->addWidget(m_infoConnection, 1);
    m_sessionCount = new QLabel(info);
    m_sessionCount->setObjectName("scGPLabel_SessionCount");
    infoRow->addWidget(m_sessionCount);
    auto* bottom = new QWidget(this);
    bottom->setObjectName("Pan_Botom");
    bottom->setStyleSheet("background:#e8e8e8;");
    auto* row = new QHBoxLayout(bottom);
    row->setContentsMargins(6, 2, 6, 2);
    m_status = new QLabel("Connected (secure connection)", bottom);
    m_status->setObjectName("LAB_status");
    m_versionLabel = new QLabel(bottom);
    m_versionLabel->setObjectName("scGPLabel_VerRemoteHost");
    m_quality = new QComboBox(bottom);
    m_quality->setObjectName("scGPComboBox_connectionQuality");
    const char* qualities[] = {"Best responsiveness (slow connections)", "Higher video quality (sharper)",
                               "Balanced between frame rate and quality", "Higher frame rate (smoother)",
                               "Ultra (best)"};
    for (int i = 0; i < 5; ++i)
        m_quality->addItem(QString::fromStdString(LF_TradStr(qualities[i])), i + 1);
    m_quality->setCurrentIndex(2);
    // Connected once here: HELLO may come again and re-run the initialisation.
    connect(m_quality, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        static const char* names[] = {"VQ_Poor", "VQ_Lower", "VQ_Medium", "VQ_Highest", "VQ_Ultra"};
        if (index < 0 || index > 4 || !m_viewer)
            return;
        QORA_SetVideoStreamingParameter(names[index]);
        const auto quality = static_cast<TQRTCVideoQualty>(index + 1);
        std::weak_ptr<TQRTCWinViewer> viewer = m_viewer;
        SendToRemoteLater([viewer, quality] {
            if (auto v = viewer.lock())
                v->SendChangeVideoQuality(quality);
        });
    });
    row->addWidget(m_status, 1);
    row->addWidget(m_versionLabel);
    row->addWidget(m_quality);
    layout->addWidget(m_titleBar);
    layout->addWidget(m_area, 1);
    layout->addWidget(info);
    layout->addWidget(bottom);
}

void TDesktopView::SetTitleText(const QString& title)
{
    m_titleBar->SetTitle(title);
    setWindowTitle(title);
}

void TDesktopView::SendToRemoteLater(std::function<void()> work)
{
    // Requests wait for their sends: never on the main thread.
    std::thread(std::move(work)).detach();
}

void TDesktopView::WireSideMenu()
{
    m_sideMenu->SetDevice(GV_Device.empty() ? "PC" : GV_Device);
    m_sideMenu->SetCollapsed(true, false);
    auto on = [this](const char* name, std::function<void()> f) {
        if (QPushButton* b = m_sideMenu->Button(name))
            connect(b, &QPushButton::clicked, this, f);
    };
    auto bold = [this](bool originalSize) {
        QFont normal = font(), strong = font();
        strong.setBold(true);
        if (auto* b = m_sideMenu->Button("scGPButton_OriginalSize"))
            b->setFont(originalSize ? strong : normal);
        if (auto* b = m_sideMenu->Button("scGPButton_FitToWindow"))
            b->setFont(originalSize ? normal : strong);
    };
    bold(m_viewer->Lock1To1MAX());
    on("scGPButton_FitToWindow", [this, bold] {
        m_viewer->SetLock1To1MAX(false);
        bold(false);
        m_area->Relayout();
    });
    on("scGPButton_OriginalSize", [this, bold] {
        m_viewer->SetLock1To1MAX(true);
        bold(true);
        m_area->Relayout();
    });
    on("butFVMenuSendCTRL", [this] { m_viewer->SendInput(qrtc::CtrlAltCancEvent()); });
    on("scGPCharGlyphButton_Chat", [this] {
        m_pipe->TryToSendToClient(GF_MsgOPENCHAT(GV_IdHost));
        m_sideMenu->Toggle();
    });
    for (const char* name : {"butFVFullScreen", "butFVFullScreen_AND", "butFVFullScreen_IOS"})
        on(name, [this] { isFullScreen() ? showNormal() : showFullScreen(); });
    on("scGPCharGlyphButton_mute", [this] {
        m_muted = !m_muted;
        m_client->MuteRemoteSystemAudio(m_muted);
        if (auto* b = m_sideMenu->Button("scGPCharGlyphButton_mute"))
            b->setToolTip(QString::fromStdString(LF_TradStr(m_muted ? "Unmute system audio" : "Mute system audio")));
    });
    auto exec = [this](const char* confirmTitle, const std::string& question, const char* command) {
        if (QMessageBox::question(this, QString::fromStdString(LF_TradStr(confirmTitle)),
                                  QString::fromStdString(question)) != QMessageBox::Yes)
            return;
        m_viewer->SetLastContact(std::chrono::steady_clock::now());
        std::weak_ptr<qrtc::TQRTCDesktopControl> control = m_control;
        const std::string id = m_viewer->IdRemoteHost();
        const std::string cmd = command;
        SendToRemoteLater([control, id, cmd] {
            if (auto c = control.lock())
                c->SendExec(id, cmd);
        });
        m_sideMenu->MaintenancePanel()->hide();
    };
    const std::string formatted = GF_FormatID(GV_IdHost);
    on("scGPButton_Update", [=] {
        exec("Remote client update",
             LF_TradStrParams("Do you want to update @1 on the remote client @2 ? (the connection will be closed and "
                              "will be start again in a few seconds)",
                              {"Quorvel Remote", formatted}),
             "CAutoUpdate");
    });
    on("scGPButton_Reboot", [=] {
        exec("Confirm",
             LF_TradStrParams("Do you want to restart @1 on the remote client @2 ? (the connection will be closed and "
                              "will be start again in a few seconds)",
                              {"Quorvel Remote", formatted}),
             "CReboot");
    });
    on("scGPButton_RebootPC",
       [=] { exec("Confirm", LF_TradStr("Are you sure you want to restart the remote PC?"), "CRebPC"); });
    // Commands whose machinery comes later stay visible but disabled.
    for (const char* name :
         {"butFVFileTrasfer", "butFVAddAddressBook", "butFVAddAddressBook_c", "butFVAddAddressBook_iOS",
          "scGPCharGlyphButton_SNFeature", "scGPCharGlyphButton_ScrennShot", "scGPCharGlyphButton_ScrennShot_C",
          "scGPCharGlyphButton_ScrennShot_iOS", "scGPCharGlyphButton_SessionRec", "scGPCharGlyphButton_SessionRec_C",
          "scGPCharGlyphButton_SessionRec_iOS", "scGPCharGlyphButton_BlackScreen", "scGPCharGlyphButton_autoElevate",
          "butFHome_C", "butFRecents_C", "butFBack_C", "butFLockUnLock_C", "butFQuickSettings_C", "butFPowerOFF_C"})
        if (auto* b = m_sideMenu->Button(name))
            b->setEnabled(false);
    EnableMuteButton();
    EnableElevateButton();
    LF_LoadFormLanguage(this);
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
    // A click on the picture while the menu is out closes the menu.
    panel->OnPress = [this] {
        if (!m_sideMenu->Collapsed()) {
            GF_Log(kTag + "RTCViewerClick] ", false);
            m_sideMenu->Toggle();
        }
    };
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
    WireSideMenu();
    SetTitleText(QString::fromStdString(GF_FormatID(GV_IdHost)));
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
    // The device is known now: the matching side menu (translated before the
    // title is set, so the translation does not replace the title).
    WireSideMenu();
    SetTitleText(QString::fromStdString(title));
    m_versionLabel->setText(QString::fromStdString(std::string("Quorvel Remote ") + m_viewer->HostPC().version_remote));
    // Connection information: description / organisation - (LAN/public) OS.
    const THostPC& pc = m_viewer->HostPC();
    std::string infoText = pc.pcdescription;
    if (!pc.pcdescription.empty() && !pc.organization_name.empty())
        infoText += " / " + pc.organization_name;
    if (!infoText.empty() && !pc.os_version_number.empty())
        infoText += " - ";
    if (!pc.ipaddress_lan.empty() && !pc.ipaddress_public.empty())
        infoText += " (" + pc.ipaddress_lan + "/" + pc.ipaddress_public + ") ";
    else if (!pc.ipaddress_lan.empty() || !pc.ipaddress_public.empty())
        infoText += " (" + pc.ipaddress_lan + pc.ipaddress_public + ") ";
    if (!pc.os_version_full.empty())
        infoText += " " + pc.os_version_full;
    m_infoConnection->setText(QString::fromStdString(infoText));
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
    if (auto* b = m_sideMenu ? m_sideMenu->Button("scGPCharGlyphButton_autoElevate") : nullptr)
        b->setVisible(GV_IsNotElevated);
}

void TDesktopView::EnableMuteButton()
{
    if (auto* b = m_sideMenu ? m_sideMenu->Button("scGPCharGlyphButton_mute") : nullptr) {
        b->setToolTip(QString::fromStdString(LF_TradStr("Mute system audio")));
        b->setVisible(GV_SystemAudioEnabled);
    }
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
    m_sessionCount->setText(QString::fromStdString(LF_TradStr("Session duration") + ": ") + text);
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
    if (e->type() == QEvent::ActivationChange) {
        OnApplicationActivation(isActiveWindow());
        return;
    }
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

void TDesktopView::OnApplicationActivation(bool active)
{
    const qrtc::IPeer peer = m_viewer->GetPeer();
    if (m_viewer->Status() != ViewerStatus::Connected) {
        GF_Log(kTag + "WndProc] not connected to host", false);
        return;
    }
    if (!peer) {
        GF_Log(kTag + "WndProc] Peer nil ", true);
        return;
    }
    const int64_t version = peer->GetFullversionRemote();
    const std::string id = peer->Id();
    std::weak_ptr<qrtc::TQRTCDesktopControl> control = m_control;
    if (active) {
        // Older remotes get our clipboard text; newer ones are told to read it.
        std::string text;
        if (version < 40301001)
            if (const QClipboard* cb = QGuiApplication::clipboard())
                text = cb->text().toStdString();
        SendToRemoteLater([control, id, version, text] {
            auto c = control.lock();
            if (!c)
                return;
            if (version < 40301001) {
                if (!text.empty()) {
                    uint64_t channel = 0;
                    c->SecureSendPackToPeer(id, TPackType::PkT_CLipTXT, "", channel, false,
                                            qrtc::TBytes(text.begin(), text.end()));
                }
            } else {
                c->SendText(id, "|RECBR|");
            }
        });
    } else {
        // Leaving the window: fetch the remote clipboard from older remotes and
        // make sure no modifier stays held on the remote side.
        SendToRemoteLater([control, id, version] {
            if (auto c = control.lock())
                if (version < 40301002)
                    c->SendText(id, "|GetClip|");
        });
        m_viewer->SendInput(qrtc::ReleaseAllSpecialKeysEvent());
        m_keys->Reset();
    }
}
