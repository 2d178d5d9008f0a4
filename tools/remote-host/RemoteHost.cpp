#include "RemoteHost.h"

#include "XScreen.h"

#include "session/engine/QRTCVideQualityParameters.h"
#include "session/engine/RTCTPeerClass.h"

#include <chrono>
#include <cstdlib>

namespace rhost {

using namespace std::chrono_literals;
using qrtc::IPeer;
using qrtc::TWebrtcState;

namespace {

constexpr auto kSendTimeout = 3000ms;

std::string StateText(TWebrtcState s)
{
    switch (s) {
    case TWebrtcState::CHECKING: return "checking";
    case TWebrtcState::CLOSED: return "closed";
    case TWebrtcState::COMPLETED: return "completed";
    case TWebrtcState::CONNECTING: return "connecting";
    case TWebrtcState::CONNECTED: return "connected";
    case TWebrtcState::DISCONNECTED: return "disconnected";
    case TWebrtcState::FAILED: return "failed";
    case TWebrtcState::RNEW: return "new";
    case TWebrtcState::MAX: break;
    }
    return "unknown";
}

qrtc::TQRTCVideoQualty QualityByName(const std::string& name)
{
    using Q = qrtc::TQRTCVideoQualty;
    if (name == "VQ_Poor") return Q::VQ_Poor;
    if (name == "VQ_Lower") return Q::VQ_Lower;
    if (name == "VQ_Medium") return Q::VQ_Medium;
    if (name == "VQ_Highest") return Q::VQ_Highest;
    if (name == "VQ_Ultra") return Q::VQ_Ultra;
    return Q::VQ_NONE;
}

// The starting size: the X screen's own for a display, else the option.
DesktopModel MakeDesktop(const THostOptions& o)
{
    int w = o.width, h = o.height;
    if (!o.display.empty())
        XScreenSize(o.display, w, h);
    return DesktopModel(o.monitors, w, h, !o.display.empty());
}

} // namespace

RemoteHost::RemoteHost(THostOptions options, TLineWriter& out, TLog log)
    : m_options(std::move(options)), m_out(out), m_log(std::move(log)), m_desktop(MakeDesktop(m_options))
{
    THostHooks hooks;
    hooks.switchCapture = [this](int monitor) {
        // The test desktop paints any monitor; an X capture has one.
        return m_options.display.empty() || (m_client && m_client->ChangeMonitor(monitor));
    };
    hooks.applyQuality = [this](const std::string& name) {
        const IPeer peer = Peer();
        if (!peer || !m_client)
            return false;
        const auto preset = qrtc::VideoQualitySettings().GetVideoParameters(QualityByName(name));
        return m_client->ChangeVideoQuality(peer, preset);
    };
    hooks.closeCall = [this] {
        if (m_client)
            m_client->CloseCall(m_options.peerId, true);
        m_connected = false;
    };
    hooks.privacyChanged = [this](bool on, const std::string& message, const std::string& title) {
        if (!m_options.display.empty() && m_client) // the test desktop paints its own black picture
            on ? m_client->ActivateBlackScreen(message, title) : m_client->DeActivateBlackScreen();
    };
    hooks.notify = [this](const std::string& what, const std::string& detail) {
        Event(what, Json{{"detail", detail}});
    };
    const TRights rights{m_options.viewOnly, m_options.shareFiles, m_options.privateMode};
    m_responder = std::make_unique<HostProtocolResponder>(
        m_desktop, rights, [this](const std::string& text) { return SendText(text); }, std::move(hooks));
}

RemoteHost::~RemoteHost() { Stop(); }

void RemoteHost::Event(const std::string& what, Json members) { m_out.Write(EventLine(what, std::move(members))); }

IPeer RemoteHost::Peer() const
{
    IPeer peer;
    if (m_client)
        m_client->GetPeer(m_options.peerId, peer);
    return peer;
}

bool RemoteHost::Start(std::string& error)
{
    if (!m_options.recordFile.empty() && !m_recorder.Open(m_options.recordFile, error))
        return false;
    if (!m_options.display.empty())
        ::setenv("DISPLAY", m_options.display.c_str(), 1); // the engine's X capture reads $DISPLAY
    ::setenv("QORA_AUDIO_OUTPUT", "null", 0);              // we never play the viewer's audio

    m_client = qrtc::TWebRtcClientVcl::Create(m_options.engineFolder);
    if (!m_client->ReadyForConnection()) {
        error = "the engine library cannot be used: " + m_client->Errors();
        return false;
    }
    auto engine = m_client->Engine();
    if (!m_options.display.empty() && engine->rtc_capturer_count() < 1) {
        error = "X display " + m_options.display + " cannot be captured";
        return false;
    }
    Subscribe();

    const TDisplayMode size = m_desktop.ActiveSize();
    qrtc::TVideoConstraints vc;
    vc.MaxWidth = size.width;
    vc.MaxHeight = size.height;
    vc.MaxFramerate = m_options.fps;
    vc.MinFramerate = 1;
    vc.StartBitRate = 1500000;
    vc.MinBitRate = 300000;
    vc.MaxBitRate = 6000000;
    m_client->SetVideoConstraints(vc);
    m_client->SetCameraId(m_options.display.empty() ? qrtc::TWebRtcClientVcl::kCameraVirtual : 0);
    m_client->SetAudioCallEnabled(false);
    m_client->SetSystemAudioEnabled(false);
    m_client->SetIsControl(false);
    m_client->SetActive(true);
    if (!m_client->Active()) {
        error = "the engine refused to start";
        return false;
    }
    if (!m_options.codec.empty() && engine->rtc_set_video_codec(m_client->Factory(), m_options.codec.c_str()) != 0)
        m_log("codec " + m_options.codec + " not available; the engine's default is used");
    m_client->StartStreaming();
    if (!m_client->LocalVideoTrack()) {
        error = "no video track could be made";
        return false;
    }

    // The identity comes first: the relay attaches it to every later line.
    m_out.Write(IdentityLine(m_options, size.width, size.height, m_desktop.MonitorCount(), m_desktop.ActiveMonitor()));
    qrtc::TPeerValues values; // the viewer, as far as we know it
    values.Device = "PC";
    values.AllowOnlyWieving = m_options.viewOnly;
    values.ShareFiles = m_options.shareFiles;
    values.PrivateMode = m_options.privateMode;
    const IPeer peer = m_client->AddPeer(m_options.peerId, m_client->FindEndPoint(), true, values);
    if (!peer) {
        error = "the peer connection could not be made";
        return false;
    }
    if (m_options.sendInit)
        m_out.Write(Json{{"type", "init"}, {"payload", Json::object()}});
    m_client->CreateOffer(m_options.peerId);
    if (m_options.heartbeatMs > 0)
        m_heartbeat = std::thread([this] { HeartBeatLoop(); });
    m_log("offering to " + m_options.peerId + (m_options.display.empty() ? " with the test desktop "
                                                                         : " with X display " + m_options.display + " ") +
          std::to_string(size.width) + "x" + std::to_string(size.height));
    return true;
}

void RemoteHost::Subscribe()
{
    auto& c = *m_client;
    c.OnSdpCreateSuccess = [this](const IPeer&, const std::string& type, const std::string& sdp) {
        m_out.Write(OfferLine(type, sdp));
    };
    c.OnIceCandidate = [this](const IPeer&, int label, const std::string& mid, const std::string& candidate) {
        m_out.Write(CandidateLine(mid, label, candidate));
    };
    c.OnStatusChanged = [this](const IPeer& peer, TWebrtcState state) {
        if (peer && peer->Id() == m_options.peerId)
            OnStatus(state);
    };
    c.OnCaptureRequest = [this](uint64_t, int width, int height) { OnCaptureRequest(width, height); };
    c.OnReceiveData = [this](const IPeer& peer, const std::string& text) { OnText(peer, text); };
    auto record = [this](const char* channel) {
        return [this, channel](const IPeer& peer, const qrtc::TBytes& data) {
            m_recorder.Record(channel, peer ? peer->Id() : std::string(), data, Allowed());
        };
    };
    c.OnReceiveDesktopEvent = record("input");
    c.OnReceiveChatMessage = record("chat");
    c.OnReceiveCliBoard = record("clipboard");
    c.OnReceiveDataByte = record("data");
    c.OnReceiveFilesList = record("files");
}

void RemoteHost::OnCaptureRequest(int, int)
{
    std::lock_guard lock(m_frameLock);
    int width = 0, height = 0;
    if (m_stopping || !m_desktop.NextFrame(m_pixels, width, height))
        return;
    m_client->PushLocalFrame(m_pixels.data(), width, height, width * 4);
}

void RemoteHost::OnText(const IPeer& peer, const std::string& text)
{
    m_recorder.Record("command", peer ? peer->Id() : std::string(), text, Allowed());
    if (m_options.debug)
        m_log("received " + text.substr(0, 200));
    m_responder->OnText(text);
}

void RemoteHost::OnStatus(TWebrtcState state)
{
    m_state = static_cast<int>(state);
    m_connected = state == TWebrtcState::CONNECTED || state == TWebrtcState::COMPLETED;
    m_out.Write(StatusLine(StateText(state)));
    m_log("connection " + StateText(state));
}

bool RemoteHost::PeerGone() const
{
    const int s = m_state;
    return m_stopping || s == static_cast<int>(TWebrtcState::FAILED) || s == static_cast<int>(TWebrtcState::CLOSED);
}

bool RemoteHost::SendText(const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + kSendTimeout;
    for (;;) {
        const IPeer peer = Peer();
        if (!peer || PeerGone())
            return false;
        if (peer->SendDataToPeer(text))
            return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            m_log("send failed: " + text.substr(0, 80));
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

bool RemoteHost::SendChat(const std::string& text)
{
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const Json msg{{"time", std::to_string(seconds)},
                   {"text", text},
                   {"SenderPeer", m_options.id},
                   {"direction", "R"},
                   {"receiverPeer", m_options.peerId},
                   {"forwardMsg", "false"}};
    const IPeer peer = Peer();
    return peer && !PeerGone() &&
           peer->SendChatMessage(msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void RemoteHost::HeartBeatLoop()
{
    std::unique_lock lock(m_beatLock);
    while (!m_stopping) {
        m_beatWake.wait_for(lock, std::chrono::milliseconds(m_options.heartbeatMs), [this] { return m_stopping.load(); });
        if (m_stopping)
            break;
        if (!m_connected)
            continue;
        lock.unlock();
        if (const IPeer peer = Peer())
            peer->SendDataToPeer(HostProtocolResponder::HeartBeatText(true)); // one attempt: the next beat follows
        lock.lock();
    }
}

bool RemoteHost::HandleLine(const std::string& line)
{
    if (line.empty())
        return true;
    const TInbound in = ParseInbound(line);
    switch (in.kind) {
    case TInbound::Kind::Answer:
        m_client->SetAndReorderRemoteSDP(m_options.peerId, "answer", in.sdp);
        return true;
    case TInbound::Kind::Candidate:
        m_client->AddIceCandidate(m_options.peerId, in.mid, std::to_string(in.label), in.candidate);
        return true;
    case TInbound::Kind::Quit:
        return false;
    case TInbound::Kind::Action:
        RunAction(in.action);
        return true;
    case TInbound::Kind::Ignored:
        return true;
    case TInbound::Kind::Invalid:
        m_log("input line refused: " + in.error);
        Event("error", Json{{"detail", in.error}});
        return true;
    }
    return true;
}

void RemoteHost::RunAction(const Json& a)
{
    const std::string what = a.value("do", "");
    auto text = [&](const char* key) {
        const auto it = a.find(key);
        return it != a.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto number = [&](const char* key, int def) {
        const auto it = a.find(key);
        if (it == a.end() || !it->is_number_integer())
            return def;
        const auto v = it->get<int64_t>();
        return v < -1000000 || v > 1000000 ? def : static_cast<int>(v);
    };
    auto flag = [&](const char* key, bool def) {
        const auto it = a.find(key);
        return it != a.end() && it->is_boolean() ? it->get<bool>() : def;
    };
    bool ok = false;
    if (what == "close") {
        const std::string reason = text("reason").empty() ? std::string("CClose") : text("reason");
        ok = HostProtocolResponder::IsCloseReason(reason) && SendText(HostProtocolResponder::CloseText(reason));
    } else if (what == "video") {
        const bool on = flag("on", true);
        m_desktop.SetVideoOn(on);
        if (m_client && m_client->LocalVideoTrack())
            m_client->Engine()->rtc_track_setstate(m_client->LocalVideoTrack(), on ? 1 : 0);
        ok = true;
    } else if (what == "resolution") {
        ok = m_responder->ChangeResolution(number("width", 0), number("height", 0));
    } else if (what == "monitor") {
        ok = m_responder->SwitchMonitor(number("index", -1));
    } else if (what == "chat") {
        ok = SendChat(text("text"));
    } else if (what == "privacy") {
        ok = m_responder->SetPrivacy(flag("on", true), text("message"), text("title"));
    } else if (what == "send") {
        const std::string t = text("text");
        ok = !t.empty() && t.size() <= 60000 && SendText(t);
    }
    Event("action", Json{{"do", what}, {"ok", ok}});
    if (!ok)
        m_log("action " + what + " failed");
}

void RemoteHost::Stop()
{
    if (m_stopping.exchange(true))
        return;
    m_beatWake.notify_all();
    if (m_heartbeat.joinable())
        m_heartbeat.join();
    if (m_client) {
        m_client->CloseCall(m_options.peerId, true);
        m_client->StopStreaming();
        m_client->SetActive(false);
    }
    {
        std::lock_guard lock(m_frameLock); // no paint is running once we hold it
    }
}

} // namespace rhost
