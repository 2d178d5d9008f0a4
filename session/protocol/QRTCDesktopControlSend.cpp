// Guarded sends and the command texts each role sends.
#include "session/protocol/QRTCDesktopControl.h"

#include "session/protocol/QRTCCommandParser.h"
#include "session/protocol/QRTCPacketCodec.h"
#include "session/protocol/QRTCRevConnToken.h"
#include "session/protocol/QRTCSendRetry.h"
#include "session/engine/QRTCVideQualityParameters.h"

namespace qrtc {

namespace {

// A peer that is closed, disconnected or failed counts as gone, and sends to it are given up
// rather than retried.
bool PeerGone(const TPeer& peer)
{
    const auto s = peer.GetConnectionStatus();
    return s == TPeerConnectionStatus::pcCLOSED || s == TPeerConnectionStatus::pcDISCONNECTED ||
           s == TPeerConnectionStatus::pcFAILED;
}

// Only connected or completed counts as up, so a peer still setting up is neither gone nor up.
bool PeerUp(const TPeer& peer)
{
    const auto s = peer.GetConnectionStatus();
    return s == TPeerConnectionStatus::pcCONNECTED || s == TPeerConnectionStatus::pcCOMPLETED;
}

} // namespace

// Each attempt looks the peer up again by id, so a peer object replaced between attempts is picked
// up. GiveUp ends the send when the peer is missing or gone. Refused reports a failed attempt back
// to RetrySend, which is given the clock, the sleep and msTimeout.
bool TQRTCDesktopControl::SecureSendPackToPeer(const std::string& idPeer, TPackType sendType,
                                               const std::string& msgTxt, uint64_t& datachannel,
                                               bool createDataChannel, const TBytes& msgData, int msTimeout)
{
    const int kind = static_cast<int>(sendType);
    // Kinds outside 0 to PkT_FileListOO are refused before any peer lookup.
    if (kind < 0 || kind > static_cast<int>(TPackType::PkT_FileListOO))
        return false;
    // Clipboard text cut short would reach the peer as if whole: refuse it.
    if (sendType == TPackType::PkT_CLipTXT && msgData.size() > kClipboardFragmentBytes) {
        LogError("[SecureSendPackToPeer]: clipboard text of " + std::to_string(msgData.size()) +
                 " bytes refused, use SecureSendClipboardToPeer");
        return false;
    }
    // PkT_TXT sends msgTxt; every other kind sends msgData. A chat message, for example, must come
    // in msgData with msgTxt empty.
    const TBytes& body = sendType == TPackType::PkT_TXT ? msgTxt : msgData;
    // This flag is shared across attempts by reference. Once a file channel exists, later attempts
    // reuse datachannel instead of making another. If CreateFileChannel returns 0, the next
    // attempt tries again.
    bool channelCreated = false;
    return RetrySend(m_deps.Now, m_deps.Sleep, msTimeout, [&] {
        IPeer peer = m_transport->FindPeer(idPeer);
        if (!peer)
            return TAttempt::GiveUp;
        try {
            // One channel per send, however many attempts it takes.
            if (createDataChannel && sendType == TPackType::PkT_FileChunk && !channelCreated) {
                std::string label;
                // datachannel is the caller's out parameter, so a channel id made here stays
                // visible to the caller, even when the send then fails.
                datachannel = m_transport->CreateFileChannel(*peer, label);
                if (datachannel) {
                    channelCreated = true;
                    Log("[SecureSendPackToPeer]: dataChannel created " + label);
                }
            }
            if (PeerGone(*peer))
                return TAttempt::GiveUp;
            return m_transport->Send(*peer, sendType, body, datachannel) ? TAttempt::Sent : TAttempt::Refused;
        } catch (const std::exception& ex) {
            // A thrown exception counts as a refused attempt, not a give-up, so the retry goes on.
            LogError(std::string("[SecureSendPackToPeer]: EX ") + ex.what());
            return TAttempt::Refused;
        }
    });
}

bool TQRTCDesktopControl::SendText(const std::string& idPeer, const std::string& text, int msTimeout)
{
    uint64_t channel = 0;
    return SecureSendPackToPeer(idPeer, TPackType::PkT_TXT, text, channel, false, {}, msTimeout);
}

// A single attempt with no retry and no wait. It returns false at once when the peer is missing or
// gone, or when the send fails or throws.
bool TQRTCDesktopControl::SendTextOnce(const std::string& idPeer, const std::string& text)
{
    IPeer peer = m_transport->FindPeer(idPeer);
    if (!peer || PeerGone(*peer))
        return false;
    try {
        return m_transport->Send(*peer, TPackType::PkT_TXT, text, 0);
    } catch (const std::exception& ex) {
        LogError(std::string("[SendTextOnce] EX ") + ex.what());
        return false;
    }
}

bool TQRTCDesktopControl::SecureSendClipboardToPeer(const std::string& idPeer, const TBytes& data, int msTimeout)
{
    // Empty data or an unknown peer fails before splitting. After that, each fragment gets a retry
    // window of its own.
    if (!m_transport->FindPeer(idPeer) || data.empty())
        return false;
    for (const auto& fragment : SplitClipboardFragments(data)) {
        const bool sent = RetrySend(m_deps.Now, m_deps.Sleep, msTimeout, [&] {
            IPeer peer = m_transport->FindPeer(idPeer);
            if (!peer)
                return TAttempt::GiveUp;
            if (PeerGone(*peer)) {
                LogError("[TQRTCDesktopControl.SecureSendClipboardToPeer] peer disconnected " + idPeer);
                return TAttempt::GiveUp;
            }
            try {
                std::string error;
                // The last flag tells the transport which fragment ends the text, so the peer can
                // join the fragments and hand the text over once.
                if (m_transport->SendClipboardEX(*peer, fragment.bytes, fragment.last, error))
                    return TAttempt::Sent;
                if (!error.empty())
                    LogError("[TQRTCDesktopControl.SecureSendClipboardToPeer] Err " + error);
            } catch (const std::exception& ex) {
                LogError(std::string("[TQRTCDesktopControl.SecureSendClipboardToPeer] EX SednClipboardEX ") +
                         ex.what());
            }
            return TAttempt::Refused;
        });
        // The first fragment that cannot be sent ends the call with false; fragments already sent
        // are not taken back.
        if (!sent)
            return false;
    }
    return true;
}

bool TQRTCDesktopControl::SendDesktopEvent(const std::string& idPeer, const TBytes& event, int msTimeout)
{
    return RetrySend(m_deps.Now, m_deps.Sleep, msTimeout, [&] {
        IPeer peer = m_transport->FindPeer(idPeer);
        if (!peer || PeerGone(*peer))
            return TAttempt::GiveUp;
        // A peer that is neither gone nor up yields Refused without any send attempt, so the event
        // is held back while RetrySend keeps trying.
        if (!PeerUp(*peer))
            return TAttempt::Refused; // still connecting: input waits
        try {
            return m_transport->Send(*peer, TPackType::PkT_DesktopEvent, event, 0) ? TAttempt::Sent
                                                                                    : TAttempt::Refused;
        } catch (const std::exception& ex) {
            LogError(std::string("[SendDesktopEvent] EX ") + ex.what());
            return TAttempt::Refused;
        }
    });
}

bool TQRTCDesktopControl::SendToControls(const std::string& text, const std::string& except)
{
    // Every listed control is sent the text, except except and disconnected ones, using a snapshot
    // from ToArray. SendText is evaluated before &&, so one failure does not skip the rest. The
    // result is true only when every send succeeded, and also when there was nobody to send to.
    bool all = true;
    for (const auto& c : m_controls.ToArray())
        if (c->IdRemote() != except && !c->Disconnected())
            all = SendText(c->IdRemote(), text) && all;
    return all;
}

// ---- viewer role ---------------------------------------------------------------------

void TQRTCDesktopControl::SendConnectedRequests(const std::string& idPeer, const std::string& ownDevice,
                                                ::TQRTCVideoQualty quality)
{
    IPeer peer = GetPeer(idPeer);
    if (!peer)
        return;
    // Requests go in a fixed order, spaced by 50 ms sleeps that block the caller. A "PC" peer gets
    // control rights, privacy-mode status, then monitor resolutions, with no quality change. A
    // "MAC" peer gets rights, resolutions, then the video quality. Any other device gets the
    // rights request only when ownDevice is "LNX".
    const std::string device = peer->GetDevice();
    const auto pause = [&] { m_deps.Sleep(std::chrono::milliseconds(50)); };
    if (device == "PC" || device == "MAC" || ownDevice == "LNX") {
        RequestControlRights(idPeer);
        pause();
    }
    if (device == "PC") {
        GetPrivacyModeStatus(idPeer);
        pause();
    }
    RequestMonitorResolutions(idPeer);
    if (device != "PC") {
        pause();
        SendChangeVideoQuality(idPeer, quality);
    }
}

bool TQRTCDesktopControl::RequestInfoMonitor(const std::string& idPeer)
{
    return SendText(idPeer, MakeCommand("Req", {"Screen"}));
}

bool TQRTCDesktopControl::RequestMonitorResolutions(const std::string& idPeer)
{
    const bool ok = SendText(idPeer, MakeCommand("RMonRes"));
    if (!ok)
        LogError("[TQRTCWinViewer.RequestMonitorResolutions] fails ");
    return ok;
}

bool TQRTCDesktopControl::RequestChangetActiveMonitor(const std::string& idPeer, int monitor)
{
    const auto viewer = getViewer(idPeer);
    // Without a viewer the current monitor counts as -1, so the request goes out for any monitor
    // but -1. Asking for the current monitor sends nothing and returns false.
    const int current = viewer ? viewer->ActiveMonitor() : -1;
    if (monitor == current)
        return false;
    Log("[RequestChangetActiveMonitor] : from " + std::to_string(monitor) + " to " + std::to_string(current));
    return SendText(idPeer, MakeCommand("ChangeActiveMonitor", {std::to_string(monitor)}));
}

bool TQRTCDesktopControl::ChangeScreenResolution(const std::string& idPeer, const TQRTCScreenResolution& res)
{
    const auto viewer = getViewer(idPeer);
    // The viewer's active monitor is the third field, or 0 when there is no viewer. The command is
    // sent once, without retry.
    const std::string text =
        MakeCommand("CHSRes", {res.id, res.Name, std::to_string(viewer ? viewer->ActiveMonitor() : 0)});
    Log("[ChangeScreenResolution] send " + text);
    return SendTextOnce(idPeer, text);
}

bool TQRTCDesktopControl::SendChangeVideoQuality(const std::string& idPeer, ::TQRTCVideoQualty quality)
{
    // VQ_NONE sends nothing and returns false, as does a peer that is not found.
    if (quality == ::TQRTCVideoQualty::VQ_NONE)
        return false;
    if (!GetPeer(idPeer)) {
        Log("[SendChangeVideoQuality] Peer not found");
        return false;
    }
    return SendText(idPeer, MakeCommand("CVQuality", {VideoQualityName(quality)}));
}

bool TQRTCDesktopControl::QueryGUIStatus(const std::string& idPeer) { return SendText(idPeer, MakeCommand("QGUIS")); }
bool TQRTCDesktopControl::RequestControlRights(const std::string& idPeer) { return SendText(idPeer, MakeCommand("RERIGHTS")); }

bool TQRTCDesktopControl::RequestHostInfo(const std::string& idPeer)
{
    const bool ok = SendText(idPeer, MakeCommand("RHostInfo"));
    if (!ok)
        LogError("[TQRTCWinViewer.RequestHostInfo] fails ");
    return ok;
}

bool TQRTCDesktopControl::SendYouAreFreezed(const std::string& idPeer) { return SendText(idPeer, MakeCommand("UAreFreezed")); }

bool TQRTCDesktopControl::SetPrivacyMode(const std::string& idPeer, bool activate, const std::string& message,
                                         const std::string& title)
{
    // CRBlScr carries the mode: "1" with message and title switches the privacy screen on, and "0"
    // alone switches it off. GetPrivacyModeStatus asks for the status with "2".
    return SendText(idPeer, activate ? MakeCommand("CRBlScr", {"1", message, title}) : MakeCommand("CRBlScr", {"0"}));
}

bool TQRTCDesktopControl::GetPrivacyModeStatus(const std::string& idPeer) { return SendText(idPeer, MakeCommand("CRBlScr", {"2"})); }

bool TQRTCDesktopControl::PowerOffPeerMonitor(const std::string& idPeer, bool off)
{
    return SendText(idPeer, MakeCommand(off ? "PowerOFFMon" : "PowerONMon"));
}

bool TQRTCDesktopControl::SendExec(const std::string& idPeer, const std::string& subCommand)
{
    return SendText(idPeer, MakeCommand("Exec", {subCommand}));
}

bool TQRTCDesktopControl::SendRevConnection(const std::string& idPeer)
{
    // The token is built from the current UTC time, own ID, password and RevConnKey. It is sent as
    // the second argument of an Exec "CInvCon".
    const std::string token = MakeRevConnToken(m_deps.UtcNow(), GetID(), GetPassword(), RevConnKey());
    return SendText(idPeer, MakeCommand("Exec", {"CInvCon", token}));
}

bool TQRTCDesktopControl::SendChatMessage(const std::string& idPeer, const std::string& text)
{
    // On the main thread the send moves to a receive thread. The result then tells only whether
    // that thread started, not whether the message went out. The thread re-enters this method,
    // where this check fails.
    if (m_deps.IsMainThread()) {
        std::weak_ptr<TQRTCDesktopControl> weak = weak_from_this();
        return SpawnReceiveThread([weak, idPeer, text] {
            if (auto self = weak.lock())
                self->SendChatMessage(idPeer, text);
        });
    }
    uint64_t channel = 0;
    // Chat text travels in msgData as PkT_ChatMSG, with the default timeout and no channel.
    if (SecureSendPackToPeer(idPeer, TPackType::PkT_ChatMSG, {}, channel, false, text))
        return true;
    LogError("[SendChatMessage] not sent to " + idPeer);
    return false;
}

bool TQRTCDesktopControl::ResponceContactToHost(const std::string& idHost) { return SendText(idHost, MakeCommand("IAMAL")); }

bool TQRTCDesktopControl::SendLoginCMD(const std::string& idHost, const std::string& userName,
                                       const std::string& password)
{
    try {
        if (!GetPeer(idHost))
            return false;
        // The password goes inside the encrypted channel only; never into a log.
        return SendText(idHost, MakeCommand("CLogin", {userName, password}));
    } catch (const std::exception& ex) {
        LogError(std::string("[SendLoginCMD] EX: ") + ex.what());
        return false;
    }
}

bool TQRTCDesktopControl::SendLogonInfoStatusMessage(const std::string& idHost, const std::string& text)
{
    {
        std::lock_guard lock(m_settingsLock);
        // The text is recorded so the receive side accepts only an answer to this text. Any
        // clipboard kept from an earlier answer is cleared before the new request goes out.
        m_logonTextSent = text;
        m_clipboardOnLogon.clear();
    }
    nlohmann::ordered_json json;
    json["Command"] = "LogonActive";
    json["Text"] = text;
    return SendText(idHost, DumpJson(json));
}

bool TQRTCDesktopControl::SendSimulateInput(const std::string& idHost, const std::string& value,
                                            const std::string& layout)
{
    nlohmann::ordered_json json;
    json["Command"] = "SimulateInput";
    json["Value"] = value;
    json["KeyboardLayout"] = layout;
    // Value and layout go in one JSON text. The receiving side raises it only from a controlling
    // peer with a non-empty "Value".
    return SendText(idHost, DumpJson(json));
}

bool TQRTCDesktopControl::SendDoPaste(const std::string& idHost)
{
    return SendText(idHost, "|DOSPEPASTE|");
}

// ---- host role -----------------------------------------------------------------------

bool TQRTCDesktopControl::SendRigthsToControl(const std::string& id, bool onlyWieving, bool shareFiles,
                                              bool privateMode)
{
    try {
        const auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
        // Three flags in this order, each "1" or "0". For example, a view-only control that may
        // share files, without private mode, gets "1", "1", "0".
        return SendText(id, MakeCommand("CORIGHTS", {flag(onlyWieving), flag(shareFiles), flag(privateMode)}));
    } catch (const std::exception& ex) {
        Log(std::string("[SendRigthsToControl] :ex ") + ex.what());
        return false;
    }
}

bool TQRTCDesktopControl::SendHostInfo(const std::string& idPeer)
{
    const std::string text = MakeCommand("IHostInfo");
    Log("[SendHostInfo] : " + text);
    return SendText(idPeer, text);
}

bool TQRTCDesktopControl::SendGUIStatus(const std::string& idPeer)
{
    THostEnvironment env;
    {
        std::lock_guard lock(m_settingsLock);
        // The whole environment is copied under the lock, and its callbacks are called after
        // release. An unset callback counts as true, so with none set the reply is "GUI" with
        // "Exp".
        env = m_env;
    }
    const bool gui = env.IsGUIActive ? env.IsGUIActive() : true;
    const bool shell = env.IsShellRunning ? env.IsShellRunning() : true;
    return SendText(idPeer, MakeCommand(gui ? "GUI" : "NoGUI", {shell ? "Exp" : "NoExp"}));
}

bool TQRTCDesktopControl::SendHeartBeat(const std::string& idControl)
{
    bool gui = true;
    {
        std::lock_guard lock(m_settingsLock);
        // Here IsGUIActive is called while m_settingsLock is held; an unset callback means "GUI".
        if (m_env.IsGUIActive)
            gui = m_env.IsGUIActive();
    }
    return SendText(idControl, MakeCommand("HeartBeat", {gui ? "GUI" : "NoGUI"}));
}

bool TQRTCDesktopControl::SendContactToControl(const std::string& idControl)
{
    return SendText(idControl, MakeCommand("ARUAL"));
}

void TQRTCDesktopControl::SetControlAlive(const std::string& idPeer)
{
    m_controls.WithControl(idPeer, [](TControlPC& c) { c.SetAlive(); });
}

bool TQRTCDesktopControl::SendActiveSpecialPaste(const std::string& idPeer)
{
    return SendText(idPeer, MakeCommand("ACSPEPASTE"));
}

void TQRTCDesktopControl::SendPrivateModeStatusToControls()
{
    // With no controls, only a log line is written. Otherwise the current m_privactMode goes to
    // every connected control as "1" or "0".
    if (m_controls.Count() == 0) {
        Log("[SendPrivateModeStatusToControls] no control to send ");
        return;
    }
    SendToControls(MakeCommand("PRVMode", {m_privactMode ? "1" : "0"}));
}

void TQRTCDesktopControl::SetLockLocalInput(bool on)
{
    // The wanted state is stored even when not streaming, but the input-block callback is applied
    // only while m_inStreaming is set.
    m_lockLocalInput = on;
    if (!m_inStreaming) {
        Log("[TQRTCDesktopControl] SetLockLocalInput not inStreaming ");
        return;
    }
    Log(on ? "[TQRTCDesktopControl] SetLockLocalInput HookInputControl "
           : "[TQRTCDesktopControl] SetLockLocalInput UnHookInputControl ");
    std::function<void(bool)> block;
    {
        std::lock_guard lock(m_settingsLock);
        // The callback is copied under the lock and called after it; when unset, nothing is
        // blocked or released.
        block = m_env.SetLocalInputBlocked;
    }
    if (block)
        block(on);
}

} // namespace qrtc
