/*
 * Runs each piece of work on its own std::thread. The thread sets a shared done flag under the
 * group's mutex once its work returns or throws, since exceptions are swallowed. Finished threads
 * are joined and dropped whenever a thread is spawned or the count is read. JoinAll closes the
 * group and joins the rest.
 */
#include "session/files/QRTCFileThreads.h"

#include <vector>

namespace qrtc {

bool TFileThreadGroup::Spawn(std::function<void()> work)
{
    std::lock_guard lock(m_lock);
    if (m_closed)
        return false;
    ReapLocked();
    TEntry entry;
    auto done = entry.done;
    try {
        entry.thread = std::thread([this, done, work = std::move(work)] {
            try {
                work();
            } catch (...) {
            }
            std::lock_guard l(m_lock);
            *done = true;
        });
    } catch (const std::system_error&) {
        // A failure to create the thread is reported as false instead of reaching the caller.
        return false;
    }
    m_threads.push_back(std::move(entry));
    return true;
}

void TFileThreadGroup::ReapLocked()
{
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        if (*it->done) {
            if (it->thread.joinable())
                it->thread.join(); // it has left its work: the join is immediate
            it = m_threads.erase(it);
        } else {
            ++it;
        }
    }
}

size_t TFileThreadGroup::Running()
{
    std::lock_guard lock(m_lock);
    ReapLocked();
    return m_threads.size();
}

void TFileThreadGroup::JoinAll()
{
    std::list<TEntry> all;
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
        // The list is swapped out so joins happen without the lock, which each finishing thread
        // needs in order to set its flag.
        all.swap(m_threads);
    }
    for (auto& e : all)
        if (e.thread.joinable())
            e.thread.join();
}

} // namespace qrtc
