// A session controller over a WebRTC client without an engine: messages are
// fed to a peer as the engine would deliver them, and what the controller
// sends is recorded by a transport that can refuse on demand.
#pragma once

#include "session/protocol/QRTCDesktopControl.h"
#include "session/protocol/QRTCPacketCodec.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

// Compares only id and Name, so EXPECT_EQ on resolution lists ignores any other fields.
inline bool operator==(const TQRTCScreenResolution& a, const TQRTCScreenResolution& b)
{
    return a.id == b.id && a.Name == b.Name;
}

namespace qrtc::test {

// A clock that only moves when the controller sleeps.
struct FakeClock {
    std::mutex mu;
    // Starts at a non-zero point. Time moves only through Sleep, so the controller's waits pass
    // instantly and always in the same way.
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    int sleeps = 0;
    std::chrono::steady_clock::time_point Now()
    {
        std::lock_guard l(mu);
        return now;
    }
    // Advances now and returns at once. sleeps counts the calls so a test can check how often the
    // controller waited.
    void Sleep(std::chrono::milliseconds ms)
    {
        std::lock_guard l(mu);
        now += ms;
        ++sleeps;
    }
};

// One record per Send, or per SendClipboardEX fragment. kind is fixed to PkT_CLipTXT and channel
// to 0 for clipboard fragments.
struct SentMessage {
    std::string peer;
    TPackType kind;
    TBytes body;
    uint64_t channel = 0;
    bool last = false; // extended clipboard
};

class RecordingTransport : public IPeerTransport {
public:
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, IPeer> peers;
    std::vector<SentMessage> sent;
    std::vector<SentMessage> clipboard;
    // Each refused attempt decrements refuseNext until it reaches zero. attempts counts both
    // refused and accepted attempts.
    int refuseNext = 0;         // the next n attempts are refused
    int attempts = 0;
    int channelsCreated = 0;
    // Runs with mu held, before the refusal check. It must not call FindPeer, Texts, Clear or any
    // other locking member, or it would deadlock on the non-recursive std::mutex.
    std::function<void()> onAttempt; // e.g. to change the peer's state mid-send

    IPeer FindPeer(const std::string& id) override
    {
        std::lock_guard l(mu);
        auto it = peers.find(id);
        return it == peers.end() ? nullptr : it->second;
    }
    // The caller must already hold mu.
    bool Refuse()
    {
        ++attempts;
        if (onAttempt)
            onAttempt();
        if (refuseNext > 0) {
            --refuseNext;
            return true;
        }
        return false;
    }
    // The lock is released before notify_all, so a waiting thread can wake and take it. cv lets a
    // test wait for sent to grow. SendClipboardEX does not notify.
    bool Send(TPeer& peer, TPackType kind, const TBytes& body, uint64_t channel) override
    {
        {
            std::lock_guard l(mu);
            if (Refuse())
                return false;
            sent.push_back({peer.Id(), kind, body, channel});
        }
        cv.notify_all();
        return true;
    }
    bool SendClipboardEX(TPeer& peer, const TBytes& fragment, bool last, std::string&) override
    {
        std::lock_guard l(mu);
        if (Refuse())
            return false;
        clipboard.push_back({peer.Id(), TPackType::PkT_CLipTXT, fragment, 0, last});
        return true;
    }
    // Each call hands out a new label, chunks1, chunks2 and so on, and ids 101, 102 and so on.
    // These differ from the channel 0 used elsewhere.
    uint64_t CreateFileChannel(TPeer&, std::string& label) override
    {
        std::lock_guard l(mu);
        label = "chunks" + std::to_string(++channelsCreated);
        return 100 + static_cast<uint64_t>(channelsCreated);
    }
    // Only PkT_TXT messages to that peer, in send order. Clipboard packets and the clipboard list
    // are excluded.
    std::vector<std::string> Texts(const std::string& peer)
    {
        std::lock_guard l(mu);
        std::vector<std::string> texts;
        for (const auto& m : sent)
            if (m.peer == peer && m.kind == TPackType::PkT_TXT)
                texts.push_back(m.body);
        return texts;
    }
    // attempts, refuseNext, channelsCreated and peers are kept.
    void Clear()
    {
        std::lock_guard l(mu);
        sent.clear();
        clipboard.clear();
    }
};

// A viewer component that keeps what it is told.
class RecordingViewer : public IWinViewer {
public:
    // mutable so the const getters can lock it too.
    mutable std::mutex mu;
    THostPC host;
    std::chrono::steady_clock::time_point lastContact{};
    IPeer peer;
    ViewerStatus status = ViewerStatus::Connected;
    bool onlyViewing = false, fileSharing = false, privateMode = false, rdpGui = true, rdpSession = false;
    bool changingScreen = false, monitorChanged = false, altKeyboard = false, capsLock = false;
    std::optional<bool> privateModeEvent;
    int activeMonitor = 0, width = 0, height = 0, resetDesktop = 0;
    int cursorX = -1, cursorY = -1;
    std::string cursorName;
    std::vector<TQRTCScreenResolution> resolutions;
    std::vector<std::vector<int>> monitorsInfo;   // count, active, w, h
    std::vector<std::pair<int, int>> resolutionChanges;
    std::vector<::TQRTCVideoQualty> qualities;
    std::vector<TReasonsToDisconnect> closes;
    int connectionFailed = 0;
    std::vector<TCursorIcon> customCursors;

