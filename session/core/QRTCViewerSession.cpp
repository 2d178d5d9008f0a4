/*
 * Runs one remote-desktop viewer session by joining an engine client (SDP, ICE and frames), a
 * desktop-control protocol object and a viewer component, and it talks to the host application
 * through a pipe. Create builds the object and then calls Wire, which installs callbacks that hold
 * only weak pointers, so late engine or main-thread callbacks do nothing once the session is gone.
 * Blocking sends run on detached workers (RunDetached) or on one ordered queue (RunOrdered) that
 * keeps clipboard and chat in sequence, and window updates are posted to the main thread.
 * Recording, the last frame, the address-book groups and the candidate pair each have their own
 * mutex. Atomic flags such as m_connected, m_statsSent, m_updatePromptShown and m_closing make
 * one-shot steps run once.
 */
#include "session/core/QRTCViewerSession.h"

#include "session/core/QRTCFileDrop.h"
#include "session/print/QRTCPrintReceiver.h"

#include "session/commands/UN_ViewerOptions.h"
#include "session/core/QRTCConnectionStats.h"
#include "app/UN_GlobalCostants.h"
#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"
#include "app/UN_Screenshot.h"
#include "hostlink/UN_ChatMessages.h"
#include "hostlink/UN_HostAcks.h"
#include "hostlink/UN_HostPipe.h"
#include "session/core/QRTCConnectionStats.h"
#include "session/core/QRTCGroupsMenuThread.h"
#include "session/core/QRTCSessionThreads.h"
#include "session/display/QRTCStatusScreens.h"
#include "session/history/UNA_HistoryThread.h"
#include "session/dialogs/UN_AddressBookPrompt.h"
#include "session/display/QRTCWinViewer.h"
#include "session/engine/QRTCVersionGates.h"
#include "session/engine/RTCTIceServers.h"
#include "session/engine/WebrtcClientVcl.h"
#include "session/files/QRTCFileTransfer.h"
#include "session/input/QRTCDesktopEventThread.h"
#include "session/protocol/QRTCDesktopControl.h"
#include "session/recording/QRTCTTHRecordVideo.h"
#include "session/recording/QRTCVideoRecClass.h"
#include "support/UNA_LanguageFunction.h"

#include "support/UNA_FileIO.h"
#include "support/UNA_JsonDepth.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {
// Prefix for every line written through Log; callers append "Method] text", so log lines read
// "[TDesktopView.Method] text".
const std::string kTag = "[TDesktopView.";
// The ticket question during a close the host application asked for.
constexpr int kTicketQuestionCloseMs = 10000;
} // namespace

// Building the object and wiring it are two steps because Wire uses weak_from_this, which yields
// an empty weak pointer inside the constructor; callbacks installed from there could never lock
// the session.
std::shared_ptr<TViewerSession> TViewerSession::Create(TViewerSessionDeps deps)
{
    std::shared_ptr<TViewerSession> session(new TViewerSession(std::move(deps)));
    session->Wire();
    return session;
}

// Each dependency left empty by the caller gets a default here: the steady clock, a detached
// std::thread per job, std::this_thread::sleep_for, and a job queue on m_orderedSender.
// Dependencies the caller supplied are kept unchanged.
TViewerSession::TViewerSession(TViewerSessionDeps deps) : m_deps(std::move(deps))
{
    if (!m_deps.Now)
        m_deps.Now = [] { return std::chrono::steady_clock::now(); };
    if (!m_deps.RunDetached)
        m_deps.RunDetached = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    if (!m_deps.Sleep)
        m_deps.Sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!m_deps.RunOrdered)
        m_deps.RunOrdered = [this](std::function<void()> job) { m_orderedSender.Post(std::move(job)); };
    // The client is taken as given; Wire dereferences m_client without a null check, so a session
    // needs one.
    m_client = m_deps.Client;
}

// The teardown order matters. The ordered queue is stopped, any recording is finalised while the
// recorder library is still loaded, the library is released, and then the four engine callbacks
// set in Wire are cleared. OnError is left in place because it captures no session state.
TViewerSession::~TViewerSession()
{
    m_orderedSender.Stop();
    // A recording is finalised before the library goes.
    StopRecording();
    // FinalizeWrapper is paired with the InitializeWrapper call in InitializeWindow and runs only
    // when that call succeeded.
    if (m_recorderLoaded)
        qrtc::TVideoRecClass::FinalizeWrapper();
    if (m_client) {
        m_client->OnRemoteFrame = nullptr;
        m_client->OnSdpCreateSuccess = nullptr;
        m_client->OnIceCandidate = nullptr;
        m_client->OnGetStats = nullptr;
    }
}

void TViewerSession::Log(const std::string& text, bool error) const
{
    GF_Log(kTag + text, error);
}

// Messages for the host application go through the pipe. With no pipe the message is dropped
// without a log line, so anything sent before the pipe exists is lost.
void TViewerSession::Send(const std::string& msg)
{
    if (m_pipe)
        m_pipe->TryToSendToClient(msg);
}

// Callers such as the Secure* send wrappers and SendChatToRemote treat an empty id as "no session"
// and send nothing.
std::string TViewerSession::RemoteId() const
{
    return m_viewer->IdRemoteHost();
}

// Wire builds the viewer, the input handler and the desktop-control object and hooks the engine's
// callbacks to them. The order is needed: m_input takes *m_viewer, the frame callback captures
// m_viewer, and WireClipboard sets a handler on m_control, so both must exist first.
void TViewerSession::Wire()
{
    m_viewer = std::make_shared<TQRTCWinViewer>(m_deps.Panel, m_deps.Now);
    std::weak_ptr<TViewerSession> weak = weak_from_this();
    // Status changes are passed on as plain ints with the previous status ignored by the handler;
    // the third bool& argument is left untouched, so the session never changes it.
    m_viewer->OnStatusChanging = [weak](ViewerStatus previous, ViewerStatus next, bool&) {
        if (auto self = weak.lock())
            self->OnViewerStatusChanging(static_cast<int>(previous), static_cast<int>(next));
    };
    m_viewer->OnHostInfoAnswered = [weak] {
        if (auto self = weak.lock())
            self->m_statsOverlay.HostInfoAnswered();
    };
    // The session owns the input handler; the panel only gets a raw pointer to it, which stays
    // valid as long as m_input does.
    m_input = std::make_unique<TQRTCSessionInput>(*m_viewer, m_deps.KeyboardLayout);
    if (m_deps.Panel)
        m_deps.Panel->SetInput(m_input.get());

    // A client that is not ready does not stop the wiring. Its error text is kept so ShowMainForm
    // can show it to the operator once the window is up.
    if (!m_client->ReadyForConnection()) {
        m_bindingError = m_client->Errors();
        Log("FormCreate] engine not bound: " + m_bindingError, true);
    }
    // This callback captures nothing and logs straight through GF_Log with the tag, so it still
    // works after the session is destroyed.
    m_client->OnError = [](const qrtc::IPeer&, const std::string& error) {
        GF_Log(kTag + "QoraClientError] : " + error, true);
    };
    // A local SDP the engine created is wrapped for the host application, which relays it to the
    // remote side.
    m_client->OnSdpCreateSuccess = [weak](const qrtc::IPeer&, const std::string& type, const std::string& sdp) {
        if (auto self = weak.lock())
            self->Send(GF_MsgCreateSuccess(type, sdp));
    };
    m_client->OnIceCandidate = [weak](const qrtc::IPeer&, int label, const std::string& mid,
                                      const std::string& candidate) {
        auto self = weak.lock();
        if (!self)
            return;
        // An empty candidate is logged as an error and not forwarded to the host application.
        if (candidate.empty()) {
            self->Log("QoraClientIceCandidate] missing candidate: " + candidate, true);
            return;
        }
        self->Send(GF_MsgCandidate(label, mid, candidate));
    };
    // Only the last string argument, the statistics report, is used; OnStatistics decides what to
    // do with it.
    m_client->OnGetStats = [weak](const qrtc::IPeer&, const std::string&, int64_t, const std::string&,
                                  const std::string&, const std::string& value) {
        if (auto self = weak.lock())
            self->OnStatistics(value);
    };

    qrtc::TDesktopControlDeps deps;
    IMainThread* main = m_deps.Main;
    // Without a main-thread object the control always hears that it is not on the main thread.
    deps.IsMainThread = [main] { return main && main->IsMainThread(); };
    deps.Now = m_deps.Now;
    m_control = qrtc::TQRTCDesktopControl::Create(m_client, deps);
    m_viewer->SetDesktopControl(m_control);
    // A remote frame goes from the engine's thread straight to the viewer
    // component, which hands it to the panel.
    std::weak_ptr<TQRTCWinViewer> viewer = m_viewer;
    // The viewer and the session are locked separately, so a frame is still drawn while the viewer
    // lives even after the session is gone. The frame is also kept as the last one, which is what
    // StartRecording needs to size a new recording.
    m_client->OnRemoteFrame = [viewer, weak](const qrtc::IPeer& peer, const qrtc::FramePtr& frame) {
        if (auto v = viewer.lock())
            v->DeliverFrame(peer, frame);
        if (auto self = weak.lock()) {
            self->KeepLastFrame(frame);
            // Recorded also while the window is minimised.
            self->RecordFrame(frame);
        }
    };
    // Chat from the remote goes to the host application's chat window.
    m_control->OnReceiveChatMessage = [weak](const qrtc::IPeer&, const std::string& text) {
        auto self = weak.lock();
        if (!self)
            return;
        // GF_ChatFromRemote returns an empty notice on failure and writes the reason into error; a
        // non-empty notice goes to the host application's chat.
        std::string error;
        const std::string notice = GF_ChatFromRemote(text, error);
        if (notice.empty())
            self->Log("QoraClientReceiveChatMessage] REC_JMSG EX " + error, true);
        else
            self->Send(notice);
    };
    m_control->OnReceiveRigths = [weak](const qrtc::IPeer&, bool allowedToControl, bool shareFiles) {
        // The control right sets view-only input at once. The RIGHTS message carries the peer's
        // control and file-sharing flags but the global GV_ShareClipboard setting. The button
        // refresh is posted to the main thread and is skipped when no main-thread object exists.
        if (auto self = weak.lock()) {
            self->m_input->SetViewOnly(!allowedToControl);
            self->Send(GF_MsgRIGHTS(GV_IdHost, allowedToControl, shareFiles, GV_ShareClipboard));
            // Buttons that need control say so while it is refused.
            if (IMainThread* main = self->m_deps.Main)
                main->Post([weak] {
                    if (auto s = weak.lock())
                        s->m_deps.Window->UpdateButtons(GV_Device.empty() ? "PC" : GV_Device);
                });
        }
    };
    // These run after m_control and m_viewer exist; WireClipboard, for one, installs its handler
    // on m_control.
    WireClipboard();
    WireFileTransfer();
    WireDropAndPrint();
    WireWatchdog();
    WireWindowCommands();
}

