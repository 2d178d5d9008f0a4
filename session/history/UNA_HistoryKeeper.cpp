/*
 * Turns calls from any thread into a queue of work that the history thread runs, and decides each
 * cycle whether the current History row gets its screenshot or a new duration. Calls from other
 * threads touch only the queue and the folder cache, both under m_lock; the Run overloads and
 * UpdateHistoryAndInfos use the store without that lock. Start stamps both clocks, Poll drains the
 * queue and then runs the update step at most once per kCycle, and Finish drains the queue and
 * writes a last duration. A row must be inserted before it can get a screenshot, and once the
 * screenshot is stored the cycles only write durations.
 */
#include "session/history/UNA_HistoryKeeper.h"

#include "app/UN_GlobalFunctions.h"

namespace una {

THistoryKeeper::THistoryKeeper(IHistoryStore* store, THistoryHooks hooks, Clock clock, LogFunction log)
    : m_store(store), m_hooks(std::move(hooks)),
      m_clock(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }), m_log(std::move(log))
{
}

void THistoryKeeper::Log(const std::string& text, bool error) const
{
    if (m_log)
        m_log(text, error);
    else
        GF_Log(text, error);
}

std::string THistoryKeeper::HostId() const
{
    // With no hook the store is asked with an empty host id.
    return m_hooks.HostId ? m_hooks.HostId() : std::string();
}

void THistoryKeeper::InsertHistory(const THistoryHostRecord& record)
{
    std::lock_guard lock(m_lock);
    m_queue.emplace_back(record);
}

void THistoryKeeper::UpdateLocalBrowserLastDirectiory(const std::string& dir)
{
    std::lock_guard lock(m_lock);
    // The cache changes before the write runs, so the getters return the new folder at once, and
    // the flag keeps LoadFolderCache from replacing it with the older stored value.
    m_localFolder = dir;
    m_localFolderSet = true;
    m_queue.emplace_back(TLocalFolder{dir});
}

void THistoryKeeper::UpdateRemoteBrowserLastDirectiory(const std::string& dir)
{
    std::lock_guard lock(m_lock);
    m_remoteFolder = dir;
    m_remoteFolderSet = true;
    m_queue.emplace_back(TRemoteFolder{dir});
}

std::string THistoryKeeper::GetRemoteBrowserLastDirectiory() const
{
    std::lock_guard lock(m_lock);
    return m_remoteFolder;
}

std::string THistoryKeeper::GetLocalBrowserLastDirectiory() const
{
    std::lock_guard lock(m_lock);
    return m_localFolder;
}

bool THistoryKeeper::HasQueuedWork() const
{
    std::lock_guard lock(m_lock);
    return !m_queue.empty();
}

void THistoryKeeper::Start()
{
    // Both stamps start now, so the first update step waits a full cycle and the first duration
    // write waits kDurationEvery.
    m_remembered = m_lastCycle = m_clock();
    Log("[TTHAggiornaDurConDb.Execute] START ", false);
    LoadFolderCache();
}

void THistoryKeeper::LoadFolderCache()
{
    // Loads at most once, and only once connected; after a failed connect it is tried again on
    // later Polls and after each insert.
    if (m_cacheLoaded || !m_store || !m_store->Connected())
        return;
    m_cacheLoaded = true;
    // The reads run outside m_lock so getters on other threads never wait on the database.
    const std::string remote = m_store->GetHostConfigValueS(HostId(), kFolderKey);
    const std::string local = m_store->GetConfigValueS(kFolderKey);
    std::lock_guard lock(m_lock);
    // A folder handed over meanwhile is newer than the stored one.
    if (!m_remoteFolderSet)
        m_remoteFolder = remote;
    if (!m_localFolderSet)
        m_localFolder = local;
}

void THistoryKeeper::RunQueued()
{
    for (;;) {
        TWork work;
        {
            std::lock_guard lock(m_lock);
            if (m_queue.empty())
                return;
            // Each item is taken under the lock but run without it, so other threads can keep
            // queueing; items added meanwhile are run before returning.
            work = std::move(m_queue.front());
            m_queue.pop_front();
        }
        std::visit([this](const auto& w) { Run(w); }, work);
    }
}

