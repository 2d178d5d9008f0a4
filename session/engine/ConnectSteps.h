// The steps of one connection in time (debug log): offer, peer, answer, ICE
// states, remote stream, first decoded frame, each noted once with its
// milliseconds since the connection began, so a slow step shows in the log.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace qrtc {

class TConnectSteps {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit TConnectSteps(Clock clock = nullptr);

    // A new connection begins now; every step may be noted again.
    void Start();
    bool Started() const;
    // "<step> +<ms> ms" the first time `step` is noted since Start(); empty
    // before any Start() and for a step already noted.
    std::string Note(const std::string& step);

private:
    Clock m_clock;
    mutable std::mutex m_lock;
    bool m_started = false;
    std::chrono::steady_clock::time_point m_start{};
    std::set<std::string> m_noted;
};

} // namespace qrtc