// The clipboard flow gets three hooks. Messages for the host go through the pipe, text to place on
// the local clipboard is posted to the main thread, and log lines go to GF_Log. Clipboard data
// from a peer reaches the flow together with the sender's id, device, full version and whether it
// is the host.
void TViewerSession::WireClipboard()
{
    std::weak_ptr<TViewerSession> weak = weak_from_this();
    TQRTCClipboardFlow::THooks hooks;
    hooks.SendToHost = [weak](const std::string& msg) {
        if (auto self = weak.lock())
            self->Send(msg);
    };
    IMainThread* main = m_deps.Main;
    // Without a main-thread object, clipboard text from the remote is never placed on the local
    // clipboard.
    hooks.PutOnLocalClipboard = [weak, main](const std::string& text) {
        if (!main)
            return;
        main->Post([weak, text] {
            auto self = weak.lock();
            if (self && self->m_deps.SetClipboardText)
                self->m_deps.SetClipboardText(text);
        });
    };
    hooks.Log = [](const std::string& text, bool error) { GF_Log(text, error); };
    m_clipboard = std::make_unique<TQRTCClipboardFlow>(std::move(hooks));
    m_control->OnReceiveClipboard = [weak](const qrtc::IPeer& peer, const std::string& format,
                                           const std::string& text) {
        auto self = weak.lock();
        // A null peer handle drops the clipboard message, as does a destroyed session.
        if (!self || !peer)
            return;
        TClipSender sender;
        sender.id = peer->Id();
        sender.device = peer->GetDevice();
        sender.version = peer->GetFullversionRemote();
        sender.isHost = peer->GetPeerType() == qrtc::TPeerType::TPType_Host;
        self->m_clipboard->OnReceiveClipboard(sender, format, text);
    };
}

// ---- signalling relayed by the host application ----

