/*
 * Builds the session controller over a WebRTC client, fills in its default dependencies and routes
 * every client event back into the controller through weak references. Settings and the log file
 * share one mutex, and each log line also goes to OnLog. The viewer map and the TControls list are
 * filled by AddDViewer and AddPeer and emptied by Connect, Disconnect and the destructor.
 * Connection-state changes are turned into peer statuses and events, and they can end a mobile
 * host's session. Create must be used: subscribing needs the shared_ptr that owns the controller
 * to exist already.
 */
#include "session/protocol/QRTCDesktopControl.h"

#include "support/UNA_Events.h"

#include "session/protocol/QRTCCommandParser.h"
#include "session/protocol/QRTCPacketCodec.h"
#include "session/engine/QRTCVersionGates.h"

#include <thread>

namespace qrtc {

namespace {

using una::Raise;

} // namespace

std::shared_ptr<TQRTCDesktopControl> TQRTCDesktopControl::Create(std::shared_ptr<TWebRtcClientVcl> client,
                                                                 TDesktopControlDeps deps)
{
    // The constructor is private and reached through new, so make_shared cannot be used here.
    std::shared_ptr<TQRTCDesktopControl> control(new TQRTCDesktopControl(std::move(client), std::move(deps)));
    // Subscribe runs after construction because weak_from_this only yields a usable reference once
    // a shared_ptr owns the object.
    control->Subscribe();
    return control;
}

// client is copied into m_client rather than moved, because the default transport below still
// needs it.
TQRTCDesktopControl::TQRTCDesktopControl(std::shared_ptr<TWebRtcClientVcl> client, TDesktopControlDeps deps)
    : m_client(client), m_deps(std::move(deps))
{
    // Each unset dependency gets a real default, so the rest of the code calls m_deps members
    // without checking them for emptiness.
    if (!m_deps.IsMainThread)
        m_deps.IsMainThread = [] { return false; };
    if (!m_deps.Now)
        m_deps.Now = [] { return std::chrono::steady_clock::now(); };
    if (!m_deps.Sleep)
        m_deps.Sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    if (!m_deps.UtcNow)
        m_deps.UtcNow = [] { return std::chrono::system_clock::now(); };
    m_transport = m_deps.Transport ? m_deps.Transport : std::make_shared<TClientPeerTransport>(client);
}

// Marks every control disconnected and drops every viewer without calling back into the viewers,
// unlike Disconnect.
TQRTCDesktopControl::~TQRTCDesktopControl()
{
    // The client's events hold us weakly: after this they do nothing. The
    // chunk worker ends after its current chunk, before anything it uses.
    std::unique_ptr<TTReceiveDataBytesEvent> pool;
    {
        std::lock_guard lock(m_settingsLock);
        // The pool is taken out under m_settingsLock but destroyed after the lock is released, so
        // m_settingsLock is not held while the worker finishes its chunk.
        pool = std::move(m_chunkPool);
    }
    pool.reset();
    for (const auto& c : m_controls.ToArray())
        c->SetDisconnected(true);
    std::lock_guard lock(m_viewersLock);
    for (const auto& [id, viewer] : m_viewers)
        Log("[RemoveAllViewers] Removed " + id);
    m_viewers.clear();
}

void TQRTCDesktopControl::Subscribe()
{
    // With the client already gone, no handler is installed and the controller receives nothing.
    auto client = m_client.lock();
    if (!client)
        return;
    std::weak_ptr<TQRTCDesktopControl> weak = weak_from_this();
    // Each handler takes a strong reference for the length of one call.
    auto bind = [weak](auto method) {
        return [weak, method](const IPeer& peer, const auto& data) {
            if (auto self = weak.lock())
                ((*self).*method)(peer, data);
        };
    };
    client->OnStatusChanged = [weak](const IPeer& peer, TWebrtcState state) {
        if (auto self = weak.lock())
            self->ClientWebRTCOnStatusChanged(peer, state);
    };
    client->OnReceiveData = bind(&TQRTCDesktopControl::ClientWebRTCReceiveData);
    client->OnReceiveDataByte = bind(&TQRTCDesktopControl::ClientWebRTCReceiveDataByte);
    client->OnReceiveCliBoard = bind(&TQRTCDesktopControl::ClientWebRTCReceiveClipBoard);
    client->OnReceiveCliBoardHDROP = bind(&TQRTCDesktopControl::ClientWebRTCReceiveClipBoardHDROP);
    client->OnReceiveChatMessage = bind(&TQRTCDesktopControl::ClientWebRTCReceiveChatMessage);
    client->OnReceiveDesktopEvent = bind(&TQRTCDesktopControl::ClientWebRTCReceiveDesktopEvent);
    client->OnReceiveCustomScreenIcon = bind(&TQRTCDesktopControl::ClientWebRTCReceiveCustomScreenIcon);
    // Each of the four list events gets its own fixed list type ('L', 'D', 'R', 'S'), while the
    // FOO event below passes the type it received.
    auto list = [weak](char type) {
        return [weak, type](const IPeer& peer, const TBytes& data) {
            if (auto self = weak.lock())
                Raise(self->OnReceiveFileList, peer, type, data);
        };
    };
    client->OnReceiveFilesList = list('L');
    client->OnReceiveFilesDeleted = list('D');
    client->OnReceiveFilesToDelete = list('R');
    client->OnReceiveFilesToSend = list('S');
    client->OnReceiveFilesListFOO = [weak](const IPeer& peer, char type, const TBytes& data) {
        if (auto self = weak.lock())
            Raise(self->OnReceiveFileList, peer, type, data);
    };
    client->OnReceiveFileToPrint = [weak](const IPeer& peer, const std::string& idfile, int chunk, int numchunk,
                                          int chunkSize, const std::string& checksum, const TBytes& data) {
        if (auto self = weak.lock())
            Raise(self->OnReceiveFileToPrint, peer, idfile, chunk, numchunk, chunkSize, checksum, data);
    };
}

// ---- logging and settings ------------------------------------------------------

void TQRTCDesktopControl::Log(const std::string& text)
{
    // OnLog is raised before the lock is taken, so listeners get the line even when no file log
    // exists.
    Raise(OnLog, text, false);
    std::lock_guard lock(m_settingsLock);
    if (m_log)
        m_log->Log(text);
}

void TQRTCDesktopControl::LogError(const std::string& text)
{
    Raise(OnLog, text, true);
    std::lock_guard lock(m_settingsLock);
    if (m_log)
        m_log->Log(text);
}

void TQRTCDesktopControl::LogRefusal(const char* kind, const std::string& text)
{
    // Note returns a line only when this refusal should be written, which keeps a flood of one
    // kind from filling the log.
    if (const auto line = m_refusals.Note(kind, text))
        LogError(*line);
}

void TQRTCDesktopControl::SetLogPath(const std::string& path)
{
    std::lock_guard lock(m_settingsLock);
    // The file is created only when logging is active, the path is non-empty and no file is open
    // yet. Example: with the path "logs/", the log is made from the base "logs/QRTC_DControl" and
    // the extension ".log". A later path change does not reopen an existing file.
    m_logPath = path;
    if (m_logActive && !m_logPath.empty() && !m_log)
        m_log = std::make_unique<TTxtFileLog>(m_logPath + "QRTC_DControl", ".log", false);
}

// SetLogActive(false) closes the file; turning logging back on reopens it under the stored path,
// so SetLogPath and SetLogActive may be called in either order.
void TQRTCDesktopControl::SetLogActive(bool on)
{
    std::lock_guard lock(m_settingsLock);
    m_logActive = on;
    if (!on)
        m_log.reset();
    else if (!m_logPath.empty() && !m_log)
        m_log = std::make_unique<TTxtFileLog>(m_logPath + "QRTC_DControl", ".log", false);
}

void TQRTCDesktopControl::SetID(const std::string& id)
{
    std::lock_guard lock(m_settingsLock);
    m_ownId = id;
}

std::string TQRTCDesktopControl::GetID() const
{
    std::lock_guard lock(m_settingsLock);
    return m_ownId;
}

void TQRTCDesktopControl::SetPassword(const std::string& password)
{
    std::lock_guard lock(m_settingsLock);
    m_password = password;
}

std::string TQRTCDesktopControl::GetPassword() const
{
    std::lock_guard lock(m_settingsLock);
    return m_password;
}

std::string TQRTCDesktopControl::ClipboardOnLogon() const
{
    std::lock_guard lock(m_settingsLock);
    return m_clipboardOnLogon;
}

void TQRTCDesktopControl::ForgetClipboardOnLogon()
{
    std::lock_guard lock(m_settingsLock);
    // The last "LogonActive" text sent is cleared together with the kept logon text.
    m_clipboardOnLogon.clear();
    m_logonTextSent.clear();
}

std::string TQRTCDesktopControl::IDControlLastAction() const
{
    std::lock_guard lock(m_settingsLock);
    return m_idControlLastAction;
}

void TQRTCDesktopControl::SetHostEnvironment(THostEnvironment env)
{
    std::lock_guard lock(m_settingsLock);
    m_env = std::move(env);
}

void TQRTCDesktopControl::RaisePeerEvent(const std::string& peerId, TPerrEvent e) { Raise(OnPeerEvent, peerId, e); }

void TQRTCDesktopControl::DropPathExecuted(const std::string& idPeer) { RaisePeerEvent(idPeer, TPerrEvent::TPE_DropPath); }

// ---- session ---------------------------------------------------------------------

void TQRTCDesktopControl::Connect()
{
    Log("[TQRTCDesktopControl.Connect] ");
    // Monitors are loaded before the controller reports itself connected, and viewers left from an
    // earlier session are dropped.
    LoadMonitorsInfo();
    {
        std::lock_guard lock(m_viewersLock);
        m_viewers.clear();
    }
    m_connected = true;
}

void TQRTCDesktopControl::Disconnect()
{
    // Controls are marked disconnected before the list is cleared, so code still holding an
    // IControlPC sees Disconnected() as true.
    m_connected = false;
    for (const auto& c : m_controls.ToArray())
        c->SetDisconnected(true);
    m_controls.Clear();
    std::map<std::string, std::shared_ptr<IWinViewer>> viewers;
    {
        std::lock_guard lock(m_viewersLock);
        // The viewers are swapped out and told outside the lock; m_viewersLock is not recursive,
        // so a SetStatus handler may call getViewer or RemoveViewer without deadlocking.
        viewers.swap(m_viewers);
    }
    for (const auto& [id, viewer] : viewers)
        viewer->SetStatus(ViewerStatus::AutoConnectionFailed);
}

IPeer TQRTCDesktopControl::AddPeer(const std::string& id, int endpoint, bool isControl, int activeMonitor,
                                   const TPeerValues& values, bool forceCGICapture)
{
    try {
        Log("[TQRTCDesktopControl.AddPeer]  ClientWebRTC.AddPeer id: " + id + " endpoint: " +
            std::to_string(endpoint) + " isControl:" + (isControl ? "True" : "False") + " ");
        auto client = m_client.lock();
        if (!client) {
            Log("[TQRTCDesktopControl.AddPeer] ClientWebRTC NILL");
            return nullptr;
        }
        if (isControl) {
            // The control's creation time comes from the injected UtcNow.
            auto control = std::make_shared<TControlPC>(id, values, m_deps.UtcNow());
            Log("[TQRTCDesktopControl.AddPeer] TControlPC.create " + id);
            Log("[TQRTCDesktopControl.AddPeer] AddControl " + id);
            // From the main thread, AddControl only schedules the addition, so the control may not
            // be listed yet when AddPeer returns.
            AddControl(control);
            client->SetForceCGICapture(forceCGICapture);
            if (forceCGICapture)
                Log("[TQRTCDesktopControl.AddPeer] ForceGDI Active ");
            // Streaming starts only for the first controlling peer; later peers join the stream
            // already running.
            if (!m_inStreaming) {
                Log("[TQRTCDesktopControl.AddPeer] Start streaming ");
                StartStreaming(activeMonitor);
            } else {
                Log("[TQRTCDesktopControl.AddPeer] InStreaming ");
            }
        } else {
            Log("[TQRTCDesktopControl.AddPeer] " + id);
        }
        // The client's AddPeer runs after the control is registered and streaming has started, for
        // both roles.
        IPeer peer = client->AddPeer(id, endpoint, isControl, values);
        Log(" [TQRTCDesktopControl.AddPeer] AddPeer done");
        return peer;
    } catch (const std::exception& ex) {
        LogError(std::string("[AddPeer] EX ") + ex.what());
        return nullptr;
    }
}

IPeer TQRTCDesktopControl::GetPeer(const std::string& id) const { return m_transport->FindPeer(id); }

void TQRTCDesktopControl::AddControl(const IControlPC& control)
{
    // Adding can raise OnAddControl, whose handler may take long: never on the main thread.
    if (m_deps.IsMainThread()) {
        std::weak_ptr<TQRTCDesktopControl> weak = weak_from_this();
        // The retry holds the controller weakly. If no thread can be spawned, the control is never
        // added and only an error is logged.
        if (!SpawnReceiveThread([weak, control] {
                if (auto self = weak.lock())
                    self->AddControl(control);
            }))
            LogError("[AddControl]: EX too many threads");
        return;
    }
    try {
        const int before = m_controls.Count();
        m_controls.AddOrReplace(control);
        // OnAddControl fires only when the id was new. Example: with 2 entries, adding an id
        // already present replaces it, the count stays 2, and no event is raised.
        if (m_controls.Count() == before + 1)
            Raise(OnAddControl, control);
    } catch (const std::exception& ex) {
        LogError(std::string("[AddControl]: EX") + ex.what());
    }
}

void TQRTCDesktopControl::AddDViewer(const std::string& id, const std::shared_ptr<IWinViewer>& viewer)
{
    std::lock_guard lock(m_viewersLock);
    // A second registration for the same id replaces the earlier viewer.
    m_viewers[id] = viewer;
}

std::shared_ptr<IWinViewer> TQRTCDesktopControl::getViewer(const std::string& id) const
{
    std::lock_guard lock(m_viewersLock);
    const auto it = m_viewers.find(id);
    return it == m_viewers.end() ? nullptr : it->second;
}

std::shared_ptr<IWinViewer> TQRTCDesktopControl::RemoveViewer(const std::string& id)
{
    Log("[RemoveViewer] try to remove viewer: " + id);
    // The removed viewer is handed back so the caller can finish it outside this map.
    std::lock_guard lock(m_viewersLock);
    const auto it = m_viewers.find(id);
    if (it == m_viewers.end())
        return nullptr;
    auto viewer = std::move(it->second);
    m_viewers.erase(it);
    Log("[RemoveViewer] viewer removed: " + id);
    return viewer;
}

// ---- connection state ----------------------------------------------------------

void TQRTCDesktopControl::ClientWebRTCOnStatusChanged(const IPeer& peer, TWebrtcState state)
{
    // A null peer is ignored.
    if (!peer)
        return;
    const std::string id = peer->Id();
    auto viewer = getViewer(id);
    // A viewer registered before its peer existed gets the peer bound on the first status change.
    if (viewer && !viewer->Peer())
        viewer->SetPeer(peer);

    TPeerConnectionStatus status;
    switch (state) {
    case TWebrtcState::CHECKING: status = TPeerConnectionStatus::pcCHECKING; Log("[ClientWebRTCOnStatusChanged] CHECKING " + id); break;
    case TWebrtcState::CLOSED: status = TPeerConnectionStatus::pcCLOSED; Log("[ClientWebRTCOnStatusChanged] CLOSED " + id); break;
    case TWebrtcState::COMPLETED: status = TPeerConnectionStatus::pcCOMPLETED; Log("[ClientWebRTCOnStatusChanged] COMPLETED " + id); break;
    case TWebrtcState::CONNECTING: status = TPeerConnectionStatus::pcCONNECTING; Log("[ClientWebRTCOnStatusChanged] CONNECTING " + id); break;
    case TWebrtcState::CONNECTED: status = TPeerConnectionStatus::pcCONNECTED; Log("[ClientWebRTCOnStatusChanged] CONNECTED " + id); break;
    case TWebrtcState::DISCONNECTED:
        status = TPeerConnectionStatus::pcDISCONNECTED;
        Log("[ClientWebRTCOnStatusChanged] DISCONNECTED " + id + " : " + peer->GetDevice());
        break;
    case TWebrtcState::FAILED: status = TPeerConnectionStatus::pcFAILED; Log("[ClientWebRTCOnStatusChanged] FAILED " + id); break;
    case TWebrtcState::RNEW: status = TPeerConnectionStatus::pcNEW; Log("[ClientWebRTCOnStatusChanged] NEW " + id); break;
    // Any other state leaves the peer's status unchanged and raises no event.
    default: return;
    }
    peer->SetConnectionStatus(status);
    Raise(OnPeerConnectionStatusChange, id, status);

    // Mobile hosts end the session with the connection; desktop hosts are
    // left to the viewer's watchdog.
    const std::string device = peer->GetDevice();
    // Only devices reported as "IOS" or "AND" count as mobile.
    const bool mobile = device == "IOS" || device == "AND";
    if ((state == TWebrtcState::CLOSED || state == TWebrtcState::DISCONNECTED) && mobile) {
        if (viewer) {
            viewer->DisconnectedByTheHost(TReasonsToDisconnect::toDisconnect);
            if (viewer->Status() == ViewerStatus::Disconnected)
                Log("[ClientWebRTCOnStatusChanged]: DView set Disconnected");
        } else {
            Log("[ClientWebRTCOnStatusChanged]: DView not found " + id);
        }
    } else if (state == TWebrtcState::FAILED) {
        // A failed mobile host in session 0 is also treated as disconnected by the host, before
        // the failure is reported.
        if (mobile && peer->GetIsSession0()) {
            Log("[ClientWebRTCOnStatusChanged] IsSession0 " + id);
            if (viewer)
                viewer->DisconnectedByTheHost(TReasonsToDisconnect::toDisconnect);
        }
        // Every failed connection with a viewer reports ConnectionFailed, mobile or not.
        if (viewer)
            viewer->ConnectionFailed();
    }
}

// ---- version gates -----------------------------------------------------------------

bool TQRTCDesktopControl::PeerAcceptJSON(const std::string& idPeer) const
{
    IPeer peer = GetPeer(idPeer);
    // An unknown peer never accepts JSON. Otherwise the answer depends on the peer's full version,
    // device and JSON version.
    return peer && AcceptsJsonFileTransfer(peer->GetFullversionRemote(), peer->GetDevice(), peer->GetJSonVer());
}

TBytes TQRTCDesktopControl::MakePakToSendList(const std::vector<std::string>& items, char listType)
{
    // The qrtc:: qualification is needed because, inside the member, the unqualified name would
    // find this static member instead of the free function.
    return qrtc::MakePakToSendList(items, listType);
}

TBytes TQRTCDesktopControl::MakePakToSendList00(const std::vector<std::string>& items, char listType)
{
    return qrtc::MakePakToSendList00(items, listType);
}

} // namespace qrtc
