// The viewer's main window: owner of one remote-control session.
#pragma once

#include "ui/IRemoterdDesktopView.h"
#include "ui/UN_Threads.h"

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QTimer;
class TPipeServer;
class TViewerArea;
class TTitleBar;
class TSideMenu;
class QComboBox;
class TQRTCWinViewer;
namespace qrtc {
class TWebRtcClientVcl;
class TQRTCDesktopControl;
class QRTCInputSender;
class QRTCKeyEncoder;
}

class TDesktopView : public QWidget, public IRemoterdDesktopView {
    Q_OBJECT
public:
    TDesktopView();
    ~TDesktopView() override;

    TPipeServer* PipeServer() { return m_pipe; }

    // IRemoterdDesktopView
    IWinViewer* Viewer() override;
    int64_t GetWindowHandle() override;
    bool UpdateHistoryAndInfos(int64_t timeStart) override;
    void DoOnPeerMessage(const std::string& message) override;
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
    void AddToAddressBook(const std::string& idGroup) override;
    void CloseConnectionAndApp(const TCloseRequest& request) override;
    void SetApplicationTitle() override;
    bool GetCanPopulateGroupForAddAddressBook() override { return m_canPopulateGroupForAddAddressBook; }
    void SetCanPopulateGroupForAddAddressBook(bool value) override { m_canPopulateGroupForAddAddressBook = value; }
    bool isAassignedForm_GroupPromptForAddAB() override { return false; }
    std::vector<std::pair<std::string, std::string>> GetGroupsPopupMenu() override { return m_groups; }
    void PopulateGroupsPopupMenu() override;
    void ResetADDBList() override;
    void AddToADDBList(const std::string& idGroup, const std::string& nameGroup) override;
    bool GetADBListPopulated() override { return m_adbListPopulated; }
    void SetADBListPopulated(bool value) override { m_adbListPopulated = value; }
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

    // Sends and waits for the host application's acknowledgement, pumping the
    // pipe meanwhile; true when it came in time.
    bool SendAndWaitForHost(const std::string& op, const std::string& msg, int limitMs);

    std::shared_ptr<qrtc::TWebRtcClientVcl> Client() const { return m_client; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void LoadFormDim();
    void SaveFormDim();
    void BuildControls();
    void CreateSessionComponents();
    void OnViewerStatusChanging(int previous, int next);
    void SendConnectedSequence(bool firstConnection);
    void OnStatistics(const std::string& report);
    void EverySecond();
    void WireInput();
    void WireSideMenu();
    void OnApplicationActivation(bool active);
    void SetTitleText(const QString& title);
    void SendToRemoteLater(std::function<void()> work);
    void CloseNow();
    void Trace(const char* operation);

    std::shared_ptr<qrtc::TWebRtcClientVcl> m_client;
    std::shared_ptr<qrtc::TQRTCDesktopControl> m_control;
    std::shared_ptr<TQRTCWinViewer> m_viewer;
    std::unique_ptr<qrtc::QRTCInputSender> m_input;
    std::unique_ptr<qrtc::QRTCKeyEncoder> m_keys;
    TViewerArea* m_area = nullptr;
    QTimer* m_secondTimer = nullptr;
    std::atomic<bool> m_statsSent{false};
    TPipeServer* m_pipe = nullptr;
    std::unique_ptr<TTHControlCloseApp> m_startupWatchdog;
    TTitleBar* m_titleBar = nullptr;
    TSideMenu* m_sideMenu = nullptr;
    QLabel* m_infoConnection = nullptr;
    QLabel* m_sessionCount = nullptr;
    QLabel* m_versionLabel = nullptr;
    QComboBox* m_quality = nullptr;
    bool m_muted = false;
    QLabel* m_status = nullptr;
    int m_numMonitor = 1;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_reconnecting{false};
    bool m_hostOnline = true;
    bool m_closing = false;
    bool m_shownOnce = false;
    bool m_canPopulateGroupForAddAddressBook = false;
    bool m_adbListPopulated = false;
    int m_videoQualityLevel = 0;
    CT_IceServerList m_iceServers;
    std::vector<std::string> m_iceUrls;
    std::vector<std::pair<std::string, std::string>> m_groups;
};
