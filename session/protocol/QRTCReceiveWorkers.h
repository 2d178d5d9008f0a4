// Where received work runs when it must leave the engine's delivery thread.
//
// TTReceiveDataBytesEvent: one worker that writes received file chunks in
// arrival order. Its queue is bounded (items and bytes): a full queue makes
// the delivering thread wait, which slows the sender down through the
// ordered channel instead of growing memory without limit.
//
// SpawnReceiveThread: a free-running thread for a message that arrived on
// the main thread. Such a thread must hold only weak references; the number
// alive at once is capped.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qrtc {

class TTReceiveDataBytesEvent {
public:
    using Handler = std::function<void(const std::string& peerId, const std::string& data)>;
    static constexpr size_t kDefaultMaxItems = 256;
    static constexpr size_t kDefaultMaxBytes = 64u << 20;

    explicit TTReceiveDataBytesEvent(Handler handler, size_t maxItems = kDefaultMaxItems,
                                     size_t maxBytes = kDefaultMaxBytes);
    // Ends the worker after its current chunk; queued chunks are dropped.
    ~TTReceiveDataBytesEvent();
    TTReceiveDataBytesEvent(const TTReceiveDataBytesEvent&) = delete;
    TTReceiveDataBytesEvent& operator=(const TTReceiveDataBytesEvent&) = delete;

    // Queues one chunk; waits while the queue is full. False once finalised.
    bool DoEvent(const std::string& data, const std::string& peerId);
    // Posts the end marker: the worker leaves, queued chunks are dropped.
    void Finalize();
    bool Finalized() const;
    size_t Queued() const;

private:
    struct Item {
        std::string data, peerId;
    };
    // Shared with the worker, so a worker that is still in its handler when
    // the owner goes away never touches freed memory.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Item> items;
        size_t bytes = 0;
        bool finalized = false;
        size_t maxItems, maxBytes;
        Handler handler;
    };
    static void Work(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
    std::thread m_worker;
};

// Runs fn on a new detached thread. False (fn not run) when the cap of
// threads alive at once is reached.
bool SpawnReceiveThread(std::function<void()> fn);
constexpr int kMaxReceiveThreads = 64;
int ReceiveThreadsAlive();

} // namespace qrtc
