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

bool THostAckWaits::Wait(const TicketPtr& ticket, std::chrono::milliseconds limit, const Pump& pump)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Answered(ticket) && std::chrono::steady_clock::now() < deadline) {
        if (pump)
            pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool answered = Answered(ticket);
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
    static THostAckWaits waits;
    return waits;
}