void TViewerSession::DoOnPeerMessage(const TPipeJson& d, const std::string& message)
{
    // A relayed message needs a non-empty "from" and a "type", for example
    // {"from":"123","type":"offer","payload":{...}}. Anything else is logged with the whole raw
    // message and dropped.
    const auto from = GF_JsonText(d, "from");
    const auto type = GF_JsonText(d, "type");
    if (!from || !type || from->empty()) {
        Log("DoOnPeerMessage] Invalid Message " + message, true);
        return;
    }
    // Every later step sits in this try block, so an exception from a JSON accessor or the engine
    // logs the raw message and ends handling of that one message.
    try {
        // The remote computer's details.
        qrtc::TPeerValues v;
        v.Computer_descr = GF_JsonTextOr(d, "computer_descr");
        v.Computer_name = GF_JsonTextOr(d, "computer_name");
        v.Ipaddress_lan = GF_JsonTextOr(d, "ipaddress_lan");
        v.Ipaddress_public = GF_JsonTextOr(d, "ipaddress_public");
        v.Organization_name = GF_JsonTextOr(d, "organization_name");
        // Missing fields take defaults: device "PC", remoteversion "0". Numeric versions go
        // through GF_StrToIntDef, so a missing or non-numeric value becomes 0. Each flag is true
        // only for the exact text "1".
        v.Device = GF_JsonTextOr(d, "device", "PC");
        v.VersionRemote = GF_JsonTextOr(d, "remoteversion", "0");
        v.FullRemoteVersion = GF_StrToIntDef(GF_JsonTextOr(d, "fullremoteversion"), 0);
        v.JSONVer = GF_StrToIntDef(GF_JsonTextOr(d, "JSONVer"), 0);
        v.UseDefaultICE = GF_JsonTextOr(d, "UseDefaultICE") == "1";
        v.isSession0 = GF_JsonTextOr(d, "session0") == "1";
        v.Guid = GF_JsonTextOr(d, "remoteguid");
        // The first non-empty remote guid becomes the session's host guid and later ones never
        // replace it. SendConnectionStats sends nothing while GV_GuidHost is empty.
        if (!v.Guid.empty() && GV_GuidHost.empty())
            GV_GuidHost = v.Guid;
        v.IsNotElevated = GF_JsonTextOr(d, "IsNotElevated") == "1";
        // The invitation's permission flags are read only when an "Invite" key is present;
        // otherwise they keep TPeerValues' own defaults.
        if (d.contains("Invite")) {
            v.ShareFiles = GF_JsonTextOr(d, "AllowFileSharing") == "1";
            v.ShareClipboard = GF_JsonTextOr(d, "ShareClipboard") == "1";
            v.AllowOnlyWieving = GF_JsonTextOr(d, "AllowOnlyVieving") == "1";
            v.NeedApprovation = GF_JsonTextOr(d, "NeedApprovation") == "1";
        }
        // The payload: an object, or a string holding JSON for IOS. Read in
        // place; only the string form is parsed (with the pipe's limits).
        const TPipeJson* payload = nullptr;
        // parsedPayload is declared at this scope so that a payload pointer into it stays valid
        // until the end of the try block.
        TPipeJson parsedPayload;
        if (d.contains("payload")) {
            const TPipeJson& p = d["payload"];
            if (p.is_string()) {
                const TPipeIncoming inner = GF_ParsePipeLine(p.get_ref<const std::string&>());
                if (inner.parsed) {
                    parsedPayload = std::move(inner.doc);
                    payload = &parsedPayload;
                } else {
                    Log("DoOnPeerMessage] GetPayload EX" + inner.error, true);
                }
            } else {
                payload = &p;
            }
            // A payload that is not an object is treated as absent. This covers arrays, numbers
            // and a string that parses to a non-object. The peer below is still set up, but no SDP
            // or candidate is applied.
            if (payload && !payload->is_object())
                payload = nullptr;
        } else {
            Log("DoOnPeerMessage] GetPayload void ", false);
        }
        // The remote side could not connect.
        if (*type == "conerr") {
            // A connection error ends the whole process before any peer is created. Listening on
            // the pipe stops first, so no further message is handled meanwhile.
            Log("DoOnPeerMessage] conerr from " + *from, true);
            if (m_pipe)
                m_pipe->StopListening();
            m_deps.Window->EndProcess();
            return;
        }
        // The peer, created on the first message.
        qrtc::IPeer peer;
        // For a known peer only the version numbers and IP addresses are refreshed; device, names
        // and invitation flags from later messages are not applied.
        if (m_client->GetPeer(*from, peer)) {
            peer->SetFullversionRemote(v.FullRemoteVersion);
            peer->SetVersionRemote(v.VersionRemote);
            peer->SetIpaddress_public(v.Ipaddress_public);
            peer->SetIpaddress_lan(v.Ipaddress_lan);
        } else {
            Log("DoOnPeerMessage]: AddPeer " + *from + "|" + v.Device, false);
            // The first message from a sender creates the peer on a free endpoint, and the flag
            // passed to AddPeer is true only when the type is "init". When AddPeer fails nothing
            // is remembered, so the next message from that sender tries again.
            const int endpoint = m_client->FindEndPoint();
            peer = m_control->AddPeer(*from, endpoint, *type == "init", 0, v);
            if (!peer) {
                Log("DoOnPeerMessage] AddPeer failed for " + *from, true);
                return;
            }
            // The viewer and the input handler are bound to the new peer before the host details
            // are filled in. Connect with the Connecting status then starts the viewer, and
            // AddDViewer registers it under the sender's id.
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
        // This runs for every valid message, with or without a payload. The elevate button is
        // refreshed only when the remote's elevation state differs from the global one.
        if (v.IsNotElevated != GV_IsNotElevated) {
            GV_IsNotElevated = v.IsNotElevated;
            EnableElevateButton();
        }
        // Messages without a usable payload, such as a plain "init", end here once the peer is set
        // up.
        if (!payload)
            return;
        // An offer gets an answer, an answer sets the remote SDP, and a candidate is added with
        // its "id" and "label" (label defaults to "0"); any other type is ignored. The SDP type
        // falls back to the message type when the payload lacks one.
        if (*type == "offer")
            m_client->CreateAnswer(*from, GF_JsonTextOr(*payload, "type", "offer"), GF_JsonTextOr(*payload, "sdp"));
        else if (*type == "answer")
            m_client->SetAndReorderRemoteSDP(*from, GF_JsonTextOr(*payload, "type", "answer"),
                                             GF_JsonTextOr(*payload, "sdp"));
        else if (*type == "candidate")
            m_client->AddIceCandidate(*from, GF_JsonTextOr(*payload, "id"), GF_JsonTextOr(*payload, "label", "0"),
                                      GF_JsonTextOr(*payload, "candidate"));
    } catch (const std::exception& e) {
        Log("DoOnPeerMessage] " + message + " EX " + e.what(), true);
    }
}

// ---- settings from HELLO ----

void TViewerSession::QORA_SetVideoStreamingParameter(const std::string& quality)
{
    // A name VideoQualityFromName does not know leaves m_videoQuality as it was, so the call then
    // re-applies the previous level.
    if (const auto level = qrtc::VideoQualityFromName(quality))
        m_videoQuality = *level;
    const auto preset = qrtc::VideoQualitySettings().GetVideoParameters(m_videoQuality);
    // The capture, audio and codec settings below are set the same way on every call; only the
    // received-audio constraint follows GV_SystemAudioEnabled.
    m_client->SetCameraId(999);
    m_client->SetAudioSource(-1);
    m_client->SetVideoCallEnabled(true);
    m_client->SetSystemAudioEnabled(false);
    m_client->SetAudioCallEnabled(false);
    auto pc = m_client->PeerConnectionConstraints();
    pc.ReceiveAudio = GV_SystemAudioEnabled;
    m_client->SetPeerConnectionConstraints(pc);
    m_client->SetVp8HardwareAcceleration(false);
    m_client->SetVideoCodec(qrtc::TVideoCodec::H264);
    auto vc = m_client->VideoConstraints();
    // The preset fills the video constraints, then a known screen size overrides the maximum
    // dimensions. For a 1920×1080 screen the result is MaxHeight 1920 and MaxWidth 1080; with
    // either size at 0 the preset's values stay.
    qrtc::CopyPresetToConstraints(preset, vc);
    if (m_deps.ScreenWidth > 0 && m_deps.ScreenHeight > 0) {
        // Width into MaxHeight and height into MaxWidth, as the host expects.
        vc.MaxHeight = m_deps.ScreenWidth;
        vc.MaxWidth = m_deps.ScreenHeight;
    }
    m_client->SetVideoConstraints(vc);
    // The window shows the level only once one has been chosen; VQ_NONE leaves the display as it
    // is.
    if (m_videoQuality != qrtc::TQRTCVideoQualty::VQ_NONE)
        m_deps.Window->ShowVideoQuality(static_cast<int>(m_videoQuality.load()));
    Log("QORA_SetVideoStreamingParameter]", false);
}

// Each configured server becomes one URL built from its type, address, port and transport, taken
// in byPosition's iteration order, and its credentials are copied. The URL is logged but the
// credentials are not. The resulting list, empty when there are no servers, is handed to the
// client in one call.
void TViewerSession::QORA_SetIceServers(const CT_IceServerList& servers)
{
    qrtc::TIceServers list;
    for (const auto& [position, s] : servers.byPosition) {
        const std::string url = qrtc::BuildIceServerUrl(s.TType, s.URL, s.port, s.Trasport);
        Log("SetIceServers] url : " + url, false);
        qrtc::TIceServer& item = list.Add();
        item.Url = url;
        item.UserName = s.username;
        item.Password = s.password;
    }
    m_client->SetIceServers(list);
}

void TViewerSession::SetRTCViewer()
{
    // The viewer component logs to our folder, in debug mode with details.
    m_viewer->SetLogPath(GV_LogPath);
    m_viewer->SetLogActive(true);
    m_viewer->SetDebugOn(GV_Debug);
    Log("SetRTCViewer]", false);
}

// Sets the session up in order. It configures the client's logging, marks it as the controlling
// side and activates it, then configures and connects the control object. After that it starts
// file transfer, loads the recorder library only when its file exists, applies the scaling choices
// and shows buttons and a first title.
void TViewerSession::InitializeWindow()
{
    Log("InitializeWindow] QoraClient.active ", false);
    if (GV_Debug) {
        Log("InitializeWindow] DEBUG MODE ON ", false);
        m_client->SetLogFileName(GV_LogPath + "QORA_Client");
    }
    m_client->SetIsControl(true);
    m_client->SetActive(true);
    m_control->SetID(GV_MyID);
    m_control->SetLogPath(GV_LogPath);
    m_control->SetLogActive(true);
    m_control->SetDebugOn(GV_Debug);
    m_control->Connect();
    InitializeFileTransfer();
    if (::access(GV_RecorderDllPath.c_str(), F_OK) == 0) {
        Log("InitializeWindow] SetVideoRecorderDLLPath ", false);
        std::string error;
        m_recorderLoaded = qrtc::TVideoRecClass::InitializeWrapper(GV_ProgramDataPath, error);
        if (!m_recorderLoaded)
            GF_Log("[TQRTCDesktopControl.SetVideoRecorderDLLPath] Error InitializeWrapper in " + GV_ProgramDataPath +
                       " : " + error,
                   true);
    } else {
        Log("InitializeWindow] " + GV_RecorderDllPath + " not found ", false);
    }
    // Automatic recording is only armed here; RecordFrame starts it on the first frame with a
    // known size.
    m_autoRecordPending = GV_AutoRecordingSession;
    // PC and Android hosts follow "fit to window"; others fit.
    m_viewer->SetLock1To1MAX((GV_Device == "PC" || GV_Device == "ADR") ? !GV_FitToWindowAtConnection : false);
    // The operator's own last choice wins over the host application's default.
    qcmd::TViewerOptions options(GV_UserDataPath);
    // Worked case: a PC host with fit-to-window at connection gives lock false. A saved
    // original-size option of true turns it back to true, and a saved integer-scaling option then
    // forces lock false and integer scaling on. Integer scaling is checked last, so it wins over
    // both.
    if (options.Load() && options.Get(qcmd::kOptionOriginalSize))
        m_viewer->SetLock1To1MAX(options.GetBool(qcmd::kOptionOriginalSize, false));
    if (options.GetBool(qcmd::kOptionIntegerScaling, false)) {
        m_viewer->SetLock1To1MAX(false);
        m_viewer->SetIntegerScaling(true);
    }
    m_deps.Window->UpdateButtons(GV_Device.empty() ? "PC" : GV_Device);
    // The first title has only the formatted id; SetApplicationTitle adds the computer name and
    // details later.
    m_deps.Window->ShowTitle(GF_FormatID(GV_IdHost), "", "");
}

void TViewerSession::ShowMainForm()
{
    Log("ShowMainForm]", false);
    // The main window is shown even when the engine failed to load, so the operator can read the
    // reason on the status bar.
    m_deps.Window->ShowMainWindow();
    // Without its engine the session cannot connect: say why, for good.
    if (!m_bindingError.empty())
        m_deps.Window->ShowStatus(LF_TradStr("The connection engine could not be loaded") + ": " + m_bindingError);
    Log("SendMakeMeForeground]", false);
    // The wake-up message carries this window's handle to the host application.
    Send(GF_MsgWAKEUPME(m_deps.Window->WindowHandle()));
}

int64_t TViewerSession::GetWindowHandle()
{
    return m_deps.Window->WindowHandle();
}

IWinViewer* TViewerSession::Viewer()
{
    return m_viewer.get();
}

bool TViewerSession::AdviceToUpdateHost(int64_t versionRemote)
{
    // Only PC hosts are advised to update, and only when NeedsUpdateAdvice accepts the remote's
    // full version.
    return GV_Device == "PC" && qrtc::NeedsUpdateAdvice(versionRemote);
}

void TViewerSession::EnableElevateButton()
{
    // Like every button refresh in this class, an empty GV_Device is treated as "PC".
    m_deps.Window->UpdateButtons(GV_Device.empty() ? "PC" : GV_Device);
}

void TViewerSession::EnableMuteButton()
{
    m_deps.Window->UpdateButtons(GV_Device.empty() ? "PC" : GV_Device);
}

void TViewerSession::ChangeRenderMode(const std::string& mode)
{
    // D2D turns the alternative panel off and OpenGL turns it on; any other mode name changes
    // nothing and logs nothing.
    if (mode == GC_RenderModeD2D) {
        Log("ChangeRenderMode] GC_RenderModeD2D ", false);
        m_deps.Window->SwitchRenderPanel(false);
    } else if (mode == GC_RenderModeOpenGL) {
        Log("ChangeRenderMode] GC_RenderModeOpenGL ", false);
        m_deps.Window->SwitchRenderPanel(true);
    }
}

// ---- the remote computer's details ----

void TViewerSession::SetApplicationTitle()
{
    const std::string formatted = GF_FormatID(GV_IdHost);
    const THostPC& pc = m_viewer->HostPC();
    // With pcname "OFFICE" and ticket "7" the title reads "OFFICE (F) Ticket [7]", where F is
    // GF_FormatID's output; with no name it is F alone.
    std::string title = pc.pcname.empty() ? formatted : pc.pcname + " (" + formatted + ")";
    if (!GV_IdTicket.empty())
        title += " Ticket [" + GV_IdTicket + "]";
    // Connection information: description / organisation - (LAN/public) OS.
    std::string info = pc.pcdescription;
    if (!pc.pcdescription.empty() && !pc.organization_name.empty())
        info += " / " + pc.organization_name;
    if (!info.empty() && !pc.os_version_number.empty())
        info += " - ";
    if (!pc.ipaddress_lan.empty() && !pc.ipaddress_public.empty())
        info += " (" + pc.ipaddress_lan + "/" + pc.ipaddress_public + ") ";
    else if (!pc.ipaddress_lan.empty() || !pc.ipaddress_public.empty())
        info += " (" + pc.ipaddress_lan + pc.ipaddress_public + ") ";
    if (!pc.os_version_full.empty())
        info += " " + pc.os_version_full;
    // The device is known now: the matching side menu first, then the title.
    m_deps.Window->UpdateButtons(GV_Device.empty() ? "PC" : GV_Device);
    m_deps.Window->ShowTitle(title, info, pc.version_remote);
    RefreshHostInfo();
}

// Rebuilds the host-dependent texts: the address-book and switch hints, the optional update advice
// and the quality box. While no quality is chosen (VQ_NONE) the box is planned for Medium.
void TViewerSession::RefreshHostInfo()
{
    const std::string formatted = GF_FormatID(GV_IdHost);
    const std::string name = m_viewer->HostPC().pcname;
    const std::string named = name.empty() ? formatted : name + " (" + formatted + ")";
    const std::string addressBook = LF_TradStr("Add") + " " + named + " " + LF_TradStr("to your address book");
    const std::string switchHint = LF_TradStr("Switch Connection with") + " " + named;
    const bool advise = AdviceToUpdateHost(m_viewer->RemoteFullVersion());
    const std::string adviceText =
        "Please update @1 also on the remote computer (some features may not work as expected)";
    m_deps.Window->ShowHostTexts(addressBook, switchHint,
                                 advise ? LF_TradStrParams(adviceText, {"Quorvel Remote"}) : std::string());
    const auto level = m_videoQuality.load();
    m_deps.Window->ShowQualityBox(qcmd::QualityPlanOf(RemoteDevice(), m_viewer->GetPeer() != nullptr,
                                                      m_viewer->RemoteFullVersion(),
                                                      static_cast<int>(level == qrtc::TQRTCVideoQualty::VQ_NONE
                                                                           ? qrtc::TQRTCVideoQualty::VQ_Medium
                                                                           : level)));
    // Once per session the operator may update the remote client at once.
    if (advise && !m_updatePromptShown.exchange(true) &&
        m_deps.Window->AskQuestion("Remote client update",
                                   LF_TradStrParams(adviceText + ". Do you want to update it now? You will be "
                                                                 "reconnected automatically",
                                                    {"Quorvel Remote"}),
                                   0))
        SendExec("CAutoUpdate");
}

void TViewerSession::BringAppToFront()
{
    m_deps.Window->BringToFront();
    // Besides raising the window, the host application is told this window's handle.
    Send(GF_MsgSEMEFO(m_deps.Window->WindowHandle()));
}

void TViewerSession::ActivateMultimonitorButtons(int numMonitors, int activeMonitor)
{
    m_deps.Window->ShowMonitorButtons(numMonitors, activeMonitor);
}

// ---- connect sequence ----

void TViewerSession::OnViewerStatusChanging(int, int next)
{
    // Only the new status is used. The status-bar update is always posted to the main thread;
    // m_deps.Main is used here without a null check.
    const auto status = static_cast<ViewerStatus>(next);
    // The status bar shows the real state, on the main thread.
    std::weak_ptr<TViewerSession> self = weak_from_this();
    m_deps.Main->Post([self, status] {
        if (auto s = self.lock())
            s->m_deps.Window->ShowStatus(StatusBarText(status));
    });
    if (status == ViewerStatus::Connected) {
        // Connected is handled once until TryToReconnect clears m_connected. First connect:
        // m_reconnecting is false, so first is true. After TryToReconnect it is true, so the next
        // Connected gives first false and skips the chat and host notices.
        if (m_connected.exchange(true))
            return;
        Log("RTCViewerStatusChanging] Connected", false);
        const bool first = !m_reconnecting.exchange(false);
        // Requests block for their sends: never on the frame or main thread.
        std::weak_ptr<TViewerSession> weak = weak_from_this();
        m_deps.RunDetached([weak, first] {
            if (auto self = weak.lock())
                self->SendConnectedSequence(first);
        });
    } else if (status == ViewerStatus::TryToReconnect) {
        GF_Log("[RTCViewerStatusChanging]  TryToReconnect ", false);
        // Clearing m_connected lets the next Connected run the sequence again.
        m_connected = false;
        // The remote's privacy screen is unknown until it answers again.
        m_viewer->PrivateModeEvent(false);
        m_deps.Main->Post([self] {
            if (auto s = self.lock())
                s->ShowPrivacy(false);
        });
        m_reconnecting = true;
    }
}

// On the first connection it sends the chat creation and the connect notice to the host
// application, each followed by a 50 ms pause. On every connection it then sends the connected
// requests to the remote with the chosen quality, where VQ_NONE becomes Medium. It runs on a
// detached worker, so the pauses and blocking sends never hold the caller.
void TViewerSession::SendConnectedSequence(bool firstConnection)
{
    if (firstConnection) {
        GF_Log("[RTCViewerStatusChanging]Connected  SendCreateChat", false);
        Send(GF_MsgCRECHAT(GV_IdHost));
        m_deps.Sleep(std::chrono::milliseconds(50));
        GF_Log("[RTCViewerStatusChanging]Connected  NotifyControlConnectToHost", false);
        Send(GF_MsgCONTOHOST(GV_IdHost));
        m_deps.Sleep(std::chrono::milliseconds(50));
        GF_Log("[RTCViewerStatusChanging]Connected  Resize", false);
    }
    const auto quality = m_videoQuality.load();
    m_control->SendConnectedRequests(RemoteId(), GV_Device,
                                     quality == qrtc::TQRTCVideoQualty::VQ_NONE ? qrtc::TQRTCVideoQualty::VQ_Medium
                                                                               : quality);
}

// ---- the one-second tick and the statistics ----

void TViewerSession::TickSecond()
{
    // Runs once per second: the viewer's own tick, the overlay, the recording-file check, then the
    // labels unless the history thread is refreshing them.
    m_viewer->TickSecond();
    TickStatsOverlay();
    StopRecordingWhenFileGone();
    // The history thread refreshes the labels once it runs.
    if (!HistoryThreadRunning())
        ShowConnectionInfos();
}

void TViewerSession::ShowConnectionInfos()
{
    // Connection statistics once the session is above 5 s, until the
    // candidate pair is known (or when the operator asked for a stats file).
    const int64_t secs = m_viewer->EffectiveConnectionTime();
    // Statistics are requested until a candidate pair has been sent (m_statsSent), or whenever a
    // stats file is pending. Each request needs more than 5 s of connection, a Connected viewer
    // and a remote id.
    if ((!m_statsSent || m_statsToFile) && secs > 5 && m_viewer->Status() == ViewerStatus::Connected &&
        !RemoteId().empty())
        m_client->GetStats(RemoteId());
    // Worked case: 3725 s at 30 fps gives "01h 02' 05'' (30 fps)"; 125 s gives "02' 05'' (30 fps)"
    // without the hour part.
    char text[64];
    if (secs / 3600 > 0)
        std::snprintf(text, sizeof text, "%02lldh %02lld' %02lld'' (%02d fps)", static_cast<long long>(secs / 3600),
                      static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60), m_viewer->FPS());
    else
        std::snprintf(text, sizeof text, "%02lld' %02lld'' (%02d fps)", static_cast<long long>(secs / 60 % 60),
                      static_cast<long long>(secs % 60), m_viewer->FPS());
    m_deps.Window->ShowSessionDuration(LF_TradStr("Session duration") + ": " + text);
    m_deps.Window->ShowRecordingInfo(RecordingStripText());
    Log("UpdateConnectionInfos] " + std::string(text), false);
}

