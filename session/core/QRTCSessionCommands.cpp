// The toolbar's and menus' commands: gates and texts come from
// session/commands; here they meet the viewer, the controller and the
// window. Sends never run on the main thread.
#include "session/core/QRTCViewerSession.h"

#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"
#include "hostlink/UN_HostPipe.h"
#include "hostlink/UN_PipeMessages.h"
#include "session/commands/UN_FolderOpener.h"
#include "session/commands/UN_ScreenshotFile.h"
#include "session/commands/UN_ViewerOptions.h"
#include "session/display/QRTCStatusScreens.h"
#include "session/history/UNA_HistoryKeeper.h"
#include "session/display/QRTCWinViewer.h"
#include "session/protocol/QRTCDesktopControl.h"
#include "support/UNA_LanguageFunction.h"
#include "support/UNA_LocalTime.h"

namespace {
// Prefix for log lines written straight through GF_Log; each caller appends a method name and a
// closing "]", as in the resolution-change log below.
const std::string kTag = "[TDesktopView.";

// Builds a warning request titled "Warning" with the given text. The privacy and screenshot
// failures below use it.
TMessageRequest Warning(const std::string& text)
{
    TMessageRequest r;
    r.Kind = TMessageKind::Warning;
    r.Title = "Warning";
    r.Text = text;
    return r;
}
} // namespace

// Gives the remote's device kind: the host record's device when it is set, otherwise the global
// GV_Device, and "PC" when both are empty.
std::string TViewerSession::RemoteDevice() const
{
    const std::string device = m_viewer->HostPC().device;
    return device.empty() ? (GV_Device.empty() ? "PC" : GV_Device) : device;
}

void TViewerSession::WireWindowCommands()
{
    // The handlers capture a weak pointer, not this. A task that runs after the session is gone
    // finds lock() empty and does nothing.
    std::weak_ptr<TViewerSession> weak = weak_from_this();
    IMainThread* main = m_deps.Main;
    // Viewer events come on the engine's threads; the window is touched on
    // the main thread only.
    auto onMain = [weak, main](std::function<void(TViewerSession&)> work) {
        // With no main-thread dispatcher the event is dropped instead of being run on the engine's
        // thread.
        if (!main)
            return;
        main->Post([weak, work = std::move(work)] {
            if (auto self = weak.lock())
                work(*self);
        });
    };
    // Count, active monitor and size are captured by value, so the posted task does not depend on
    // the engine's call frame.
    m_viewer->OnReceiveMonitorsInfoEvent = [onMain](int count, int active, int width, int height) {
        onMain([=](TViewerSession& s) { s.ShowMonitorsInfo(count, active, width, height); });
    };
    // The list is copied into the posted task because the reference is only valid during the
    // engine's call.
    m_viewer->OnReceiveMonitorResolution = [onMain](const TQRTCScreenResolutions& list) {
        onMain([list](TViewerSession& s) { s.FillResolutions(list); });
    };
    m_viewer->OnChangeMonitorResolutionEvent = [onMain](int width, int height) {
        onMain([=](TViewerSession& s) {
            GF_Log(kTag + "RTCViewerChangeMonitorResolution] " + qcmd::FormatResolution(width, height), false);
            s.SelectResolutionOfSize(width, height);
        });
    };
    // PrivateMode is read here on the engine's thread before posting. When it reports false the
    // event is neither logged nor shown.
    m_viewer->OnPrivateModeEvent = [onMain, weak](bool on) {
        auto self = weak.lock();
        if (!self || !self->m_viewer->PrivateMode())
            return;
        GF_Log(on ? "[RTCViewerPrivateModeEvent] ON" : "[RTCViewerPrivateModeEvent] OFF ", false);
        onMain([on](TViewerSession& s) { s.ShowPrivacy(on); });
    };
    // Another operator's choice: shown, never sent back.
    m_viewer->OnChangeVideoQualityEvent = [onMain](TQRTCVideoQualty quality) {
        // VQ_NONE carries no choice, so it leaves both the stored quality and the window
        // unchanged.
        if (quality == TQRTCVideoQualty::VQ_NONE)
            return;
        onMain([quality](TViewerSession& s) {
            // m_videoQuality is written only here on the main thread, together with the window's
            // display of it.
            s.m_videoQuality = quality;
            s.m_deps.Window->ShowVideoQuality(static_cast<int>(quality));
        });
    };
}

