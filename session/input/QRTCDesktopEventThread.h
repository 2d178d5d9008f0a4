// The two queues input passes through.
//
// Viewer: QRTCInputSender takes event texts from the window (never blocking
// it) and sends them on its own worker, in order; consecutive mouse moves
// that wait behind a busy channel are merged into the newest. Input goes out
// only while the peer is connected (or completed); a failed, closed or
// disconnected peer ends any wait at once.
//
// Controlled side: QRTCInputReceiver admits desktop events from controlling
// peers that may control (not view-only) and TTDesktopEvent replays them one
// at a time, in arrival order, on its own worker.
#pragma once

#include "session/engine/RTCTypes.h"
#include "session/input/QRTCDesktopEventReplay.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qrtc {

class TPeer;

// ---------------------------------------------------------------- viewer side

class QRTCInputSender {
public:
    using Clock = std::chrono::steady_clock;
    // The peer's SendDesktopEvent: true when the engine accepted the bytes.
    using SendFunction = std::function<bool(const std::string& bytes)>;
    using StateFunction = std::function<TPeerConnectionStatus()>;

    struct Options {
        // Pause between two attempts while the channel refuses.
        std::chrono::milliseconds retryInterval{50};
        // A connected peer that refuses this long is given up on (queue dropped).
        std::chrono::milliseconds giveUpAfter{10000};
        // Events waiting beyond this are dropped (newest first) rather than piling up.
        size_t maxQueued = 4096;
        std::function<Clock::time_point()> now; // steady clock when unset
        std::function<void(const std::string&)> log;
    };

    QRTCInputSender();
    explicit QRTCInputSender(Options options);
    ~QRTCInputSender();
    QRTCInputSender(const QRTCInputSender&) = delete;
    QRTCInputSender& operator=(const QRTCInputSender&) = delete;

    // Binds the connection events go to; rebinding or unbinding drops what is
    // queued and ends a wait for the previous one.
    void Bind(SendFunction send, StateFunction state);
    // Binds a peer, held weakly.
    void BindPeer(const std::shared_ptr<TPeer>& peer);
    void Unbind();

    // A view-only viewer sends nothing.
    void SetViewOnly(bool on);
    bool ViewOnly() const;

    // Queues one event text; returns at once. False when it was not taken:
    // view-only, no peer, peer not connected, or the queue is full.
    bool Post(std::string eventText);

    // Blocks until everything queued was sent or dropped (tests, shutdown).
    bool WaitIdle(std::chrono::milliseconds timeout);
    uint64_t SentCount() const { return m_sent; }
    uint64_t DroppedCount() const { return m_dropped; }

private:
    void Run();
    void SendOne(const std::string& bytes, uint64_t generation, const SendFunction& send, const StateFunction& state);
    void DropQueueLocked(uint64_t generation, const char* why);
    Clock::time_point Now() const { return m_options.now ? m_options.now() : Clock::now(); }
    void Log(const std::string& line) const;

    const Options m_options;
    mutable std::mutex m_lock;
    std::condition_variable m_wake; // work queued, rebinding, stopping
    std::condition_variable m_idle;
    std::deque<std::string> m_queue;
    SendFunction m_send;
    StateFunction m_state;
    uint64_t m_generation = 0; // changes with every (un)binding
    bool m_busy = false;
    bool m_viewOnly = false;
    bool m_stopping = false;
    std::atomic<uint64_t> m_sent{0}, m_dropped{0};
    std::thread m_worker;
};

// Input may go to a peer in these states (our engine reports COMPLETED when
// connected).
bool PeerAcceptsInput(TPeerConnectionStatus state);

// ------------------------------------------------------- controlled side

// One queued event: the text (or the JSON text) and the peer it is for.
struct TEventRequest {
    std::string cmd;
    std::string idPeer;
    bool isJSON = false;
    bool releaseAll = false; // let go of every held key and button
};

