/*
 * Each wait is a shared ticket in a list guarded by m_mutex: Begin adds it, the On* handlers flag
 * the matching tickets, and Wait polls its own ticket and removes it when done.
 */
#include "hostlink/UN_HostAcks.h"

#include <thread>

THostAckWaits::TicketPtr THostAckWaits::Begin(const std::string& op)
{
    auto t = std::make_shared<Ticket>();
    t->op = op;
    std::lock_guard lock(m_mutex);
    m_waits.push_back(t);
    return t;
}

bool THostAckWaits::Answered(const TicketPtr& ticket) const
{
    std::lock_guard lock(m_mutex);
    return ticket->answered;
}

void THostAckWaits::SetClock(Clock now, Sleep sleep)
{
    std::lock_guard lock(m_mutex);
    m_now = std::move(now);
    m_sleep = std::move(sleep);
}

bool THostAckWaits::Wait(const TicketPtr& ticket, std::chrono::milliseconds limit, const Pump& pump)
{
    Clock now;
    Sleep sleep;
    {
        std::lock_guard lock(m_mutex);
        // The clock is copied under the lock and used without it, so the answer handlers can take
        // the lock while Wait loops.
        now = m_now ? m_now : [] { return std::chrono::steady_clock::now(); };
        sleep = m_sleep ? m_sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    }
    const auto deadline = now() + limit;
    // With a limit of 1000 ms this makes about 50 looks; a zero limit skips the loop but still
    // reads the flag once.
    while (!Answered(ticket) && now() < deadline) {
        if (pump)
            pump();
        sleep(std::chrono::milliseconds(20));
    }
    const bool answered = Answered(ticket);
    // The ticket is removed whether it was answered or timed out.
    End(ticket);
    return answered;
}

void THostAckWaits::End(const TicketPtr& ticket)
{
    std::lock_guard lock(m_mutex);
    m_waits.remove(ticket);
}

void THostAckWaits::OnActDone(const std::string& op)
{
    std::lock_guard lock(m_mutex);
    // An empty op matches every ticket.
    for (auto& t : m_waits)
        if (op.empty() || t->op == op)
            t->answered = true;
}

void THostAckWaits::OnAnyAnswer()
{
    OnActDone({});
}

THostAckWaits& GF_HostAcks()
{
    // A function-local static is created once, thread-safely, on the first call.
    static THostAckWaits waits;
    return waits;
}