// Hiding sends the panel empty text; showing pushes the current text and then runs one tick at
// once, so the overlay fills without waiting for the next second.
void TViewerSession::ShowStatsOverlay(bool on)
{
    m_statsOverlay.SetShown(on);
    if (m_deps.Panel)
        m_deps.Panel->ChangeStatsOverlay(on, on ? m_statsOverlay.Text() : std::string());
    if (on)
        TickStatsOverlay();
}

void TViewerSession::TickStatsOverlay()
{
    // Each tick while shown stores the panel's painted-frames count and requests fresh statistics.
    // When the overlay says host information is due, it asks the host for it on a detached worker.
    // It then redraws the text and logs the codec only when it changes.
    if (!m_statsOverlay.Shown() || !m_deps.Panel)
        return;
    m_statsOverlay.SetPaintedPerSecond(m_deps.Panel->TakePaintCounter());
    const std::string id = RemoteId();
    if (m_viewer->Status() == ViewerStatus::Connected && !id.empty()) {
        m_client->GetStats(id);
        if (m_statsOverlay.TakeHostInfoDue()) {
            // Timed from here; sent off the main thread.
            std::weak_ptr<qrtc::TQRTCDesktopControl> control = m_control;
            m_deps.RunDetached([control, id] {
                if (auto c = control.lock())
                    c->RequestHostInfo(id);
            });
        }
    }
    m_deps.Panel->ChangeStatsOverlay(true, m_statsOverlay.Text());
    if (const std::string codec = m_statsOverlay.Codec(); codec != m_statsCodecLogged) {
        m_statsCodecLogged = codec;
        Log("StatsOverlay] codec " + codec, false);
    }
}