// How much input may wait for the replay. A peer can send (typed text above
// all) faster than a display replays it; beyond these, older events give way.
struct TInputQueueLimits {
    size_t maxEvents = 2048;
    size_t maxBytes = 4u << 20;
};

// Replays input in arrival order on one worker. Every event is checked
// against its peer's rights when it runs: a view-only or unknown peer's input
// is refused (rights can change while events wait). `hooks.rights` is
// required; without it nothing is replayed.
//
// The queue is bounded: when full, the oldest mouse move is dropped first
// (a new move is dropped rather than anything else), then the oldest event
// that presses or types; releases are never dropped. A queue holding nothing
// but releases is replaced by one release of everything held.
class TTDesktopEvent {
public:
    TTDesktopEvent(std::shared_ptr<IInputInjector> injector, TReplayHooks hooks, TInputQueueLimits limits = {});
    ~TTDesktopEvent();
    TTDesktopEvent(const TTDesktopEvent&) = delete;
    TTDesktopEvent& operator=(const TTDesktopEvent&) = delete;

    // Appends one event; returns at once.
    void DoEvent(std::string cmdline, std::string peerId, bool isJSON);
    // Queues a release of every key and button held by replayed input
    // (a controller left or lost its rights).
    void ReleaseAll();

    uint64_t Counter() const { return m_counter; }
    // Events dropped because the queue was full.
    uint64_t Dropped() const { return m_dropped; }
    bool SpecialKeyTranslation() const { return m_specialKeyTranslation; }
    void SetSpecialKeyTranslation(bool on) { m_specialKeyTranslation = on; }

private:
    void Run();
    void Enqueue(TEventRequest request);
    bool FullWith(const TEventRequest& request) const;
    // Drops the oldest queued event that may go; false when none may.
    bool DropOldestLocked(bool (*mayGo)(const TEventRequest&));
    void Handle(TEventRequest& request);
    void Log(const std::string& line) const;

    std::shared_ptr<IInputInjector> m_injector;
    TReplayHooks m_hooks;
    const TInputQueueLimits m_limits;
    QRTCDesktopEventReplay m_replay;
    std::atomic<uint64_t> m_counter{0}, m_dropped{0};
    std::atomic<bool> m_specialKeyTranslation{false};

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<TEventRequest> m_queue;
    size_t m_queuedBytes = 0;
    bool m_overflowLogged = false;
    bool m_stopping = false;
    // Last member: started once everything above exists.
    std::thread m_worker;
};

// The rights a connected peer's attributes give its input.
TPeerInputRights PeerInputRights(const std::shared_ptr<TPeer>& peer);

// What arrives from controlling peers, before it is queued.
class QRTCInputReceiver {
public:
    using RightsFunction = std::function<TPeerInputRights(const std::string& peerId)>;

    QRTCInputReceiver(TTDesktopEvent& executor, RightsFunction rights,
                      std::function<void(const std::string&)> log = {});

    // A desktop event (the bytes after the kind prefix). False when dropped:
    // empty, from an unknown or view-only peer, or not UTF-8.
    bool ReceiveDesktopEvent(const std::string& peerId, const std::string& data);
    // A "SimulateInput" command text from a peer; queued for that peer when
    // it may control and "Value" is not empty.
    bool ReceiveSimulateInput(const std::string& peerId, const std::string& json);

    // Id of the peer whose desktop event was accepted last.
    std::string LastActionPeer() const;

    // Raised after an accepted desktop event (the peer's desk-event notice).
    std::function<void(const std::string& peerId)> OnDeskEvent;

private:
    bool MayControl(const std::string& peerId) const;
    void Log(const std::string& line) const;

    TTDesktopEvent& m_executor;
    RightsFunction m_rights;
    std::function<void(const std::string&)> m_log;
    mutable std::mutex m_lock;
    std::string m_lastActionPeer;
};

} // namespace qrtc
