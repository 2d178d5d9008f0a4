// The viewer's session: owns the connection to one remote computer and
// decides everything about it. The WebRTC client, the session controller and
// the viewer component live here; the pipe to the host application, the
// window's hooks, the main thread and the clock are injected, so the whole
// session runs without a display.
//
// It is the window as the pipe handler and the dialogs see it
// (IRemoterdDesktopView): the relayed signalling, the connect and close
// sequences, the one-second tick, ICE servers, codec and video quality, the
// activation rules, the host record and the statistics. The Qt window only
// draws and forwards (ISessionWindow).
#pragma once

#include "hostlink/IRemoterdDesktopView.h"
#include "hostlink/UN_PipeMessages.h"
#include "session/core/QRTCClipboardFlow.h"
#include "session/core/QRTCOrderedSender.h"
#include "session/files/QRTCClipboardAnnounced.h"
#include "session/core/QRTCRemoteBrowser.h"
#include "session/core/QRTCTransferDecisions.h"
#include "session/core/QRTCSessionInput.h"
#include "session/core/QRTCSessionWindow.h"
#include "session/display/QRTCStatsOverlay.h"
#include "session/engine/Frame.h"
#include "session/engine/QRTCVideQualityParameters.h"
#include "session/files/QRTCFileListFeed.h"
#include "session/files/QRTCFilePeerLink.h"
#include "session/protocol/QRTCInterfaces.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class IHostPipe;
class IRenderPanel;
class TQRTCWinViewer;
class TTHPopulateGroupsPopMenu;
class TTHRecordVideo;
class TQRTCFileDrop;
namespace una {
class TTHAggiornaDurConDb;
struct TScreenCapture;
}
namespace qrtc {
class TWebRtcClientVcl;
class TQRTCDesktopControl;
class TQRTCFileTransfer;
class TFileTransReporter;
struct TFileHostEvent;
class TFileToPrintReceiver;
}

struct TViewerSessionDeps {
    std::shared_ptr<qrtc::TWebRtcClientVcl> Client;
    IRenderPanel* Panel = nullptr;
    ISessionWindow* Window = nullptr;
    IMainThread* Main = nullptr;
    // The keyboard layout the operator types with (X layout name).
    std::string KeyboardLayout = "us";
    // The operator's screen, for the video constraints (0 = unknown).
    int ScreenWidth = 0, ScreenHeight = 0;
    std::function<std::chrono::steady_clock::time_point()> Now;  // default: steady clock
    // Runs work that waits for sends, never on the main thread. Default: a
    // detached thread; tests may run it inline.
    std::function<void(std::function<void()>)> RunDetached;
    std::function<void(std::chrono::milliseconds)> Sleep;        // default: real sleep
    // Reads the operator's clipboard text (main thread); default: none.
    std::function<std::string()> ClipboardText;
    // The operator's clipboard file list (main thread); default: none.
    std::function<std::vector<TLocalClipPath>()> ClipboardFiles;
    // Puts a remote text on the operator's clipboard with the viewer's marker
    // (called on the main thread).
    std::function<void(const std::string&)> SetClipboardText;
    // Runs sends in order off the main thread (clipboard, chat). Default: the
    // session's own ordered sender; tests may run them inline.
    std::function<void(std::function<void()>)> RunOrdered;
    // The window's own threads (the Caps Lock step): started at HELLO,
    // stopped by TerminateAllThreads. Optional.
    std::function<void()> StartWindowThreads;
    std::function<void()> StopWindowThreads;
    // The history thread's cycle and options (tests: a fake clock).
    std::function<std::chrono::steady_clock::time_point()> HistoryClock;
    // Wall clock of screenshot names (default: the real one).
    std::function<std::chrono::system_clock::time_point()> WallClock;
    // Shows a screenshot folder (default: the file manager, QORA_FILE_OPENER).
    std::function<void(const std::string& folder)> OpenFolder;
};

class TViewerSession : public IRemoterdDesktopView, public std::enable_shared_from_this<TViewerSession> {
public:
    static std::shared_ptr<TViewerSession> Create(TViewerSessionDeps deps);
    ~TViewerSession() override;
    TViewerSession(const TViewerSession&) = delete;
    TViewerSession& operator=(const TViewerSession&) = delete;

    // The pipe comes after the session: its command handler talks to it.
    void SetPipe(IHostPipe* pipe) { m_pipe = pipe; }

