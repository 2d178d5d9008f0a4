// quorvel-remote-host: the controlled side of a session for Linux. Signalling
// and events on standard output, requests on standard input, logs on
// standard error (see --help).
#include "HostOptions.h"
#include "RemoteHost.h"
#include "SignalRelay.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace {

// Self-pipe: the signal handler writes a byte to [1] and the main loop polls [0], so SIGINT or
// SIGTERM wakes poll without further work in the handler.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char c = 1;
    // A single write is all the handler does; the result is ignored because a full pipe still has
    // a byte waiting to be read.
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

std::mutex g_logLock;

void Log(const std::string& text)
{
    // The lock keeps each line whole when Log is called from more than one thread.
    std::lock_guard lock(g_logLock);
    std::cerr << "remote-host: " << text << std::endl;
}

// Without a folder given: beside the program, then the build's lib/ and run tree.
std::string FindEngineFolder()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    const auto dir = exe.parent_path();
    // Returns the first of the three folders that holds the engine library, otherwise the
    // executable's own folder.
    for (const auto& candidate : {dir, dir.parent_path() / "lib", dir.parent_path() / "run" / "userdata"})
        if (std::filesystem::exists(candidate / "libQuorvelQORA.so", ec))
            return candidate.string();
    return dir.string();
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    rhost::TParseResult parsed = rhost::ParseHostOptions(args);
    if (!parsed.options) {
        (parsed.exitCode == 0 ? std::cout : std::cerr) << parsed.output << std::flush;
        return parsed.exitCode;
    }
    rhost::THostOptions options = *parsed.options;
    if (options.engineFolder.empty())
        options.engineFolder = FindEngineFolder();

    std::signal(SIGPIPE, SIG_IGN); // a closed relay shows as a failed write, not a kill
    // If the pipe cannot be made, the default handlers stay in place and the loop polls standard
    // input alone.
    if (::pipe(g_signalPipe) == 0) {
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
    }

    rhost::TLineWriter out([](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
    rhost::RemoteHost host(options, out, Log);
    std::string error;
    if (!host.Start(error)) {
        Log(error);
        // A failed start is also reported on the relay as a "conerr" line before exiting with 1.
        out.Write(rhost::Json{{"type", "conerr"}, {"payload", {{"error", error}}}});
        return 1;
    }

    // Standard input, line by line, until "quit", its end, or a signal.
    std::string pending;
    bool running = true, overlong = false;
    while (running) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_signalPipe[0], POLLIN, 0}};
        // With no timeout, the loop wakes only for input, hangup, error or a signal byte.
        const int n = ::poll(fds, g_signalPipe[0] >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (g_signalPipe[0] >= 0 && (fds[1].revents & POLLIN)) {
            Log("signal: ending");
            break;
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buf[65536];
        const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            Log("standard input closed: ending");
            break;
        }
        pending.append(buf, static_cast<size_t>(got));
        size_t nl;
        // Lines are handed over in arrival order; once HandleLine returns false, any lines still
        // buffered are not handled.
        while (running && (nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            // After an overlong line is refused, the text up to its next newline is dropped. For
            // example, 1.1 MiB without a newline is cleared, the rest up to the newline is
            // skipped, and the line after that is handled.
            if (overlong) { // the tail of a line we already refused
                overlong = false;
                continue;
            }
            // Strips a trailing CR so that CRLF input gives the same lines as LF input.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            running = host.HandleLine(line);
        }
        if (pending.size() > rhost::kMaxRelayLine) {
            Log("input line longer than " + std::to_string(rhost::kMaxRelayLine) + " bytes refused");
            pending.clear();
            overlong = true;
        }
    }
    host.Stop();
    Log("ended");
    return 0;
}
