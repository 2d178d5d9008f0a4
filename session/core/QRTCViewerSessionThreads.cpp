// The session's threads: the history thread (HELLO to close), the group-menu
// thread (the first CONTOHOST answer), the window's own threads through its
// hooks, and the viewer component's watchdog hooks (attempts, status text,
// the reconnected event).
#include "session/core/QRTCViewerSession.h"

#include "app/UN_GlobalVars.h"
#include "app/UN_GlobalFunctions.h"
#include "hostlink/UN_HostPipe.h"
#include "session/core/QRTCGroupsMenuThread.h"
#include "session/display/QRTCStatusScreens.h"
#include "session/display/QRTCWinViewer.h"
#include "session/history/UNA_HistoryThread.h"
#include "session/protocol/QRTCDesktopControl.h"

namespace {
// Log prefix for the watchdog hooks; each caller appends the hook name and its closing bracket, as
// in kTag + "OnViewerReconnection] ...".
const std::string kTag = "[TDesktopView.";
// Upper bound that TerminateAllThreads waits for the history thread to end after KillThread;
// running past it only produces an error log line.
constexpr std::chrono::milliseconds kFinalDurationWait{2000};

// Copies each field of the session's insert record into the history thread's record type;
// StartTime becomes Last_connection_datetime and Duration becomes Last_connection_duration.
una::THistoryHostRecord ToHistoryRecord(const THistoryInsert& r)
{
    una::THistoryHostRecord h;
    h.Host_id = r.IdHost;
    h.Host_computername = r.ComputerName;
    h.Host_computerdescr = r.ComputerDescr;
    h.Host_companyorganization = r.Organization;
    h.Host_password = r.Password;
    h.Host_ip = r.IpPublic;
    h.Host_lanip = r.IpLan;
    h.Host_language = r.Language;
    h.Host_country = r.Country;
    h.Host_osversion = r.OsVersionFull;
    h.Host_username = r.Username;
    h.Host_versionremote = r.VersionRemote;
    h.Host_screenw = r.ScreenWidth;
    h.Host_screenh = r.ScreenHeight;
    h.Last_connection_datetime = r.StartTime;
    h.Last_connection_pid = r.LastConnectionPid;
    h.Last_connection_duration = r.Duration;
    h.mac_address = r.MacAddress;
    return h;
}
} // namespace

// ---- history ----

void TViewerSession::CreateAndStartAllThread()
{
    {
        // m_threadsLock guards both m_history and m_groupsThread; checking and creating under one
        // lock makes a second call a no-op, so only one history thread is made.
        std::lock_guard lock(m_threadsLock);
        if (m_history)
            return;
        Log("CreateAndStartAllThread]", false);
        // The hooks hold only weak pointers, so the history thread never keeps the session or the
        // viewer alive; once either is gone, each hook returns a neutral value (0 or an empty
        // capture) or does nothing.
        std::weak_ptr<TViewerSession> weak = weak_from_this();
        std::weak_ptr<TQRTCWinViewer> viewer = m_viewer;
        una::THistoryHooks hooks;
        // GV_IdHost is read at every call, not captured once at creation.
        hooks.HostId = [] { return GV_IdHost; };
        hooks.EffectiveConnectionTime = [viewer]() -> int64_t {
            auto v = viewer.lock();
            return v ? v->EffectiveConnectionTime() : 0;
        };
        hooks.FrameRate = [viewer] {
            auto v = viewer.lock();
            return v ? v->FPS() : 0;
        };
        hooks.CurrentScreen = [weak] {
            auto self = weak.lock();
            return self ? self->CurrentScreen() : una::TScreenCapture{};
        };
        IMainThread* main = m_deps.Main;
        // Called from the history thread, this hook only posts to the main thread; with no Main it
        // does nothing at all.
        hooks.UpdateConnectionInfos = [weak, main] {
            if (!main)
                return;
            main->Post([weak] {
                if (auto self = weak.lock())
                    self->UpdateConnectionInfos();
            });
        };
        una::TTHAggiornaDurConDb::TOptions options;
        // The history clock replaces the options' default only when the dependencies provide one.
        if (m_deps.HistoryClock)
            options.clock = m_deps.HistoryClock;
        // An empty GV_DbUserPath is still handed to the constructor; only the log line differs.
        if (GV_DbUserPath.empty())
            GF_Log("[TTHAggiornaDurConDb.Create] not open db  ", false);
        else
            GF_Log("[TTHAggiornaDurConDb.Create] Open db at " + GV_DbUserPath, false);
        // Hooks and options are moved into the thread object, which owns them from here on.
        m_history = std::make_unique<una::TTHAggiornaDurConDb>(GV_DbUserPath, std::move(hooks), std::move(options));
    }
    // Called after the lock is released, and skipped by the early return when a history thread
    // already exists.
    if (m_deps.StartWindowThreads)
        m_deps.StartWindowThreads();
}