void THistoryKeeper::Run(const THistoryHostRecord& record)
{
    if (!m_store)
        return;
    try {
        if (m_store->InsertHistoryHostConnection(record)) {
            // Set only on success; a failed insert leaves both flags as they were.
            m_historyCreated = true;
            // A new row has no picture yet.
            m_snapshotRegistered = false;
        }
    } catch (const std::exception& e) {
        Log(std::string("[TTHAggiornaDurConDb.InsertHistory] EX ") + e.what(), true);
    }
    // The insert may be the first write that connected, so the cache load is tried again.
    LoadFolderCache();
}

void THistoryKeeper::Run(const TLocalFolder& folder)
{
    if (!m_store)
        return;
    Log("[TTHAggiornaDurConDb.Execute] BrowserLastDirectiory " + folder.dir, false);
    // The result is ignored: a failed write is not retried.
    m_store->SetConfigValue(kFolderKey, folder.dir, 0);
}

void THistoryKeeper::Run(const TRemoteFolder& folder)
{
    if (!m_store)
        return;
    m_store->SetHostConfigValue(HostId(), kFolderKey, folder.dir);
}

void THistoryKeeper::Poll()
{
    try {
        RunQueued();
        LoadFolderCache();
        const auto now = m_clock();
        // With kCycle of 1000 ms, a Poll 400 ms after the last cycle returns here; one at 1000 ms
        // or later runs the step.
        if (now - m_lastCycle < kCycle)
            return;
        m_lastCycle = now;
        // m_remembered restarts only on success: a write succeeding at 21 s makes the next one due
        // at 42 s, while a failure at 21 s is retried in the next cycle.
        if (UpdateHistoryAndInfos())
            m_remembered = m_clock();
    } catch (const std::exception& e) {
        Log(std::string("[TTHAggiornaDurConDb.Execute] EX ") + e.what(), true);
    }
}

bool THistoryKeeper::UpdateHistoryAndInfos()
{
    bool success = false;
    try {
        const int64_t seconds = m_hooks.EffectiveConnectionTime ? m_hooks.EffectiveConnectionTime() : 0;
        const int fps = m_hooks.FrameRate ? m_hooks.FrameRate() : 0;
        if (m_store && m_snapshotRegistered) {
            if (seconds >= 1 && m_clock() - m_remembered >= kDurationEvery)
                success = m_store->UpdateConnectionDuration(HostId(), seconds);
        } else if (m_store && seconds > 0 && fps > 0 && m_historyCreated) {
            const TScreenCapture screen = m_hooks.CurrentScreen ? m_hooks.CurrentScreen() : TScreenCapture{};
            success = m_store->UpdateHystory(HostId(), seconds, screen.pixels);
            // A failed write leaves this false, so the next cycle tries again with a fresh
            // capture.
            m_snapshotRegistered = success;
        }
    } catch (const std::exception& e) {
        Log(std::string("[TTHAggiornaDurConDb.UpdateHistoryAndInfos] ex ") + e.what(), true);
        success = false;
    }
    // The labels refresh every cycle, with or without a database.
    if (m_hooks.UpdateConnectionInfos)
        m_hooks.UpdateConnectionInfos();
    return success;
}

void THistoryKeeper::Finish()
{
    try {
        RunQueued();
        // Without an inserted row there is no row to give a final duration.
        if (m_store && m_historyCreated) {
            const int64_t seconds = m_hooks.EffectiveConnectionTime ? m_hooks.EffectiveConnectionTime() : 0;
            if (seconds >= 1) {
                // The window is closing: a busy database may hold it back only briefly.
                m_store->SetBusyTimeout(kFinalBusyTimeoutMs);
                m_store->UpdateConnectionDuration(HostId(), seconds);
            }
        }
    } catch (const std::exception& e) {
        Log(std::string("[TTHAggiornaDurConDb.Execute] EX ") + e.what(), true);
    }
    Log("[TTHAggiornaDurConDb.Execute] END", false);
}

} // namespace una
