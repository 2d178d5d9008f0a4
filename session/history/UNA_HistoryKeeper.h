// What the history thread decides: when the History row gets its thumbnail
// and its duration, and the folder settings of the file-transfer window.
//
// Plain C++ driven by Poll() on the history thread; the clock, the database
// statements and the main-thread hooks are injected. Calls from other
// threads only queue work or read a cache, so the main thread never waits on
// the database.
#pragma once

#include "session/history/UNA_DBUser.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace una {

// The remote screen's current picture; owner keeps the pixels alive.
struct TScreenCapture {
    std::shared_ptr<const void> owner;
    TScreenPixels pixels;
};

struct THistoryHooks {
    std::function<std::string()> HostId;                 // the remote computer's id
    std::function<int64_t()> EffectiveConnectionTime;    // seconds
    std::function<int()> FrameRate;                      // frames in the last second
    std::function<TScreenCapture()> CurrentScreen;
    // The window's labels; queued to the main thread, never waited for.
    std::function<void()> UpdateConnectionInfos;
};

class THistoryKeeper {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using LogFunction = std::function<void(const std::string& text, bool error)>;

    static constexpr std::chrono::milliseconds kCycle{1000};
    static constexpr std::chrono::seconds kDurationEvery{21};
    static constexpr int kFinalBusyTimeoutMs = 1000;
    static constexpr const char* kFolderKey = "BrowserLastDirectiory";

    // store may be null (no database folder): the labels still refresh.
    THistoryKeeper(IHistoryStore* store, THistoryHooks hooks, Clock clock = nullptr, LogFunction log = nullptr);

    // ---- any thread ----
    void InsertHistory(const THistoryHostRecord& record);
    void UpdateLocalBrowserLastDirectiory(const std::string& dir);
    void UpdateRemoteBrowserLastDirectiory(const std::string& dir);
    std::string GetRemoteBrowserLastDirectiory() const;
    std::string GetLocalBrowserLastDirectiory() const;
    bool HasQueuedWork() const;

    // ---- the history thread ----
    void Start();
    // Runs the queued work; the update step once a cycle has passed.
    void Poll();
    // At stop: the queued work, then the final duration (short busy wait).
    void Finish();

    bool SnapshotRegistered() const { return m_snapshotRegistered; }
    bool HistoryCreated() const { return m_historyCreated; }

private:
    struct TLocalFolder {
        std::string dir;
    };
    struct TRemoteFolder {
        std::string dir;
    };
    using TWork = std::variant<THistoryHostRecord, TLocalFolder, TRemoteFolder>;

    void RunQueued();
    void Run(const THistoryHostRecord& record);
    void Run(const TLocalFolder& folder);
    void Run(const TRemoteFolder& folder);
    bool UpdateHistoryAndInfos();
    void LoadFolderCache();
    std::string HostId() const;
    void Log(const std::string& text, bool error) const;

    IHistoryStore* m_store;
    THistoryHooks m_hooks;
    Clock m_clock;
    LogFunction m_log;

    mutable std::mutex m_lock; // the queue and the cache
    std::deque<TWork> m_queue;
    std::string m_localFolder, m_remoteFolder;
    bool m_localFolderSet = false, m_remoteFolderSet = false;
    bool m_cacheLoaded = false;

    std::atomic<bool> m_snapshotRegistered{false};
    std::atomic<bool> m_historyCreated{false};
    std::chrono::steady_clock::time_point m_lastCycle{};
    std::chrono::steady_clock::time_point m_remembered{};
};

} // namespace una