    // Matches the rig's default peer id.
    std::string IdRemoteHost() const override { return "HOST1"; }
    THostPC& HostPC() override { return host; }
    void SetLastContact(std::chrono::steady_clock::time_point when) override { std::lock_guard l(mu); lastContact = when; }
    std::chrono::steady_clock::time_point LastContact() const override { std::lock_guard l(mu); return lastContact; }
    // These members return fixed values and keep nothing.
    bool SendChatMessage(const std::string&) override { return false; }
    std::string SessionId() const override { return {}; }
    void SetSessionId(const std::string&) override {}
    void SetOnlyViewing(bool on) override { std::lock_guard l(mu); onlyViewing = on; }
    void SetActiveMonitor(int m) override { std::lock_guard l(mu); activeMonitor = m; }
    void SetAdviceToUpdateHost(bool) override {}
    void SetDesktop(int, int) override {}
    int64_t EffectiveConnectionTime() const override { return 0; }
    int64_t RemoteFullVersion() const override { return 0; }

    void SetPeer(const IPeer& p) override { std::lock_guard l(mu); peer = p; }
    IPeer Peer() const override { std::lock_guard l(mu); return peer; }
    ViewerStatus Status() const override { std::lock_guard l(mu); return status; }
    void SetStatus(ViewerStatus s) override { std::lock_guard l(mu); status = s; }
    bool OnlyViewing() const override { std::lock_guard l(mu); return onlyViewing; }
    void SetFileSharing(bool on) override { std::lock_guard l(mu); fileSharing = on; }
    void SetPrivateMode(bool on) override { std::lock_guard l(mu); privateMode = on; }
    void PrivateModeEvent(bool on) override { std::lock_guard l(mu); privateModeEvent = on; }
    bool isRDPGUI() const override { std::lock_guard l(mu); return rdpGui; }
    void SetisRDPGUI(bool on) override { std::lock_guard l(mu); rdpGui = on; }
    void SetIsRDPSession(bool on) override { std::lock_guard l(mu); rdpSession = on; }
    int ActiveMonitor() const override { std::lock_guard l(mu); return activeMonitor; }
    bool ChangingScreen() const override { std::lock_guard l(mu); return changingScreen; }
    void SetChangingScreen(bool on) override { std::lock_guard l(mu); changingScreen = on; }
    void SetMonitorChanged(bool on) override { std::lock_guard l(mu); monitorChanged = on; }
    void ResetDesktop() override { std::lock_guard l(mu); ++resetDesktop; }
    int ResolutionWidth() const override { std::lock_guard l(mu); return width; }
    int ResolutionHeight() const override { std::lock_guard l(mu); return height; }
    void SetResolution(int w, int h) override { std::lock_guard l(mu); width = w, height = h; }
    void SetScreenResolutions(const std::vector<TQRTCScreenResolution>& list) override { std::lock_guard l(mu); resolutions = list; }
    void OnReceiveMonitorsInfo(int c, int a, int w, int h) override { std::lock_guard l(mu); monitorsInfo.push_back({c, a, w, h}); }
    void OnChangeMonitorResolution(int w, int h) override { std::lock_guard l(mu); resolutionChanges.emplace_back(w, h); }
    void OnChangeVideoQuality(::TQRTCVideoQualty q) override { std::lock_guard l(mu); qualities.push_back(q); }
    void SetCursorPosition(int x, int y) override { std::lock_guard l(mu); cursorX = x, cursorY = y; }
    std::string CursorName() const override { std::lock_guard l(mu); return cursorName; }
    void SetStandardCursor(const std::string& name) override { std::lock_guard l(mu); cursorName = name; }
    void SetAltKeyboard(bool on) override { std::lock_guard l(mu); altKeyboard = on; }
    void SetCapsLockActive(bool on) override { std::lock_guard l(mu); capsLock = on; }
    // The hot spot is narrowed to uint16_t, so a negative value or one above 65535 wraps.
    void SetCustomCursor(const std::string& n, int x, int y, const std::string& png) override
    {
        std::lock_guard l(mu);
        customCursors.push_back({n, static_cast<uint16_t>(x), static_cast<uint16_t>(y), png});
    }
    void ConnectionFailed() override { std::lock_guard l(mu); ++connectionFailed; }
    void DisconnectedByTheHost(TReasonsToDisconnect r) override { std::lock_guard l(mu); closes.push_back(r); }
};

// One controller with one peer (the remote host in the viewer role, a
// controlling peer in the host role), all in memory.
struct ControllerRig {
    // The engine folder does not exist, so the client starts with no engine. The HostCommands
    // tests expect engine-backed steps such as CVQuality to fail.
    std::shared_ptr<TWebRtcClientVcl> client = TWebRtcClientVcl::Create("/nonexistent-engine-folder");
    FakeClock clock;
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    std::shared_ptr<TQRTCDesktopControl> control;
    std::shared_ptr<RecordingViewer> viewer = std::make_shared<RecordingViewer>();
    IPeer peer;
    // The text and flag of each OnLog call, guarded by logMu because the controller may log from
    // other threads.
    std::vector<std::pair<std::string, bool>> logs;
    std::vector<std::pair<std::string, TPerrEvent>> peerEvents;
    std::mutex logMu;
    // IsMainThread reports false unless a test sets it.
    std::atomic<bool> mainThread{false};