void TViewerSession::WriteStatsOnNextReport()
{
    // The flag makes ShowConnectionInfos request statistics even after the pair was sent;
    // OnStatistics consumes it on the next report and writes that report once.
    m_statsToFile = true;
}

void TViewerSession::OnStatistics(const std::string& report)
{
    // Every report feeds the overlay while it is shown. It goes to a file once if asked, and is
    // searched for the candidate pair until one has been sent.
    if (m_statsOverlay.Shown())
        m_statsOverlay.OnReport(report);
    if (m_statsToFile.exchange(false)) {
        const std::string path = GV_LogPath + GV_IdHost + "_stats.log";
        // Pretty-printed when it parses, else the raw text.
        std::string text = report;
        // The depth check runs before parsing. The parse does not throw, and dump replaces invalid
        // UTF-8, so a bad report falls back to its raw text rather than failing.
        if (una::JsonDepthWithin(report)) {
            const TPipeJson doc = TPipeJson::parse(report, nullptr, false);
            if (!doc.is_discarded())
                text = doc.dump(2, ' ', false, TPipeJson::error_handler_t::replace);
        }
        // The file is truncated on each write and created readable only by its owner; any write
        // failure is logged, and the descriptor is closed whenever it opened.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || !una::WriteAll(fd, text.data(), text.size()))
            Log("WriteStats] cannot write " + path, true);
        if (fd >= 0)
            ::close(fd);
    }
    if (m_statsSent)
        return;
    // The latest extracted pair is kept under m_pairLock. Because m_statsSent is exchanged only
    // after a successful extraction, only the first report that yields a pair posts
    // SendConnectionStats, even if two reports race.
    const auto pair = GF_ExtractConnectionStats(report, [](const std::string& t, bool e) { GF_Log(t, e); });
    if (pair) {
        std::lock_guard lock(m_pairLock);
        m_candidatePair = *pair;
    }
    if (!pair || m_statsSent.exchange(true))
        return;
    std::weak_ptr<TViewerSession> weak = weak_from_this();
    m_deps.Main->Post([weak, p = *pair] {
        if (auto self = weak.lock())
            self->SendConnectionStats(p);
    });
}

