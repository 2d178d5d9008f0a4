// The session controller: everything the two ends of a session exchange on
// the data channels, for both roles of the library.
//
// Viewer role (this program): the main window creates the controller over
// its WebRTC client, calls Connect, registers the viewer component of each
// remote id (AddDViewer) and adds the peer with isControl false. Handlers
// find the component by the delivering peer's id and update it; the
// requests after connecting go out with SendConnectedRequests.
//
// Host role (the controlled computer, e.g. tools/remote-host): set
// HostEnvironment (monitors, display modes, GUI state, privacy input lock),
// call Connect, add each controlling peer with isControl true (streaming
// starts on the first). Received commands are answered by the controller
// itself: rights ("RERIGHTS" -> "CORIGHTS", rights from the peer values
// given to AddPeer), "CRBlScr", "Req" -> "Info", "RMonRes" -> "MonRes",
// "ChangeActiveMonitor", "CHSRes", "CVQuality", "QGUIS", "ImAlive", "IAMAL".
// The host sends "HeartBeat" at its own pace with SendHeartBeat.
//
// Host role in code (the remote host):
//   auto control = TQRTCDesktopControl::Create(client);   // client: SetCameraId, SetActive(true)
//   control->SetHostEnvironment(env);                      // monitors, modes, GUI, input lock...
//   control->OnReceiveDesktopEvent = ...;                  // input of a peer allowed to control
//   control->Connect();
//   control->AddPeer(viewerId, client->FindEndPoint(), true, 0, rightsOfThatViewer);
//   client->CreateOffer(viewerId);                         // signalling stays the caller's
//   ... every few seconds: control->SendHeartBeat(viewerId); per frame: CheckPrivacyScreenStatus().
// The rights a viewer holds are the TPeerValues given to AddPeer
// (AllowOnlyWieving, ShareFiles, ShareClipboard, PrivateMode).
//
// Assign the events before Connect: they are read from the engine's threads.
//
// Which role handles a command follows the delivering peer's type: commands
// from a controlling peer (TPType_Control) are host-role commands, commands
// from a host peer are viewer-role ones. A host can therefore never make a
// viewer act as a controlled computer, nor the other way round.
//
// Threads: handlers run on the engine's delivery threads; a message that
// arrives on the main thread (IsMainThread) moves to a free-running thread
// holding only weak references. Sends block their caller up to their
// time-out: do not send from the main thread.
#pragma once

#include "session/protocol/QRTCIWinViewer.h"
#include "session/engine/WebrtcClientVcl.h"
#include "session/protocol/QRTCControls.h"
#include "session/protocol/QRTCHostEnvironment.h"
#include "session/protocol/QRTCInterfaces.h"
#include "session/protocol/QRTCPackType.h"
#include "session/protocol/QRTCPeerTransport.h"
#include "session/protocol/QRTCReceiveWorkers.h"
#include "session/QRTCTxtFileLog.h"
#include "support/UNA_RepeatedLog.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qrtc {

class TCommandPieces;

// A host reports at most this many monitors; anything beyond is not a desktop.
constexpr int kMaxMonitors = 64;
// Largest remote screen side we accept (as for frames).
constexpr int kMaxScreenSide = 16384;

// What the controller takes from outside; every member has a default.
struct TDesktopControlDeps {
    std::function<bool()> IsMainThread;                                 // default: never
    std::function<std::chrono::steady_clock::time_point()> Now;         // default: steady clock
    std::function<void(std::chrono::milliseconds)> Sleep;               // default: real sleep
    std::function<std::chrono::system_clock::time_point()> UtcNow;      // default: system clock
    std::shared_ptr<IPeerTransport> Transport;                           // default: over the client
};

class TQRTCDesktopControl : public std::enable_shared_from_this<TQRTCDesktopControl> {
public:
    static constexpr int kSendTimeoutMs = 3000;

