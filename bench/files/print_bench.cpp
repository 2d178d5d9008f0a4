// Documents to print, both ends in one process with the messages handed over
// in memory: the protocol's own rate (MD5 at both ends, the copies) for a
// 999-chunk document, and how far the peak memory grows against its size.
// Between two of our engines the 102400-byte chunks do not pass (messages
// above 64 KiB), so there is no engine rate to set it beside.
//   build/bin/print_bench [CHUNKS]
#include "session/print/QRTCPrintReceiver.h"
#include "session/print/QRTCPrintSender.h"
#include "session/protocol/QRTCCommandParser.h"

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

long PeakRssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

struct TMessage {
    bool toReceiver, chunk;
    std::string text;
};

} // namespace

int main(int argc, char** argv)
{
    const int chunks = argc > 1 ? std::atoi(argv[1]) : kMaxPrintChunks;
    if (chunks < 1 || chunks > kMaxPrintChunks) {
        std::fprintf(stderr, "CHUNKS: 1..%d\n", kMaxPrintChunks);
        return 2;
    }
    char tmpl[] = "/tmp/print-bench-XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    const std::filesystem::path dir = tmpl;
    std::filesystem::create_directory(dir / "spool");
    const int64_t size = static_cast<int64_t>(chunks) * kPrintChunkSize;
    {
        std::ofstream out(dir / "doc.pdf", std::ios::binary);
        std::mt19937 g(1);
        std::string piece(kPrintChunkSize, '\0');
        for (int i = 0; i < chunks; ++i) {
            for (char& c : piece)
                c = static_cast<char>(g());
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
    }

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

    const long rssBefore = PeakRssKb();
    const std::clock_t cpuStart = std::clock();
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    if (!sender.SendFileToControlPrinter("VIEW", (dir / "doc.pdf").string(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    while (!queue.empty()) {
        TMessage m = std::move(queue.front());
        queue.pop_front();
        if (m.chunk) {
            const std::string& b = m.text;
            const int len = std::stoi(b.substr(24, 6));
            receiver.ReceiveChunk("HOST", b.substr(0, 18), std::stoi(b.substr(18, 3)), std::stoi(b.substr(21, 3)), len,
                                  b.substr(30 + len), b.substr(30, len));
        } else if (m.toReceiver) {
            receiver.ReceiveCommand("HOST", TCommandPieces(m.text).Text(1), m.text);
        } else {
            sender.ReceiveCommand("VIEW", TCommandPieces(m.text).Text(1), m.text);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const long rssAfter = PeakRssKb();
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("document: %d chunks, %.1f MB, %s\n", chunks, mb, complete ? "complete" : "NOT COMPLETE");
    std::printf("protocol in memory: %.1f MB/s (%.2f s), %.1f MB per CPU second (%.2f s of CPU)\n", mb / seconds,
                seconds, mb / cpu, cpu);
    std::printf("peak memory growth: %.1f MB = %.2f x the document (goal <= 1.2)\n", (rssAfter - rssBefore) / 1e3,
                (rssAfter - rssBefore) * 1e3 / static_cast<double>(size));
    std::filesystem::remove_all(dir);
    return complete ? 0 : 1;
}
