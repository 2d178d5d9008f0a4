// What the viewer decides before anything starts: whether its arguments are
// ones it knows (or a request for help), and whether there is a display for
// its window at all. Plain functions of their inputs, so that main only acts.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

enum class TStartupVerdict { Run, Help, UnknownOption };

struct TArgumentsCheck {
    TStartupVerdict verdict = TStartupVerdict::Run;
    std::string offending; // the unknown option
};

// Exit codes of a viewer that does not start.
constexpr int kExitBadArguments = 2;
constexpr int kExitNoDisplay = 3;

// The -key=value keys the viewer reads (keys compare case included).
inline const std::vector<std::string>& GF_ViewerCommandLineKeys()
{
    static const std::vector<std::string> keys{"idhost",  "version",   "pid",        "language", "id",
                                               "multiuser", "debug",  "rebranded", "CustomIcon", "service",
                                               "name",    "shareclipboard", "device", "customize"};
    return keys;
}

// args: the arguments after the program's name. An option is an argument
// starting with '-'; its key is what follows the dashes up to '='. Other
// arguments never match a key and are left alone, as before.
inline TArgumentsCheck GF_CheckViewerArguments(const std::vector<std::string>& args)
{
    const auto& keys = GF_ViewerCommandLineKeys();
    for (const std::string& arg : args) {
        if (arg.empty() || arg[0] != '-')
            continue;
        const size_t start = std::min(arg.find_first_not_of('-'), arg.size());
        const std::string_view option = std::string_view(arg).substr(start);
        const std::string_view key = option.substr(0, option.find('='));
        if (key == "help" || key == "h")
            return {TStartupVerdict::Help, {}};
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            return {TStartupVerdict::UnknownOption, arg};
    }
    return {};
}

inline std::string GF_ViewerUsage()
{
    return "Usage: QRDeskopViewer -key=value ...\n"
           "The viewer of one remote-desktop session, started by the host application,\n"
           "which then configures it over the pipe desktopviewerpipe<pid> (see README).\n"
           "\n"
           "Arguments (flags are on only when the value is exactly 1):\n"
           "  -idhost=ID          the remote computer's id\n"
           "  -id=ID              the operator's own id\n"
           "  -language=CODE      language file Lang<CODE> (EN, IT)\n"
           "  -device=KIND        remote device: PC, MAC, LNX, ADR or IOS\n"
           "  -name=TEXT          the operator's name (privacy-mode banner)\n"
           "  -pid=N              the host application's process id\n"
           "  -version=TEXT       the remote's version (HELLO replaces it)\n"
           "  -debug=1            informational log lines\n"
           "  -multiuser=1        one log folder per login session\n"
           "  -customize=1        keep the window's position and size\n"
           "  -rebranded=1 -CustomIcon=1 -service=1 -shareclipboard=1   stored only\n"
           "  --help              this text\n"
           "\n"
           "Environment:\n"
           "  QORA_PROGRAM_DATA_DIR, QORA_USER_DATA_DIR, QORA_TEMP_DIR, QORA_DESKTOP_DIR\n"
           "                      folders (else the XDG folders + QuorvelRemote/)\n"
           "  QORA_ICE_LOCAL_ADDRESSES  local addresses ICE may use, comma-separated\n"
           "  QORA_ICE_CREDENTIAL_KEY   16 hex digits: key of the ICE credentials on the pipe\n"
           "  QORA_REVCONN_KEY          16 hex digits: key of the reverse-connection token\n"
           "  QORA_AUDIO_OUTPUT=null    decode remote audio without playing it\n"
           "  QORA_VIDEO_CODEC=VP8      the offering side's video codec (H264 otherwise)\n"
           "  QORA_TIME_SCALE           tests only: shortens the fixed watchdogs (0 < s <= 1)\n"
           "\n"
           "Exit codes: 0 session ended (or no HELLO within 15 s), 1 start-up error,\n"
           "2 unknown argument, 3 no display.\n";
}

// Empty when Qt will find a display for the window; otherwise one line
// saying why not. The values are those of DISPLAY, WAYLAND_DISPLAY and
// QT_QPA_PLATFORM (null when unset).
inline std::string GF_NoDisplayReason(const char* display, const char* waylandDisplay, const char* qpaPlatform)
{
    const auto set = [](const char* v) { return v && *v; };
    if (set(qpaPlatform)) {
        const std::string_view platform = std::string_view(qpaPlatform).substr(0, std::string_view(qpaPlatform).find(':'));
        if (platform == "xcb" && !set(display))
            return "QT_QPA_PLATFORM is xcb but DISPLAY is not set";
        if (platform.starts_with("wayland") && !set(waylandDisplay))
            return "QT_QPA_PLATFORM is " + std::string(platform) + " but WAYLAND_DISPLAY is not set";
        return {};
    }
    if (set(display) || set(waylandDisplay))
        return {};
    return "no display: set DISPLAY (X11) or WAYLAND_DISPLAY, or QT_QPA_PLATFORM (e.g. offscreen)";
}