// ---- monitors and resolutions (main thread) ----

void TViewerSession::ShowMonitorsInfo(int count, int active, int width, int height)
{
    // Main-thread copy: the host record is written on the engine's threads.
    m_monitorCount = count;
    Log("RTCViewerReceiveMonitorsInfo] " + std::to_string(active) + " / " + std::to_string(count), false);
    Log("ActivateMultimonitorButtons] Active Monitor " + std::to_string(active) + " num monitor " +
            std::to_string(count),
        false);
    // After the buttons are shown, the resolution selection is matched to the reported size. A
    // size of zero there falls back to the viewer's own values.
    m_deps.Window->ShowMonitorButtons(count, active);
    SelectResolutionOfSize(width, height);
}

void TViewerSession::FillResolutions(const TQRTCScreenResolutions& list)
{
    // Set and cleared here, on the main thread: nothing can see it half-filled.
    m_receivingResolutions = true;
    // The combo box gets only the captions, in item order. A combo index is therefore an index
    // into m_resolutionItems, which ChooseResolution relies on.
    m_resolutionItems = qcmd::ResolutionItems(list);
    Log("UpdateResolutions] " + std::string(ViewerStatusName(m_viewer->Status())) + " ", false);
    Log("UpdateResolutions] " + std::to_string(m_resolutionItems.size()), false);
    std::vector<std::string> captions;
    for (const auto& item : m_resolutionItems)
        captions.push_back(item.Caption);
    m_deps.Window->ShowResolutions(captions);
    m_receivingResolutions = false;
    // Size 0x0 means: select the viewer's current resolution, or the host desktop size when no
    // resolution is set.
    SelectResolutionOfSize(0, 0);
    // The size in use comes with the screen information.
    std::weak_ptr<TQRTCWinViewer> viewer = m_viewer;
    // The request is a send, so it runs detached. The weak pointer means a task still queued when
    // the viewer is destroyed does nothing.
    m_deps.RunDetached([viewer] {
        if (auto v = viewer.lock())
            v->RequestInfoMonitor();
    });
}

void TViewerSession::SelectResolutionOfSize(int width, int height)
{
    // If either dimension is zero or negative, both are replaced. Each falls back to the host
    // desktop size when the viewer's resolution reads 0 or less. E.g. (0,0) with resolution 0x0
    // and desktop 1920x1080 searches for 1920x1080.
    if (width <= 0 || height <= 0) {
        width = m_viewer->ResolutionWidth() > 0 ? m_viewer->ResolutionWidth() : m_viewer->DesktopHostWidth();
        height = m_viewer->ResolutionHeight() > 0 ? m_viewer->ResolutionHeight() : m_viewer->DesktopHostHeight();
    }
    // While the flag is set, ChooseResolution returns early, so selecting an item here is never
    // sent back to the remote as a change.
    m_receivingResolutions = true;
    const int index = qcmd::FindResolution(m_resolutionItems, width, height);
    Log("UpdateSelectedResolution] UpdateSelectedResolution " + qcmd::FormatResolution(width, height), false);
    // When no item matches the size, the window keeps its current selection.
    if (index >= 0)
        m_deps.Window->SelectResolution(index);
    m_receivingResolutions = false;
}

