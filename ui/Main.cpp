#include "ui/Main.h"

#include "app/UN_GlobalCostants.h"
#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"
#include "hostlink/UN_HostAcks.h"
#include "hostlink/UN_PIpeServer.h"
#include "hostlink/UN_PipeMessages.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>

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
    BuildControls();
    // 4.
    m_pipe = new TPipeServer(this, this);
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
    setWindowTitle("Quorvel Remote Desktop");
    setMinimumSize(480, 320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_title = new QLabel("Quorvel Remote Desktop", this);
    m_title->setObjectName("LAB_FormTitle");
    m_title->setStyleSheet("background:#1f2a36;color:white;padding:6px;font-weight:bold;");
    m_body = new QLabel("Waiting for the remote computer...", this);
    m_body->setObjectName("Pan_Body");
    m_body->setAlignment(Qt::AlignCenter);
    m_body->setStyleSheet("background:#2b2b2b;color:#d0d0d0;");
    m_body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_status = new QLabel("Connected (secure connection)", this);
    m_status->setObjectName("LAB_status");
    m_status->setStyleSheet("background:#e8e8e8;padding:4px;");
    layout->addWidget(m_title);
    layout->addWidget(m_body, 1);
    layout->addWidget(m_status);
}

void TDesktopView::Trace(const char* operation)
{
    GF_Log(kTag + operation + "]", false);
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
    if (!in.parsed || !from || !type) {
        GF_Log(kTag + "DoOnPeerMessage] Invalid Message " + message, true);
        return;
    }
    if (*type == "conerr") {
        GF_Log(kTag + "DoOnPeerMessage] conerr from " + *from, true);
        CloseNow();
        return;
    }
    const std::string device = GF_JsonTextOr(in.doc, "device", "PC");
    if (m_viewer.IdRemoteHost().empty()) {
        GF_Log(kTag + "DoOnPeerMessage]: AddPeer " + *from + "|" + device, false);
        m_viewer.SetIdRemoteHost(*from);
    }
    GF_Log(kTag + "DoOnPeerMessage] " + *type + " waits for the session engine", false);
}

void TDesktopView::QORA_SetVideoStreamingParameter(const std::string& quality)
{
    static const std::pair<const char*, int> levels[] = {
        {"VQ_Poor", 1}, {"VQ_Lower", 2}, {"VQ_Medium", 3}, {"VQ_Highest", 4}};
    for (const auto& [name, level] : levels)
        if (quality == name)
            m_videoQualityLevel = level;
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
}

void TDesktopView::CreateFileViewer()
{
    Trace("CreateFileViewer");
}

void TDesktopView::ShowMainForm()
{
    GF_Log(kTag + "ShowMainForm]", false);
    if (!m_shownOnce) {
        // Default bounds: the screen's work area less a margin.
        m_shownOnce = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            setGeometry(area.left() + 15, area.top() + 10, std::max(480, area.width() - 30),
                        std::max(320, area.height() - 20));
        }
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
    if (GV_Debug)
        GF_Log(kTag + "InitializeWindow] DEBUG MODE ON ", false);
    if (::access(GV_RecorderDllPath.c_str(), F_OK) == 0)
        GF_Log(kTag + "InitializeWindow] SetVideoRecorderDLLPath ", false);
    else
        GF_Log(kTag + "InitializeWindow] " + GV_RecorderDllPath + " not found ", false);
    const QString title = QString::fromStdString(GF_FormatID(GV_IdHost));
    m_title->setText(title);
    setWindowTitle(title);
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
    const std::string name = m_viewer.HostPC().pcname;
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
    Trace("SendConnectionStats");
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
        QMessageBox::question(this, "Close connection", "Close the remote connection ?") != QMessageBox::Yes) {
        m_closing = false;
        return;
    }
    // 2.-4. (no recording runs yet)
    try {
        // 5.
        const std::string sessionId = m_viewer.SessionId();
        const int64_t seconds = sessionId.empty() ? 0 : m_viewer.EffectiveConnectionTime();
        GF_Log(kTag + "CloseConnectionAndApp] NotifyControlDisconnectToHost " + sessionId + " " +
                   std::to_string(seconds),
               false);
        SendAndWaitForHost(GC_DISTOHOST, GF_MsgDISTOHOST(GV_IdHost, seconds, sessionId), 1500);
        // 8. Without a session there is no note to ask for; a ticket still is.
        const bool askNote = GV_PromptForNote && !sessionId.empty() && (request.notify || request.ForceNotes);
        if (!askNote && !GV_IdTicket.empty()) {
            if (QMessageBox::question(this, "Ticket status", "Mark the ticket as resolved?") == QMessageBox::Yes) {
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
        GF_Log(kTag + "CloseConnectionAndApp] Is disconnected ", false);
        m_pipe->FlushAll(1000);
        watchdog.Kill();
    } catch (const std::exception& e) {
        GF_Log(kTag + "CloseConnectionAndApp] force exit for EX " + e.what(), true);
    }
    CloseNow();
}
