/*
 * Runs a polling loop on its own thread, started by the constructor. Each period it may request
 * the group list and, once the list has arrived, fill the menu. The wait is on a condition
 * variable, so KillThread ends the loop without waiting out the period; the destructor kills and
 * joins.
 */
#include "session/core/QRTCGroupsMenuThread.h"

#include <exception>
#include <string>

TTHPopulateGroupsPopMenu::TTHPopulateGroupsPopMenu(THooks hooks, std::chrono::milliseconds period)
    : m_hooks(std::move(hooks)), m_period(period)
{
    m_thread = std::thread([this] { Execute(); });
}

TTHPopulateGroupsPopMenu::~TTHPopulateGroupsPopMenu()
{
    KillThread();
    if (m_thread.joinable())
        m_thread.join();
}

void TTHPopulateGroupsPopMenu::KillThread()
{
    {
        std::lock_guard lock(m_lock);
        m_terminate = true;
    }
    m_wake.notify_all();
}

void TTHPopulateGroupsPopMenu::Execute()
{
    auto log = [this](const std::string& text, bool error) {
        if (m_hooks.Log)
            m_hooks.Log(text, error);
    };
    log("[TTHPopulateGroupsPopMenu.Execute] Start ", false);
    for (;;) {
        {
            std::unique_lock lock(m_lock);
            // The predicate guards against spurious wake-ups and also sees a KillThread that came
            // before the wait. An exception from any hook is logged and the loop goes on.
            if (m_wake.wait_for(lock, m_period, [this] { return m_terminate; }))
                break;
        }
        try {
            if (m_hooks.CanRequest && m_hooks.CanRequest() && m_hooks.Request)
                m_hooks.Request();
            if (m_hooks.ListArrived && m_hooks.ListArrived() && m_hooks.Populate)
                m_hooks.Populate();
        } catch (const std::exception& e) {
            log(std::string("[TTHPopulateGroupsPopMenu.Execute] Exception: ") + e.what(), true);
        }
    }
    log("[TTHPopulateGroupsPopMenu.Execute END ", false);
}
