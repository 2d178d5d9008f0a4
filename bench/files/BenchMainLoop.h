// A stand-in for the viewer's main thread in benchmarks: work posted from any
// thread runs in order on one thread (as a queued Qt event does), and a
// periodic step runs between events (the transfer window's 150 ms refresh).
// It counts what it ran and the processor time it took.
#pragma once

#include "session/files/QRTCFileTransfer.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace bench {

class TMainLoop {
public:
    TMainLoop(std::chrono::milliseconds period, std::function<void()> periodic)
        : m_period(period), m_periodic(std::move(periodic)), m_thread([this] { Run(); })
    {
    }
    ~TMainLoop()
    {
        {
            std::lock_guard l(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    TMainLoop(const TMainLoop&) = delete;
    TMainLoop& operator=(const TMainLoop&) = delete;

    qrtc::TFileDispatcher Dispatcher()
    {
        return {[this] { return std::this_thread::get_id() == m_thread.get_id(); },
                [this](std::function<void()> work) { Post(std::move(work)); }};
    }

    void Post(std::function<void()> work)
    {
        {
            std::lock_guard l(m_lock);
            m_work.push_back(std::move(work));
            m_maxQueued = std::max(m_maxQueued, m_work.size());
        }
        m_changed.notify_one();
    }

    struct TStats {
        uint64_t events = 0;
        size_t maxQueued = 0;
        double cpuSeconds = 0;
    };
    // Figures since the last call.
    TStats TakeStats()
    {
        std::lock_guard l(m_lock);
        TStats s{m_events, m_maxQueued, m_cpu};
        m_events = 0;
        m_maxQueued = m_work.size();
        m_cpu = 0;
        return s;
    }

private:
    static double ThreadCpu()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }

    void Run()
    {
        auto next = std::chrono::steady_clock::now() + m_period;
        std::unique_lock l(m_lock);
        while (!m_stop) {
            if (m_work.empty() && std::chrono::steady_clock::now() < next)
                m_changed.wait_until(l, next);
            std::function<void()> work;
            if (!m_work.empty()) {
                work = std::move(m_work.front());
                m_work.pop_front();
            }
            const bool tick = std::chrono::steady_clock::now() >= next;
            l.unlock();
            const double c0 = ThreadCpu();
            if (work)
                work();
            if (tick && m_periodic)
                m_periodic();
            const double c1 = ThreadCpu();
            l.lock();
            m_cpu += c1 - c0;
            if (work)
                ++m_events;
            if (tick)
                next = std::chrono::steady_clock::now() + m_period;
        }
    }

    std::chrono::milliseconds m_period;
    std::function<void()> m_periodic;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_work;
    bool m_stop = false;
    uint64_t m_events = 0;
    size_t m_maxQueued = 0;
    double m_cpu = 0;
    std::thread m_thread; // last: starts after the members it uses
};

} // namespace bench
