// File-transfer benchmark (prints figures; not a test):
//   files_bench [MiB] [zlib|zip|request|beside|all] [ROUNDS]
//   (run through bench/files/files_bench.sh)
// For each mode (streaming ZLIB, streaming ".zip", request mode) a viewer-role
// engine in this process and quorvel-remote-host --files-dir, video paused.
// The viewer's events reach a main thread of their own, as in the window
// (one queued event per progress report, the transfer list's 150 ms
// refresh). Each round, each way:
//   raw: 60000-byte messages on a channel of their own (the engine
//        benchmark's data routine), just before and just after the file;
//   file: one file of MiB, MB/s against the mean of the two raw rates
//        around it, CPU per MB of both processes, resident memory growth at
//        both ends (peak, and a few seconds after), the main thread's events.
// The machine is shared: the raw rate beside each file is what the ratio is
// taken against, and several rounds give a range.
// Then beside the test desktop at 1280x720, 30 fps: frames received per
// second and input latency (mouse move sent here -> recorded by the remote)
// idle and during a download.
#include "BenchMainLoop.h"
#include "FilesSession.h"

#include "session/core/QRTCTransferList.h"
#include "session/input/QRTCDesktopEvents.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace ftest;
using namespace qrtc;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double SelfCpu()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double ProcessCpu(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    const size_t close = all.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 14)
            utime = std::stod(field);
        if (i == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double RssMiB(int pid)
{
    std::ifstream in(pid > 0 ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Context switches (voluntary and not) of every thread: each wake-up of
// another thread costs one, and on a shared machine they cost more than the
// work they carry.
double SelfSwitches()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_nvcsw + ru.ru_nivcsw);
}

double ProcessSwitches(int pid)
{
    double total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line))
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::stod(line.substr(line.find(':') + 1));
    }
    return total;
}

struct TCpu {
    double viewer = 0, host = 0;
    double viewerSwitches = 0, hostSwitches = 0;
};

TCpu CpuNow(TFilesSession& s)
{
    return {SelfCpu(), ProcessCpu(s.host.Pid()), SelfSwitches(), ProcessSwitches(s.host.Pid())};
}

