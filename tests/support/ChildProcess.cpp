/*
 * Starts a program with fork and execve, using our environment with overrides laid over it, and
 * can connect the program's stdin and stdout to pipes whose other ends the object keeps.
 * WaitForExit polls without blocking, and Kill sends SIGKILL and then reaps. Both store the exit
 * code, so once either has it, the other returns at once. The destructor kills the child, then
 * closes both pipe ends.
 */
#include "ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qora::test {

namespace {

// Our environment with env laid over it, as "NAME=value" texts.
std::vector<std::string> Environment(const std::map<std::string, std::string>& env)
{
    std::map<std::string, std::string> all;
    // Entries without '=' are skipped. Names from env then replace ours, and the map hands the
    // child its variables sorted by name.
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const size_t eq = entry.find('=');
        if (eq != std::string::npos)
            all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env)
        all[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : all)
        out.push_back(name + "=" + value);
    return out;
}

// The pointers point into texts, so texts must outlive their use. The trailing nullptr ends the
// list, as execve needs.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

int ExitCode(int status)
{
    // A death by signal maps above 128: SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

ChildProcess::~ChildProcess()
{
    Kill();
    CloseInput();
    if (m_output >= 0)
        ::close(m_output);
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, Pipes pipes)
{
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipes == Pipes::StdinStdout && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0))
        return false;
    // Everything the child needs is made before fork: after it, only exec.
    std::vector<std::string> argvTexts{program};
    argvTexts.insert(argvTexts.end(), args.begin(), args.end());
    std::vector<std::string> envTexts = Environment(env);
    std::vector<char*> argv = Pointers(argvTexts), envp = Pointers(envTexts);
    m_pid = ::fork();
    if (m_pid < 0)
        return false;
    if (m_pid == 0) {
        // dup2 onto 0 and 1 yields descriptors without O_CLOEXEC, so only these ends stay open
        // across exec. If execve fails, the child exits with 127.
        if (pipes == Pipes::StdinStdout) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent closes the child's ends so that reading Output sees end of file once the child
    // closes its stdout.
    if (pipes == Pipes::StdinStdout) {
        ::close(in[0]);
        ::close(out[1]);
        m_input = in[1];
        m_output = out[0];
    }
    return true;
}

void ChildProcess::CloseInput()
{
    if (m_input >= 0)
        ::close(m_input);
    m_input = -1;
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds limit)
{
    if (m_exitCode || m_pid <= 0)
        return m_exitCode;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // Polls every 20 ms until the deadline, so a zero limit checks once.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exitCode = ExitCode(status);
            return m_exitCode;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ChildProcess::Kill()
{
    if (m_pid <= 0 || m_exitCode)
        return;
    ::kill(m_pid, SIGKILL); // our own child, by its pid
    int status = 0;
    if (::waitpid(m_pid, &status, 0) == m_pid)
        m_exitCode = ExitCode(status);
}

} // namespace qora::test