    // Subscribes to the client's events (they hold the controller weakly).
    static std::shared_ptr<TQRTCDesktopControl> Create(std::shared_ptr<TWebRtcClientVcl> client,
                                                       TDesktopControlDeps deps = {});
    ~TQRTCDesktopControl();
    TQRTCDesktopControl(const TQRTCDesktopControl&) = delete;
    TQRTCDesktopControl& operator=(const TQRTCDesktopControl&) = delete;

    // ---- events (fire only when set; on engine or receive threads) ----
    std::function<void(const IPeer&, bool allowedToControl, bool shareFiles)> OnReceiveRigths;
    // Formats: "CLIPTXT", "CLIPFILE", "READ", "ACSPEPASTE".
    std::function<void(const IPeer&, const std::string& format, const std::string& text)> OnReceiveClipboard;
    std::function<void(const std::string& peerId, const std::string& command)> OnReceiveCMDAppMessage;
    std::function<void(const std::string& peerId, TPerrEvent)> OnPeerEvent;
    std::function<void(const std::string& peerId, TPeerConnectionStatus)> OnPeerConnectionStatusChange;
    std::function<void(const IPeer&, const std::string& text)> OnReceiveChatMessage;
    // Host role: input from a controlling peer that holds the right to control.
    std::function<void(const IPeer&, const TBytes& event)> OnReceiveDesktopEvent;
    std::function<void(const IPeer&, const std::string& json)> OnSimulateInput;
    std::function<void(const IPeer&, const std::string& idfile, int chunk, int numchunk, int chunkSize,
                       const std::string& checksum, const TBytes& data)>
        OnReceiveFileToPrint;
    // File browsing lists ("2" by type, "7"), handed on as received.
    std::function<void(const IPeer&, char listType, const TBytes& list)> OnReceiveFileList;
    // File-transfer commands (text pieces or the JSON text), by name only.
    std::function<void(const IPeer&, const std::string& name, const std::string& text)> OnFileCommand;
    // Writes one received file chunk (header checked); runs on the chunk worker
    // (new procedure) or the delivering thread (old procedure).
    std::function<void(const IPeer&, const TBytes& chunk)> OnWriteChunkReceived;
    // Host role.
    std::function<void(int monitor)> OnActiveMonitorChange;
    std::function<void(int monitor, const TQRTCScreenResolution&)> OnScreenResolutionChange;
    std::function<void(int monitor)> OnStartStreaming, OnStopStreaming;
    std::function<void(const IControlPC&)> OnAddControl, OnDeleteControl;
    // Every log line, besides the log file (tests, diagnostics).
    std::function<void(const std::string& text, bool error)> OnLog;

    // ---- settings ----
    void SetID(const std::string& id);
    std::string GetID() const;
    void SetPassword(const std::string& password); // never logged
    std::string GetPassword() const;
    std::atomic<bool> AllowChangeResolution{true};
    // Creates LogPath + "QRTC_DControl.log" once both are known.
    void SetLogPath(const std::string& path);
    void SetLogActive(bool on);
    void SetDebugOn(bool on) { m_debugOn = on; }
    std::string ClipboardOnLogon() const;
    // A new clipboard text from the operator: the kept logon text is stale.
    void ForgetClipboardOnLogon();
    // Host role: id of the peer whose desktop event was accepted last.
    std::string IDControlLastAction() const;
    // Host role: set before Connect.
    void SetHostEnvironment(THostEnvironment env);

    // ---- session ----
    void Connect();
    void Disconnect();
    bool Connected() const { return m_connected; }
    IPeer AddPeer(const std::string& id, int endpoint, bool isControl, int activeMonitor,
                  const TPeerValues& values, bool forceCGICapture = false);
    IPeer GetPeer(const std::string& id) const;

