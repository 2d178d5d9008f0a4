// Starts the real viewer in a folder of its own and talks to it over its
// pipe like the host application does. Every wait is bounded generously and
// ends as soon as its condition holds.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class PipeClient {
public:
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
    // args: the viewer's -key=value arguments; env: extra environment.
    ViewerProcess(std::vector<std::string> args, std::map<std::string, std::string> env = {});
    ~ViewerProcess();

    pid_t Pid() const { return m_pid; }
    std::string SocketPath() const;
    std::string LogFolder() const { return m_root + "/programdata/Logs"; }
    std::string UserDataFolder() const { return m_root + "/userdata"; }
    std::string ReadLogs() const;
    // Exit code once the process ended within the limit; nullopt otherwise.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit);

private:
    std::string m_root;
    pid_t m_pid = -1;
    bool m_reaped = false;
};

inline constexpr std::chrono::seconds kGenerous{30};
