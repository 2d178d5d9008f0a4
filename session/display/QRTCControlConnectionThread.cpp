/*
 * Runs a watchdog check on its own thread. The constructor starts Execute at once, Stop wakes the
 * loop, and the destructor stops and joins it, so no callback runs after destruction.
 */
#include "session/display/QRTCControlConnectionThread.h"

#include "app/UN_GlobalFunctions.h"

TTHControlConnection::TTHControlConnection(std::string idRemote, std::function<bool()> closing,
                                           std::function<bool()> check, TOptions options)
    : m_id(std::move(idRemote)), m_closing(std::move(closing)), m_check(std::move(check)), m_opt(std::move(options))
{
    // A zero or negative period becomes one second, scaled.
    if (m_opt.period.count() <= 0)
        m_opt.period = std::chrono::milliseconds(GF_ScaledMs(1000));
    // Every member is initialised before the thread starts, so Execute can read all of them.
    m_thread = std::thread([this] { Execute(); });
}

TTHControlConnection::~TTHControlConnection()
{
    Stop();
    if (m_thread.joinable())
        m_thread.join();
}

void TTHControlConnection::Stop()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
}

// Wakes every closingPoll to test Stop and the closing callback, but calls check only after a full
// period. The first check comes one period after start, and each later one a period after the
// previous check returned.
void TTHControlConnection::Execute()
{
    auto log = [this](const std::string& text) {
        if (m_opt.log)
            m_opt.log(text, false);
    };
    log("[TTHControlConnection]: " + m_id + "  Started");
    auto nextCheck = std::chrono::steady_clock::now() + m_opt.period;
    for (;;) {
        {
            std::unique_lock lock(m_lock);
            if (m_wake.wait_for(lock, m_opt.closingPoll, [this] { return m_stop; }))
                break;
        }
        if (m_closing && m_closing())
            break;
        if (std::chrono::steady_clock::now() < nextCheck)
            continue;
        if (m_check && m_check())
            break;
        nextCheck = std::chrono::steady_clock::now() + m_opt.period;
    }
    m_running = false;
    log("[TTHControlConnection] Exit ");
}