// Peak resident memory of both processes while it runs.
class TRssSampler {
public:
    explicit TRssSampler(int hostPid) : m_pid(hostPid), m_thread([this] { Run(); }) {}
    ~TRssSampler()
    {
        m_stop = true;
        m_thread.join();
    }
    double viewerPeak = 0, hostPeak = 0;

private:
    void Run()
    {
        while (!m_stop) {
            viewerPeak = std::max(viewerPeak, RssMiB(0));
            hostPeak = std::max(hostPeak, RssMiB(m_pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    int m_pid;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct TFigures {
    double mbs = 0, viewerCpuPerMB = 0, hostCpuPerMB = 0;
    double viewerSwitchesPerMB = 0, hostSwitchesPerMB = 0;
    double viewerPeak = 0, hostPeak = 0, viewerAfter = 0, hostAfter = 0;
};

// The session with the window's side of it: its main thread and transfer list.
struct TBenchSession {
    explicit TBenchSession(const std::string& name)
        : loop(qrtc::kTransferRefreshPeriod, [this] { list.Refresh(); }), s(name)
    {
        s.dispatcher = loop.Dispatcher();
    }
    bool Start(const std::vector<std::string>& args)
    {
        if (!s.Start(args))
            return false;
        // As the transfer window does, after the kit's own event log.
        auto& e = *s.files;
        auto add = e.OnAddFileToList;
        e.OnAddFileToList = [this, add](const std::string& id, const std::string& host, int64_t size,
                                        const std::string& name, const std::string& dest, qrtc::TTRansferType type) {
            add(id, host, size, name, dest, type);
            list.AddFile(id, host, size, name, dest, type);
        };
        auto sent = e.OnSendBytes;
        e.OnSendBytes = [this, sent](const std::string& id, int64_t bytes, int64_t size, int64_t done) {
            sent(id, bytes, size, done);
            list.Progress(id, bytes, size, done, true);
        };
        auto received = e.OnReceiveBytes;
        e.OnReceiveBytes = [this, received](const std::string& id, int64_t bytes, int64_t size, int64_t done) {
            received(id, bytes, size, done);
            list.Progress(id, bytes, size, done, false);
        };
        auto complete = e.OnFileComplete;
        e.OnFileComplete = [this, complete](const std::string& id, const std::string& host, int64_t size,
                                            const std::string& name, int attr, qrtc::TQRTCFileTrasnferStatus st,
                                            int attempt) {
            complete(id, host, size, name, attr, st, attempt);
            list.Complete(id, st);
        };
        return true;
    }
    qrtc::TTransferList list; // main thread only
    bench::TMainLoop loop;
    TFilesSession s;
    uint64_t rawChannel = 0;
};

// Raw messages from here on a channel of our own, dropped unread by the remote.
TFigures RawUp(TBenchSession& b, int64_t bytes)
{
    TFilesSession& s = b.s;
    auto engine = s.client->Engine();
    // One channel for every run, left open: closing a channel resets its
    // stream, and a reset in the middle of the next transfer can break the
    // whole association.
    if (!b.rawChannel)
        b.rawChannel = s.link->OpenFileChannel(kSessionHostId);
    const uint64_t channel = b.rawChannel;
    for (int i = 0; i < 1000 && engine->rtc_get_datachannel_state(channel) != RTC_DC_OPEN; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string message(60001, 'x');
    message[0] = 'Z';
    const TCpu c0 = CpuNow(s);
    const auto t0 = Clock::now();
    int64_t sent = 0;
    while (sent < bytes) {
        if (engine->rtc_send_dataByte(channel, reinterpret_cast<const uint8_t*>(message.data()),
                                      static_cast<int>(message.size())))
            sent += 60000;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (engine->rtc_get_buffered_amount(channel) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double secs = Seconds(t0, Clock::now());
    const TCpu c1 = CpuNow(s);
    const double mb = static_cast<double>(sent) / 1e6;
    return {mb / secs, (c1.viewer - c0.viewer) / mb, (c1.host - c0.host) / mb,
            (c1.viewerSwitches - c0.viewerSwitches) / mb, (c1.hostSwitches - c0.hostSwitches) / mb};
}

TFigures RawDown(TBenchSession& b, int64_t bytes)
{
    TFilesSession& s = b.s;
    auto isBlast = [](const Json& j) { return j.value("what", "") == "blast"; };
    const auto lines = s.host.Lines();
    const auto earlier = std::count_if(lines.begin(), lines.end(), isBlast);
    const TCpu c0 = CpuNow(s);
    s.host.Send(Json{{"type", "action"}, {"do", "blast"}, {"mb", bytes >> 20}});
    // This run's report: the one after those of earlier runs. The wait walks
    // every line from the first (the identity) each time it looks.
    Json done;
    s.host.WaitFor(
        [&, seen = std::ptrdiff_t(0)](const Json& j) mutable {
            if (j.value("type", "") == "identity")
                seen = 0;
            return isBlast(j) && ++seen > earlier;
        },
        std::chrono::minutes(10), &done);
    const TCpu c1 = CpuNow(s);
    const double mb = done.value("bytes", int64_t(0)) / 1e6;
    const double secs = done.value("seconds", 1.0);
    return {mb / secs, (c1.viewer - c0.viewer) / mb, (c1.host - c0.host) / mb,
            (c1.viewerSwitches - c0.viewerSwitches) / mb, (c1.hostSwitches - c0.hostSwitches) / mb};
}

struct TTransferFigures : TFigures {
    bool completed = false;
    bench::TMainLoop::TStats main;
};

TTransferFigures Transfer(TBenchSession& b, bool upload, const std::string& name, int64_t bytes)
{
    TFilesSession& s = b.s;
    const double v0 = RssMiB(0), h0 = RssMiB(s.host.Pid());
    TTransferFigures f;
    b.loop.TakeStats();
    const TCpu c0 = CpuNow(s);
    const auto t0 = Clock::now();
    std::string id;
    {
        TRssSampler rss(s.host.Pid());
        // Uploads go to a folder of their own: a copy already there would be taken by checksum sets.
        id = upload ? s.Upload(s.local + "/" + name, s.dirs.Sub("served/up")) : s.Download(s.served + "/" + name, bytes);
        f.completed = s.events.WaitEnd(id, std::chrono::minutes(30)) == "Completed";
        if (!f.completed)
            std::printf("  %s of %s did not complete\n", upload ? "upload" : "download", name.c_str());
        f.viewerPeak = rss.viewerPeak - v0;
        f.hostPeak = rss.hostPeak - h0;
    }
    const double secs = Seconds(t0, Clock::now());
    const TCpu c1 = CpuNow(s);
    f.main = b.loop.TakeStats();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    f.viewerAfter = RssMiB(0) - v0;
    f.hostAfter = RssMiB(s.host.Pid()) - h0;
    const double mb = static_cast<double>(bytes) / 1e6;
    f.mbs = mb / secs;
    f.viewerCpuPerMB = (c1.viewer - c0.viewer) / mb;
    f.hostCpuPerMB = (c1.host - c0.host) / mb;
    f.viewerSwitchesPerMB = (c1.viewerSwitches - c0.viewerSwitches) / mb;
    f.hostSwitchesPerMB = (c1.hostSwitches - c0.hostSwitches) / mb;
    std::remove((upload ? s.served + "/up/" + name : s.down + "/" + name).c_str());
    return f;
}

void WriteBig(const std::string& path, int64_t bytes)
{
    const std::string block = PatternBytes(16 << 20, 77);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int64_t left = bytes; left > 0; left -= static_cast<int64_t>(block.size()))
        out.write(block.data(), static_cast<std::streamsize>(std::min<int64_t>(left, block.size())));
}

TFigures Mean(const TFigures& a, const TFigures& b)
{
    TFigures m;
    m.mbs = (a.mbs + b.mbs) / 2;
    m.viewerCpuPerMB = (a.viewerCpuPerMB + b.viewerCpuPerMB) / 2;
    m.hostCpuPerMB = (a.hostCpuPerMB + b.hostCpuPerMB) / 2;
    m.viewerSwitchesPerMB = (a.viewerSwitchesPerMB + b.viewerSwitchesPerMB) / 2;
    m.hostSwitchesPerMB = (a.hostSwitchesPerMB + b.hostSwitchesPerMB) / 2;
    return m;
}

// One way of one round: raw, the file, raw again.
double Round(TBenchSession& b, bool upload, const std::string& name, int64_t bytes, int64_t raw)
{
    auto rawRun = [&] { return upload ? RawUp(b, raw) : RawDown(b, raw); };
    const TFigures before = rawRun();
    const TTransferFigures file = Transfer(b, upload, name, bytes);
    const TFigures after = rawRun();
    const TFigures rate = Mean(before, after);
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("  %-8s raw %5.1f|%5.1f MB/s (CPU/MB viewer %5.1f, host %5.1f ms)  file %5.1f MB/s (CPU/MB "
                "viewer %5.1f, host %5.1f ms)  = %.2f x raw, CPU %.2f|%.2f x\n",
                upload ? "upload" : "download", before.mbs, after.mbs, rate.viewerCpuPerMB * 1000,
                rate.hostCpuPerMB * 1000, file.mbs, file.viewerCpuPerMB * 1000, file.hostCpuPerMB * 1000,
                file.mbs / rate.mbs, file.viewerCpuPerMB / rate.viewerCpuPerMB, file.hostCpuPerMB / rate.hostCpuPerMB);
    std::printf("           RSS growth viewer %+4.0f MiB (after %+4.0f), host %+4.0f MiB (after %+4.0f);  main thread "
                "%llu events (max %zu queued), %.2f ms CPU/MB\n",
                file.viewerPeak, file.viewerAfter, file.hostPeak, file.hostAfter,
                static_cast<unsigned long long>(file.main.events), file.main.maxQueued,
                file.main.cpuSeconds * 1000 / mb);
    std::printf("           context switches per MB: raw viewer %.0f, host %.0f;  file viewer %.0f, host %.0f\n",
                rate.viewerSwitchesPerMB, rate.hostSwitchesPerMB, file.viewerSwitchesPerMB, file.hostSwitchesPerMB);
    std::fflush(stdout);
    return file.completed ? file.mbs / rate.mbs : 0;
}

void PrintRange(const char* what, std::vector<double> ratios)
{
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    std::printf("    %s / raw: %.2f..%.2f x (median %.2f, %zu rounds)\n", what, ratios.front(), ratios.back(),
                ratios[ratios.size() / 2], ratios.size());
}

void RunMode(const char* title, std::vector<std::string> args, const std::string& ext, int64_t bytes, int rounds)
{
    TBenchSession b(std::string("bench-") + ext.substr(1));
    TFilesSession& s = b.s;
    args.insert(args.end(), {"--fps", "5"});
    if (!b.Start(args)) {
        std::printf("%s: no session\n", title);
        return;
    }
    s.host.Send(Json{{"type", "action"}, {"do", "video"}, {"on", false}});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("%s (%lld MiB, video paused)\n", title, static_cast<long long>(bytes >> 20));
    const int64_t raw = std::min<int64_t>(bytes, int64_t(256) << 20);
    std::vector<double> down, up;
    for (int r = 0; r < rounds; ++r) {
        // A name of its own each round: ids (and the events awaited) differ.
        const std::string name = "big" + std::to_string(r + 1) + ext;
        if (r == 0) {
            WriteBig(s.served + "/" + name, bytes);
            WriteBig(s.local + "/" + name, bytes);
        } else {
            const std::string last = "big" + std::to_string(r) + ext;
            std::rename((s.served + "/" + last).c_str(), (s.served + "/" + name).c_str());
            std::rename((s.local + "/" + last).c_str(), (s.local + "/" + name).c_str());
        }
        std::fprintf(stderr, "bench: %s round %d\n", title, r + 1);
        down.push_back(Round(b, false, name, bytes, raw));
        up.push_back(Round(b, true, name, bytes, raw));
    }
    PrintRange("download", down);
    PrintRange("upload", up);
    std::fflush(stdout);
}

// Mouse moves every 50 ms; latency from our send to the remote's record of it.
struct TLatency {
    double fps = 0, p50 = 0, p99 = 0;
};

TLatency Measure(TFilesSession& s, const std::string& record, int seconds, int& seq)
{
    std::map<std::string, Clock::time_point> sent;
    std::vector<double> ms;
    std::mutex lock;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::ifstream in(record);
        std::string line;
        while (!stop) {
            if (!std::getline(in, line)) {
                in.clear();
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                continue;
            }
            const auto now = Clock::now();
            const Json j = Json::parse(line, nullptr, false);
            if (j.is_discarded() || j.value("channel", "") != "input")
                continue;
            std::lock_guard l(lock);
            const auto it = sent.find(j.value("text", ""));
            if (it != sent.end())
                ms.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
        }
    });
    const uint64_t f0 = s.frames;
    const auto t0 = Clock::now();
    while (Seconds(t0, Clock::now()) < seconds) {
        ++seq;
        const std::string ev = MouseMoveEvent(seq % 1000, seq / 1000, 1280, 720, {});
        {
            std::lock_guard l(lock);
            sent[ev] = Clock::now();
        }
        s.control->SendDesktopEvent(kSessionHostId, ev);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double secs = Seconds(t0, Clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    reader.join();
    TLatency r;
    r.fps = static_cast<double>(s.frames - f0) / secs;
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        r.p50 = ms[ms.size() / 2];
        r.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    }
    return r;
}

void RunBeside(int64_t bytes)
{
    TBenchSession b("bench-beside");
    TFilesSession& s = b.s;
    const std::string record = s.dirs.Path() + "/input.jsonl";
    if (!b.Start({"--device", "LNX", "--size", "1280x720", "--fps", "30", "--record", record})) {
        std::printf("beside the desktop: no session\n");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    int seq = 0;
    const TLatency idle = Measure(s, record, 10, seq);
    WriteBig(s.served + "/beside.bin", bytes);
    const std::string id = s.Download(s.served + "/beside.bin", bytes);
    s.events.WaitFor([&](const auto& lines) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind("received " + id, 0) == 0; });
    });
    const TLatency busy = Measure(s, record, 10, seq);
    const bool done = s.events.WaitEnd(id, std::chrono::seconds(1)) == "Completed";
    std::printf("beside the test desktop 1280x720 at 30 fps, download of %lld MiB%s\n",
                static_cast<long long>(bytes >> 20), done ? " (ended within the window)" : "");
    std::printf("  idle:   %.1f frames/s, input latency p50 %.1f ms, p99 %.1f ms\n", idle.fps, idle.p50, idle.p99);
    std::printf("  during: %.1f frames/s, input latency p50 %.1f ms, p99 %.1f ms\n", busy.fps, busy.p50, busy.p99);
    std::printf("  frame rate %.2f x idle, p99 %+.1f ms\n", busy.fps / std::max(idle.fps, 0.1), busy.p99 - idle.p99);
    std::fflush(stdout);
    if (!done)
        s.files->StopTransferFile(id, "Q", "C");
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int64_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;
    const int64_t bytes = mib << 20;
    const std::string only = argc > 2 && std::string(argv[2]) != "all" ? argv[2] : "";
    const int rounds = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 20) : 1;
    auto want = [&](const char* part) { return only.empty() || only == part; };
    if (want("zlib"))
        RunMode("streaming ZLIB", {"--device", "LNX"}, ".bin", bytes, rounds);
    if (want("zip"))
        RunMode("streaming .zip (no compression)", {"--device", "LNX"}, ".zip", bytes, rounds);
    if (want("request"))
        RunMode("request mode (text peer)", {"--device", "LNX", "--json-ver", "0"}, ".dat", bytes, rounds);
    if (want("beside"))
        RunBeside(bytes);
    return 0;
}
