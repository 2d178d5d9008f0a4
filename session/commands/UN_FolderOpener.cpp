/*
 * Starts an external program to show a folder and reaps the child process on a detached thread.
 */
#include "session/commands/UN_FolderOpener.h"

#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace qcmd {

std::string FolderOpenerProgram()
{
    const char* setting = std::getenv("QORA_FILE_OPENER");
    return setting && *setting ? setting : "xdg-open";
}

bool OpenFolderInFileManager(const std::string& folder)
{
    const std::string program = FolderOpenerProgram();
    // A folder starting with "-" would read as an option.
    const std::string argument = !folder.empty() && folder[0] == '-' ? "./" + folder : folder;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH for the program; argv[0] is the program name as set.
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;
    // Waits for the child so it does not linger as a zombie, while the caller never waits.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return true;
}

} // namespace qcmd