    // The defaults are a host peer "HOST1", device "PC", version 40704006.
    explicit ControllerRig(TPeerType type = TPeerType::TPType_Host, const std::string& device = "PC",
                           int version = 40704006, const std::string& id = "HOST1")
    {
        TDesktopControlDeps deps;
        deps.Now = [this] { return clock.Now(); };
        deps.Sleep = [this](std::chrono::milliseconds ms) { clock.Sleep(ms); };
        deps.IsMainThread = [this] { return mainThread.load(); };
        deps.Transport = transport;
        control = TQRTCDesktopControl::Create(client, deps);
        // OnLog and OnPeerEvent are set before Connect, so lines from connecting are recorded too.
        control->OnLog = [this](const std::string& t, bool e) {
            std::lock_guard l(logMu);
            logs.emplace_back(t, e);
        };
        control->OnPeerEvent = [this](const std::string& p, TPerrEvent e) {
            std::lock_guard l(logMu);
            peerEvents.emplace_back(p, e);
        };
        control->Connect();
        peer = AddPeer(id, type, device, version);
        // Only a host peer gets the RecordingViewer, registered under the peer's id. A
        // controlling-peer rig has no viewer.
        if (type == TPeerType::TPType_Host)
            control->AddDViewer(id, viewer);
    }
    // Members are destroyed in reverse order, so logs and logMu would go before control. Resetting
    // control first keeps them alive for its teardown.
    ~ControllerRig() { control.reset(); } // its last log lines land here

    IPeer AddPeer(const std::string& id, TPeerType type, const std::string& device, int version)
    {
        // The peer is marked connected and added to the transport under its lock, so FindPeer sees
        // it at once.
        IPeer p = TPeer::Create(client, nullptr, id, 0, device, type);
        p->SetFullversionRemote(version);
        p->SetConnectionStatus(TPeerConnectionStatus::pcCONNECTED);
        std::lock_guard l(transport->mu);
        transport->peers[id] = p;
        return p;
    }
    // Delivers one message (kind byte first) as the engine would.
    void Deliver(const TBytes& message, const IPeer& from = nullptr)
    {
        // A null from means the rig's own peer.
        const IPeer& p = from ? from : peer;
        p->ReceiveMessage(reinterpret_cast<const uint8_t*>(message.data()), message.size());
    }
    // Prefixes '0', the kind byte for text.
    void Text(const std::string& text, const IPeer& from = nullptr) { Deliver("0" + text, from); }
    // Counts log entries that contain part, not the number of occurrences.
    int LogCount(const std::string& part)
    {
        std::lock_guard l(logMu);
        int n = 0;
        for (const auto& [t, e] : logs)
            n += t.find(part) != std::string::npos;
        return n;
    }
    // The number of OnPeerEvent calls so far.
    size_t Notices()
    {
        std::lock_guard l(logMu);
        return peerEvents.size();
    }
};

} // namespace qrtc::test
