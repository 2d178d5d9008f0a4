// quorvel-remote-host (or any program speaking JSON lines) as a child
// process: its standard output read line by line on a thread, its standard
// input written from the test.
#pragma once

#include "ChildProcess.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qora::test {

using Json = nlohmann::ordered_json;

class HostProcess {
public:
    // A longer output line is recorded as not JSON and dropped.
    static constexpr size_t kMaxLine = 1 << 20;

    // Called on the reader thread for each JSON line (after it is stored).
    std::function<void(const Json&)> OnLine;

    HostProcess() = default;
    // Closes its input and gives it 5 s to end before it is killed.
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
    void Store(const std::string& line);

    ChildProcess m_process;
    std::thread m_reader;
    std::mutex m_lock;
    std::mutex m_writeLock;
    std::condition_variable m_cv;
    std::vector<Json> m_lines;
};

} // namespace qora::test