    // Viewer role: closing and resetting calls.
    // A close command from the host: the viewer component takes the status
    // of the reason.
    void HostCloseConnection(const std::string& idPeer, TReasonsToDisconnect reason);
    // Closes the call (sending "|Exec|CCall|" first when asked) and removes
    // the viewer component, which is returned.
    std::shared_ptr<IWinViewer> CloseViewerCall(const std::string& id, bool sendCloseMsg);
    // Ends the call so the remote can call back: one unretried "|Exec|CCall|"
    // when asked, the call closed, the peer unbound. Always false.
    bool ResetCalltoReconnect(const std::string& id, bool sendClosingMsg);

    // Viewer role: the viewer component of each remote id.
    void AddDViewer(const std::string& id, const std::shared_ptr<IWinViewer>& viewer);
    std::shared_ptr<IWinViewer> getViewer(const std::string& id) const;
    std::shared_ptr<IWinViewer> RemoveViewer(const std::string& id);

    // Host role: the controlling peers.
    TControls& Controls() { return m_controls; }
    void AddControl(const IControlPC& control);

    // ---- sends ----
    // One message with retries until msTimeout; false at once for an unknown,
    // closed, disconnected or failed peer. For PkT_FileChunk with
    // createDataChannel a new channel is made once and returned in datachannel.
    bool SecureSendPackToPeer(const std::string& idPeer, TPackType sendType, const std::string& msgTxt,
                              uint64_t& datachannel, bool createDataChannel, const TBytes& msgData,
                              int msTimeout = kSendTimeoutMs);
    bool SendText(const std::string& idPeer, const std::string& text, int msTimeout = kSendTimeoutMs);
    // Clipboard text of any length as extended-clipboard fragments.
    bool SecureSendClipboardToPeer(const std::string& idPeer, const TBytes& data, int msTimeout = kSendTimeoutMs);
    // Input: only while the peer is connected or completed; gives up on failed.
    bool SendDesktopEvent(const std::string& idPeer, const TBytes& event, int msTimeout = kSendTimeoutMs);
    static TBytes MakePakToSendList(const std::vector<std::string>& items, char listType);
    static TBytes MakePakToSendList00(const std::vector<std::string>& items, char listType);

    // ---- viewer role: requests to the host ----
    // After the viewer first reaches Connected (and after each reconnection):
    // "RERIGHTS", "CRBlScr|2", "RMonRes", "CVQuality" by the host's device.
    void SendConnectedRequests(const std::string& idPeer, const std::string& ownDevice,
                               ::TQRTCVideoQualty quality);
    bool RequestInfoMonitor(const std::string& idPeer);
    bool RequestMonitorResolutions(const std::string& idPeer);
    bool RequestChangetActiveMonitor(const std::string& idPeer, int monitor);
    bool ChangeScreenResolution(const std::string& idPeer, const TQRTCScreenResolution& resolution);
    bool SendChangeVideoQuality(const std::string& idPeer, ::TQRTCVideoQualty quality);
    bool QueryGUIStatus(const std::string& idPeer);
    bool RequestControlRights(const std::string& idPeer);
    bool RequestHostInfo(const std::string& idPeer);
    bool SendYouAreFreezed(const std::string& idPeer);
    bool SetPrivacyMode(const std::string& idPeer, bool activate, const std::string& message,
                        const std::string& title);
    bool GetPrivacyModeStatus(const std::string& idPeer);
    bool PowerOffPeerMonitor(const std::string& idPeer, bool off);
    bool SendExec(const std::string& idPeer, const std::string& subCommand); // "CAutoUpdate", "CReboot", ...
    bool SendRevConnection(const std::string& idPeer);
    // A chat message (UTF-8) as "5"; from the main thread it is sent from a
    // thread of its own, so the caller never waits.
    bool SendChatMessage(const std::string& idPeer, const std::string& text);
    bool ResponceContactToHost(const std::string& idHost);
    bool SendLoginCMD(const std::string& idHost, const std::string& userName, const std::string& password);
    bool SendLogonInfoStatusMessage(const std::string& idHost, const std::string& text);
    bool SendSimulateInput(const std::string& idHost, const std::string& value, const std::string& layout);
    // "DOSPEPASTE": the remote pastes what it holds.
    bool SendDoPaste(const std::string& idHost);
    // Device keys of a mobile host ("homedc", "backdc", ...).
    bool SendHomeToDevice(const std::string& idHost) { return SendText(idHost, "|homedc|"); }
    bool SendBackToDevice(const std::string& idHost) { return SendText(idHost, "|backdc|"); }
    bool SendLockToDevice(const std::string& idHost) { return SendText(idHost, "|lockdc|"); }
    bool SendPowerToDevice(const std::string& idHost) { return SendText(idHost, "|powerdc|"); }
    bool SendRecentsToDevice(const std::string& idHost) { return SendText(idHost, "|recentsdc|"); }
    bool SendRotateScreen(const std::string& idHost) { return SendText(idHost, "|rotate|"); }
    bool SendSettingsToDevice(const std::string& idHost) { return SendText(idHost, "|settingsdc|"); }
    bool SendVolumeUpToDevice(const std::string& idHost) { return SendText(idHost, "|volumeupdc|"); }
    bool SendVolumeDownToDevice(const std::string& idHost) { return SendText(idHost, "|volumedowndc|"); }

