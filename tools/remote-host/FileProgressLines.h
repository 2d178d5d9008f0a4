// Which per-chunk progress reports of a file become output lines: the first,
// then at most one per period, and always the one that reaches the file's
// size. A line per chunk (tens of thousands per gigabyte) costs both this
// process and whoever reads its output more than the transfer's own work.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class TFileProgressLines {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    explicit TFileProgressLines(std::chrono::milliseconds period = std::chrono::milliseconds(100), TClock now = {})
        : m_period(period), m_now(now ? std::move(now) : [] { return std::chrono::steady_clock::now(); })
    {
    }

    // Any thread.
    bool Wanted(const std::string& id, int64_t done, int64_t size)
    {
        const auto now = m_now();
        std::lock_guard lock(m_lock);
        auto [it, first] = m_last.try_emplace(id, now);
        if (first || done >= size || now - it->second >= m_period) {
            it->second = now;
            return true;
        }
        return false;
    }
    // The file ended: its next transfer starts with a line again.
    void Forget(const std::string& id)
    {
        std::lock_guard lock(m_lock);
        m_last.erase(id);
    }

private:
    std::chrono::milliseconds m_period;
    TClock m_now;
    std::mutex m_lock;
    std::map<std::string, std::chrono::steady_clock::time_point> m_last;
};
