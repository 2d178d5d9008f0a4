/*
 * Runs the viewer with every data folder inside one temporary root and talks to it over a
 * Unix-domain stream socket. PipeClient connects by retrying until the socket accepts, sends whole
 * buffers, and reads newline-ended lines from a buffer kept between calls. WaitFor and
 * ReadUntilClosed are loops over ReadLine that share one deadline.
 */
#include "ViewerProcess.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace qora::test {

namespace fs = std::filesystem;
using namespace std::chrono;

PipeClient::~PipeClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool PipeClient::Connect(const std::string& path, milliseconds limit)
{
    const auto deadline = steady_clock::now() + limit;
    // Retries every 20 ms because the viewer may not be listening yet; each attempt uses a fresh
    // socket.
    while (steady_clock::now() < deadline) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // A longer path is truncated; the zeroed address keeps it terminated.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            m_fd = fd;
            return true;
        }
        ::close(fd);
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

bool PipeClient::SendRaw(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into a false return instead of SIGPIPE; partial sends
        // are continued.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> PipeClient::ReadLine(milliseconds limit)
{
    const auto deadline = steady_clock::now() + limit;
    for (;;) {
        const auto nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            // SendLine ends lines with \r\n, so a trailing \r is stripped.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0 || m_fd < 0)
            return std::nullopt;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            return std::nullopt;
        // Once the buffer holds more than kMaxLine bytes without a newline, reads fail.
        if (m_buffer.size() > kMaxLine)
            return std::nullopt;
        char buf[65536];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        // 0 means the other end closed.
        if (n <= 0)
            return std::nullopt;
        m_buffer.append(buf, static_cast<size_t>(n));
    }
}

std::optional<nlohmann::json> PipeClient::WaitFor(const std::string& command, milliseconds limit,
                                                  std::vector<std::string>* skipped)
{
    const auto deadline = steady_clock::now() + limit;
    while (steady_clock::now() < deadline) {
        auto line = ReadLine(duration_cast<milliseconds>(deadline - steady_clock::now()));
        if (!line)
            return std::nullopt;
        try {
            auto j = nlohmann::json::parse(*line);
            // value() throws on a JSON value that is not an object; that, like a parse error, is
            // caught, and the line counts as skipped.
            if (j.value("command", "") == command)
                return j;
        } catch (...) {
        }
        if (skipped)
            skipped->push_back(*line);
    }
    return std::nullopt;
}

std::vector<std::string> PipeClient::ReadUntilClosed(milliseconds limit)
{
    std::vector<std::string> lines;
    const auto deadline = steady_clock::now() + limit;
    while (auto line = ReadLine(duration_cast<milliseconds>(deadline - steady_clock::now())))
        lines.push_back(*line);
    return lines;
}

ViewerProcess::ViewerProcess(const std::string& program, const std::vector<std::string>& args,
                             std::map<std::string, std::string> env)
{
    const std::string root = m_root.Path().string();
    for (const char* d : {"/programdata/Logs", "/programdata/Lang", "/userdata", "/temp", "/desktop", "/runtime"})
        fs::create_directories(root + d);
    // The runtime folder is owner-only, as an XDG runtime folder is expected to be.
    fs::permissions(root + "/runtime", fs::perms::owner_all);
    // emplace does not overwrite, so values passed in env win over these defaults.
    env.emplace("QT_QPA_PLATFORM", "offscreen");
    env.emplace("XDG_RUNTIME_DIR", root + "/runtime");
    env.emplace("QORA_PROGRAM_DATA_DIR", root + "/programdata");
    env.emplace("QORA_USER_DATA_DIR", root + "/userdata");
    env.emplace("QORA_TEMP_DIR", root + "/temp");
    env.emplace("QORA_DESKTOP_DIR", root + "/desktop");
    m_process.Start(program, args, env);
}

std::string ViewerProcess::SocketPath() const
{
    // The path is built from the child's pid, under the runtime folder.
    return m_root.File("runtime/desktopviewerpipe" + std::to_string(Pid()));
}

std::string ViewerProcess::ReadLogs() const
{
    std::string all;
    // Files are joined in directory order, which is unspecified.
    for (const auto& e : fs::directory_iterator(LogFolder())) {
        std::ifstream in(e.path());
        std::stringstream ss;
        ss << in.rdbuf();
        all += ss.str();
    }
    return all;
}

} // namespace qora::test
