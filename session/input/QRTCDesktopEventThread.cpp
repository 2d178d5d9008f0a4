/*
 * Carries desktop input in both directions. On the viewing side, QRTCInputSender keeps event texts
 * in a locked deque, and one worker sends them through the bound send and state functions,
 * retrying while the channel refuses and dropping the queue once the peer stops accepting. On the
 * controlled side, QRTCInputReceiver admits text from peers that may control and hands it to
 * TTDesktopEvent, whose worker replays each request through QRTCDesktopEventReplay. Each worker
 * sleeps on a condition variable and exits when the destructor sets m_stopping under the lock and
 * joins it. A generation counter ties each send to the binding it began under.
 */
#include "session/input/QRTCDesktopEventThread.h"

#include "session/engine/RTCTPeerClass.h"
#include "session/input/QRTCUtf8.h"
#include "support/UNA_JsonDepth.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qrtc {

bool PeerAcceptsInput(TPeerConnectionStatus state)
{
    return state == TPeerConnectionStatus::pcCONNECTED || state == TPeerConnectionStatus::pcCOMPLETED;
}

// ---------------------------------------------------------------- sender

QRTCInputSender::QRTCInputSender() : QRTCInputSender(Options{}) {}

QRTCInputSender::QRTCInputSender(Options options) : m_options(std::move(options))
{
    // Assigned in the body, so every other member already exists when Run starts.
    m_worker = std::thread([this] { Run(); });
}

