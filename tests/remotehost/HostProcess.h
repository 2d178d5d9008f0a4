// quorvel-remote-host as a child process: its standard output read line by
// line on a thread, its standard input written from the test.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rhtest {

using Json = nlohmann::ordered_json;

class HostProcess {
public:
    // Called on the reader thread for each JSON line (after it is stored).
    std::function<void(const Json&)> OnLine;

    HostProcess() = default;
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    bool Start(const std::string& program, const std::vector<std::string>& args);
    void Send(const Json& j);
    void CloseInput();
    // Waits (bounded) for the exit; -1 when it did not end in time.
    int Wait(std::chrono::milliseconds limit);

    // Lines seen so far; waits for one that matches.
    bool WaitFor(const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit, Json* found = nullptr);
    std::vector<Json> Lines();

private:
    void ReadLoop();

    int m_pid = -1;
    int m_in = -1, m_out = -1;
    std::thread m_reader;
    std::mutex m_lock;
    std::mutex m_writeLock;
    std::condition_variable m_cv;
    std::vector<Json> m_lines;
    int m_exitCode = -1;
    bool m_exited = false;
};

} // namespace rhtest