    std::shared_ptr<TQRTCWinViewer> ViewerComponent() const { return m_viewer; }
    std::shared_ptr<qrtc::TWebRtcClientVcl> Client() const { return m_client; }
    std::shared_ptr<qrtc::TQRTCDesktopControl> Control() const { return m_control; }
    TQRTCSessionInput& Input() { return *m_input; }
    // The file-transfer engine (QoraFileTransfer), for the session's whole life.
    std::shared_ptr<qrtc::TQRTCFileTransfer> FileTransfer() const { return m_files; }

    // ---- the file-transfer window's remote pane (QRTCSessionFiles.cpp) ----
    // Where listings and the remote's answers go (main thread); unset: nowhere.
    struct TFileBrowseHooks {
        std::function<void(qrtc::TReceivedListing)> Listing;
        std::function<void(std::vector<std::string> paths)> Removed;
        std::function<void(std::string path)> Created;
    };
    void SetFileBrowseHooks(TFileBrowseHooks hooks);
    const qrtc::TQRTCFileListFeed& ListFeed() const { return *m_listFeed; }
    // Sends of the remote pane to the remote of this session.
    qrtc::TRemoteBrowserLink RemoteBrowserLink();
    // The connection's selected pair, from the statistics (main thread).
    // The selected pair as the statistics step found it (tests set it here).
    void NoteConnectionRoute(const qrtc::TConnectionRoute& route);
    bool ConnectionRelayed() const { return IsRelayed(); }
    // "PC", "MAC", "LNX" ... of the remote (ours when it has not said).
    std::string RemoteDeviceType() const { return RemoteDevice(); }

    // ---- the window's events ----
    // Once a second on the main thread.
    void TickSecond();
    // The application became active (true) or the operator left it.
    void OnApplicationActivation(bool active);
    // The operator chose a video quality in the window (1..5).
    void ChooseVideoQuality(int level);
    // Side-menu commands.
    void SendCtrlAltDel();
    void SendExec(const std::string& subCommand,
                  std::chrono::milliseconds contactAhead = std::chrono::milliseconds(0));
    // QRTCSessionCommands.cpp: the toolbar's commands by control name.
    // Android keys ("butFHome_C" ...): nothing unless the remote is "ADR".
    void PressDeviceKey(const std::string& control);
    // Update, restart, reboot: asked first; sent on "Yes".
    void RunMaintenance(const std::string& control);
    // The privacy button, with its tag (1: shown on).
    void TogglePrivacyMode(int tag);
    // Monitor button `number` (1-based).
    void ChooseMonitor(int number);
    // The operator picked list item `index`.
    void ChooseResolution(int index);
    // Saves the shown frame; false (logged, warned) on failure.
    bool TakeScreenshot();
    // The credential prompt's answer; cancelled: nothing is sent.
    bool CanElevate() const;
    void Elevate(const std::string& userField, const std::string& password, const std::string& dialogDomain);
    void ElevationRefused(int errorCode);
    // The checks before a window opens; false: a notice was shown instead.
    bool CheckAddressBook();
    bool CheckSwitchConnection();
    bool CheckFileTransfer();
    // The remembered choices.
    void RememberOriginalSize(bool on);
    // Other remembered choices of the window (keys of TViewerOptions).
    void RememberChoice(const char* key, bool on);
    bool RememberedChoice(const char* key) const;
    std::string LastScreenshot() const;
    void OpenChat();
    void MuteSystemAudio(bool mute);
    // The recording button: stops a running recording (its folder is opened)
    // or starts one; false when that failed.
    bool StartStopRecording();
    bool IsRecording() const;
    // Starts recording the remote screen at its size; false with the reason logged.
    bool StartRecording();
    // Finalises the recording; its folder (empty when none ran).
    std::string StopRecording();
    // A recording whose file went away (its folder removed) stops, logged as
    // an error, instead of encoding into a file nobody can reach.
    void StopRecordingWhenFileGone();
    // A double click on the connection information: the next statistics
    // report is written to the log folder (id + "_stats.log").
    void WriteStatsOnNextReport();
    // The statistics box over the picture (a menu toggle).
    void ShowStatsOverlay(bool on);
    bool StatsOverlayShown() const { return m_statsOverlay.Shown(); }
    // The window was minimised (false) or restored (true).
    void SetRendering(bool on);
    // Sends the message and waits (pumping the main thread) for the host
    // application's acknowledgement; true when it came in time.
    bool SendAndWaitForHost(const std::string& op, const std::string& msg, int limitMs);
    // Stops the history, group and window threads; the history thread writes
    // the final duration first (waited for a bounded time).
    void TerminateAllThreads();
    bool HistoryThreadRunning() const;

