// Monitors, resolutions, video quality and streaming, both roles.
#include "session/protocol/QRTCDesktopControl.h"

#include "support/UNA_Events.h"

#include "session/protocol/QRTCCommandParser.h"
#include "session/engine/QRTCVideQualityParameters.h"

namespace qrtc {

namespace {

using una::Raise;

// A host reports at most this many display modes per monitor.
constexpr size_t kMaxDisplayModes = 1024;
// Caps the number of "<"-separated entries read from a MonRes list.
constexpr size_t kMaxResolutionEntries = 1024;

} // namespace

// ---- host role -------------------------------------------------------------------------

void TQRTCDesktopControl::LoadMonitorsInfo()
{
    // The loader callback is copied under the settings lock and called outside it. With no loader
    // the list becomes empty. The result is cut to kMaxMonitors, each monitor's id is reset to its
    // position (0..n-1), and the stored list is replaced under its own lock.
    std::function<std::vector<QRTCMonitor>()> load;
    {
        std::lock_guard lock(m_settingsLock);
        load = m_env.LoadMonitors;
    }
    std::vector<QRTCMonitor> monitors = load ? load() : std::vector<QRTCMonitor>{};
    if (monitors.size() > static_cast<size_t>(kMaxMonitors))
        monitors.resize(kMaxMonitors);
    for (size_t i = 0; i < monitors.size(); ++i) {
        monitors[i].id = static_cast<int>(i);
        if (monitors[i].DisplayModes.size() > kMaxDisplayModes)
            monitors[i].DisplayModes.resize(kMaxDisplayModes);
    }
    Log("[TQRTCDesktopControl.LoadMonitorsInfo] num monitors : " + std::to_string(monitors.size()));
    std::lock_guard lock(m_monitorsLock);
    m_monitors = std::move(monitors);
}

// Reloads from the system before returning a copy.
std::vector<QRTCMonitor> TQRTCDesktopControl::MonitorInfo()
{
    LoadMonitorsInfo();
    return MonitorsSnapshot();
}

std::vector<QRTCMonitor> TQRTCDesktopControl::MonitorsSnapshot() const
{
    std::lock_guard lock(m_monitorsLock);
    // Returns a copy, so callers can index into it without holding m_monitorsLock.
    return m_monitors;
}

bool TQRTCDesktopControl::ChangeActiveMonitor(int numMonitor, bool force)
{
    // A negative index is rejected. The current index is rejected unless force is set.
    if (numMonitor < 0 || (numMonitor == m_activeMonitor && !force))
        return false;
    const auto monitors = MonitorsSnapshot();
    // With no monitors loaded, the index is not checked against a size.
    if (!monitors.empty() && numMonitor >= static_cast<int>(monitors.size())) {
        LogError("[ClientWebRTCReceiveData ] change active monitor failed ");
        return false;
    }
    std::function<bool(int)> change;
    {
        std::lock_guard lock(m_settingsLock);
        change = m_env.ChangeCaptureMonitor;
    }
    auto client = m_client.lock();
    // The environment callback, when set, takes precedence over the client's ChangeMonitor.
    const bool changed = change ? change(numMonitor) : (client && client->ChangeMonitor(numMonitor));
    if (!changed) {
        LogError("[ClientWebRTCReceiveData ] change active monitor failed ");
        return false;
    }
    m_activeMonitor = numMonitor;
    Log("[ClientWebRTCReceiveData ] Set active monitor to " + std::to_string(numMonitor));
    // Each connected control gets "CHMon", followed by the new mode list when resolution changes
    // are allowed. If sending "CHMon" fails, that peer is skipped.
    for (const auto& c : m_controls.ToArray()) {
        if (c->Disconnected())
            continue;
        if (!SendText(c->IdRemote(), MakeCommand("CHMon"))) {
            Log("[ClientWebRTCReceiveData ] ChangingMonitor to " + c->IdRemote() + " Failed");
            continue;
        }
        if (AllowChangeResolution)
            SendMonitorResolutions(c->IdRemote());
    }
    Raise(OnActiveMonitorChange, numMonitor);
    return true;
}

// Loads the monitors lazily if none are stored yet. The list has one "index:WxH<" entry per
// display mode of the active monitor, for example "0:1920x1080<1:1280x720<" for two modes.
bool TQRTCDesktopControl::SendMonitorResolutions(const std::string& idPeer)
{
    if (!AllowChangeResolution) {
        Log("[SendMonitorResolutions] : not allow");
        return false;
    }
    auto monitors = MonitorsSnapshot();
    if (monitors.empty()) {
        LoadMonitorsInfo();
        monitors = MonitorsSnapshot();
    }
    if (monitors.empty()) {
        Log("[SendMonitorResolutions] : _MonitorsInfo void");
        return false;
    }
    const int active = GetActiveMonitor();
    if (active < 0 || active >= static_cast<int>(monitors.size()))
        return false;
    std::string list;
    const auto& modes = monitors[static_cast<size_t>(active)].DisplayModes;
    for (size_t i = 0; i < modes.size(); ++i)
        list += std::to_string(i) + ":" + std::to_string(modes[i].Width) + "x" + std::to_string(modes[i].Height) + "<";
    return SendText(idPeer, MakeCommand("MonRes", {list}));
}

// Announces the count and active monitor to all controls, then forces the change, so "CHMon" is
// sent even when the index is unchanged.
void TQRTCDesktopControl::SendMonitorsUpdate(int activeMonitor)
{
    const auto count = MonitorsSnapshot().size();
    SendToControls(MakeCommand("MonCHA", {std::to_string(count), std::to_string(activeMonitor)}));
    ChangeActiveMonitor(activeMonitor, true);
}

// The resolution-change event is raised whether or not the mode was applied, including when there
// is no apply callback. It is not raised for an out-of-range monitor or mode, or after an
// exception.
bool TQRTCDesktopControl::ChangeDisplayMode(int numon, int idSetting, const TQRTCScreenResolution& resolution)
{
    try {
        const auto monitors = MonitorsSnapshot();
        if (numon < 0 || numon >= static_cast<int>(monitors.size()))
            return false;
        const auto& monitor = monitors[static_cast<size_t>(numon)];
        Log("[ChangeDisplayMode] : " + monitor.name + " " + std::to_string(idSetting));
        if (idSetting < 0 || idSetting >= static_cast<int>(monitor.DisplayModes.size()))
            return false;
        const auto& mode = monitor.DisplayModes[static_cast<size_t>(idSetting)];
        const std::string size = std::to_string(mode.Width) + "x" + std::to_string(mode.Height);
        Log("[ChangeDisplayMode] : ChangeDisplaySettingsEx TEST " + size);
        std::function<bool(const QRTCMonitor&, const QRTCTDisplayMode&)> apply;
        {
            std::lock_guard lock(m_settingsLock);
            apply = m_env.ApplyDisplayMode;
        }
        const bool changed = apply && apply(monitor, mode);
        if (changed) {
            Log("[ChangeDisplayMode] : ChangeDisplaySettingsEx TEST DONE " + size);
            // After a successful apply, the monitors are reloaded so their width and height show
            // the new mode.
            LoadMonitorsInfo();
        }
        Raise(OnScreenResolutionChange, numon, resolution);
        return changed;
    } catch (const std::exception& ex) {
        LogError(std::string("[GF_ChangeDisplayMode] : EX") + ex.what());
        return false;
    }
}

void TQRTCDesktopControl::HandleChangeResolution(const IPeer& sender, const TCommandPieces& p)
{
    // The display mode is everyone's: changing it is a control action.
    if (!AllowedToControl(sender, "CHSRes"))
        return;
    // Piece 2 must be the numeric mode index, and piece 4 must also parse as a number. Pieces 2
    // and 3 are passed on as the resolution for the event.
    const auto id = ParseDecimal(p.Text(2));
    if (!id || !ParseDecimal(p.Text(4)))
        return;
    const int active = GetActiveMonitor();
    if (!ChangeDisplayMode(active, *id, {p.Text(2), p.Text(3)}))
        return;
    const auto monitors = MonitorsSnapshot();
    if (active >= 0 && active < static_cast<int>(monitors.size()))
        SendChangeResolution(monitors[static_cast<size_t>(active)].wdith, monitors[static_cast<size_t>(active)].height);
}

void TQRTCDesktopControl::SendChangeResolution(int width, int height)
{
    // This text has no closing "|".
    const std::string text = "|ICHMonRes|" + std::to_string(width) + "|" + std::to_string(height);
    // Only controls that are not disconnected and still have a live peer are sent the size.
    for (const auto& c : m_controls.ToArray()) {
        IPeer peer = GetPeer(c->IdRemote());
        if (!c->Disconnected() && peer)
            SendText(c->IdRemote(), text);
    }
}

void TQRTCDesktopControl::HandleChangeVideoQuality(const IPeer& sender, const std::string& name)
{
    const auto quality = VideoQualityFromName(name);
    auto client = m_client.lock();
    if (!quality || !client) {
        LogError("[ChangeVideoQuality] Error");
        return;
    }
    // The constraints are set before ChangeVideoQuality runs, so they stay in place even when that
    // call fails.
    const auto preset = VideoQualitySettings().GetVideoParameters(*quality);
    TVideoConstraints constraints = client->VideoConstraints();
    CopyPresetToConstraints(preset, constraints);
    client->SetVideoConstraints(constraints);
    if (!client->ChangeVideoQuality(sender, preset)) {
        LogError("[ChangeVideoQuality] Error");
        return;
    }
    const auto controls = m_controls.ToArray();
    // With fewer than two controls there is no other controller to tell. The sender is skipped in
    // the loop.
    if (controls.size() < 2)
        return;
    const std::string text = MakeCommand("CHQUALITY", {name});
    for (const auto& c : controls) {
        if (c->IdRemote() == sender->Id() || c->Disconnected())
            continue;
        Log("[SendChangeVideoQuality] : " + text + " TO " + c->IdRemote());
        SendText(c->IdRemote(), text);
    }
}

std::pair<int, int> TQRTCDesktopControl::TranslateCoordinatesOnActiveMonitor(int x, int y) const
{
    const auto monitors = MonitorsSnapshot();
    const int active = m_activeMonitor;
    if (active < 0 || active >= static_cast<int>(monitors.size()))
        return {x, y};
    const auto& m = monitors[static_cast<size_t>(active)];
    // Converts from the active monitor's space to the whole desktop: with a monitor at left 1920
    // and top 0, (100, 50) becomes (2020, 50). If the active index is out of range, the
    // coordinates are returned unchanged.
    return {x + m.left, y + m.top};
}

void TQRTCDesktopControl::StartStreaming(int activeMonitor)
{
    // A negative argument keeps the current active monitor. The streaming flag is set even when
    // there is no client.
    if (activeMonitor >= 0)
        m_activeMonitor = activeMonitor;
    if (auto client = m_client.lock())
        client->StartStreaming();
    m_inStreaming = true;
    Raise(OnStartStreaming, GetActiveMonitor());
}

void TQRTCDesktopControl::StopStreaming()
{
    Log("[StopStreaming] start");
    if (m_lockLocalInput)
        SetLockLocalInput(false);
    // exchange(false) stops the client only on the first call after a start. The local-input
    // unlock and the stop event happen on every call.
    if (m_inStreaming.exchange(false)) {
        Log("[StopStreaming] _ClientWebRTC StopStreaming");
        if (auto client = m_client.lock())
            client->StopStreaming();
        Log("[StopStreaming] _ClientWebRTC StopStreaming done");
    }
    Log("[StopStreaming]  OnStopStreaming");
    Raise(OnStopStreaming, GetActiveMonitor());
}

void TQRTCDesktopControl::RestartStreaming()
{
    try {
        StopStreaming();
        // Brief pause between stop and start; the same active monitor is restarted.
        m_deps.Sleep(std::chrono::milliseconds(50));
        StartStreaming(GetActiveMonitor());
    } catch (const std::exception& ex) {
        LogError(std::string("[RestartStreaming] EX ") + ex.what());
    }
}

// ---- viewer role -------------------------------------------------------------------------

void TQRTCDesktopControl::HandleScreenInfo(const IPeer& sender, const TCommandPieces& p)
{
    auto viewer = getViewer(sender->Id());
    if (!viewer)
        return;
    // Piece layout: 3 and 4 are width and height, 5 is the session (1 if missing, which means not
    // RDP), 6 is the active index and 7 the count. A count of 0 is accepted but sends no monitor
    // info.
    const int width = p.Int(3, 0), height = p.Int(4, 0);
    const int session = p.Int(5, 1), active = p.Int(6, 0), count = p.Int(7, 0);
    // A count or index out of any real desktop's range, or a negative size,
    // is not a screen: dropped whole.
    if (count < 0 || count > kMaxMonitors || active < 0 || (count >= 1 && active >= count) || width < 0 ||
        height < 0 || width > kMaxScreenSide || height > kMaxScreenSide) {
        LogRefusal("screen-info", "[ClientWebRTCReceiveData]: bad screen info from " + sender->Id());
        return;
    }
    viewer->SetIsRDPSession(session == 0);
    viewer->SetActiveMonitor(active);
    if (count >= 1)
        viewer->OnReceiveMonitorsInfo(count, active, width, height);
    // A missing size reads as 0: that is no resolution to keep.
    if (sender->GetDevice() != "MAC" && width >= 1 && height >= 1)
        viewer->SetResolution(width, height);
    // Completes a switch begun by "CHMon": after a 150 ms wait the changing flag is cleared and
    // the monitor is marked as changed.
    if (viewer->ChangingScreen()) {
        m_deps.Sleep(std::chrono::milliseconds(150));
        viewer->SetChangingScreen(false);
        viewer->SetMonitorChanged(true);
    }
}

void TQRTCDesktopControl::HandleResolutionList(const IPeer& sender, const std::string& list)
{
    auto viewer = getViewer(sender->Id());
    if (!viewer) {
        LogError("[ClientWebRTCReceiveData]:DView null " + sender->Id());
        return;
    }
    std::vector<TQRTCScreenResolution> resolutions;
    size_t start = 0, entries = 0, odd = 0;
    // A normal list has one odd entry (the empty one after the last "<"); a
    // list of thousands must not write thousands of lines.
    constexpr size_t kOddEntriesLogged = 4;
    // Allowing start to equal the size lets the empty entry after the last "<" be read. Start then
    // passes the size and the loop ends. For example, "0:1920x1080<1:1280x720<" gives two
    // resolutions and one odd entry.
    while (start <= list.size() && entries++ < kMaxResolutionEntries) {
        const size_t end = std::min(list.find('<', start), list.size());
        const std::string entry = list.substr(start, end - start);
        start = end + 1;
        const size_t colon = entry.find(':');
        const bool twoParts = colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos;
        // An entry needs exactly one colon and something after it: "5:" and "a:b:c" are odd.
        if (twoParts && colon + 1 < entry.size()) {
            resolutions.push_back({entry.substr(0, colon), entry.substr(colon + 1)});
        } else {
            if (++odd > kOddEntriesLogged)
                continue;
            // Logs the number of colon-separated parts; an empty entry counts as one part.
            const size_t parts = entry.empty() ? 1 : static_cast<size_t>(std::count(entry.begin(), entry.end(), ':')) + 1;
            Log("[ClientWebRTCReceiveData]: detMonREs l " + std::to_string(parts));
        }
    }
    if (odd > kOddEntriesLogged)
        Log("[ClientWebRTCReceiveData]: detMonREs " + std::to_string(odd - kOddEntriesLogged) + " more not logged");
    // When nothing parses, the viewer keeps its previous list.
    if (resolutions.empty()) {
        LogError("[ClientWebRTCReceiveData]:LSCRSett void ");
        return;
    }
    Log("[ClientWebRTCReceiveData]: SetScreenResolutions " + std::to_string(resolutions.size()));
    viewer->SetScreenResolutions(resolutions);
}

void TQRTCDesktopControl::ViewerOnChangeMonitorResolution(const std::string& idPeer, int width, int height)
{
    Log("[ViewerOnChangeMonitorResolution] " + std::to_string(width) + "x" + std::to_string(height));
    if (auto viewer = getViewer(idPeer))
        viewer->OnChangeMonitorResolution(width, height);
}

void TQRTCDesktopControl::SetScreenResolutions(const std::string& idPeer,
                                               const std::vector<TQRTCScreenResolution>& list)
{
    if (auto viewer = getViewer(idPeer))
        viewer->SetScreenResolutions(list);
}

} // namespace qrtc
