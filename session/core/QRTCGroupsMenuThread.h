// The address-book group menu's thread: asks the host application for the
// groups when the window allows it and fills the menu once they arrived.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TTHPopulateGroupsPopMenu {
public:
    struct THooks {
        std::function<bool()> CanRequest;  // CanPopulateGroupForAddAddressBook
        std::function<void()> Request;     // GetGroupsPopupMenu: clears the flag, sends GRPADB
        std::function<bool()> ListArrived; // ADBListPopulated
        std::function<void()> Populate;    // PopulateGroupsPopupMenu
        std::function<void(const std::string&, bool)> Log;
    };

    explicit TTHPopulateGroupsPopMenu(THooks hooks, std::chrono::milliseconds period = std::chrono::milliseconds(100));
    ~TTHPopulateGroupsPopMenu();
    TTHPopulateGroupsPopMenu(const TTHPopulateGroupsPopMenu&) = delete;
    TTHPopulateGroupsPopMenu& operator=(const TTHPopulateGroupsPopMenu&) = delete;

    void KillThread();

private:
    void Execute();

    THooks m_hooks;
    std::chrono::milliseconds m_period;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_terminate = false;
    std::thread m_thread;
};