void TViewerSession::SendConnectionStats(const CT_StatRecord& stats)
{
    // m_statsSent is already set when this runs, so a pair with an empty remote candidate type, or
    // a missing host guid, means no CONSTAT message for this session.
    if (stats.RemoteCandidateType.empty())
        return;
    Log("SendConnectionStats] remote " + GV_GuidHost + " " + stats.RemoteCandidateType + " " +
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
    Send(GF_MsgCONSTAT(m));
}

// ---- the operator's actions ----

void TViewerSession::OnApplicationActivation(bool active)
{
    // The clipboard flow learns of every activation change, even when no session is connected.
    m_clipboard->SetWindowActive(active);
    Log(std::string("WndProc] application ") + (active ? "activated" : "deactivated"), false);
    const qrtc::IPeer peer = m_viewer->GetPeer();
    if (m_viewer->Status() != ViewerStatus::Connected) {
        Log("WndProc] not connected to host", false);
        return;
    }
    if (!peer) {
        Log("WndProc] Peer nil ", true);
        return;
    }
    const int64_t version = peer->GetFullversionRemote();
    const std::string id = peer->Id();
    std::weak_ptr<qrtc::TQRTCDesktopControl> control = m_control;
    if (active) {
        // Older remotes get our clipboard text (and file list); newer ones are
        // told to read it. The clipboard is read here, on the main thread.
        std::string text;
        std::vector<TLocalClipPath> files;
        // The local clipboard is read only for remotes whose version takes a pushed clipboard, and
        // the file list only when there is text; newer remotes get no clipboard data here.
        if (qrtc::ActivationPushesClipboard(version)) {
            if (m_deps.ClipboardText)
                text = m_deps.ClipboardText();
            if (!text.empty() && m_deps.ClipboardFiles)
                files = m_deps.ClipboardFiles();
        }
        // An empty plan sends nothing. A file-list send first records the local paths as announced
        // under the older-list source, replacing any earlier announcement.
        const auto sends = ClipboardOnActivation(version, text, files);
        if (sends.empty())
            return;
        for (const TClipboardSend& send : sends)
            if (send.kind == TClipboardSend::Kind::FileList) {
                std::vector<qrtc::TAnnouncedPath> paths;
                for (const TLocalClipPath& f : files)
                    paths.push_back({f.path, f.isFolder});
                m_clipAnnounced->Replace(qrtc::TAnnouncedSource::OlderList, std::move(paths));
            }
        // The sends go through the ordered queue, so they follow earlier chat and clipboard
        // traffic. Each uses a fresh zero channel and is skipped when the control object is gone.
        m_deps.RunOrdered([control, id, sends] {
            auto c = control.lock();
            if (!c)
                return;
            for (const TClipboardSend& send : sends) {
                uint64_t channel = 0;
                if (send.kind == TClipboardSend::Kind::Command) {
                    c->SendText(id, send.bytes);
                } else if (send.kind == TClipboardSend::Kind::Text) {
                    GF_Log("[TQRTCWinViewer.SendClipBoard] send clipboard to " + id, false);
                    c->SecureSendPackToPeer(id, TPackType::PkT_CLipTXT, "", channel, false, send.bytes);
                } else {
                    c->SecureSendPackToPeer(id, TPackType::PkT_ClipFile, "", channel, false, send.bytes);
                }
            }
        });
    } else {
        // Leaving the window: fetch the remote clipboard from older remotes,
        // hand on a cached file list for newer ones, and make sure no
        // modifier stays held on the remote side.
        switch (ClipboardOnLeaving(version, m_clipboard->Cache().Format())) {
        case TClipboardLeave::GetClip:
            // The request for the remote clipboard joins the ordered queue like the other
            // clipboard sends.
            m_deps.RunOrdered([control, id] {
                if (auto c = control.lock())
                    c->SendText(id, "|GetClip|");
            });
            break;
        case TClipboardLeave::HandOnFiles:
            m_clipboard->SetClipboardFromCache(peer->GetDevice());
            break;
        case TClipboardLeave::Nothing:
            break;
        }
        // Every deactivation while connected releases all held input, whatever the clipboard
        // branch did.
        m_input->ReleaseAll();
    }
}

void TViewerSession::ChooseVideoQuality(int level)
{
    // Only levels 1 to 5 are accepted. The level goes through its name so it takes the same path
    // as a quality from HELLO, and the remote is told on a detached worker.
    if (level < 1 || level > 5)
        return;
    const auto quality = static_cast<qrtc::TQRTCVideoQualty>(level);
    QORA_SetVideoStreamingParameter(qrtc::VideoQualityName(quality));
    std::weak_ptr<TQRTCWinViewer> viewer = m_viewer;
    m_deps.RunDetached([viewer, quality] {
        if (auto v = viewer.lock())
            v->SendChangeVideoQuality(quality);
    });
}

void TViewerSession::SendCtrlAltDel()
{
    m_input->SendCtrlAltDel();
}

void TViewerSession::SendExec(const std::string& subCommand, std::chrono::milliseconds contactAhead)
{
    // The viewer's last-contact time is set on the calling thread before the command leaves. The
    // remote id is also read there, and the detached send is skipped when the control object is
    // gone.
    m_viewer->SetLastContact(m_deps.Now() + contactAhead);
    std::weak_ptr<qrtc::TQRTCDesktopControl> control = m_control;
    const std::string id = RemoteId();
    m_deps.RunDetached([control, id, subCommand] {
        if (auto c = control.lock())
            c->SendExec(id, subCommand);
    });
}

void TViewerSession::SendChatToRemote(const std::string& json)
{
    const std::string id = RemoteId();
    // Without a remote id the chat text is dropped with an error log; otherwise it joins the
    // ordered queue.
    if (id.empty()) {
        GF_Log("[SendChatMessage] Peer not found", true);
        return;
    }
    // In order with the clipboard and the other chat messages.
    std::weak_ptr<qrtc::TQRTCDesktopControl> control = m_control;
    m_deps.RunOrdered([control, id, json] {
        if (auto c = control.lock())
            c->SendChatMessage(id, json);
    });
}

void TViewerSession::SendClipboardTextToRemote(const std::string& txt)
{
    // Whatever the remote kept for a locked screen belongs to an older clipboard.
    m_control->ForgetClipboardOnLogon();
    std::weak_ptr<TViewerSession> weak = weak_from_this();
    m_deps.RunOrdered([weak, txt] {
        if (auto self = weak.lock())
            self->SendClipboardText(txt);
    });
}

// PlanClipboardText decides by the remote's full version. A refused plan is only logged with its
// byte size. An extended plan sends the text as a logon status message, pauses 10 ms, then sends
// the bytes as a secure clipboard; otherwise one text pack is sent. Both sends allow 3000 ms.
void TViewerSession::SendClipboardText(const std::string& txt)
{
    const std::string tag = "[TPipeServer.CPipeToServiceDataIn] ";
    const TClipboardTextPlan plan = PlanClipboardText(txt, m_viewer->RemoteFullVersion());
    const std::vector<uint8_t> bytes(plan.bytes.begin(), plan.bytes.end());
    if (plan.refused) {
        GF_Log(tag + "SendClipboardToPeer fails : " + std::to_string(bytes.size()) +
                   " bytes are more than one clipboard message holds",
               true);
        return;
    }
    if (plan.extended) {
        if (!SendLogonInfoStatusMessage(txt))
            GF_Log(tag + "Logon cliboard falis ", true);
        m_deps.Sleep(std::chrono::milliseconds(10));
        if (!SecureSendClipboardToPeer(bytes, 3000))
            GF_Log(tag + "SecureSendClipboardToPeer fails ", false);
    } else if (!SecureSendPackToPeer(static_cast<int>(TPackType::PkT_CLipTXT), "", bytes, false, 3000)) {
        GF_Log(tag + "SendClipboardToPeer fails ", false);
    }
}

void TViewerSession::OpenChat()
{
    Send(GF_MsgOPENCHAT(GV_IdHost));
}

void TViewerSession::MuteSystemAudio(bool mute)
{
    // The mute state is kept on the session as well as applied to the remote system audio through
    // the client.
    m_muted = mute;
    m_client->MuteRemoteSystemAudio(mute);
}

// ---- recording ----

void TViewerSession::RecordFrame(const qrtc::FramePtr& frame)
{
    if (!frame)
        return;
    // The recording pointer is copied under the lock and the frame appended outside it, so a slow
    // AppendFrame never holds m_recordingLock against StopRecording.
    std::shared_ptr<TTHRecordVideo> recording;
    {
        std::lock_guard lock(m_recordingLock);
        recording = m_recording;
    }
    if (recording) {
        recording->AppendFrame(frame);
        return;
    }
    // The first frame of known size starts the automatic recording.
    if (frame->Width() > 0 && frame->Height() > 0 && m_autoRecordPending.exchange(false) && m_deps.Main) {
        GF_Log("[SetFrame] autostart recording ", false);
        std::weak_ptr<TViewerSession> weak = weak_from_this();
        m_deps.Main->Post([weak] {
            auto self = weak.lock();
            if (self && !self->m_closing && !self->IsRecording() && self->StartRecording())
                self->m_deps.Window->ShowRecording(true);
        });
    }
}

bool TViewerSession::IsRecording() const
{
    std::lock_guard lock(m_recordingLock);
    // True only while a recording object exists and reports that it is recording.
    return m_recording && m_recording->Recording();
}

bool TViewerSession::StartRecording()
{
    // A recording needs a recording path, the loaded recorder library, a remote id and a last
    // frame; any missing one returns false with a log line.
    const std::string tag = "[StartRecording] ";
    if (GV_RecordingPath.empty()) {
        GF_Log(tag + ":recordin path not setted", false);
        return false;
    }
    if (!m_recorderLoaded) {
        GF_Log(tag + ":VideRecorderDLL_Loaded not loaded ", false);
        return false;
    }
    const std::string id = RemoteId();
    qrtc::FramePtr frame;
    {
        std::lock_guard lock(m_frameLock);
        frame = m_lastFrame;
    }
    if (id.empty() || !frame) {
        GF_Log(tag + ":no remote screen to record", false);
        return false;
    }
    const auto now = std::chrono::system_clock::now();
    // The folder is derived from the recording path, the remote id and the start time, and is
    // created if missing; the start instant is also frozen into the settings' clock.
    const std::string folder = TTHRecordVideo::FolderFor(GV_RecordingPath, id, now);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) {
        GF_Log(tag + ":setted recording path error " + folder, false);
        return false;
    }
    TTHRecordVideo::TSettings settings;
    settings.LogPath = GV_LogPath;
    settings.LogActive = GV_Debug;
    settings.IdRemoteHost = id;
    settings.RecordingPath = GV_RecordingPath;
    settings.Now = [now] { return now; };
    settings.Log = [](const std::string& text) { GF_Log(text, false); };
    auto recording = std::make_shared<TTHRecordVideo>(settings);
    // The size comes from the last frame, while the frame rate and bit rate always come from the
    // Medium preset, whatever quality the session uses.
    const auto preset = qrtc::VideoQualitySettings().GetVideoParameters(qrtc::TQRTCVideoQualty::VQ_Medium);
    if (!recording->StartRecording(frame->Width(), frame->Height(), preset.MaxFramerate, preset.StartBitRate))
        return false;
    // The last frame is written at once, so the file opens on the current screen, and the
    // recording becomes visible to RecordFrame only after it started.
    recording->AppendFrame(frame);
    std::lock_guard lock(m_recordingLock);
    m_recording = std::move(recording);
    return true;
}