void TViewerSession::ChooseMonitor(int number)
{
    Log("ChangMonitorWithButton] - monitor selected " + std::to_string(number), false);
    // m_monitorCount is the main-thread copy set by ShowMonitorsInfo, not the engine's host
    // record.
    const int count = m_monitorCount;
    // MonitorRequestOf yields the monitor index to request, or nothing. Nothing ends the click
    // here, and a number beyond the known count is also logged.
    const auto index = qcmd::MonitorRequestOf(number, count, m_viewer->ActiveMonitor());
    if (!index) {
        if (number > count)
            Log("ChangMonitorWithButton] - " + std::to_string(number) + " > " + std::to_string(count), false);
        return;
    }
    Log("ChangMonitorWithButton] - RequestChangetActiveMonitor " + std::to_string(*index), false);
    // The request goes through the controller on a detached task. The task is bound to the remote
    // id read now on the calling thread.
    std::weak_ptr<qrtc::TQRTCDesktopControl> control = m_control;
    const std::string id = RemoteId();
    m_deps.RunDetached([control, id, monitor = *index] {
        if (auto c = control.lock())
            c->RequestChangetActiveMonitor(id, monitor);
    });
}

void TViewerSession::ChooseResolution(int index)
{
    // Ignored while the list is being filled or selected in code, when not connected, and for an
    // index outside the items (e.g. -1).
    if (m_receivingResolutions || m_viewer->Status() != ViewerStatus::Connected || index < 0 ||
        index >= static_cast<int>(m_resolutionItems.size()))
        return;
    Log("scGPComboBox_ChangeResolutionsChange] ", false);
    // The item is copied so the detached task never reads m_resolutionItems, which a later
    // FillResolutions replaces.
    const qcmd::TResolutionItem item = m_resolutionItems[static_cast<size_t>(index)];
    std::weak_ptr<qrtc::TQRTCDesktopControl> control = m_control;
    const std::string id = RemoteId();
    m_deps.RunDetached([control, id, item] {
        if (auto c = control.lock())
            c->ChangeScreenResolution(id, TQRTCScreenResolution{item.Id, item.Caption});
    });
}

// ---- side-menu commands ----

void TViewerSession::PressDeviceKey(const std::string& control)
{
    const auto key = qcmd::NavigationKeyOf(control);
    // An unknown control name, or a remote device that does not allow navigation keys, sends
    // nothing.
    if (!key || !qcmd::NavigationAllowed(RemoteDevice()))
        return;
    // The viewer's last-contact time is set kNavigationContactAhead past now before the key goes
    // out.
    m_viewer->SetLastContact(m_deps.Now() + qcmd::kNavigationContactAhead);
    using K = TQRTCWinViewer::TDeviceKey;
    // Each navigation key maps to the viewer's key of the same name, except QuickSettings, which
    // maps to the viewer's Settings.
    K viewerKey = K::Home;
    switch (*key) {
    case qcmd::TNavKey::Home: viewerKey = K::Home; break;
    case qcmd::TNavKey::Recents: viewerKey = K::Recents; break;
    case qcmd::TNavKey::Back: viewerKey = K::Back; break;
    case qcmd::TNavKey::Lock: viewerKey = K::Lock; break;
    case qcmd::TNavKey::QuickSettings: viewerKey = K::Settings; break;
    case qcmd::TNavKey::Power: viewerKey = K::Power; break;
    }
    std::weak_ptr<TQRTCWinViewer> viewer = m_viewer;
    m_deps.RunDetached([viewer, viewerKey] {
        if (auto v = viewer.lock())
            v->SendDeviceKey(viewerKey);
    });
}

void TViewerSession::RunMaintenance(const std::string& control)
{
    const auto plan = qcmd::MaintenancePlanOf(control);
    // A control name with no maintenance plan does nothing.
    if (!plan)
        return;
    try {
        // The translated question is filled with a fixed application name and the formatted host
        // id.
        const std::string question =
            LF_TradStrParams(plan->Question, {"Quorvel Remote", GF_FormatID(GV_IdHost)});
        // Declining the question sends nothing.
        if (!m_deps.Window->AskQuestion(plan->Title, question, 0))
            return;
        // The logged time is local wall time plus the plan's ContactAhead, the same offset that
        // SendExec receives.
        const auto when = una::ToLocalTime(std::chrono::system_clock::now() + plan->ContactAhead);
        GF_Log(plan->LogLine + una::FormatHHNNSSZZZ_Log(when), false);
        SendExec(plan->SubCommand, plan->ContactAhead);
    } catch (const std::exception& e) {
        // A standard exception from translation, the dialog or the send is logged under the plan's
        // error tag instead of leaving the menu handler.
        GF_Log(plan->ErrorTag + e.what(), true);
    }
}

