/*
 * Owns the history store and a worker thread that runs THistoryKeeper. Public calls queue work in
 * the keeper and wake the thread; the thread connects once, polls the keeper whenever it is woken
 * or m_opt.poll passes, and runs Finish once termination is asked. m_lock guards the kick,
 * terminate and ended flags shared with the thread.
 */
#include "session/history/UNA_HistoryThread.h"

#include "app/UN_GlobalFunctions.h"

namespace una {

namespace {
std::unique_ptr<IHistoryStore> OpenTDBUser(const std::string& path)
{
    return std::make_unique<TDBUser>(path);
}
} // namespace

TTHAggiornaDurConDb::TTHAggiornaDurConDb(const std::string& pathDB, THistoryHooks hooks)
    : TTHAggiornaDurConDb(pathDB, std::move(hooks), TOptions{})
{
}

TTHAggiornaDurConDb::TTHAggiornaDurConDb(const std::string& pathDB, THistoryHooks hooks, TOptions options)
    : m_path(pathDB), m_opt(std::move(options)),
      m_store(m_path.empty() ? nullptr : m_opt.openStore ? m_opt.openStore(m_path) : OpenTDBUser(m_path)),
      m_keeper(m_store.get(), std::move(hooks), m_opt.clock, m_opt.log)
{
    // The thread starts last, once every member Execute uses is set.
    m_thread = std::thread([this] { Execute(); });
}

TTHAggiornaDurConDb::~TTHAggiornaDurConDb()
{
    KillThread();
    // Joining waits for Finish's final write before the members are destroyed.
    if (m_thread.joinable())
        m_thread.join();
}

void TTHAggiornaDurConDb::Wake()
{
    {
        std::lock_guard lock(m_lock);
        // Setting the flag under the lock means a wake sent just before the thread waits is still
        // seen by the wait's predicate.
        m_kick = true;
    }
    m_wake.notify_one();
}

void TTHAggiornaDurConDb::InsertHistory(const THistoryHostRecord& record)
{
    m_keeper.InsertHistory(record);
    Wake();
}

void TTHAggiornaDurConDb::UpdateLocalBrowserLastDirectiory(const std::string& dir)
{
    m_keeper.UpdateLocalBrowserLastDirectiory(dir);
    Wake();
}

void TTHAggiornaDurConDb::UpdateRemoteBrowserLastDirectiory(const std::string& dir)
{
    m_keeper.UpdateRemoteBrowserLastDirectiory(dir);
    Wake();
}

void TTHAggiornaDurConDb::KillThread()
{
    {
        std::lock_guard lock(m_lock);
        m_terminate = true;
    }
    m_wake.notify_one();
}

bool TTHAggiornaDurConDb::WaitEnded(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_lock);
    // False when limit passes before Execute has finished.
    return m_endedSignal.wait_for(lock, limit, [this] { return m_ended; });
}

void TTHAggiornaDurConDb::Execute()
{
    auto log = [this](const std::string& text, bool error) {
        if (m_opt.log)
            m_opt.log(text, error);
        else
            GF_Log(text, error);
    };
    if (m_store) {
        log("[TTHAggiornaDurConDb.Create] Open db at " + m_path, false);
        m_store->ConnectDB(); // a failure is logged; writes try again
    } else {
        log("[TTHAggiornaDurConDb.Create] not open db  ", false);
    }
    m_keeper.Start();
    for (;;) {
        {
            std::unique_lock lock(m_lock);
            m_wake.wait_for(lock, m_opt.poll, [this] { return m_terminate || m_kick; });
            // Several calls before the thread wakes collapse into one Poll, which drains the whole
            // queue.
            m_kick = false;
            // Work still queued at termination is run by Finish.
            if (m_terminate)
                break;
        }
        m_keeper.Poll();
    }
    m_keeper.Finish();
    {
        std::lock_guard lock(m_lock);
        m_ended = true;
    }
    m_endedSignal.notify_all();
}

} // namespace una