std::string TViewerSession::StopRecording()
{
    std::shared_ptr<TTHRecordVideo> recording;
    {
        std::lock_guard lock(m_recordingLock);
        // The object is swapped out under the lock, so frames arriving meanwhile see no recording.
        // Stopping also disarms automatic recording.
        recording.swap(m_recording);
    }
    m_autoRecordPending = false;
    // Returns the recording folder, or an empty string when nothing was recording.
    if (!recording) {
        GF_Log("[StopRecording] WinViewer not in recording mode", false);
        return {};
    }
    const std::string folder = recording->StopRecording();
    GF_Log("[StopRecording] " + folder, false);
    return folder;
}

void TViewerSession::StopRecordingWhenFileGone()
{
    std::shared_ptr<TTHRecordVideo> recording;
    {
        std::lock_guard lock(m_recordingLock);
        recording = m_recording;
    }
    // Checked every second; when the recording's file has disappeared the recording is stopped and
    // its indicators cleared.
    if (!recording || !recording->FileGone())
        return;
    GF_Log("[StopRecording] EX the recording file is gone: " + recording->FileName() + "; recording stopped", true);
    StopRecording();
    m_deps.Window->ShowRecording(false);
    m_deps.Window->ShowRecordingInfo("");
}

bool TViewerSession::StartStopRecording()
{
    try {
        // A toggle: stopping clears the indicators and opens the folder when one was returned;
        // starting lights the indicator only on success. An exception is logged and reported as
        // false.
        if (IsRecording()) {
            GF_Log("[StartStopRecording] stop recording", false);
            const std::string folder = StopRecording();
            GF_Log("[StartStopRecording] path " + folder, false);
            m_deps.Window->ShowRecording(false);
            m_deps.Window->ShowRecordingInfo("");
            GF_Log("[StartStopRecording] open " + folder, false);
            if (!folder.empty())
                m_deps.Window->OpenFolder(folder);
            return true;
        }
        GF_Log("[StartStopRecording] start recording", false);
        if (!StartRecording()) {
            GF_Log("[StartStopRecording] not recording", false);
            return false;
        }
        m_deps.Window->ShowRecording(true);
        return true;
    } catch (const std::exception& e) {
        GF_Log(std::string("[StartStopRecording] EX: ") + e.what(), true);
        return false;
    }
}

std::string TViewerSession::RecordingStripText() const
{
    int64_t ms = 0;
    {
        std::lock_guard lock(m_recordingLock);
        if (!m_recording || !m_recording->Recording())
            return {};
        ms = m_recording->RecordingTime();
    }
    // Worked case: 65000 ms gives "01' 05''", and 3725000 ms gives "01h 02' 05''". An empty string
    // means no recording is running.
    const long long secs = ms / 1000;
    char text[48];
    if (secs / 3600 > 0)
        std::snprintf(text, sizeof text, "%02lldh %02lld' %02lld''", secs / 3600, secs / 60 % 60, secs % 60);
    else
        std::snprintf(text, sizeof text, "%02lld' %02lld''", secs / 60 % 60, secs % 60);
    return LF_TradStr("Recording in progress") + ": " + text;
}

void TViewerSession::SetRendering(bool on)
{
    if (!on)
        Log("WMWindowPosChanging] window is minimized ", false);
    // A minimised window stops the viewer's rendering; frames still reach RecordFrame through the
    // engine callback.
    m_viewer->SetActive(on);
}

// ---- sends for the host application's commands ----

bool TViewerSession::SecureSendPackToPeer(int packType, const std::string& text, const std::vector<uint8_t>& data,
                                          bool newDataChannel, int timeoutMs)
{
    // Without a remote id nothing is sent and the caller gets false. The channel variable is a
    // fresh zero for each call and the data is copied into the control's byte type.
    const std::string id = RemoteId();
    if (id.empty()) {
        Log("SecureSendPackToPeer] kind " + std::to_string(packType) + ": no session", false);
        return false;
    }
    uint64_t channel = 0;
    return m_control->SecureSendPackToPeer(id, static_cast<TPackType>(packType), text, channel, newDataChannel,
                                           qrtc::TBytes(data.begin(), data.end()), timeoutMs);
}

bool TViewerSession::SecureSendClipboardToPeer(const std::vector<uint8_t>& data, int timeoutMs)
{
    const std::string id = RemoteId();
    if (id.empty()) {
        Log("SecureSendClipboardToPeer] no session", false);
        return false;
    }
    return m_control->SecureSendClipboardToPeer(id, qrtc::TBytes(data.begin(), data.end()), timeoutMs);
}

bool TViewerSession::SendLogonInfoStatusMessage(const std::string& text)
{
    const std::string id = RemoteId();
    // False both when there is no remote id and when the control's send fails.
    return !id.empty() && m_control->SendLogonInfoStatusMessage(id, text);
}

void TViewerSession::StartThreadPrepareToRequestRemoteFiles(const std::vector<std::string>& files,
                                                            const std::string& remoteId, const std::string& destination,
                                                            const std::string& device, bool fromFileWindow,
                                                            bool clipboard)
{
    Log("StartThreadPrepareToRequestRemoteFiles] " + std::to_string(files.size()) + " file(s) from " + remoteId,
        false);
    // Only logs the file count, then hands every argument unchanged to the file-transfer object.
    m_files->StartThreadPrepareToRequestRemoteFiles(files, remoteId, destination, device, fromFileWindow, clipboard);
}

void TViewerSession::CreateFileViewer()
{
    Log("CreateFileViewer]", false);
    m_deps.Window->CreateFileViewer();
}

void TViewerSession::AddToAddressBook(const std::string& idGroup, const std::string& groupName)
{
    // Only a connected session can be added, and only after the operator confirms with OK.
    if (m_viewer->Status() != ViewerStatus::Connected)
        return;
    const TMessageRequest question = GF_AddToAddressBookQuestion(m_viewer->HostPC().pcname, GV_IdHost, groupName);
    if (m_deps.Window->ShowMessage(question) != mrOk)
        return;
    // The password goes to the host application only, never to the log.
    Log("AddToAddressBook] idgroup " + idGroup, false);
    Send(GF_MsgADDTAB(GV_IdHost, GV_HostPassword, idGroup));
}

bool TViewerSession::AddNoteToSession(const std::string& idSession, const std::string& note, bool ticketSolved)
{
    // With no parent pipe id (negative) no note is sent and the answer is false.
    if (GV_FatherPipeID < 0)
        return false;
    // The wait's own result is not used; the answer is whatever GV_NoteSuccess holds after up to
    // 10 s.
    SendAndWaitForHost(GC_ADDNOTE, GF_MsgADDNOTE(GV_IdHost, idSession, note, ticketSolved), 10000);
    Log("AddNoteToSession] get responce ", false);
    return GV_NoteSuccess;
}

void TViewerSession::DisablePromptFotNoteAtTheEndOfsession()
{
    Send(GF_MsgDISNOTE());
}

bool TViewerSession::SendAndWaitForHost(const std::string& op, const std::string& msg, int limitMs)
{
    // The acknowledgement ticket is opened before the message goes out, so a fast answer is not
    // missed. While waiting, the main thread's events are pumped in steps of 10 when a main-thread
    // object exists. Returns the wait's result.
    GV_HostAnswered = false;
    auto ticket = GF_HostAcks().Begin(op);
    Send(msg);
    IMainThread* main = m_deps.Main;
    return GF_HostAcks().Wait(ticket, std::chrono::milliseconds(limitMs), [main] {
        if (main)
            main->PumpEvents(10);
    });
}

// ---- what later parts of the window fill in ----

void TViewerSession::GetGroupsPopupMenu()
{
    // Asking for groups clears the list and both flags first, so entries from the host's answer
    // build a fresh list.
    m_canPopulateGroups = false;
    ResetADDBList();
    m_groupsRequested = true;
    Send(GF_MsgGRPADB());
}