    // ---- IRemoterdDesktopView ----
    IWinViewer* Viewer() override;
    int64_t GetWindowHandle() override;
    bool UpdateHistoryAndInfos(int64_t timeStart) override;
    void DoOnPeerMessage(const TPipeJson& doc, const std::string& message) override;
    void QORA_SetVideoStreamingParameter(const std::string& quality) override;
    void QORA_SetIceServers(const CT_IceServerList& servers) override;
    IWinViewer* GetViewer() override { return Viewer(); }
    void CreateFileViewer() override;
    void ShowMainForm() override;
    bool AdviceToUpdateHost(int64_t versionRemote) override;
    void CreateAndStartAllThread() override;
    void UpdateConnectionInfos() override;
    void InsertHistory(const THistoryInsert& record) override;
    bool AddNoteToSession(const std::string& idSession, const std::string& note, bool ticketSolved) override;
    void DisablePromptFotNoteAtTheEndOfsession() override;
    void SetRTCViewer() override;
    void UpdateRemoteBrowserLastDirectiory(const std::string& path) override;
    void UpdateLocalBrowserLastDirectiory(const std::string& path) override;
    std::string GetRemoteBrowserLastDirectiory() override;
    void InitializeWindow() override;
    bool SecureSendPackToPeer(int packType, const std::string& text, const std::vector<uint8_t>& data,
                              bool newDataChannel, int timeoutMs) override;
    bool SecureSendClipboardToPeer(const std::vector<uint8_t>& data, int timeoutMs) override;
    void StartThreadPrepareToRequestRemoteFiles(const std::vector<std::string>& files, const std::string& remoteId,
                                                const std::string& destination, const std::string& device,
                                                bool fromFileWindow, bool clipboard) override;
    void AddToAddressBook(const std::string& idGroup, const std::string& groupName) override;
    void CloseConnectionAndApp(const TCloseRequest& request) override;
    void SetApplicationTitle() override;
    bool GetCanPopulateGroupForAddAddressBook() override { return m_canPopulateGroups; }
    void SetCanPopulateGroupForAddAddressBook(bool value) override { m_canPopulateGroups = value; }
    bool isAassignedForm_GroupPromptForAddAB() override { return false; }
    void GetGroupsPopupMenu() override;
    void PopulateGroupsPopupMenu() override;
    void ResetADDBList() override;
    void AddToADDBList(const std::string& idGroup, const std::string& nameGroup) override;
    bool GetADBListPopulated() override { return m_adbListPopulated; }
    void SetADBListPopulated(bool value) override;
    void StartPopulateGroupsPopMenu() override;
    void ActivateMultimonitorButtons(int numMonitors, int activeMonitor) override;
    void BringAppToFront() override;
    void SendConnectionStats(const CT_StatRecord& stats) override;
    void UpdateResolutions(const std::vector<std::string>& resolutions) override;
    void UpdateSelectedResolution(const std::string& resolution) override;
    bool SendLogonInfoStatusMessage(const std::string& text) override;
    void EnableElevateButton() override;
    void EnableMuteButton() override;
    void ChangeRenderMode(const std::string& mode) override;
    void SendChatToRemote(const std::string& json) override;
    void SendClipboardTextToRemote(const std::string& txt) override;
    void SendClipboardFilesToRemote(const std::string& description) override;

    TQRTCClipboardFlow& Clipboard() { return *m_clipboard; }

    // QRTCSessionDropPrint.cpp. Local files dropped at (x, y) of the remote
    // screen: with file sharing and control only; false when nothing was sent.
    bool DropFiles(const std::vector<std::string>& paths, int x, int y);
    // The selected candidate pair is a relayed one, or not known yet.
    bool IsRelayed() const;

    // The close sequence has started (or is asking).
    bool Closing() const { return m_closing; }
    // A group list has come since the last request / one was asked for.
    bool GroupsReceived() const { return m_groupsReceived; }
    bool GroupsRequested() const { return m_groupsRequested; }
    // The address book's groups as last received (id, name).
    std::vector<std::pair<std::string, std::string>> Groups() const;

private:
    void AskSessionNote(const std::string& sessionId);
    void CloseSequence(const TCloseRequest& request);
    explicit TViewerSession(TViewerSessionDeps deps);
    void Wire();
    void OnViewerStatusChanging(int previous, int next);
    void SendConnectedSequence(bool firstConnection);
    void RefreshHostInfo();
    // QRTCSessionCommands.cpp
    void WireWindowCommands();
    void ShowMonitorsInfo(int count, int active, int width, int height);
    void FillResolutions(const TQRTCScreenResolutions& list);
    void SelectResolutionOfSize(int width, int height);
    void ShowPrivacy(bool on);
    std::string RemoteDevice() const;
public:
    // A statistics report from the engine (any thread).
    void OnStatistics(const std::string& report);

private:
    void Send(const std::string& msg);
    std::string RemoteId() const;
    void Log(const std::string& text, bool error = false) const;
    // QRTCSessionFiles.cpp
    void WireFileTransfer();
    void InitializeFileTransfer();
    void ViewerTrasnferFileHostEvent(const qrtc::TFileHostEvent& e);
    void HFileTransferOnStopReceiveClipboardFiles();
    // QRTCSessionDropPrint.cpp
    void WireDropAndPrint();
    void OnDropPath(const std::string& folder);
    bool SaveDocumentToPrint(const std::string& id, const std::string& title, const std::string& data);
    void WireFileBrowsing();
    // QRTCViewerSessionThreads.cpp
    void WireWatchdog();
    void ShowStatusOf(ViewerStatus status);
    void KeepLastFrame(const qrtc::FramePtr& frame);
    una::TScreenCapture CurrentScreen() const;
    void ShowConnectionInfos();

