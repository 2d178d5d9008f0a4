// Clipboard pull benchmark (prints figures; not a test):
//   clipfiles_bench [MiB]        (run through bench/files/clipfiles_bench.sh)
// A viewer-role engine in this process and quorvel-remote-host --files-dir,
// video paused. The same file of MiB is fetched twice: a plain download to
// disk, then a clipboard pull into shared memory made here as the host
// application would. For each: MB/s, this process's resident growth (all
// of it, and the part that is not the shared memory itself), and the ratio
// of the pull's rate to the download's (goal: at least 0.9).
#include "FilesSession.h"

#include "session/files/QRTCClipboardMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

using namespace ftest;
using namespace qrtc;
using Clock = std::chrono::steady_clock;

namespace {

// A field of /proc/self/status, in MiB.
double StatusMiB(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(key.size())) / 1024.0;
    return 0;
}

struct TRun {
    double mbps = 0, rssGrowth = 0, anonGrowth = 0;
    bool ok = false;
};

// Waits for the file's end while sampling the peak resident sizes.
TRun Measure(TFilesSession& s, const std::string& id, int64_t bytes, Clock::time_point start)
{
    const double rss0 = StatusMiB("VmRSS"), anon0 = StatusMiB("RssAnon");
    double rssPeak = rss0, anonPeak = anon0;
    TRun r;
    std::string end;
    while (Clock::now() - start < std::chrono::minutes(10)) {
        rssPeak = std::max(rssPeak, StatusMiB("VmRSS"));
        anonPeak = std::max(anonPeak, StatusMiB("RssAnon"));
        end = s.events.WaitEnd(id, std::chrono::milliseconds(100));
        if (!end.empty())
            break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.ok = end == "Completed";
    r.mbps = bytes / 1e6 / seconds;
    r.rssGrowth = rssPeak - rss0;
    r.anonGrowth = anonPeak - anon0;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int64_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int64_t bytes = mib << 20;
    TFilesSession s("clipbench");
    if (!s.Start({"--device", "LNX", "--size", "320x180", "--fps", "1"})) {
        std::printf("the session did not start\n");
        return 1;
    }
    s.host.Send(Json{{"type", "action"}, {"do", "video"}, {"on", false}});
    const std::string path = s.served + "/big.bin";
    {
        std::ofstream out(path, std::ios::binary);
        std::mt19937_64 rng(1);
        std::string block(1 << 20, '\0');
        for (int64_t m = 0; m < mib; ++m) {
            for (size_t i = 0; i < block.size(); i += 8) {
                const uint64_t v = rng();
                std::memcpy(block.data() + i, &v, 8);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    std::printf("file of %lld MiB, random bytes\n", static_cast<long long>(mib));

    auto start = Clock::now();
    const TRun plain = Measure(s, s.Download(path, bytes), bytes, start);
    std::printf("download to disk : %s %7.1f MB/s  resident +%.1f MiB (anonymous +%.1f MiB)\n",
                plain.ok ? "ok    " : "FAILED", plain.mbps, plain.rssGrowth, plain.anonGrowth);

    const std::string id = MakeFileId(path, "", "LNX", kSessionViewerId, kSessionHostId);
    std::string error;
    auto memory = TClipboardMemory::Create(id, bytes, 60000, error);
    if (!memory) {
        std::printf("shared memory: %s\n", error.c_str());
        return 1;
    }
    start = Clock::now();
    s.files->StartThreadPrepareToRequestRemoteFiles({path + "|" + std::to_string(bytes) + "|"}, kSessionHostId, "",
                                                    "PC", false, true);
    const TRun clip = Measure(s, id, bytes, start);
    std::printf("clipboard pull   : %s %7.1f MB/s  resident +%.1f MiB (anonymous +%.1f MiB)\n",
                clip.ok ? "ok    " : "FAILED", clip.mbps, clip.rssGrowth, clip.anonGrowth);
    if (plain.ok && clip.ok)
        std::printf("pull / download  : %.2f x (goal >= 0.9); anonymous growth %+.1f MiB against the download\n",
                    clip.mbps / plain.mbps, clip.anonGrowth - plain.anonGrowth);
    s.StopHost();
    return plain.ok && clip.ok ? 0 : 1;
}
