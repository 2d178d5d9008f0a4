/*
 * Implements the connection step timer. Start resets the origin time and the set of noted steps,
 * and Note reports each step once with its milliseconds since Start. Every member is read and
 * written under the one mutex.
 */
#include "session/engine/ConnectSteps.h"

namespace qrtc {

TConnectSteps::TConnectSteps(Clock clock)
    : m_clock(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); })
{
}

void TConnectSteps::Start()
{
    const auto now = m_clock();
    std::lock_guard lock(m_lock);
    m_started = true;
    m_start = now;
    m_noted.clear();
}

bool TConnectSteps::Started() const
{
    std::lock_guard lock(m_lock);
    return m_started;
}

std::string TConnectSteps::Note(const std::string& step)
{
    // The clock is read before taking the lock, so time spent waiting for the lock is not counted
    // in the step.
    const auto now = m_clock();
    std::lock_guard lock(m_lock);
    if (!m_started || !m_noted.insert(step).second)
        return {};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start).count();
    return step + " +" + std::to_string(ms) + " ms";
}

} // namespace qrtc
