// The viewer's main window: draws one remote-control session and forwards
// the operator's actions to it. The session itself (TViewerSession) decides;
// the window implements its hooks and the main thread's event loop.
#pragma once

#include "ui/UN_Threads.h"

#include <atomic>
#include "session/core/QRTCSessionThreads.h"
#include "session/core/QRTCSessionWindow.h"

#include <QWidget>

#include <memory>

class QLabel;
class QTimer;
class QComboBox;
class TPipeServer;
class TViewerArea;
class TTitleBar;
class TSideMenu;
class TViewerSession;
class TKeyboardCapture;
class QAction;
class TMonitorStrip;
class TWindowCommands;
struct TCloseRequest;

// One object plays three roles: a Qt widget, the hooks the session calls (ISessionWindow) and the
// main-thread services (IMainThread). It holds the session by shared_ptr and its widgets by raw
// pointers.
class TDesktopView : public QWidget, public ISessionWindow, public IMainThread {
    Q_OBJECT
public:
    TDesktopView();
    ~TDesktopView() override;

    TPipeServer* PipeServer() { return m_pipe; }
    // Returns a copy of the shared pointer, so the caller shares ownership and keeps the session
    // alive for as long as that copy exists.
    std::shared_ptr<TViewerSession> Session() const { return m_session; }
    void CloseConnectionAndApp(const TCloseRequest& request);

    // ISessionWindow
    void ShowStatus(const std::string& text) override;
    void ShowSessionDuration(const std::string& text) override;
    void ShowTitle(const std::string& title, const std::string& info, const std::string& remoteVersion) override;
    void UpdateButtons(const std::string& device) override;
    void ShowMonitorButtons(int count, int active) override;
    void ShowHostTexts(const std::string& addressBookHint, const std::string& switchHint,
                       const std::string& advice) override;
    void ShowVideoQuality(int level) override;
    void ShowQualityBox(const qcmd::TQualityPlan& plan) override;
    void ShowPrivacyMode(const qcmd::TPrivacyLook& look) override;
    void ShowResolutions(const std::vector<std::string>& captions) override;
    void SelectResolution(int index) override;
    void ShowMainWindow() override;
    void BringToFront() override;
    void HideMainWindow() override;
    int64_t WindowHandle() override;
    void SaveGeometry() override;
    bool AskQuestion(const std::string& title, const std::string& text, int closeAfterMs) override;
    void EndProcess() override;
    int ShowMessage(const TMessageRequest& request) override;
    void CancelQuestion() override;
    TSessionNoteOutcome AskSessionNote(const std::string& hostText, bool withTicket) override;
    bool ShowAddressBookGroups(const std::vector<std::pair<std::string, std::string>>& groups) override;
    void SwitchRenderPanel(bool openGL) override;
    void CreateFileViewer() override;
    // Returns the stored pointer as it is, which is null until m_commands is assigned.
    TWindowCommands* Commands() const { return m_commands; }
    // UN_RecordingButtons.cpp
    void ShowRecording(bool on) override;
    void ShowRecordingInfo(const std::string& text) override;
    void OpenFolder(const std::string& folder) override;

    // Side-menu dialogs.
    void OpenAddressBookPrompt();
    void OpenSwitchConnection();
    // Like Commands(), this returns the stored pointer as it is, null until m_capture is assigned.
    TKeyboardCapture* KeyboardCapture() const { return m_capture; }

    // IMainThread
    bool IsMainThread() const override;
    void Post(std::function<void()> work) override;
    void PumpEvents(int maxMs) override;

protected:
    // These are Qt overrides. eventFilter only sees events of objects on which installEventFilter
    // has been called.
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void BuildControls();
    void CreateSession();
    void WireSideMenu();
    void LoadFormDim();
    void CreateKeyboardCapture();
    // Integer scaling beside fit and original size; the statistics box.
    void WireDisplayChoices();
    // The side menu's view-choice marks from the state in use (also when a
    // remembered choice is applied at HELLO after the menu was built).
    void MarkViewChoices();
    void WireRecordingButtons();

    // Together with the two unique_ptr members, this is the only smart-pointer ownership the
    // window holds; every other member is a raw pointer or a plain value.
    std::shared_ptr<TViewerSession> m_session;
    TViewerArea* m_area = nullptr;
    QTimer* m_secondTimer = nullptr;
    TPipeServer* m_pipe = nullptr;
    // Owned by the window, so it is destroyed together with the window.
    std::unique_ptr<TTHControlCloseApp> m_startupWatchdog;
    TTitleBar* m_titleBar = nullptr;
    TSideMenu* m_sideMenu = nullptr;
    QLabel* m_infoConnection = nullptr;
    QLabel* m_sessionCount = nullptr;
    QLabel* m_versionLabel = nullptr;
    QLabel* m_advice = nullptr;
    QComboBox* m_quality = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_recordingInfo = nullptr;
    std::string m_device;
    bool m_muted = false;
    bool m_shownOnce = false;
    // The Caps Lock step reads it from its own thread.
    std::atomic<bool> m_windowActive{false};
    // Members are destroyed in reverse order of declaration, so this goes before
    // m_startupWatchdog, and both go before m_session drops its reference.
    std::unique_ptr<TTHSendKeyboardCapsState> m_capsThread;
    TKeyboardCapture* m_capture = nullptr;
    QAction* m_captureAction = nullptr;
    // UN_WindowCommands / UN_MonitorStrip
    TWindowCommands* m_commands = nullptr;
    TMonitorStrip* m_monitorStrip = nullptr;
    QLabel* m_qualityLabel = nullptr;
    QWidget* m_infoStrip = nullptr;
    QWidget* m_statusBar = nullptr;
    // The elaborated class specifier declares QSizeGrip at this point, so it needs no separate
    // forward declaration above.
    class QSizeGrip* m_sizeGrip = nullptr;
    void CreateWindowCommands();
};
