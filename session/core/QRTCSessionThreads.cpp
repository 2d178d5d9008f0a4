#include "session/core/QRTCSessionThreads.h"

#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"

#include <cstdio>
#include <cstdlib>

TTHExitWatchdog::TTHExitWatchdog(std::chrono::milliseconds limit, std::function<bool()> done,
                                 std::function<void()> expire)
{
    m_thread = std::thread([this, limit, done = std::move(done), expire = std::move(expire)] {
        const auto start = std::chrono::steady_clock::now();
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
    Kill();
    if (m_thread.joinable())
        m_thread.join();
}

void GF_EndProcess()
{
    std::fflush(nullptr);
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
