// The thread that ticks a viewer's connection watchdog: it notices a closing
// viewer within 20 ms and runs one check a second until a check says stop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class TTHControlConnection {
public:
    struct TOptions {
        // One check a second (QORA_TIME_SCALE applied) unless given.
        std::chrono::milliseconds period{0};
        std::chrono::milliseconds closingPoll{20};
        std::function<void(const std::string& text, bool error)> log;
    };

    // closing: the viewer is closing (ends the thread). check: one watchdog
    // check; true ends the thread. Neither may wait for the main thread.
    TTHControlConnection(std::string idRemote, std::function<bool()> closing, std::function<bool()> check,
                         TOptions options);
    ~TTHControlConnection();
    TTHControlConnection(const TTHControlConnection&) = delete;
    TTHControlConnection& operator=(const TTHControlConnection&) = delete;

    void Stop();
    bool Running() const { return m_running; }

private:
    void Execute();

    std::string m_id;
    std::function<bool()> m_closing;
    std::function<bool()> m_check;
    TOptions m_opt;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};
