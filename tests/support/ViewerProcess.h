// The real viewer started in a folder of its own, and a client of its pipe
// that talks to it like the host application does. Every wait is bounded
// generously and ends as soon as its condition holds.
#pragma once

#include "ChildProcess.h"
#include "TempFolder.h"
#include "Wait.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qora::test {

class PipeClient {
public:
    // A line longer than this is not a line of the protocol: reading fails.
    static constexpr size_t kMaxLine = 1 << 20;

    PipeClient() = default;
    ~PipeClient();
    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;

    bool Connect(const std::string& path, std::chrono::milliseconds limit);
    bool SendRaw(const std::string& bytes);
    bool SendLine(const std::string& json) { return SendRaw(json + "\r\n"); }
    // The next complete line, or nullopt when the limit passes or the pipe closes.
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit);
    // Reads lines until one has this command; the ones before it are kept in `skipped`.
    std::optional<nlohmann::json> WaitFor(const std::string& command, std::chrono::milliseconds limit,
                                          std::vector<std::string>* skipped = nullptr);
    // Everything until the other end closes.
    std::vector<std::string> ReadUntilClosed(std::chrono::milliseconds limit);

private:
    int m_fd = -1;
    std::string m_buffer;
};

class ViewerProcess {
public:
    // program: the viewer; args: its -key=value arguments; env: extra environment.
    ViewerProcess(const std::string& program, const std::vector<std::string>& args,
                  std::map<std::string, std::string> env = {});

    pid_t Pid() const { return m_process.Pid(); }
    std::string SocketPath() const;
    std::string LogFolder() const { return m_root.File("programdata/Logs"); }
    std::string UserDataFolder() const { return m_root.File("userdata"); }
    std::string ReadLogs() const;
    // Exit code once the process ended within the limit; nullopt otherwise.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit) { return m_process.WaitForExit(limit); }

private:
    TempFolder m_root{"qora-e2e"};
    ChildProcess m_process; // declared last: killed before its folder goes
};

} // namespace qora::test
