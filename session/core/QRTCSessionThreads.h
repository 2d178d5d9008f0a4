// Watchdogs that end the process when something does not happen in time.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

// Polls every 10 ms; ends quietly when `done` turns true or Kill() is called;
// calls `expire` (which ends the process) once the time limit passes first.
class TTHExitWatchdog {
public:
    TTHExitWatchdog(std::chrono::milliseconds limit, std::function<bool()> done, std::function<void()> expire);
    ~TTHExitWatchdog();
    TTHExitWatchdog(const TTHExitWatchdog&) = delete;
    TTHExitWatchdog& operator=(const TTHExitWatchdog&) = delete;

    void Kill() { m_killed = true; }

private:
    std::atomic<bool> m_killed{false};
    std::thread m_thread;
};

// Start-up: no HELLO within 15 s ends the process with exit code 0.
class TTHControlCloseApp : public TTHExitWatchdog {
public:
    TTHControlCloseApp();
};

// Shut-down: a close that hangs for 3 s ends the process with exit code 0.
class TTHCloseApp : public TTHExitWatchdog {
public:
    TTHCloseApp();
};

// Ends the process at once with code 0 (no destructors, no queued log lines).
// The file named by GF_RemoveAtProcessEnd goes first.
[[noreturn]] void GF_EndProcess();

// The pipe's socket file: a forced end (a watchdog's) skips the server's own
// close, which would remove it. Empty: nothing to remove.
void GF_RemoveAtProcessEnd(const std::string& path);
