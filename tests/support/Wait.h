// Bounded waits. Every wait ends as soon as its condition holds, or after a
// limit generous enough for a shared, busy machine (never a timing check).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace qora::test {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kWait = 30s;

// Polls pred every `every` until it holds (true) or timeout passes (false).
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kWait,
             std::chrono::milliseconds every = 10ms);

// State shared with engine threads: changed under the lock, waited for
// without polling.
class Monitor {
public:
    std::unique_lock<std::mutex> Lock() const { return std::unique_lock(m_mutex); }
    // Runs change under the lock, then wakes the waiters.
    template <class Change>
    void Update(Change change)
    {
        {
            std::lock_guard lock(m_mutex);
            change();
        }
        m_changed.notify_all();
    }
    void Notify() { m_changed.notify_all(); }
    // Waits until pred holds under the lock; false when timeout passed first.
    template <class Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds timeout = kWait)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, pred);
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
};

} // namespace qora::test