QRTCInputSender::~QRTCInputSender()
{
    {
        std::lock_guard l(m_lock);
        // Set under the lock so the worker cannot miss it between testing its wait predicate and
        // sleeping; events still queued are never sent.
        m_stopping = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

void QRTCInputSender::Log(const std::string& line) const
{
    if (m_options.log)
        m_options.log(line);
}

void QRTCInputSender::Bind(SendFunction send, StateFunction state)
{
    {
        std::lock_guard l(m_lock);
        // Clears the old binding's queue before the generation moves on; a null reason means
        // nothing is logged.
        DropQueueLocked(m_generation, nullptr);
        // A SendOne still retrying for the old binding sees the new generation, gives up and
        // counts its event as dropped.
        ++m_generation;
        m_send = std::move(send);
        m_state = std::move(state);
    }
    m_wake.notify_all();
}

void QRTCInputSender::BindPeer(const std::shared_ptr<TPeer>& peer)
{
    // Held weakly so the sender never keeps the peer alive; once it is gone, send returns false
    // and the state reads pcCLOSED, which ends any retry.
    std::weak_ptr<TPeer> weak = peer;
    Bind(
        [weak](const std::string& bytes) {
            auto p = weak.lock();
            return p && p->SendDesktopEvent(bytes);
        },
        [weak] {
            auto p = weak.lock();
            return p ? p->GetConnectionStatus() : TPeerConnectionStatus::pcCLOSED;
        });
}

// Null functions make Post refuse everything and SendOne treat the peer as not connected.
void QRTCInputSender::Unbind() { Bind(nullptr, nullptr); }

void QRTCInputSender::SetViewOnly(bool on)
{
    std::lock_guard l(m_lock);
    m_viewOnly = on;
    // Only queued events go; the generation is unchanged, so an event the worker already holds
    // keeps retrying.
    if (on)
        DropQueueLocked(m_generation, nullptr);
}

bool QRTCInputSender::ViewOnly() const
{
    std::lock_guard l(m_lock);
    return m_viewOnly;
}

bool QRTCInputSender::Post(std::string eventText)
{
    StateFunction state;
    {
        std::lock_guard l(m_lock);
        if (m_viewOnly || !m_send || !m_state || eventText.empty()) {
            ++m_dropped;
            return false;
        }
        // The state function is copied so it can be called after the lock is released.
        state = m_state;
    }
    // Asked outside our lock: the peer takes its own.
    bool connected = false;
    try {
        // A throwing state counts as not connected.
        connected = PeerAcceptsInput(state());
    } catch (...) {
    }
    {
        std::lock_guard l(m_lock);
        // Checked again because an unbind or view-only switch may have happened while the state
        // was asked.
        if (!connected || m_viewOnly || !m_send) {
            ++m_dropped;
            return false;
        }
        // A move waiting behind a busy channel is superseded by the newer one;
        // anything else keeps its place.
        if (IsMouseMoveEvent(eventText) && !m_queue.empty() && IsMouseMoveEvent(m_queue.back())) {
            m_queue.back() = std::move(eventText);
            ++m_dropped;
            return true;
        }
        // The new event is refused; queued ones keep their place.
        if (m_queue.size() >= m_options.maxQueued) {
            ++m_dropped;
            Log("[SendDesktopEvent] queue full, event dropped");
            return false;
        }
        m_queue.push_back(std::move(eventText));
    }
    m_wake.notify_all();
    return true;
}

bool QRTCInputSender::WaitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock l(m_lock);
    // m_busy covers the event the worker has popped but not finished; false on timeout.
    return m_idle.wait_for(l, timeout, [&] { return m_queue.empty() && !m_busy; });
}

void QRTCInputSender::DropQueueLocked(uint64_t generation, const char* why)
{
    // A stale SendOne must not clear the queue of a newer binding: one that started under
    // generation 3 and times out after Bind moved to 4 drops nothing.
    if (generation != m_generation || m_queue.empty())
        return;
    m_dropped += m_queue.size();
    m_queue.clear();
    if (why)
        Log(std::string("[SendDesktopEvent] ") + why + ", queued input dropped");
}

void QRTCInputSender::Run()
{
    std::unique_lock l(m_lock);
    for (;;) {
        m_wake.wait(l, [&] { return m_stopping || !m_queue.empty(); });
        if (m_stopping)
            return;
        std::string bytes = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        // The binding is copied under the lock so the whole send uses the one that was current
        // when the event was popped.
        const uint64_t generation = m_generation;
        const SendFunction send = m_send;
        const StateFunction state = m_state;
        // Released while sending so Post and Bind never wait on the network.
        l.unlock();
        SendOne(bytes, generation, send, state);
        l.lock();
        m_busy = false;
        if (m_queue.empty())
            m_idle.notify_all();
    }
}

void QRTCInputSender::SendOne(const std::string& bytes, uint64_t generation, const SendFunction& send,
                              const StateFunction& state)
{
    // Fixed per event: with the default 50 ms interval and 10000 ms limit, an event gets roughly
    // 200 attempts.
    const auto deadline = Now() + m_options.giveUpAfter;
    for (;;) {
        bool accepted = false;
        bool connected = false;
        try {
            connected = send && state && PeerAcceptsInput(state());
            // Short-circuits, so send is only called while the state accepts input.
            accepted = connected && send(bytes);
            // The state after a refusal decides whether waiting makes sense.
            if (connected && !accepted)
                connected = PeerAcceptsInput(state());
        } catch (const std::exception& e) {
            // Only this event is lost; the queue keeps going.
            Log(std::string("[SendDesktopEvent]: EX") + e.what());
            ++m_dropped;
            return;
        } catch (...) {
            Log("[SendDesktopEvent]: EX");
            ++m_dropped;
            return;
        }
        if (accepted) {
            ++m_sent;
            return;
        }
        std::unique_lock l(m_lock);
        if (!connected) {
            // Failed, closed or disconnected: nothing will get through.
            ++m_dropped;
            // The event in hand is counted above; the rest of this generation's queue is dropped
            // here.
            DropQueueLocked(generation, "peer not connected");
            return;
        }
        if (Now() >= deadline) {
            ++m_dropped;
            DropQueueLocked(generation, "channel refused input too long");
            return;
        }
        // Wakes early on stop or rebinding; a Post wakes it too, but the predicate keeps it
        // waiting.
        m_wake.wait_for(l, m_options.retryInterval, [&] { return m_stopping || m_generation != generation; });
        if (m_stopping || m_generation != generation) {
            ++m_dropped;
            return;
        }
    }
}

// ---------------------------------------------------------------- executor

TTDesktopEvent::TTDesktopEvent(std::shared_ptr<IInputInjector> injector, TReplayHooks hooks,
                               TInputQueueLimits limits)
    : m_injector(std::move(injector)),
      m_hooks(hooks),
      m_limits(limits),
      m_replay(*m_injector, std::move(hooks)),
      m_worker([this] { Run(); })
{
}

TTDesktopEvent::~TTDesktopEvent()
{
    {
        std::lock_guard l(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

void TTDesktopEvent::Log(const std::string& line) const
{
    if (m_hooks.log)
        m_hooks.log(line);
}

void TTDesktopEvent::DoEvent(std::string cmdline, std::string peerId, bool isJSON)
{
    Enqueue(TEventRequest{std::move(cmdline), std::move(peerId), isJSON, false});
}

// Carries no text and no peer; Handle runs it before any rights check.
void TTDesktopEvent::ReleaseAll() { Enqueue(TEventRequest{{}, {}, false, true}); }

namespace {

// JSON requests never count as moves or releases.
bool IsMove(const TEventRequest& r) { return !r.isJSON && IsMouseMoveEvent(r.cmd); }
bool MustStay(const TEventRequest& r) { return r.releaseAll || (!r.isJSON && IsReleaseEvent(r.cmd)); }

} // namespace

bool TTDesktopEvent::FullWith(const TEventRequest& request) const
{
    // The +1 is the incoming event. Example: with maxEvents 2048 and 2048 queued, the queue is
    // full. Only cmd counts towards bytes, so a release-all adds 0.
    return m_queue.size() + 1 > m_limits.maxEvents || m_queuedBytes + request.cmd.size() > m_limits.maxBytes;
}

bool TTDesktopEvent::DropOldestLocked(bool (*mayGo)(const TEventRequest&))
{
    // Searched from the front, so the oldest match goes.
    const auto victim = std::find_if(m_queue.begin(), m_queue.end(), mayGo);
    if (victim == m_queue.end())
        return false;
    m_queuedBytes -= victim->cmd.size();
    m_queue.erase(victim);
    ++m_dropped;
    return true;
}

void TTDesktopEvent::Enqueue(TEventRequest request)
{
    bool logOverflow = false;
    {
        std::lock_guard l(m_lock);
        if (m_stopping)
            return;
        const uint64_t droppedBefore = m_dropped;
        bool take = true;
        // Example with 5 releases queued and the queue full: an incoming key press fails both drop
        // steps and is itself dropped. An incoming release clears all, adds 6 to m_dropped, and
        // the loop ends with one release-all on an empty queue.
        while (take && FullWith(request)) {
            if (DropOldestLocked(IsMove))
                continue;
            // A move never pushes out a key or typed text.
            if (!IsMove(request) && DropOldestLocked([](const TEventRequest& r) { return !MustStay(r); }))
                continue;
            if (!MustStay(request)) {
                ++m_dropped;
                take = false;
                continue;
            }
            // Only releases wait: one release of everything does what they would.
            m_dropped += m_queue.size() + (request.releaseAll ? 0 : 1);
            m_queue.clear();
            m_queuedBytes = 0;
            request = TEventRequest{{}, {}, false, true};
        }
        // Logged once per backlog; Run re-arms it when the queue empties.
        if (m_dropped != droppedBefore && !m_overflowLogged)
            logOverflow = m_overflowLogged = true;
        if (take) {
            m_queuedBytes += request.cmd.size();
            m_queue.push_back(std::move(request));
        }
    }
    if (logOverflow)
        Log("[TTDesktopEvent.DoEvent] input arrives faster than it is replayed: older events dropped");
    m_wake.notify_one();
}

void TTDesktopEvent::Run()
{
    std::unique_lock l(m_lock);
    for (;;) {
        // Stopping takes priority: queued events, releases included, are abandoned.
        m_wake.wait(l, [&] { return m_stopping || !m_queue.empty(); });
        if (m_stopping)
            return;
        TEventRequest request = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= request.cmd.size();
        if (m_queue.empty())
            m_overflowLogged = false;
        l.unlock();
        try {
            Handle(request);
        } catch (...) {
        }
        l.lock();
    }
}

void TTDesktopEvent::Handle(TEventRequest& request)
{
    if (request.releaseAll) {
        m_replay.ReleaseAll();
        return;
    }
    // Counts every non-release request, including ones refused below.
    ++m_counter;
    // Without a rights hook the defaults have known false, so every event is refused.
    const TPeerInputRights rights = m_hooks.rights ? m_hooks.rights(request.idPeer) : TPeerInputRights{};
    if (!rights.known || rights.onlyViewing) {
        Log("[TTDesktopEvent.DoDesktopEvent] input refused: peer " + request.idPeer +
            (rights.known ? " is view-only" : " is not connected"));
        return;
    }
    try {
        if (request.isJSON)
            m_replay.ExecuteJson(request.cmd, request.idPeer);
        else
            m_replay.Execute(request.cmd, request.idPeer);
    } catch (const std::exception& e) {
        if (request.isJSON)
            Log(std::string("[TTDesktopEvent.DoDesktopEventJSON] EX: ") + e.what());
        else
            Log("[TTDesktopEvent.DoDesktopEvent]: " + EventTextForLog(request.cmd) + " EX " + e.what());
    }
}

// ---------------------------------------------------------------- receiver

TPeerInputRights PeerInputRights(const std::shared_ptr<TPeer>& peer)
{
    // A null peer gives default rights: not known, so its input is refused.
    if (!peer)
        return {};
    return {true, peer->GetOnlyWieving(), peer->GetShareFiles()};
}

QRTCInputReceiver::QRTCInputReceiver(TTDesktopEvent& executor, RightsFunction rights,
                                     std::function<void(const std::string&)> log)
    : m_executor(executor), m_rights(std::move(rights)), m_log(std::move(log))
{
}

void QRTCInputReceiver::Log(const std::string& line) const
{
    if (m_log)
        m_log(line);
}

bool QRTCInputReceiver::MayControl(const std::string& peerId) const
{
    // The same test Handle makes; it is made twice because rights can change while an event waits.
    const TPeerInputRights r = m_rights ? m_rights(peerId) : TPeerInputRights{};
    return r.known && !r.onlyViewing;
}

bool QRTCInputReceiver::ReceiveDesktopEvent(const std::string& peerId, const std::string& data)
{
    // Rights are checked before the UTF-8 scan, and decoded is used only to validate; the original
    // bytes are queued.
    if (data.empty() || !MayControl(peerId))
        return false;
    std::u32string decoded;
    if (!DecodeUtf8(data, decoded)) {
        Log("[ClientWebRTCReceiveDesktopEvent] Invalid UTF-8: malformed sequence");
        return false;
    }
    {
        std::lock_guard l(m_lock);
        // Recorded when the event is queued, even if Handle later refuses it.
        m_lastActionPeer = peerId;
    }
    m_executor.DoEvent(data, peerId, false);
    if (OnDeskEvent) {
        // A std::exception from the notice is logged and the event still counts as accepted.
        try {
            OnDeskEvent(peerId);
        } catch (const std::exception& e) {
            Log(std::string("[ClientWebRTCReceiveDesktopEvent] _OnPeerEvent: ") + e.what());
        }
    }
    return true;
}

bool QRTCInputReceiver::ReceiveSimulateInput(const std::string& peerId, const std::string& json)
{
    // Typed text is input like any other: only from a peer that may control,
    // and replayed on behalf of that peer.
    if (!MayControl(peerId) || !una::JsonDepthWithin(json))
        return false;
    // Parsed without exceptions; bad text yields a discarded value.
    const nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return false;
    const auto value = j.find("Value");
    // Only a non-empty string Value is required here; the whole JSON text goes to the replay.
    if (value == j.end() || !value->is_string() || value->get_ref<const std::string&>().empty())
        return false;
    m_executor.DoEvent(json, peerId, true);
    return true;
}

std::string QRTCInputReceiver::LastActionPeer() const
{
    // Written by the receive path, so read under the same lock and returned as a copy.
    std::lock_guard l(m_lock);
    return m_lastActionPeer;
}

} // namespace qrtc
