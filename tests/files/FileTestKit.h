// Small fixtures of the file-transfer tests: temporary folders, file
// contents, a clock tests can move forward, and a recorder of engine events.
#pragma once

#include "session/files/QRTCFileTransfer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ftest {

using namespace std::chrono_literals;

// A fresh folder under the test's temporary folder, removed at the end.
class TTempFolder {
public:
    explicit TTempFolder(const std::string& name);
    ~TTempFolder();
    const std::string& Path() const { return m_path; }
    std::string Sub(const std::string& name) const; // made when missing, no trailing "/"

private:
    std::string m_path;
};

// Deterministic, poorly compressible bytes (so ZLIB really works on them).
std::string PatternBytes(int64_t size, uint32_t seed);
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
int64_t ModifiedSeconds(const std::string& path);
void SetModifiedSeconds(const std::string& path, int64_t seconds);
// Every file below folder (relative names), ".qrpf" partials included.
std::vector<std::string> ListTree(const std::string& folder);
bool AnyPartial(const std::string& folder);

// Polls pred every 20 ms until it holds or limit passes.
bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 30s);

// Real time plus an offset the test moves forward.
class TTestClock {
public:
    std::chrono::steady_clock::time_point Now() const
    {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(m_offset.load());
    }
    void Advance(std::chrono::milliseconds d) { m_offset += d.count(); }
    qrtc::TFileClock Fn()
    {
        return [this] { return Now(); };
    }

private:
    std::atomic<int64_t> m_offset{0};
};

// Every event an engine raises, as text lines:
//   "complete <id> <Status>"            OnFileComplete
//   "host <add|progress|complete> <id> <Status> <done>/<size>"
//   "sent <id> <done>" / "received <id> <done>" / "add <id>" / "stopclip"
class TEventLog {
public:
    void Attach(qrtc::TQRTCFileTransfer& engine);
    void Add(const std::string& line);
    std::vector<std::string> Lines();
    bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& ok,
                 std::chrono::milliseconds limit = 60s);
    // Waits for a final status of that file (Completed, FileError, Cancelled, FileInUse).
    std::string WaitEnd(const std::string& id, std::chrono::milliseconds limit = 60s);
    bool Has(const std::string& line);
    std::vector<qrtc::TFileHostEvent> HostEvents();

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<std::string> m_lines;
    std::vector<qrtc::TFileHostEvent> m_host;
    std::map<std::string, std::string> m_ends; // id -> its first final status
};

} // namespace ftest
