// Command line of quorvel-remote-host and the identity it presents to the
// viewer (the signalling "peer" members and the CONTOHOST "details").
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace rhost {

using Json = nlohmann::ordered_json;

struct THostOptions {
    // Identity.
    std::string id = "123456789";     // our id, as the viewer knows the remote computer
    std::string peerId = "987654321"; // the viewer's id (names our data channels)
    std::string device = "PC";
    std::string version = "4.8.5.1";
    int fullVersion = 40805001; // above every version gate the viewer knows
    std::string guid = "5B0D7E62-2C4F-4A57-9C1B-3E8A40D1F001";
    std::string computerName = "quorvel-test-host";
    std::string computerDescr = "Quorvel test desktop";

    // Rights the viewer gets with CORIGHTS.
    bool viewOnly = false;
    bool shareFiles = true;
    bool privateMode = true;

    // Video.
    std::string display;    // empty: the built-in test desktop; ":N" an X display
    int width = 1280, height = 720;
    int monitors = 2;       // of the test desktop, 1..4
    int fps = 15;
    std::string codec;      // "" engine default, "VP8" or "H264"
    bool motionScene = false; // the test desktop shows the high-motion scene
    bool stampFrames = false; // each frame carries its capture time (benchmarks)

    // File transfer: the folder served (empty: every file command is refused)
    // and the JSON protocol level announced ("JSONVer"); 0 with device LNX
    // makes a text-only peer that transfers in request mode.
    std::string filesDir;
    int jsonVer = 1;
    // The folder a drop lands in ("DropPath"; empty: the --files-dir root).
    std::string dropFolder;

    std::string recordFile;   // received input and commands, JSON lines
    std::string engineFolder; // folder of libQuorvelQORA.so
    int heartbeatMs = 3000;
    bool sendInit = false;    // {"type":"init"} before the offer
    bool debug = false;
    bool audio = false;       // system audio: the engine's test tone

    // Tests: the table of crafted messages sent once the viewer is connected
    // (--hostile), and the names of the cases to run (empty: all).
    std::string hostileTable;
    std::vector<std::string> hostileCases;
};

struct TParseResult {
    std::optional<THostOptions> options; // empty: exit with exitCode
    int exitCode = 0;
    std::string output; // what to print (help on stdout when exitCode 0, else the error)
};

// args without the program name.
TParseResult ParseHostOptions(const std::vector<std::string>& args);

const char* HostUsage();

// "peer" members of a signalling message, read by the viewer for the remote.
Json IdentityPeer(const THostOptions& o);
// The CONTOHOST answer members.
Json IdentityDetails(const THostOptions& o, int screenWidth, int screenHeight, int numMonitors, int activeMonitor);
// The whole identity line.
Json IdentityLine(const THostOptions& o, int screenWidth, int screenHeight, int numMonitors, int activeMonitor);

// The "DropPath" answer: the drop folder in this device's browsing form
// ("C:\sub" for "PC", the local path otherwise), never with a trailing
// delimiter; empty when there is none.
std::string DropPathAnswer(const THostOptions& o);

// Parses "WxH" within the frame limits (16..16384 a side).
bool ParseSize(const std::string& text, int& width, int& height);

} // namespace rhost
