/*
 * Runs a child that speaks JSON lines. A reader thread splits its output into lines, stores each
 * one parsed under m_lock and wakes WaitFor; Send writes compact lines under a write lock it
 * shares with CloseInput.
 */
#include "HostProcess.h"

#include <unistd.h>

namespace qora::test {

HostProcess::~HostProcess()
{
    // Closing input first lets the child end on its own; the reader is joined last, once the exit
    // or the kill ends its reads.
    CloseInput();
    if (Wait(std::chrono::milliseconds(5000)) < 0)
        m_process.Kill();
    if (m_reader.joinable())
        m_reader.join();
}

bool HostProcess::Start(const std::string& program, const std::vector<std::string>& args)
{
    if (!m_process.Start(program, args, {}, ChildProcess::Pipes::StdinStdout))
        return false;
    m_reader = std::thread([this] { ReadLoop(); });
    return true;
}

void HostProcess::ReadLoop()
{
    std::string pending;
    bool overlong = false; // inside a line past kMaxLine: dropped up to its end
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(m_process.Output(), buf, sizeof buf);
        if (n <= 0)
            break;
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        // A final line without a newline is dropped at end of file.
        while ((nl = pending.find('\n')) != std::string::npos) {
            if (!overlong)
                Store(pending.substr(0, nl));
            overlong = false;
            pending.erase(0, nl + 1);
        }
        // Past kMaxLine (1 MiB) with no newline, one marker is stored and the rest of that line,
        // up to its newline, is skipped.
        if (pending.size() > kMaxLine) {
            if (!overlong)
                Store("(a line longer than " + std::to_string(kMaxLine) + " bytes)");
            overlong = true;
            pending.clear();
        }
    }
    m_cv.notify_all();
}

void HostProcess::Store(const std::string& line)
{
    // Lines that cannot be parsed, including the marker, are wrapped as not-json.
    Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded())
        j = Json{{"type", "not-json"}, {"line", line}};
    {
        std::lock_guard lock(m_lock);
        m_lines.push_back(j);
    }
    m_cv.notify_all();
    // OnLine runs outside m_lock, so it may call Lines().
    if (OnLine)
        OnLine(j);
}

void HostProcess::Send(const Json& j)
{
    std::lock_guard lock(m_writeLock);
    // After CloseInput, messages are dropped.
    if (m_process.Input() < 0)
        return;
    const std::string line = j.dump() + "\n";
    [[maybe_unused]] auto n = ::write(m_process.Input(), line.data(), line.size());
}

void HostProcess::CloseInput()
{
    std::lock_guard lock(m_writeLock);
    m_process.CloseInput();
}

int HostProcess::Wait(std::chrono::milliseconds limit)
{
    return m_process.WaitForExit(limit).value_or(-1);
}

bool HostProcess::WaitFor(const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit, Json* found)
{
    std::unique_lock lock(m_lock);
    // Every line since Start is scanned, not just new ones; the earliest match wins.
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

std::vector<Json> HostProcess::Lines()
{
    std::lock_guard lock(m_lock);
    return m_lines;
}

} // namespace qora::test