    // ---- host role: answers and announcements ----
    bool SendRigthsToControl(const std::string& id, bool onlyWieving, bool shareFiles, bool privateMode);
    bool SendHostInfo(const std::string& idPeer);
    bool SendGUIStatus(const std::string& idPeer);
    bool SendHeartBeat(const std::string& idControl);
    bool SendContactToControl(const std::string& idControl);
    void SetControlAlive(const std::string& idPeer);
    void SetGUIState(const std::string& idPeer, bool isOn);
    void SendPrivateModeStatusToControls();
    bool PrivactMode() const { return m_privactMode; }
    bool LockLocalInput() const { return m_lockLocalInput; }
    void SetLockLocalInput(bool on);
    bool SendActiveSpecialPaste(const std::string& idPeer);
    // Closes the call with a controlling peer ("Exec" "CCall"); never on the
    // main thread. A peer the client does not know is removed all the same.
    void ReqCloseCall(const std::string& idPeer);
    // The input replay clicked where a peer drops files ("MouseTrap"):
    // raises that peer's drop-path notice.
    void DropPathExecuted(const std::string& idPeer);
    // Call once per captured frame: when the privacy screen's state changed,
    // every controlling peer is told ("PRVMode").
    void CheckPrivacyScreenStatus();

    // ---- monitors, resolutions, quality ----
    void LoadMonitorsInfo();
    std::vector<QRTCMonitor> MonitorInfo();
    int GetActiveMonitor() const { return m_activeMonitor; }
    bool ChangeActiveMonitor(int numMonitor, bool force);
    bool SendMonitorResolutions(const std::string& idPeer);
    void SendMonitorsUpdate(int activeMonitor);
    bool ChangeDisplayMode(int numon, int idSetting, const TQRTCScreenResolution& resolution);
    void SendChangeResolution(int width, int height);
    void ViewerOnChangeMonitorResolution(const std::string& idPeer, int width, int height);
    void SetScreenResolutions(const std::string& idPeer, const std::vector<TQRTCScreenResolution>& list);
    std::pair<int, int> TranslateCoordinatesOnActiveMonitor(int x, int y) const;
    void StartStreaming(int activeMonitor);
    void StopStreaming();
    void RestartStreaming();

    // ---- version gates ----
    bool PeerAcceptJSON(const std::string& idPeer) const;
    bool IsNewProcedure() const { return m_isNewProcedure; }