bool TViewerSession::HistoryThreadRunning() const
{
    std::lock_guard lock(m_threadsLock);
    return m_history != nullptr;
}

// The argument is ignored and the result is always false once the labels have been refreshed.
bool TViewerSession::UpdateHistoryAndInfos(int64_t)
{
    // The history thread does this step; the window only shows the labels.
    UpdateConnectionInfos();
    return false;
}

void TViewerSession::UpdateConnectionInfos()
{
    // Off the main thread, the refresh is posted instead and dropped if the session is gone by
    // then; with no Main, it runs directly on the calling thread.
    if (m_deps.Main && !m_deps.Main->IsMainThread()) {
        std::weak_ptr<TViewerSession> weak = weak_from_this();
        m_deps.Main->Post([weak] {
            if (auto self = weak.lock())
                self->ShowConnectionInfos();
        });
        return;
    }
    // Only this direct path logs exceptions; the posted task calls ShowConnectionInfos without
    // this try.
    try {
        ShowConnectionInfos();
    } catch (const std::exception& e) {
        Log("UpdateConnectionInfos] EX " + std::string(e.what()), true);
    }
}

void TViewerSession::InsertHistory(const THistoryInsert& record)
{
    std::lock_guard lock(m_threadsLock);
    // Records arriving while there is no history thread are dropped with only a log line.
    if (!m_history) {
        Log("InsertHistory] no history thread " + record.IdHost, false);
        return;
    }
    m_history->InsertHistory(ToHistoryRecord(record));
}

void TViewerSession::UpdateRemoteBrowserLastDirectiory(const std::string& path)
{
    std::lock_guard lock(m_threadsLock);
    if (m_history)
        m_history->UpdateRemoteBrowserLastDirectiory(path);
}

void TViewerSession::UpdateLocalBrowserLastDirectiory(const std::string& path)
{
    std::lock_guard lock(m_threadsLock);
    if (m_history)
        m_history->UpdateLocalBrowserLastDirectiory(path);
}

std::string TViewerSession::GetRemoteBrowserLastDirectiory()
{
    std::lock_guard lock(m_threadsLock);
    // Falls back to GV_HostLastPath both when there is no history thread and when it returns an
    // empty path.
    const std::string cached = m_history ? m_history->GetRemoteBrowserLastDirectiory() : std::string();
    return cached.empty() ? GV_HostLastPath : cached;
}

void TViewerSession::KeepLastFrame(const qrtc::FramePtr& frame)
{
    // A null frame is ignored, so the last real frame stays available to the history thread.
    if (!frame)
        return;
    std::lock_guard lock(m_frameLock);
    m_lastFrame = frame;
}

una::TScreenCapture TViewerSession::CurrentScreen() const
{
    una::TScreenCapture capture;
    qrtc::FramePtr frame;
    {
        std::lock_guard lock(m_frameLock);
        frame = m_lastFrame;
    }
    // Before any frame has arrived, the default-constructed capture is returned.
    if (!frame)
        return capture;
    capture.owner = frame;
    capture.pixels.data = frame->Pixels();
    capture.pixels.size = frame->ByteSize();
    capture.pixels.width = frame->Width();
    capture.pixels.height = frame->Height();
    capture.pixels.stride = frame->Stride();
    return capture;
}

// ---- address-book groups ----

