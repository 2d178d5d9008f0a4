/*
 * Runs a host program as a child process, with its stdin and stdout piped and one JSON object per
 * line. Send writes one line to stdin. A reader thread splits stdout into lines, keeps each one
 * parsed (or wrapped as "not-json") in m_lines and calls OnLine. WaitFor checks the whole history
 * under m_lock, so a line that came before the wait still matches. Quit sends "quit", closes stdin
 * and reaps the child within a limit. Kill forces the child to end. The reader stops once the
 * child's stdout reaches end of stream.
 */
#include "HostProcess.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ftest {

THostProcess::~THostProcess()
{
    // The child is ended before the reader is joined, because read only returns end of stream once
    // the child's stdout closes.
    if (m_pid > 0 && Quit(std::chrono::milliseconds(5000)) < 0)
        Kill();
    if (m_reader.joinable())
        m_reader.join();
    if (m_out >= 0)
        ::close(m_out);
}

bool THostProcess::Start(const std::string& program, const std::vector<std::string>& args)
{
    int in[2], out[2];
    // O_CLOEXEC keeps these ends out of other programs the process runs; the copies dup2 makes in
    // the child do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid < 0)
        return false;
    if (m_pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the parent's cleanup in the child, and Wait
        // then reports 127.
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
    m_reader = std::thread([this] { ReadLoop(); });
    return true;
}

void THostProcess::ReadLoop()
{
    std::string pending;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n <= 0)
            break;
        pending.append(buf, static_cast<size_t>(n));
        // A partial line stays in pending until its newline arrives. For example, `{"a":1}\n{"b"`
        // gives one line and keeps `{"b"`.
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            Json j = Json::parse(line, nullptr, false);
            if (j.is_discarded())
                j = Json{{"type", "not-json"}, {"line", line}};
            {
                std::lock_guard lock(m_lock);
                m_lines.push_back(j);
            }
            m_cv.notify_all();
            // OnLine runs on the reader thread after the lock is released, so it may call Lines.
            if (OnLine)
                OnLine(j);
        }
    }
    // Wakes any waiters when the stream ends, though they keep waiting until their limit unless a
    // line already matched.
    m_cv.notify_all();
}

void THostProcess::Send(const Json& j)
{
    std::lock_guard lock(m_writeLock);
    // After Quit or Kill, sends are silently dropped.
    if (m_in < 0)
        return;
    const std::string line = j.dump() + "\n";
    [[maybe_unused]] auto n = ::write(m_in, line.data(), line.size());
}

int THostProcess::Wait(std::chrono::milliseconds limit)
{
    if (m_pid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            // A process killed by SIGKILL (9) reports 137. The result is -1 on timeout or when
            // there is no child.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int THostProcess::Quit(std::chrono::milliseconds limit)
{
    if (m_pid <= 0)
        return 0;
    // Stdin is closed after "quit", so the host also sees end of input.
    Send(Json{{"type", "quit"}});
    {
        std::lock_guard lock(m_writeLock);
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
    }
    return Wait(limit);
}

void THostProcess::Kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    std::lock_guard lock(m_writeLock);
    if (m_in >= 0)
        ::close(m_in);
    m_in = -1;
}

bool THostProcess::WaitFor(const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit, Json* found)
{
    std::unique_lock lock(m_lock);
    return m_cv.wait_for(lock, limit, [&] {
        for (const auto& j : m_lines)
            if (match(j)) {
                if (found)
                    *found = j;
                return true;
            }
        return false;
    });
}

std::vector<Json> THostProcess::Lines()
{
    std::lock_guard lock(m_lock);
    return m_lines;
}

} // namespace ftest