    // ---- receive entry points (the client's events end here) ----
    void ClientWebRTCReceiveData(const IPeer& sender, const std::string& data);
    void ClientWebRTCReceiveDataJSON(const IPeer& sender, const nlohmann::ordered_json& json);
    void ClientWebRTCReceiveDataByte(const IPeer& sender, const TBytes& data);
    void ClientWebRTCReceiveClipBoard(const IPeer& sender, const TBytes& data);
    void ClientWebRTCReceiveClipBoardHDROP(const IPeer& sender, const TBytes& data);
    void ClientWebRTCReceiveChatMessage(const IPeer& sender, const TBytes& data);
    void ClientWebRTCReceiveDesktopEvent(const IPeer& sender, const TBytes& data);
    void ClientWebRTCReceiveCustomScreenIcon(const IPeer& sender, const TBytes& data);
    void ClientWebRTCOnStatusChanged(const IPeer& peer, TWebrtcState state);

private:
    TQRTCDesktopControl(std::shared_ptr<TWebRtcClientVcl> client, TDesktopControlDeps deps);
    void Subscribe();
    void Log(const std::string& text);
    void LogError(const std::string& text);
    // A refusal of what a peer sent: logged once per kind, a flood counted.
    void LogRefusal(const char* kind, const std::string& text);
    void RaisePeerEvent(const std::string& peerId, TPerrEvent e);
    std::shared_ptr<IPeerTransport> Transport() const { return m_transport; }
    // Moves a handler off the main thread; false when it ran nothing there.
    bool RunOffMainThread(const IPeer& sender, std::function<void(TQRTCDesktopControl&, const IPeer&)> work);
    // One attempt through the peer, no retry ("ImAlive", "CHSRes").
    bool SendTextOnce(const std::string& idPeer, const std::string& text);
    bool SendToControls(const std::string& text, const std::string& except = {});
    void HandleTextCommand(const IPeer& sender, const std::string& text);
    void HandleViewerCommand(const IPeer& sender, const TCommandPieces& p, const std::string& text);
    void HandleHostCommand(const IPeer& sender, const TCommandPieces& p, const std::string& text);
    void HandleRights(const IPeer& sender, const TCommandPieces& p);
    void HandleHeartBeat(const IPeer& sender, const TCommandPieces& p);
    void HandleScreenInfo(const IPeer& sender, const TCommandPieces& p);
    void HandleResolutionList(const IPeer& sender, const std::string& list);
    void HandleMouse(const IPeer& sender, const TCommandPieces& p);
    void HandleClose(const IPeer& sender, const std::string& name);
    void HandlePrivacyRequest(const IPeer& sender, const TCommandPieces& p);
    void HandleChangeResolution(const IPeer& sender, const TCommandPieces& p);
    void HandleChangeVideoQuality(const IPeer& sender, const std::string& name);
    bool AllowedToControl(const IPeer& sender, const char* what);
    std::vector<QRTCMonitor> MonitorsSnapshot() const;
    void DoOnRemoveControl(const IControlPC& removed);

    const std::weak_ptr<TWebRtcClientVcl> m_client;
    TDesktopControlDeps m_deps;
    std::shared_ptr<IPeerTransport> m_transport;

    mutable std::mutex m_settingsLock;
    std::string m_ownId, m_password, m_clipboardOnLogon, m_logPath, m_idControlLastAction;
    std::string m_logonTextSent; // the last "LogonActive" text sent (under m_settingsLock)
    bool m_logActive = false;
    std::atomic<bool> m_debugOn{false};
    std::unique_ptr<TTxtFileLog> m_log;
    una::TRepeatedLog m_refusals;
    THostEnvironment m_env;

    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_privactMode{false}, m_lockLocalInput{false}, m_inStreaming{false};
    std::atomic<int> m_activeMonitor{0};
    std::atomic<bool> m_isNewProcedure{false};

    mutable std::mutex m_monitorsLock;
    std::vector<QRTCMonitor> m_monitors;

    mutable std::mutex m_viewersLock;
    std::map<std::string, std::shared_ptr<IWinViewer>> m_viewers;
    TControls m_controls;

    std::unique_ptr<TTReceiveDataBytesEvent> m_chunkPool;
};

} // namespace qrtc
