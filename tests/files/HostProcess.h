// quorvel-remote-host as a child process: JSON lines from its standard
// output read on a thread, lines to its standard input, and a hard kill for
// the tests of a remote that vanishes.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ftest {

using Json = nlohmann::ordered_json;

class THostProcess {
public:
    std::function<void(const Json&)> OnLine; // reader thread, after the line is stored

    THostProcess() = default;
    ~THostProcess();
    THostProcess(const THostProcess&) = delete;
    THostProcess& operator=(const THostProcess&) = delete;

    bool Start(const std::string& program, const std::vector<std::string>& args);
    void Send(const Json& j);
    // Ends it cleanly ("quit"); -1 when it did not end in time.
    int Quit(std::chrono::milliseconds limit);
    // SIGKILL to our own child, by its pid.
    void Kill();
    bool WaitFor(const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit, Json* found = nullptr);
    std::vector<Json> Lines();
    int Pid() const { return m_pid; }

private:
    void ReadLoop();
    int Wait(std::chrono::milliseconds limit);

    int m_pid = -1, m_in = -1, m_out = -1;
    std::thread m_reader;
    std::mutex m_lock, m_writeLock;
    std::condition_variable m_cv;
    std::vector<Json> m_lines;
};

} // namespace ftest