void TViewerSession::TogglePrivacyMode(int tag)
{
    // PrivacyActionOf decides from the remote's privacy capability and the menu tag whether to
    // warn, turn on or turn off.
    const qcmd::TPrivacyAction action = qcmd::PrivacyActionOf(m_viewer->PrivateMode(), tag);
    if (action == qcmd::TPrivacyAction::Warn) {
        m_deps.Window->ShowMessage(Warning("Privacy Mode is not enabled on the remote computer"));
        return;
    }
    // Banner and name stay empty when turning off; only TurnOn fills them.
    std::string banner, name;
    if (action == qcmd::TPrivacyAction::TurnOn) {
        qcmd::TPrivacyBannerInput in;
        in.OperatorName = GV_OperatorName;
        in.ControlledLine = LF_TradStr("This computer is being remotely controlled by");
        in.Organization = GV_OrganizationName;
        in.ComputerName = GV_ComputerName;
        in.FormattedMyId = GF_FormatID(GV_MyID);
        in.Ip = GV_Ip;
        banner = qcmd::PrivacyBanner(in);
        // The operator name passes through FieldSafe because it travels as a field of its own,
        // unlike the composed banner.
        name = qcmd::FieldSafe(GV_OperatorName);
    }
    std::weak_ptr<qrtc::TQRTCDesktopControl> control = m_control;
    const std::string id = RemoteId();
    const bool on = action == qcmd::TPrivacyAction::TurnOn;
    m_deps.RunDetached([control, id, on, banner, name] {
        if (auto c = control.lock())
            c->SetPrivacyMode(id, on, banner, name);
    });
}

void TViewerSession::ShowPrivacy(bool on)
{
    // Runs on the main thread from the privacy event. PrivacyLook maps the on/off state to what
    // the window shows.
    m_deps.Window->ShowPrivacyMode(qcmd::PrivacyLook(on));
}

bool TViewerSession::TakeScreenshot()
{
    qcmd::TScreenshotTaker::TDeps deps;
    // A session wall clock, when one is given, replaces the taker's default clock.
    if (m_deps.WallClock)
        deps.Clock = m_deps.WallClock;
    // The frame is handed to the taker only while the capture has an owner. Without one the taker
    // is told there is no frame.
    deps.WithFrame = [this](const std::function<void(const TScreenPixels&)>& use) {
        const una::TScreenCapture capture = CurrentScreen();
        if (!capture.owner)
            return false;
        use(capture.pixels);
        return true;
    };
    // An injected folder opener takes precedence. Otherwise the system file manager is started,
    // and a failure to start it is only logged.
    deps.OpenFolder = m_deps.OpenFolder ? m_deps.OpenFolder : [](const std::string& folder) {
        if (!qcmd::OpenFolderInFileManager(folder))
            GF_Log("[getDesktopSnapshot] cannot start " + qcmd::FolderOpenerProgram(), true);
    };
    deps.Log = [](const std::string& text, bool error) { GF_Log(text, error); };
    // Screenshots go to the configured folder or, when none is set, to a Snapshots folder under
    // the user data path.
    const std::string root = GV_LocalSnapshotsPath.empty() ? GV_UserDataPath + "Snapshots/" : GV_LocalSnapshotsPath;
    const qcmd::TScreenshotResult r = qcmd::TScreenshotTaker(std::move(deps)).Take(root, GV_IdHost);
    if (!r.Ok) {
        m_deps.Window->ShowMessage(Warning("The screenshot could not be saved"));
        return false;
    }
    // Only a successful save updates m_lastScreenshot; a failure keeps the previous file.
    m_lastScreenshot = r.File;
    return true;
}

std::string TViewerSession::LastScreenshot() const
{
    return m_lastScreenshot;
}

// ---- checks before a window opens ----

