// Documents to print, run by hand (prints figures): a 999-chunk document
// between two engines in this process (the sender on one, the receiver on the
// other, a chunk asked for and sent at a time as the protocol does), against
// the engines' own rate for 102400-byte messages streamed one way in the same
// run (goal >= 0.5x); then both ends with the messages handed over in memory
// (the protocol's own cost: MD5 at both ends, the copies). Each figure with
// how far the peak memory grew against the document (goal <= 1.2x).
//   scripts/in-netns.sh build/bin/print_bench [CHUNKS]
#include "session/print/QRTCPrintReceiver.h"
#include "session/print/QRTCPrintSender.h"
#include "session/protocol/QRTCCommandParser.h"

#ifdef QORA_PRINT_BENCH_ENGINES
#include "EnginePair.h"
#include <condition_variable>
#include <mutex>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

using namespace qrtc;

namespace {

// Reads the VmHWM line of /proc/self/status, the process's peak resident size in kB; atol starts
// right after the "VmHWM:" prefix, skips the spaces and stops at " kB". Returns 0 when the line is
// not found, so a growth figure then counts from zero.
long PeakRssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Peak memory counted from here (the kernel's high-water mark, reset).
void ResetPeakRss()
{
    // Writing "5" to clear_refs resets the kernel's peak resident size to the current one, so a
    // later VmHWM reading shows only what grew after this call.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A message in transit: toReceiver picks the end it is delivered to, and chunk marks a chunk body
// rather than command text. Both callers set chunk only together with toReceiver.
struct TMessage {
    bool toReceiver, chunk;
    std::string text;
};

// Feeds one message to the end it is for; false when it is not understood.
void Dispatch(const TMessage& m, TFileToPrintReceiver& receiver, TFileToPrintSender& sender)
{
    if (m.chunk) {
        const std::string& b = m.text;
        // A chunk body is read by position: an 18-character field, two 3-digit numbers at 18 and
        // 21, a 6-digit data length at 24, the data from 30, then the rest. For example, with len
        // 102400 the data spans bytes 30 to 102429 and the tail starts at 102430.
        const int len = std::stoi(b.substr(24, 6));
        receiver.ReceiveChunk("HOST", b.substr(0, 18), std::stoi(b.substr(18, 3)), std::stoi(b.substr(21, 3)), len,
                              b.substr(30 + len), b.substr(30, len));
    } else if (m.toReceiver) {
        // The command's name is piece 1 of its text, and the whole text goes along too; "HOST" and
        // "VIEW" name the end it came from.
        receiver.ReceiveCommand("HOST", TCommandPieces(m.text).Text(1), m.text);
    } else {
        sender.ReceiveCommand("VIEW", TCommandPieces(m.text).Text(1), m.text);
    }
}

void PrintMemory(long growthKb, int64_t size)
{
    std::printf("  peak memory growth: %.1f MB = %.2f x the document (goal <= 1.2)\n", growthKb / 1e3,
                growthKb * 1e3 / static_cast<double>(size));
}

#ifdef QORA_PRINT_BENCH_ENGINES
using qora::test::Peer;

// The messages both engines deliver, handed to the main thread in order.
class TInbox {
public:
    void Push(TMessage m)
    {
        {
            // The lock is released before notifying, so the woken thread does not block on the
            // mutex at once.
            std::lock_guard<std::mutex> lock(m_lock);
            m_queue.push_back(std::move(m));
        }
        m_ready.notify_one();
    }
    bool Pop(TMessage& m, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate covers spurious wakeups and a message pushed before the wait began. The
        // result is false only when the queue is still empty after the limit.
        if (!m_ready.wait_for(lock, limit, [&] { return !m_queue.empty(); }))
            return false;
        m = std::move(m_queue.front());
        m_queue.pop_front();
        return true;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<TMessage> m_queue;
};

// The engines' rate for 102400-byte messages, streamed one way; MB/s.
double EngineRate(Peer& from, Peer& to, int messages)
{
    std::mutex lock;
    std::condition_variable done;
    int received = 0;
    std::chrono::steady_clock::time_point last;
    // Only "print" messages of exactly one chunk's size are counted, so other traffic does not end
    // the measurement. The last arrival's time is taken under the lock that the waiting thread
    // reads it with.
    to.OnMessage([&](const std::string& label, std::string_view bytes) {
        if (label != "print" || bytes.size() != static_cast<size_t>(kPrintChunkSize))
            return;
        std::lock_guard<std::mutex> g(lock);
        if (++received == messages) {
            last = std::chrono::steady_clock::now();
            done.notify_one();
        }
    });
    const std::string message(kPrintChunkSize, 'x');
    const uint64_t channel = from.ChannelHandle("print");
    const auto start = std::chrono::steady_clock::now();
    bool sent = true;
    // i advances only when Send accepts the message. On a refusal the loop waits for the channel's
    // buffered amount to fall to 8 << 20 bytes, and a negative result stops sending, which makes
    // the rate 0.
    for (int i = 0; i < messages && sent;) {
        if (from.Send("print", message))
            ++i;
        else
            sent = rtc_wait_buffered_amount_low(channel, 8 << 20, 1000) >= 0;
    }
    bool all = false;
    {
        std::unique_lock<std::mutex> g(lock);
        all = sent && done.wait_for(g, std::chrono::seconds(120), [&] { return received == messages; });
    }
    // The handler captures this function's locals by reference, so it is removed before they go
    // out of scope.
    to.OnMessage(nullptr);
    // For example, 999 messages of 102400 bytes is 102.3 MB, and if they take 2 s the rate is 51.2
    // MB/s.
    return all ? static_cast<double>(messages) * kPrintChunkSize / 1e6 /
                     std::chrono::duration<double>(last - start).count()
               : 0;
}

// The document from the sender on `host` to the receiver on `viewer`; MB/s.
double OverEngines(Peer& host, Peer& viewer, const std::filesystem::path& dir, int64_t size, long& growthKb)
{
    TInbox inbox;
    // A kind byte before each message: "8" a chunk, "T" a command.
    host.OnMessage([&](const std::string&, std::string_view bytes) {
        // The host only receives the receiver's commands, so nothing arriving here is treated as a
        // chunk; the kind byte is stripped.
        if (!bytes.empty())
            inbox.Push({false, false, std::string(bytes.substr(1))});
    });
    viewer.OnMessage([&](const std::string&, std::string_view bytes) {
        if (!bytes.empty())
            inbox.Push({true, bytes[0] == '8', std::string(bytes.substr(1))});
    });
    bool complete = false;
    TPrintReceiverDeps r;
    r.SendText = [&](const std::string&, const std::string& text) { return viewer.Send("print", "T" + text); };
    r.OnComplete = [&](const std::string&, const std::string&, const std::string&, const std::string& data) {
        // Success means only that the delivered document is exactly the expected size.
        complete = static_cast<int64_t>(data.size()) == size;
        return true;
    };
    TPrintSenderDeps s;
    s.SpoolFolder = (dir / "spool").string();
    s.SendText = [&](const std::string&, const std::string& text) { return host.Send("print", "T" + text); };
    s.SendChunk = [&](const std::string&, const std::string& body) { return host.Send("print", "8" + body); };
    TFileToPrintReceiver receiver(r);
    TFileToPrintSender sender(s);

    // The peak is reset just before the transfer, so the growth counts this document alone and not
    // the engine-rate run before it.
    ResetPeakRss();
    const long rssBefore = PeakRssKb();
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    if (!sender.SendFileToControlPrinter("VIEW", (dir / "doc.pdf").string(), error))
        std::fprintf(stderr, "%s\n", error.c_str());
    TMessage m;
    // The loop ends on a sender error, on completion, or after 10 s with no message.
    while (error.empty() && !complete && inbox.Pop(m, std::chrono::seconds(10)))
        Dispatch(m, receiver, sender);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    growthKb = PeakRssKb() - rssBefore;
    // Both handlers capture the inbox and the dependencies' locals, so they are cleared before
    // those are destroyed.
    host.OnMessage(nullptr);
    viewer.OnMessage(nullptr);
    return complete ? static_cast<double>(size) / 1e6 / seconds : 0;
}

// Both figures between two engines; false when the engines could not connect.
bool RunOverEngines(const std::filesystem::path& dir, int chunks, int64_t size)
{
    // Message recording is switched off for both peers, the channel is created on the host before
    // its offer, and both ends must report it open before anything is measured.
    Peer host("host"), viewer("viewer");
    host.RecordMessages(false);
    viewer.RecordMessages(false);
    Connect(host, viewer);
    if (!host.CreateChannel("print"))
        return false;
    host.StartOffer();
    if (!host.WaitOpen({"print"}) || !viewer.WaitOpen({"print"})) {
        std::fprintf(stderr, "the engines did not connect (run inside scripts/in-netns.sh)\n");
        return false;
    }
    // The engines' rate is measured first on the same channel, then the document, so both figures
    // come from the same connection.
    const double engine = EngineRate(host, viewer, chunks);
    long growthKb = 0;
    const double protocol = OverEngines(host, viewer, dir, size, growthKb);
    std::printf("engines, 102400-byte messages streamed: %.1f MB/s\n", engine);
    std::printf("document over the engines: %.1f MB/s = %.2f x the engines' rate (goal >= 0.5), %s\n", protocol,
                engine > 0 ? protocol / engine : 0.0, protocol > 0 ? "complete" : "NOT COMPLETE");
    PrintMemory(growthKb, size);
    host.CloseConnection();
    viewer.CloseConnection(true);
    return engine > 0 && protocol > 0;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    // A non-numeric argument gives 0 from atoi and is rejected together with counts above
    // kMaxPrintChunks.
    const int chunks = argc > 1 ? std::atoi(argv[1]) : kMaxPrintChunks;
    if (chunks < 1 || chunks > kMaxPrintChunks) {
        std::fprintf(stderr, "CHUNKS: 1..%d\n", kMaxPrintChunks);
        return 2;
    }
    char tmpl[] = "/tmp/print-bench-XXXXXX";
    // mkdtemp replaces the XXXXXX in tmpl in place, so tmpl then names the created folder.
    if (!::mkdtemp(tmpl))
        return 1;
    const std::filesystem::path dir = tmpl;
    std::filesystem::create_directory(dir / "spool");
    // For example, 999 chunks of 102400 bytes make 102,297,600 bytes.
    const int64_t size = static_cast<int64_t>(chunks) * kPrintChunkSize;
    {
        std::ofstream out(dir / "doc.pdf", std::ios::binary);
        // The fixed seed writes the same document each run, and each byte comes from the
        // generator's low 8 bits.
        std::mt19937 g(1);
        std::string piece(kPrintChunkSize, '\0');
        for (int i = 0; i < chunks; ++i) {
            for (char& c : piece)
                c = static_cast<char>(g());
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
    }

    bool enginesOk = true;
#ifdef QORA_PRINT_BENCH_ENGINES
    enginesOk = RunOverEngines(dir, chunks, size);
#endif

    // In memory the deque stands in for the channel: each send callback appends, and the loop
    // below delivers in order, with the receiver's replies queued behind pending chunks.
    std::deque<TMessage> queue;
    bool complete = false;
    TPrintReceiverDeps r;
    r.SendText = [&](const std::string&, const std::string& text) {
        queue.push_back({false, false, text});
        return true;
    };
    r.OnComplete = [&](const std::string&, const std::string&, const std::string&, const std::string& data) {
        complete = static_cast<int64_t>(data.size()) == size;
        return true;
    };
    TPrintSenderDeps s;
    s.SpoolFolder = (dir / "spool").string();
    s.SendText = [&](const std::string&, const std::string& text) {
        queue.push_back({true, false, text});
        return true;
    };
    s.SendChunk = [&](const std::string&, const std::string& body) {
        queue.push_back({true, true, body});
        return true;
    };
    TFileToPrintReceiver receiver(r);
    TFileToPrintSender sender(s);

    ResetPeakRss();
    const long rssBefore = PeakRssKb();
    // std::clock counts the process's CPU time, while steady_clock gives the wall time, so both a
    // rate and a CPU cost can be printed.
    const std::clock_t cpuStart = std::clock();
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    if (!sender.SendFileToControlPrinter("VIEW", (dir / "doc.pdf").string(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The first send queues the opening messages; each dispatch may queue more, so the loop runs
    // until neither end has anything left to send.
    while (!queue.empty()) {
        TMessage m = std::move(queue.front());
        queue.pop_front();
        Dispatch(m, receiver, sender);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const long rssAfter = PeakRssKb();
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("document: %d chunks, %.1f MB, %s\n", chunks, mb, complete ? "complete" : "NOT COMPLETE");
    std::printf("protocol in memory: %.1f MB/s (%.2f s), %.1f MB per CPU second (%.2f s of CPU)\n", mb / seconds,
                seconds, mb / cpu, cpu);
    PrintMemory(rssAfter - rssBefore, size);
    std::filesystem::remove_all(dir);
    // The exit is 0 only when the in-memory document completed and, where the engines run is built
    // in, both of its rates were nonzero.
    return complete && enginesOk ? 0 : 1;
}
