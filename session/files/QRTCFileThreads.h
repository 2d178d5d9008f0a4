// The transfer engine's short-lived threads (queue preparation, streaming,
// chunk requests, finalization, stops): started here, reaped when done and
// joined when the engine goes, so none outlives it.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace qrtc {

class TFileThreadGroup {
public:
    TFileThreadGroup() = default;
    ~TFileThreadGroup() { JoinAll(); }
    TFileThreadGroup(const TFileThreadGroup&) = delete;
    TFileThreadGroup& operator=(const TFileThreadGroup&) = delete;

    // False once JoinAll has begun (the engine is going).
    bool Spawn(std::function<void()> work);
    // Joins every thread; never call it from one of them.
    void JoinAll();
    size_t Running();

private:
    struct TEntry {
        std::thread thread;
        std::shared_ptr<bool> done = std::make_shared<bool>(false);
    };
    void ReapLocked();

    std::mutex m_lock;
    std::list<TEntry> m_threads;
    bool m_closed = false;
};

} // namespace qrtc
