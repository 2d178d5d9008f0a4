/*
 * Runs watchdog threads that poll a condition and end the process through GF_EndProcess when their
 * time runs out first. It also keeps one path to unlink at that forced end, in a fixed buffer
 * published by an atomic flag so the ending thread reads it without a lock.
 */
#include "session/core/QRTCSessionThreads.h"

#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

TTHExitWatchdog::TTHExitWatchdog(std::chrono::milliseconds limit, std::function<bool()> done,
                                 std::function<void()> expire)
{
    m_thread = std::thread([this, limit, done = std::move(done), expire = std::move(expire)] {
        const auto start = std::chrono::steady_clock::now();
        // A null done never ends the wait; only Kill or the limit stops the loop.
        while (!m_killed && !(done && done())) {
            if (std::chrono::steady_clock::now() - start >= limit) {
                expire();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

TTHExitWatchdog::~TTHExitWatchdog()
{
    // Kill comes first so the join waits for at most one 10 ms sleep, unless expire is already
    // running.
    Kill();
    if (m_thread.joinable())
        m_thread.join();
}

namespace {

// Read by whichever thread ends the process: a plain buffer, published by the flag.
char g_removeAtEnd[512];
std::atomic<bool> g_removeAtEndSet{false};

} // namespace

void GF_RemoveAtProcessEnd(const std::string& path)
{
    // The flag drops before the buffer is rewritten, so an ending thread never unlinks a
    // half-copied path; an empty path or one of 512 bytes or more leaves nothing set.
    g_removeAtEndSet.store(false, std::memory_order_release);
    if (path.empty() || path.size() >= sizeof g_removeAtEnd)
        return;
    std::memcpy(g_removeAtEnd, path.c_str(), path.size() + 1);
    g_removeAtEndSet.store(true, std::memory_order_release);
}

void GF_EndProcess()
{
    if (g_removeAtEndSet.load(std::memory_order_acquire))
        ::unlink(g_removeAtEnd);
    std::fflush(nullptr);
    // _Exit skips static destructors and atexit handlers; the fflush above is what writes buffered
    // stdio output.
    std::_Exit(0);
}

TTHControlCloseApp::TTHControlCloseApp()
    : TTHExitWatchdog(std::chrono::milliseconds(GF_ScaledMs(15000)), [] { return GV_HelloReceived.load(); },
                      [] { GF_EndProcess(); })
{
}

TTHCloseApp::TTHCloseApp()
    : TTHExitWatchdog(std::chrono::milliseconds(GF_ScaledMs(3000)), nullptr, [] { GF_EndProcess(); })
{
}
