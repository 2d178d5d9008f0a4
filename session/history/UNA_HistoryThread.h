// The history thread: owns the history database and runs every statement of
// it, so neither the main thread nor a receive thread ever waits on SQLite.
// It never waits for the main thread either (its hook is queued), so joining
// it cannot deadlock.
#pragma once

#include "session/history/UNA_HistoryKeeper.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace una {

class TTHAggiornaDurConDb {
public:
    struct TOptions {
        THistoryKeeper::Clock clock;            // default: steady clock
        THistoryKeeper::LogFunction log;        // default: the viewer's log
        std::chrono::milliseconds poll{100};
        // Makes the database on the thread; default: TDBUser on the folder.
        std::function<std::unique_ptr<IHistoryStore>(const std::string& path)> openStore;
    };

    // Starts at once (HELLO). An empty folder: no database, labels only.
    TTHAggiornaDurConDb(const std::string& pathDB, THistoryHooks hooks);
    TTHAggiornaDurConDb(const std::string& pathDB, THistoryHooks hooks, TOptions options);
    // Stops (final duration written) and joins.
    ~TTHAggiornaDurConDb();
    TTHAggiornaDurConDb(const TTHAggiornaDurConDb&) = delete;
    TTHAggiornaDurConDb& operator=(const TTHAggiornaDurConDb&) = delete;

    // Queued to the thread.
    void InsertHistory(const THistoryHostRecord& record);
    void UpdateLocalBrowserLastDirectiory(const std::string& dir);
    void UpdateRemoteBrowserLastDirectiory(const std::string& dir);
    // From the cache; never waits on the database.
    std::string GetRemoteBrowserLastDirectiory() const { return m_keeper.GetRemoteBrowserLastDirectiory(); }
    std::string GetLocalBrowserLastDirectiory() const { return m_keeper.GetLocalBrowserLastDirectiory(); }

    // Asks the thread to end: it writes the final duration and stops. Returns
    // at once; WaitEnded bounds the wait.
    void KillThread();
    bool WaitEnded(std::chrono::milliseconds limit);

private:
    void Execute();
    void Wake();

    std::string m_path;
    TOptions m_opt;
    std::unique_ptr<IHistoryStore> m_store;
    THistoryKeeper m_keeper;

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_endedSignal;
    bool m_terminate = false;
    bool m_ended = false;
    bool m_kick = false;
    std::thread m_thread;
};

} // namespace una