std::vector<std::pair<std::string, std::string>> TViewerSession::Groups() const
{
    // Returns a copy taken under the lock, so callers can use it while new entries arrive.
    std::lock_guard lock(m_groupsLock);
    return m_groups;
}

void TViewerSession::SetADBListPopulated(bool value)
{
    m_adbListPopulated = value;
    // A populated list marks the groups as received and posts PopulateGroupsPopupMenu, which shows
    // the list at once if a prompt is open.
    if (value)
        m_groupsReceived = true;
    // A new list goes to an open prompt at once.
    if (value && m_deps.Main) {
        std::weak_ptr<TViewerSession> self = weak_from_this();
        m_deps.Main->Post([self] {
            if (auto s = self.lock())
                s->PopulateGroupsPopupMenu();
        });
    }
}

void TViewerSession::PopulateGroupsPopupMenu()
{
    if (!m_adbListPopulated)
        return;
    const auto groups = Groups();
    // The populated flag is cleared only when the window accepted the list, so a later call can
    // still show it.
    if (m_deps.Window->ShowAddressBookGroups(groups)) {
        m_adbListPopulated = false;
        if (groups.empty())
            Log("PopulateGroupsPopupMenu] _GroupListAddressBook count 0 ", false);
    }
}

void TViewerSession::ResetADDBList()
{
    // Clears the entries and both flags together under the groups lock.
    std::lock_guard lock(m_groupsLock);
    m_groups.clear();
    m_adbListPopulated = false;
    m_groupsReceived = false;
}

void TViewerSession::AddToADDBList(const std::string& idGroup, const std::string& nameGroup)
{
    {
        std::lock_guard lock(m_groupsLock);
        m_groups.emplace_back(idGroup, nameGroup);
    }
    Log("AddToADDBList] " + idGroup + " " + nameGroup, false);
}

void TViewerSession::UpdateResolutions(const std::vector<std::string>&)
{
    // The resolution lists are accepted and only logged.
    Log("UpdateResolutions]", false);
}

void TViewerSession::UpdateSelectedResolution(const std::string&)
{
    Log("UpdateSelectedResolution]", false);
}

// ---- close sequence ----

void TViewerSession::AskSessionNote(const std::string& sessionId)
{
    ISessionWindow& window = *m_deps.Window;
    try {
        const std::string host = GF_SessionNoteHostText(m_viewer->HostPC().pcname, GV_IdHost);
        // The window asks for the note, with a ticket option only when a ticket id is set.
        // GF_ApplySessionNote then runs synchronously through the actions, which call back into
        // this session and the window. An exception is logged.
        const TSessionNoteOutcome outcome = window.AskSessionNote(host, !GV_IdTicket.empty());
        TSessionNoteActions actions;
        actions.DisableNote = [this] { DisablePromptFotNoteAtTheEndOfsession(); };
        actions.AddNote = [this, sessionId](const std::string& note, bool ticket) {
            return AddNoteToSession(sessionId, note, ticket);
        };
        actions.Notify = [&window](const TMessageRequest& m) { window.ShowMessage(m); };
        GF_ApplySessionNote(outcome, actions);
    } catch (const std::exception& e) {
        GF_Log("[TDesktopView.CloseButton_DWClick] GV_PromptForNote EX " + std::string(e.what()), true);
    }
}

void TViewerSession::CloseConnectionAndApp(const TCloseRequest& request)
{
    // One close at a time, however many requests arrive while it runs.
    ISessionWindow& window = *m_deps.Window;
    // m_closing lets only one close run. A request arriving while the operator's question is open
    // is stored and the question cancelled. Only the first such request is kept; any other
    // duplicate is dropped.
    if (m_closing.exchange(true)) {
        // The host application's close overtakes the operator's question.
        if (m_askingToClose && !m_overtakingClose) {
            m_overtakingClose = std::make_unique<TCloseRequest>(request);
            window.CancelQuestion();
        }
        return;
    }
    TCloseRequest effective = request;
    // With a question, a stored overtaking request wins whatever the operator answered. A plain
    // "no" clears m_closing, so a later close can run.
    if (request.notify) {
        m_askingToClose = true;
        const bool yes = window.AskQuestion("Close connection", "Close the remote connection ?", 0);
        m_askingToClose = false;
        if (m_overtakingClose) {
            effective = *m_overtakingClose;
            m_overtakingClose.reset();
        } else if (!yes) {
            m_closing = false;
            return;
        }
    }
    CloseSequence(effective);
}

// The close runs in a fixed order: stop the recording, save the geometry, report the duration and
// wait for the host, end the threads and release the shared screenshot. Then come the note or
// ticket question and the optional revert, hiding the window, closing the call and flushing the
// pipe.
void TViewerSession::CloseSequence(const TCloseRequest& request)
{
    ISessionWindow& window = *m_deps.Window;
    try {
        // The recording is finalised first, whatever happens next.
        if (IsRecording())
            StopRecording();
        if (GV_Customize)
            window.SaveGeometry();
        // The host application learns how long the session lasted.
        const std::string sessionId = m_viewer->SessionId();
        // Without a session id the reported duration is 0 seconds.
        const int64_t seconds = sessionId.empty() ? 0 : m_viewer->EffectiveConnectionTime();
        Log("CloseConnectionAndApp] NotifyControlDisconnectToHost " + sessionId + " " + std::to_string(seconds),
            false);
        // The host application gets up to 1500 ms to acknowledge the disconnect before the close
        // goes on.
        SendAndWaitForHost(GC_DISTOHOST, GF_MsgDISTOHOST(GV_IdHost, seconds, sessionId), 1500);
        TerminateAllThreads();
        GF_ReleaseSharedScreenshot();
        // Without a session there is neither a note nor a ticket question; asked
        // for by the host application, the ticket question closes by itself.
        const bool askNote = GV_PromptForNote && !sessionId.empty() && (request.notify || request.ForceNotes);
        // The note is asked only with a session id and either the operator's request or a forced
        // note; otherwise a ticket question may follow. A close asked for by the host makes the
        // ticket question close by itself after kTicketQuestionCloseMs.
        if (askNote) {
            AskSessionNote(sessionId);
        } else if (!GV_IdTicket.empty() && !sessionId.empty()) {
            if (window.AskQuestion("Ticket status", "Mark the ticket as resolved?",
                                   request.fromHost ? kTicketQuestionCloseMs : 0)) {
                const std::string msg = GF_MsgCHTHSTA();
                GF_Log("[TDesktopView.SetTicketSolved] " + msg, false);
                Send(msg);
            }
            // A 150 ms pause follows the ticket question, whatever the answer.
            m_deps.Sleep(std::chrono::milliseconds(150));
        }
        // A reverted connection sends the host application the request's control, file, clipboard
        // and monitor permissions.
        if (request.toRevertConnection) {
            Log("CloseConnectionAndApp] SendRevertConnection ", false);
            Send(GF_MsgINVCON(GV_IdHost, request.AllowRemoteControl, request.AllowFileSharing,
                              request.ShareClipboard, request.MonitorList));
        }
        window.HideMainWindow();
        Send(GF_MsgGOFOGRD());
        // From here a close that hangs ends the process all the same.
        TTHCloseApp watchdog;
        // The remote side is told only while a call is up.
        const ViewerStatus status = m_viewer->Status();
        if (status == ViewerStatus::Disconnected) {
            Log("CloseConnectionAndApp] Is disconnected ", false);
        } else {
            using S = ViewerStatus;
            // The remote is told of the close only in these call states, and the viewer switches
            // to Disconnecting before the call is closed; in any other state the call is closed
            // without notice.
            const bool notifyRemote = status == S::Connecting || status == S::Connected || status == S::Freezed ||
                                      status == S::RDPMinimized || status == S::TryToReconnect ||
                                      status == S::ChangingScreen;
            if (notifyRemote)
                m_viewer->SetStatus(S::Disconnecting);
            const std::string id = RemoteId();
            if (!id.empty())
                m_control->CloseViewerCall(id, notifyRemote);
        }
        if (m_pipe)
            m_pipe->FlushAll(1000);
        // The watchdog is stopped only when every step above returned normally; an exception skips
        // this line.
        watchdog.Kill();
    } catch (const std::exception& e) {
        Log("CloseConnectionAndApp] force exit for EX " + std::string(e.what()), true);
    }
    // Whether the sequence finished or threw, listening on the pipe stops and the process ends.
    if (m_pipe)
        m_pipe->StopListening();
    window.EndProcess();
}