    void WireClipboard();
    void SendClipboardText(const std::string& txt);

    void RecordFrame(const qrtc::FramePtr& frame);
    std::string RecordingStripText() const;

    TViewerSessionDeps m_deps;
    TQRTCOrderedSender m_orderedSender;
    // Recording: the recorder library bound at InitializeWindow, the running
    // recording, and the automatic start waiting for a frame of known size.
    bool m_recorderLoaded = false;
    std::atomic<bool> m_autoRecordPending{false};
    mutable std::mutex m_recordingLock;
    std::shared_ptr<TTHRecordVideo> m_recording;
    std::unique_ptr<TQRTCClipboardFlow> m_clipboard;
    IHostPipe* m_pipe = nullptr;
    std::shared_ptr<qrtc::TWebRtcClientVcl> m_client;
    std::shared_ptr<qrtc::TQRTCDesktopControl> m_control;
    std::shared_ptr<TQRTCWinViewer> m_viewer;
    std::unique_ptr<TQRTCSessionInput> m_input;

    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_reconnecting{false};
    std::atomic<bool> m_statsSent{false};
    std::atomic<bool> m_statsToFile{false};
    TQRTCStatsOverlay m_statsOverlay{m_deps.Now};
    std::string m_statsCodecLogged; // main thread
    void TickStatsOverlay();
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_updatePromptShown{false};
    bool m_muted = false;
    std::string m_bindingError;
    std::atomic<bool> m_canPopulateGroups{false};
    std::atomic<bool> m_adbListPopulated{false};
    std::atomic<bool> m_groupsReceived{false};
    std::atomic<bool> m_groupsRequested{false};
    // A close request that came while "Close the remote connection ?" was open.
    bool m_askingToClose = false;
    std::unique_ptr<TCloseRequest> m_overtakingClose;
    std::atomic<qrtc::TQRTCVideoQualty> m_videoQuality{qrtc::TQRTCVideoQualty::VQ_NONE};
    mutable std::mutex m_groupsLock;
    std::vector<std::pair<std::string, std::string>> m_groups;

    mutable std::mutex m_threadsLock;
    std::unique_ptr<una::TTHAggiornaDurConDb> m_history;
    std::unique_ptr<TTHPopulateGroupsPopMenu> m_groupsThread;
    mutable std::mutex m_frameLock;
    qrtc::FramePtr m_lastFrame;
    // Main thread only: the list shown and the guard of its filling.
    std::vector<qcmd::TResolutionItem> m_resolutionItems;
    bool m_receivingResolutions = false;
    int m_monitorCount = 0;
    std::string m_lastScreenshot;
    mutable std::mutex m_pairLock;
    std::optional<CT_StatRecord> m_candidatePair; // the selected pair, once known
    std::unique_ptr<TQRTCFileDrop> m_drop;
    std::unique_ptr<qrtc::TFileToPrintReceiver> m_print;
    // The files our clipboard offered the remote: the only ones its paste (RCPFILE) gets.
    std::shared_ptr<qrtc::TClipboardAnnouncedFiles> m_clipAnnounced;
    // Declared last: its threads end first. The reporter is used on the main thread only.
    std::shared_ptr<qrtc::TQRTCFileTransfer> m_files;
    std::unique_ptr<qrtc::TFileTransReporter> m_fileTrans;
    std::shared_ptr<qrtc::IFilePeerLink> m_fileLink;
    std::unique_ptr<qrtc::TQRTCFileListFeed> m_listFeed = std::make_unique<qrtc::TQRTCFileListFeed>();
    std::shared_ptr<TFileBrowseHooks> m_browseHooks; // main thread
};
