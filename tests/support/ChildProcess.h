// A program the test starts: its own environment on top of ours, standard
// input and output piped to the test when asked, and killed (by its pid)
// when it is still running as the object goes.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qora::test {

class ChildProcess {
public:
    enum class Pipes { None, StdinStdout };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // env: variables set (or replaced) for the child only.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}, Pipes pipes = Pipes::None);
    pid_t Pid() const { return m_pid; }
    // Our ends of the pipes (-1 without them, or once closed).
    int Input() const { return m_input; }
    int Output() const { return m_output; }
    void CloseInput();

    // The exit code (128 + signal when killed) once it ended within limit.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit);
    // SIGKILL and reap, if still running.
    void Kill();

private:
    pid_t m_pid = -1;
    std::optional<int> m_exitCode;
    int m_input = -1, m_output = -1;
};

} // namespace qora::test
