// The history database's write costs against the plain file operations
// under them: a thumbnail update and a duration update against write + fsync
// of the same bytes (goal: at most 3x), and converting a 20 MB plain file
// against copying it (goal: at least a quarter of the copy's speed).
// Run by hand: build/bin/history_bench [--wal] [--only update|duration|convert]
// [--rounds N] [FOLDER]  (default: a temporary folder). --wal measures the
// same with the file switched to WAL journaling, which the viewer does not do
// (the file's journal format is shared with the host application). --only
// runs one part, e.g. under strace or perf.
#include "session/history/UNA_DBUser.h"

#include "app/UN_GlobalVars.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double MsSince(Clock::time_point start, int rounds = 1)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

// write + fsync of size bytes into a file of their own.
class TWriteFsync {
public:
    TWriteFsync(const std::string& file, size_t size)
        : m_file(file), m_bytes(size, 0x5a), m_fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600))
    {
    }
    ~TWriteFsync()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        fs::remove(m_file);
    }
    double Ms()
    {
        const auto start = Clock::now();
        if (m_fd < 0 || ::pwrite(m_fd, m_bytes.data(), m_bytes.size(), 0) != static_cast<ssize_t>(m_bytes.size()) ||
            ::fsync(m_fd) != 0)
            return -1;
        return MsSince(start);
    }

private:
    std::string m_file;
    std::vector<uint8_t> m_bytes;
    int m_fd;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The operation and its baseline take turns, so both meet the same disk (the
// machine is shared and its fsync time swings tenfold); medians of each.
template <typename Operation>
std::pair<double, double> MsAgainstBaseline(Operation&& operation, TWriteFsync& baseline, int rounds)
{
    std::vector<double> ms, base;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        operation(i);
        ms.push_back(MsSince(start));
        base.push_back(baseline.Ms());
    }
    return {Median(ms), Median(base)};
}

double MsCopy(const std::string& from, const std::string& to)
{
    const auto start = Clock::now();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    const double ms = MsSince(start);
    fs::remove(to);
    return ms;
}

std::vector<uint8_t> TestPicture(int w, int h)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 31 / 7);
    return pixels;
}

void Report(const char* what, double ms, double baseMs, const char* goal)
{
    std::printf("%-44s %9.2f ms   baseline %9.2f ms   ratio %5.2f   (%s; medians)\n", what, ms, baseMs, ms / baseMs,
                goal);
}

} // namespace

