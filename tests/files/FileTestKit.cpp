/*
 * Helpers for file-transfer tests: per-test temporary folders, repeatable byte patterns, small
 * file and stat wrappers, tree listing, polling, and an event log fed by a transfer engine's
 * callbacks. TEventLog::Attach points the engine's callbacks at Add, which appends a text line
 * under the lock, notes each file's end status and wakes every waiter. WaitFor and WaitEnd block
 * on that condition variable with a time limit. Lines and HostEvents hand back copies taken under
 * the lock, so tests can read them while callbacks run on other threads.
 */
#include "FileTestKit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ftest {

TTempFolder::TTempFolder(const std::string& name)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test the name falls back to "files".
    std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "files";
    // Parametrized test names contain '/', which would otherwise make nested folders.
    for (char& c : test)
        if (c == '/')
            c = '_';
    // The process id, the given name and the test name together keep parallel runs and separate
    // pairs apart.
    m_path = ::testing::TempDir() + "qfiles-" + std::to_string(::getpid()) + "-" + name + "-" + test;
    // Clears whatever a run that died left behind.
    fs::remove_all(m_path);
    fs::create_directories(m_path);
}

TTempFolder::~TTempFolder()
{
    // The error_code overload keeps the destructor from throwing.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

std::string TTempFolder::Sub(const std::string& name) const
{
    const std::string p = m_path + "/" + name;
    fs::create_directories(p);
    return p;
}

std::string PatternBytes(int64_t size, uint32_t seed)
{
    std::string out(static_cast<size_t>(size), '\0');
    // A xorshift generator, so a given size and seed always give the same bytes; seed 0 still
    // starts from 12345, never from zero.
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return out;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    // Missing parent folders are made first; an existing file is truncated.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path)
{
    struct stat st {};
    // lstat, so a dangling symlink still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

int64_t ModifiedSeconds(const std::string& path)
{
    struct stat st {};
    // -1 when the path cannot be stat'ed.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

void SetModifiedSeconds(const std::string& path, int64_t seconds)
{
    // Sets both the access and the modification time; the call's result is ignored.
    struct timespec t[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), t, 0);
}

std::vector<std::string> ListTree(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    // A missing folder or a failed step ends the walk, returning what was found so far.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file())
            out.push_back(fs::relative(it->path(), folder).string());
    // Relative paths of regular files only, sorted so they compare as lists.
    std::sort(out.begin(), out.end());
    return out;
}

bool AnyPartial(const std::string& folder)
{
    for (const auto& f : ListTree(folder))
        if (f.size() > 5 && f.compare(f.size() - 5, 5, ".qrpf") == 0)
            return true;
    return false;
}

bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The predicate runs at least once, even with a zero limit.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void TEventLog::Attach(qrtc::TQRTCFileTransfer& e)
{
    // Replaces any callbacks already set on the engine.
    e.OnFileComplete = [this](const std::string& id, const std::string&, int64_t, const std::string&, int,
                              qrtc::TQRTCFileTrasnferStatus s, int) {
        Add("complete " + id + " " + qrtc::StatusText(s));
    };
    e.OnTrasnferFileHostEvent = [this](const qrtc::TFileHostEvent& h) {
        static const char* const kKinds[] = {"add", "progress", "complete"};
        {
            std::lock_guard lock(m_lock);
            // Kept as structs as well as a line, for checks on their fields.
            m_host.push_back(h);
        }
        Add(std::string("host ") + kKinds[static_cast<int>(h.Event)] + " " + h.IdFile + " " +
            qrtc::StatusText(h.FileStatus) + " " + std::to_string(h.TotalBytesSendedOfFile) + "/" +
            std::to_string(h.FileSize));
    };
    e.OnSendBytes = [this](const std::string& id, int64_t, int64_t, int64_t done) {
        Add("sent " + id + " " + std::to_string(done));
    };
    e.OnReceiveBytes = [this](const std::string& id, int64_t, int64_t, int64_t done) {
        Add("received " + id + " " + std::to_string(done));
    };
    e.OnAddFileToList = [this](const std::string& id, const std::string&, int64_t, const std::string&,
                               const std::string&, qrtc::TTRansferType) { Add("add " + id); };
    e.OnStopReceiveClipboardFiles = [this] { Add("stopclip"); };
}

void TEventLog::Add(const std::string& line)
{
    {
        std::lock_guard lock(m_lock);
        m_lines.push_back(line);
        // "complete <id> <Status>" and "host complete <id> <Status> ...": the file's end.
        std::istringstream in(line);
        std::string first, second, id, status;
        in >> first >> second;
        // For example "complete abc Completed" ends abc, while "host complete abc Verifying 0/5"
        // gives a status that is not an end and is skipped.
        if (first == "complete")
            id = second, in >> status;
        else if (first == "host" && second == "complete")
            in >> id >> status;
        for (const char* s : {"Completed", "FileError", "Cancelled", "FileInUse"})
            if (!id.empty() && status == s)
                m_ends.emplace(id, status);
    }
    // Notified after the lock is released, so woken waiters do not block on it at once.
    m_cv.notify_all();
}

std::vector<std::string> TEventLog::Lines()
{
    std::lock_guard lock(m_lock);
    return m_lines;
}

std::vector<qrtc::TFileHostEvent> TEventLog::HostEvents()
{
    std::lock_guard lock(m_lock);
    return m_host;
}

bool TEventLog::WaitFor(const std::function<bool(const std::vector<std::string>&)>& ok,
                        std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_lock);
    return m_cv.wait_for(lock, limit, [&] { return ok(m_lines); });
}

std::string TEventLog::WaitEnd(const std::string& id, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_lock);
    // On timeout the empty string comes back.
    m_cv.wait_for(lock, limit, [&] { return m_ends.count(id) != 0; });
    const auto it = m_ends.find(id);
    return it == m_ends.end() ? std::string() : it->second;
}

bool TEventLog::Has(const std::string& line)
{
    std::lock_guard lock(m_lock);
    return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
}

} // namespace ftest
