// Waits for the host application's acknowledgements.
//
// Several waits can be under way at once (the history thread's UPDSST while
// the window closes with DISTOHOST), so each wait has its own flag: an ACTDONE
// that names an operation ends only the waits for that operation; an ACTDONE
// without OP, and every other answer, ends them all.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

class THostAckWaits {
public:
    using Pump = std::function<void()>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sleep = std::function<void(std::chrono::milliseconds)>;

    // Tests replace the clock and the pause between two looks (null: real).
    void SetClock(Clock now, Sleep sleep);

    struct Ticket {
        std::string op;
        bool answered = false;
    };
    using TicketPtr = std::shared_ptr<Ticket>;

    // Registers a wait before the request is sent, so an answer that comes
    // back at once is not missed.
    TicketPtr Begin(const std::string& op);
    // Pumps and sleeps 20 ms at a time until answered or the limit passes.
    bool Wait(const TicketPtr& ticket, std::chrono::milliseconds limit, const Pump& pump);
    bool Answered(const TicketPtr& ticket) const;

    void OnActDone(const std::string& op);
    void OnAnyAnswer();

private:
    void End(const TicketPtr& ticket);

    mutable std::mutex m_mutex;
    Clock m_now;
    Sleep m_sleep;
    std::list<TicketPtr> m_waits;
};

THostAckWaits& GF_HostAcks();
