// The hostile table: crafted messages a compromised remote computer sends
// the viewer, read from JSON lines so a test can run all of them or some.
// Each message is built here from a short description ("count" repeats,
// "zlib" compresses), so no large input lives in the tree.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rhost {

// One crafted message: its bytes (kind byte first), the channel it goes on,
// how many times in a row, and a pause after it for the viewer to answer.
struct THostileMessage {
    std::string channel = "data"; // data, events, files, transfer or own
    std::string bytes;
    int64_t repeat = 1;
    int waitMs = 0;
};

struct THostileCase {
    std::string name;
    std::vector<THostileMessage> messages;
};

// What a message may refer to: the ids of both ends, the viewer's device
// (file ids), and the environment (absolute paths in the tester's tree).
struct THostileContext {
    std::string hostId;
    std::string viewerId;
    std::string viewerDevice = "LNX";
    std::function<std::string(const std::string&)> env;
};

// Limits on what one case may build: larger inputs stay in the flood's
// "repeat", never in one buffer.
constexpr size_t kMaxHostileMessageBytes = 64u << 20;
constexpr int64_t kMaxHostileRepeat = 1000000;

// Lines: one case each ({"name":..,"send":[messages]} or a single message's
// members beside "name"); blank lines and lines starting with '#' are
// skipped. Message members: "on" (channel), "bytes" (array of parts),
// "repeat", "wait_ms". Parts: a string (UTF-8, "${HOME}"/"${TMPDIR}"
// expanded), {"hex":".."}, {"fill":"..","count":N}, {"zlib":[parts]},
// {"utf16":[parts]}, {"fileid":{"name":..,"dest":..}},
// {"png":{"width":W,"height":H,"depth":8,"color":6,"idat":[parts]}},
// {"sized":[parts],"digits":6,"add":0} (the parts behind their length).
// `only` names the cases to keep (empty: all). nullopt with error on any fault.
std::optional<std::vector<THostileCase>> ParseHostileTable(const std::string& text, const THostileContext& context,
                                                           const std::vector<std::string>& only, std::string& error);

} // namespace rhost