void TViewerSession::StartPopulateGroupsPopMenu()
{
    std::lock_guard lock(m_threadsLock);
    // One thread however many CONTOHOST answers come.
    if (m_groupsThread)
        return;
    Log("StartPopulateGroupsPopMenu]", false);
    // This flag is set true when the thread is created; the thread's CanRequest hook then reads
    // GetCanPopulateGroupForAddAddressBook before each request.
    m_canPopulateGroups = true;
    std::weak_ptr<TViewerSession> weak = weak_from_this();
    TTHPopulateGroupsPopMenu::THooks hooks;
    hooks.CanRequest = [weak] {
        auto self = weak.lock();
        return self && self->GetCanPopulateGroupForAddAddressBook();
    };
    hooks.Request = [weak] {
        if (auto self = weak.lock())
            self->GetGroupsPopupMenu();
    };
    // The list that arrives is shown from SetADBListPopulated on the main
    // thread; this thread only asks when the window allows it.
    hooks.Log = [](const std::string& text, bool error) { GF_Log(text, error); };
    m_groupsThread = std::make_unique<TTHPopulateGroupsPopMenu>(std::move(hooks));
}

// ---- stop ----

void TViewerSession::TerminateAllThreads()
{
    Log("TerminateAllThreads]", false);
    // Window threads are stopped first, before m_threadsLock is taken.
    if (m_deps.StopWindowThreads)
        m_deps.StopWindowThreads();
    std::lock_guard lock(m_threadsLock);
    if (m_groupsThread)
        m_groupsThread->KillThread();
    if (m_history) {
        // The final duration is written with a short busy wait; the history
        // thread never waits for us, so waiting here is bounded and safe.
        m_history->KillThread();
        // The wait runs while m_threadsLock is held, so InsertHistory and the directory getters
        // block for up to kFinalDurationWait.
        if (!m_history->WaitEnded(kFinalDurationWait))
            Log("TerminateAllThreads] history thread still busy", true);
    }
}

// ---- the viewer component's watchdog ----

void TViewerSession::WireWatchdog()
{
    std::weak_ptr<TViewerSession> weak = weak_from_this();
    // Attempts 1..3: the host application restarts the signalling.
    m_viewer->OnRequestAnswer = [weak](int attempt) {
        auto self = weak.lock();
        if (!self)
            return;
        // VQ_NONE is answered with the name "VQ_Medium"; any other quality uses its own name.
        const auto quality = self->m_videoQuality.load();
        const std::string name =
            quality == qrtc::TQRTCVideoQualty::VQ_NONE ? "VQ_Medium" : qrtc::VideoQualityName(quality);
        GF_Log(kTag + "OnViewerReconnection] attempt " + std::to_string(attempt) + " Answer " + name, false);
        self->Send(GF_MsgAnswer(GV_IdHost, name));
    };
    // Only logged; the host-side restart is driven through OnRequestAnswer.
    m_viewer->OnReconnection = [](int attempt) {
        GF_Log(kTag + "OnViewerReconnection] attempt " + std::to_string(attempt), false);
    };
    // Reconnected: the remote's details and the history row again, off the
    // main thread; no new chat.
    m_viewer->OnReconnectedToHost = [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        GF_Log(kTag + "RTCViewerReconnectedToHost] ", false);
        // The detached task re-locks the weak pointer, because it may run after the session is
        // destroyed.
        self->m_deps.RunDetached([weak] {
            if (auto s = weak.lock())
                s->Send(GF_MsgCONTOHOST(GV_IdHost));
        });
    };
    // The status bar follows the viewer's status.
    auto previous = m_viewer->OnStatusChanging;
    m_viewer->OnStatusChanging = [previous, weak](ViewerStatus before, ViewerStatus next, bool& canChange) {
        // The earlier handler runs first and receives the same canChange reference; the status
        // text for next is shown whatever canChange ends up being.
        if (previous)
            previous(before, next, canChange);
        if (auto self = weak.lock())
            self->ShowStatusOf(next);
    };
}

void TViewerSession::ShowStatusOf(ViewerStatus status)
{
    // Connected has a fixed text, and every other status takes StatusScreenFor's text; an empty
    // text, a missing Main or a missing Window shows nothing.
    const std::string text =
        status == ViewerStatus::Connected ? std::string("Connected (secure connection)") : StatusScreenFor(status).text;
    if (text.empty() || !m_deps.Main || !m_deps.Window)
        return;
    std::weak_ptr<TViewerSession> weak = weak_from_this();
    // The text is captured by value, so the posted task does not depend on this stack frame.
    m_deps.Main->Post([weak, text] {
        if (auto self = weak.lock())
            self->m_deps.Window->ShowStatus(text);
    });
}
