// The main window as the pipe handler, the window's threads and the dialogs
// see it. Operations keep the window's fixed slot order. The session core
// implements it; the Qt window draws for it.
#pragma once

#include "app/UN_CustomTypes.h"
#include "hostlink/UN_PipeMessages.h"

#include <cstdint>
#include <string>
#include <vector>

class IWinViewer;

// What a history row is made of when the remote computer's details arrive.
struct THistoryInsert {
    std::string IdHost, ComputerName, ComputerDescr, Organization, Password, IpPublic, IpLan, Language, Country,
        OsVersionFull, Username, VersionRemote, ScreenWidth, ScreenHeight, StartTime, LastConnectionPid, MacAddress;
    int64_t Duration = 0;
};

// Arguments of the closing sequence.
struct TCloseRequest {
    bool notify = false;
    // The host application asked (DISEXT): nothing may wait for the operator
    // without a time limit.
    bool fromHost = false;
    bool toRevertConnection = false;
    bool ForceNotes = false;
    bool AllowRemoteControl = false;
    bool AllowFileSharing = false;
    bool ShareClipboard = false;
    std::vector<std::string> MonitorList;
};

class IRemoterdDesktopView {
public:
    virtual ~IRemoterdDesktopView() = default;

    virtual IWinViewer* Viewer() = 0;
    virtual int64_t GetWindowHandle() = 0;
    virtual bool UpdateHistoryAndInfos(int64_t timeStart) = 0;
    // A relayed signalling "message", parsed once by the pipe handler.
    virtual void DoOnPeerMessage(const TPipeJson& doc, const std::string& message) = 0;
    virtual void QORA_SetVideoStreamingParameter(const std::string& quality) = 0;
    virtual void QORA_SetIceServers(const CT_IceServerList& servers) = 0;
    virtual IWinViewer* GetViewer() = 0;
    virtual void CreateFileViewer() = 0;
    virtual void ShowMainForm() = 0;
    virtual bool AdviceToUpdateHost(int64_t versionRemote) = 0;
    virtual void CreateAndStartAllThread() = 0;
    virtual void UpdateConnectionInfos() = 0;
    virtual void InsertHistory(const THistoryInsert& record) = 0;
    virtual bool AddNoteToSession(const std::string& idSession, const std::string& note, bool ticketSolved) = 0;
    virtual void DisablePromptFotNoteAtTheEndOfsession() = 0;
    virtual void SetRTCViewer() = 0;
    virtual void UpdateRemoteBrowserLastDirectiory(const std::string& path) = 0;
    virtual void UpdateLocalBrowserLastDirectiory(const std::string& path) = 0;
    virtual std::string GetRemoteBrowserLastDirectiory() = 0;
    virtual void InitializeWindow() = 0;
    virtual bool SecureSendPackToPeer(int packType, const std::string& text, const std::vector<uint8_t>& data,
                                      bool newDataChannel, int timeoutMs) = 0;
    virtual bool SecureSendClipboardToPeer(const std::vector<uint8_t>& data, int timeoutMs) = 0;
    virtual void StartThreadPrepareToRequestRemoteFiles(const std::vector<std::string>& files,
                                                        const std::string& remoteId, const std::string& destination,
                                                        const std::string& device, bool fromFileWindow,
                                                        bool clipboard) = 0;
    // After the prompt's "Assign": confirms, then ADDTAB (empty group: the shared one).
    virtual void AddToAddressBook(const std::string& idGroup, const std::string& groupName) = 0;
    virtual void CloseConnectionAndApp(const TCloseRequest& request) = 0;
    virtual void SetApplicationTitle() = 0;
    virtual bool GetCanPopulateGroupForAddAddressBook() = 0;
    virtual void SetCanPopulateGroupForAddAddressBook(bool value) = 0;
    virtual bool isAassignedForm_GroupPromptForAddAB() = 0;
    // Empties the group list and asks the host application for it (GRPADB).
    virtual void GetGroupsPopupMenu() = 0;
    virtual void PopulateGroupsPopupMenu() = 0;
    virtual void ResetADDBList() = 0;
    virtual void AddToADDBList(const std::string& idGroup, const std::string& nameGroup) = 0;
    virtual bool GetADBListPopulated() = 0;
    virtual void SetADBListPopulated(bool value) = 0;
    virtual void StartPopulateGroupsPopMenu() = 0;
    virtual void ActivateMultimonitorButtons(int numMonitors, int activeMonitor) = 0;
    virtual void BringAppToFront() = 0;
    virtual void SendConnectionStats(const CT_StatRecord& stats) = 0;
    virtual void UpdateResolutions(const std::vector<std::string>& resolutions) = 0;
    virtual void UpdateSelectedResolution(const std::string& resolution) = 0;
    virtual bool SendLogonInfoStatusMessage(const std::string& text) = 0;
    virtual void EnableElevateButton() = 0;
    virtual void EnableMuteButton() = 0;
    virtual void ChangeRenderMode(const std::string& mode) = 0;
    // A chat message (JSON text) for the remote computer.
    virtual void SendChatToRemote(const std::string& json) = 0;
    // The operator's clipboard text (SECLTXT, not empty) for the remote
    // computer, encoded by the remote's version and sent off the main thread.
    virtual void SendClipboardTextToRemote(const std::string& txt) = 0;
    // SECLFIL's clipboard description for the remote computer ("9",
    // UTF-16LE, off the main thread); its files become the ones a paste of
    // the remote may fetch.
    virtual void SendClipboardFilesToRemote(const std::string& description) = 0;
};
