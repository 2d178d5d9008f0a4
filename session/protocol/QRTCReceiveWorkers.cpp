/*
 * Runs received work off the delivering thread in two ways. A single worker drains a bounded queue
 * of file chunks in order, and detached threads run one-off jobs under a global cap. The chunk
 * queue's state lives in a shared_ptr that the owner and the worker both hold. One mutex and one
 * condition variable carry the full-queue waits, the wake-ups and the end signal.
 */
#include "session/protocol/QRTCReceiveWorkers.h"

#include <atomic>

namespace qrtc {

TTReceiveDataBytesEvent::TTReceiveDataBytesEvent(Handler handler, size_t maxItems, size_t maxBytes)
    : m_state(std::make_shared<State>())
{
    // A limit of zero is treated as one, so one chunk at a time can always pass.
    m_state->maxItems = maxItems ? maxItems : 1;
    m_state->maxBytes = maxBytes;
    m_state->handler = std::move(handler);
    // The worker gets its own copy of the shared state pointer.
    m_worker = std::thread(&TTReceiveDataBytesEvent::Work, m_state);
}

TTReceiveDataBytesEvent::~TTReceiveDataBytesEvent()
{
    Finalize();
    // The last owner may go away inside the handler, on the worker itself.
    if (m_worker.get_id() == std::this_thread::get_id())
        m_worker.detach();
    else if (m_worker.joinable())
        m_worker.join();
}

bool TTReceiveDataBytesEvent::DoEvent(const std::string& data, const std::string& peerId)
{
    auto& s = *m_state;
    std::unique_lock lock(s.mutex);
    // One chunk bigger than the byte budget still goes through alone.
    s.changed.wait(lock, [&] {
        // An empty queue always accepts the chunk, so one chunk larger than maxBytes cannot block
        // forever.
        return s.finalized || s.items.empty() ||
               (s.items.size() < s.maxItems && s.bytes + data.size() <= s.maxBytes);
    });
    if (s.finalized)
        return false;
    s.items.push_back({data, peerId});
    s.bytes += data.size();
    // This wakes the worker, which may be waiting on an empty queue.
    s.changed.notify_all();
    return true;
}

void TTReceiveDataBytesEvent::Finalize()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->finalized = true;
        // Dropping queued chunks here also frees their bytes at once, and wakes any DoEvent that
        // is waiting for room, which then returns false.
        m_state->items.clear();
        m_state->bytes = 0;
    }
    m_state->changed.notify_all();
}

bool TTReceiveDataBytesEvent::Finalized() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->finalized;
}

size_t TTReceiveDataBytesEvent::Queued() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->items.size();
}

void TTReceiveDataBytesEvent::Work(std::shared_ptr<State> state)
{
    auto& s = *state;
    for (;;) {
        Item item;
        {
            std::unique_lock lock(s.mutex);
            s.changed.wait(lock, [&] { return s.finalized || !s.items.empty(); });
            // The end is checked before the queue, so chunks still queued are never handled after
            // Finalize.
            if (s.finalized)
                return;
            item = std::move(s.items.front());
            s.items.pop_front();
            s.bytes -= item.data.size();
        }
        // This is notified outside the lock so that senders blocked in DoEvent see the room just
        // freed.
        s.changed.notify_all();
        try {
            if (s.handler)
                s.handler(item.peerId, item.data);
        } catch (...) {
            // A bad chunk must not end the worker.
        }
    }
}

namespace {
std::atomic<int> g_receiveThreads{0};
}

int ReceiveThreadsAlive() { return g_receiveThreads.load(); }

bool SpawnReceiveThread(std::function<void()> fn)
{
    // The slot is taken before the check so two callers cannot both pass at the limit: with 64
    // alive, fetch_add returns 64, the slot is given back and false is returned.
    if (g_receiveThreads.fetch_add(1) >= kMaxReceiveThreads) {
        g_receiveThreads.fetch_sub(1);
        return false;
    }
    try {
        std::thread([fn = std::move(fn)] {
            try {
                fn();
            } catch (...) {
            }
            // The slot is released whether fn returns or throws.
            g_receiveThreads.fetch_sub(1);
        }).detach();
    } catch (...) {
        // Thread creation can throw; the reserved slot is released then.
        g_receiveThreads.fetch_sub(1);
        return false;
    }
    return true;
}

} // namespace qrtc