namespace {
// Returns true (go on) when there is no notice. Otherwise it shows the notice as a warning or as
// information and returns false, so the window is not opened.
bool ShowNotice(ISessionWindow& window, const std::optional<qcmd::TNotice>& notice)
{
    if (!notice)
        return true;
    TMessageRequest r;
    r.Kind = notice->Warning ? TMessageKind::Warning : TMessageKind::Info;
    r.Title = notice->Warning ? "Warning" : "Notice";
    r.Text = notice->Text;
    r.Params = notice->Params;
    window.ShowMessage(r);
    return false;
}
} // namespace

bool TViewerSession::CheckAddressBook()
{
    const THostPC& pc = m_viewer->HostPC();
    // The notice depends on whether the host is already in the address book and whether adding it
    // is forbidden.
    return ShowNotice(*m_deps.Window, qcmd::AddressBookNoticeOf(pc.is_onBook, pc.not_allow_add_addressbook));
}

bool TViewerSession::CheckSwitchConnection()
{
    // When not connected, the check fails without showing anything.
    if (m_viewer->Status() != ViewerStatus::Connected)
        return false;
    return ShowNotice(*m_deps.Window, qcmd::SwitchConnectionNoticeOf(RemoteDevice()));
}

bool TViewerSession::CheckFileTransfer()
{
    const std::optional<qcmd::TNotice> notice =
        qcmd::FileTransferNoticeOf(m_viewer->OnlyViewing(), m_viewer->HostPC().ShareFiles, RemoteDevice(), GV_Device);
    // An informational notice that carries parameters is also logged, with the remote device
    // appended.
    if (notice && !notice->Warning && !notice->Params.empty())
        GF_Log("[TDesktopView.butFVFileTrasferClick] Device not allowed to open browser for" + RemoteDevice(), false);
    return ShowNotice(*m_deps.Window, notice);
}

// ---- elevation ----

bool TViewerSession::CanElevate() const
{
    // Elevation is offered only while connected and while GV_IsNotElevated is set.
    return m_viewer->Status() == ViewerStatus::Connected && GV_IsNotElevated;
}

void TViewerSession::Elevate(const std::string& userField, const std::string& password,
                             const std::string& dialogDomain)
{
    if (!CanElevate())
        return;
    Log("scGPCharGlyphButton_autoElevateClick] WF_LogonUser ", false);
    try {
        // SplitDomainUser combines the user field, password and dialog domain into user, password
        // and domain. If it throws, the exception is logged and nothing is sent.
        const qcmd::TElevationCredentials c = qcmd::SplitDomainUser(userField, password, dialogDomain);
        // The password goes to the host application only, never to the log.
        Send(GF_MsgAUTOELEVATE(c.User, c.Password, c.Domain));
    } catch (const std::exception& e) {
        Log("scGPCharGlyphButton_autoElevateClick] Json  EX " + std::string(e.what()), true);
    }
}

void TViewerSession::ElevationRefused(int errorCode)
{
    Log("scGPCharGlyphButton_autoElevateClick] WF_LogonUser ", false);
    // The refusal code is logged as an error, together with the name CredentialErrorName gives it.
    GF_Log("[WF_LogonUser] ErrorCode " + std::to_string(errorCode) + " " + qcmd::CredentialErrorName(errorCode), true);
}

// ---- remembered choices ----

void TViewerSession::RememberOriginalSize(bool on)
{
    RememberChoice(qcmd::kOptionOriginalSize, on);
}

void TViewerSession::RememberChoice(const char* key, bool on)
{
    // Load, set, save: the file is read first so other stored options survive. The result of Load
    // is not checked, so the key is written even when reading failed.
    qcmd::TViewerOptions options(GV_UserDataPath);
    options.Load();
    options.SetBool(key, on);
    // A failed save is logged with the options file's path.
    if (!options.Save())
        Log("SaveViewerOptions] cannot write " + options.Path(), true);
}

bool TViewerSession::RememberedChoice(const char* key) const
{
    qcmd::TViewerOptions options(GV_UserDataPath);
    // A missing or unreadable options file reads as false, since GetBool is only reached after a
    // successful Load and defaults to false.
    return options.Load() && options.GetBool(key, false);
}