int main(int argc, char** argv)
{
    std::string root;
    bool wal = false;
    std::string only;
    int rounds = 40;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--wal")
            wal = true;
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            root = arg;
    }
    auto runs = [&](const char* part) { return only.empty() || only == part; };
    const bool keep = !root.empty();
    if (root.empty()) {
        std::string tmpl = (fs::temp_directory_path() / "qora-history-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            return 1;
        root = tmpl;
    }
    const std::string folder = root + "/db";
    fs::create_directories(folder);
    GV_ThumbnailWidth = 320;
    GV_ThumbnailHeight = 180;
    una::TDBUser::TOptions quiet;
    quiet.log = [](const std::string& t, bool e) {
        if (e)
            std::fprintf(stderr, "%s\n", t.c_str());
    };

    una::TDBUser db(folder, quiet);
    if (!db.ConnectDB().empty())
        return 1;
    una::THistoryHostRecord r;
    r.Host_id = "123456789";
    r.Host_computername = "bench";
    db.InsertHistoryHostConnection(r);
    if (wal) {
        una::TSqlDb raw;
        raw.Open(db.FileName(), una::UNA_HistoryDbKey(), false, 10000);
        raw.Exec("PRAGMA journal_mode=WAL");
    }
    std::printf("SQLCipher %s, page 1024, PBKDF2-HMAC-SHA1 64000, synchronous FULL, journal %s\n",
                una::TSqlDb::LibraryVersion().c_str(), wal ? "WAL" : "DELETE");

    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        if (!runs("update"))
            break;
        const std::vector<uint8_t> pixels = TestPicture(w, h);
        const TScreenPixels screen{pixels.data(), pixels.size(), w, h, 0};
        const size_t blob = GF_BufferToThumbnailStream(screen).value_or(std::vector<uint8_t>()).size();
        auto thumbStart = Clock::now();
        for (int i = 0; i < 10; ++i)
            GF_BufferToThumbnailStream(screen);
        const double thumbMs = MsSince(thumbStart, 10);
        db.UpdateHystory(r.Host_id, 1, screen); // warm
        TWriteFsync baseline(root + "/raw", blob);
        const auto [ms, base] = MsAgainstBaseline([&](int i) { db.UpdateHystory(r.Host_id, i + 2, screen); },
                                                  baseline, rounds);
        const std::string what = "UpdateHystory " + std::to_string(w) + "x" + std::to_string(h) + " (" +
                                 std::to_string(blob) + " B)";
        Report(what.c_str(), ms, base, "goal <= 3x");
        std::printf("%-44s %9.2f ms of it: the thumbnail itself\n", "", thumbMs);
    }
    if (runs("duration")) {
        // The row as a session leaves it: with its thumbnail.
        if (!runs("update")) {
            const std::vector<uint8_t> pixels = TestPicture(1920, 1080);
            db.UpdateHystory(r.Host_id, 1, TScreenPixels{pixels.data(), pixels.size(), 1920, 1080, 0});
        }
        TWriteFsync baseline(root + "/raw", 8);
        const auto [ms, base] =
            MsAgainstBaseline([&](int i) { db.UpdateConnectionDuration(r.Host_id, 100 + i); }, baseline, rounds);
        Report("UpdateConnectionDuration", ms, base, "goal <= 3x");
    }

    if (!runs("convert")) {
        if (!keep)
            fs::remove_all(root);
        return 0;
    }

    // A plain 20 MB database of the host application, converted on connect;
    // three times, each against a copy made just before it.
    const std::string pristine = root + "/plain-source";
    {
        una::TSqlDb plain;
        if (plain.Open(pristine, "", true, 10000) != una::SQL_OK)
            return 1;
        plain.Exec("CREATE TABLE Logs (Id INTEGER PRIMARY KEY, Dataora VARCHAR(20), msg TEXT NOT NULL, Code integer)");
        plain.Exec("BEGIN");
        for (int i = 0; fs::exists(pristine) && i < 20000; ++i)
            plain.Exec("INSERT INTO Logs(Dataora, msg, Code) VALUES ('20240131154500', hex(randomblob(500)), 1)");
        plain.Exec("COMMIT");
    }
    const double mb = static_cast<double>(fs::file_size(pristine)) / (1024.0 * 1024.0);
    const std::string plainFolder = root + "/plain";
    bool ok = true;
    std::vector<double> copies, conversions;
    for (int i = 0; i < 3 && ok; ++i) {
        fs::remove_all(plainFolder);
        fs::create_directories(plainFolder);
        fs::copy_file(pristine, plainFolder + "/" + una::TDBUser::kFileName);
        copies.push_back(MsCopy(pristine, root + "/copy"));
        una::TDBUser convert(plainFolder, quiet);
        const auto start = Clock::now();
        ok = convert.ConnectDB().empty();
        conversions.push_back(MsSince(start));
    }
    const double copyMs = Median(copies), convertMs = Median(conversions);
    std::printf("%-44s %9.2f ms   copy     %9.2f ms   speed %5.2fx of the copy   (goal >= 0.25x; medians)%s\n",
                ("conversion of " + std::to_string(static_cast<int>(mb + 0.5)) + " MB").c_str(), convertMs, copyMs,
                copyMs / convertMs, ok ? "" : "  FAILED");
    if (!keep)
        fs::remove_all(root);
    return ok ? 0 : 1;
}
