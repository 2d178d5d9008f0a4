// Refusals a peer can repeat at will (a flood of bad messages) are logged
// once per kind and then counted: a repeat a minute or more after the last
// line of its kind writes one line again, with how many were left out.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace una {

class TRepeatedLog {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Kinds are names chosen in code, never peer data; still, beyond this
    // many every further kind shares one slot.
    static constexpr size_t kMaxKinds = 256;

    explicit TRepeatedLog(std::chrono::seconds quiet = std::chrono::seconds(60), Clock clock = {});

    // The line to write for this refusal of `kind`, or nullopt when it is only counted.
    std::optional<std::string> Note(const std::string& kind, const std::string& line);

private:
    struct TKind {
        std::chrono::steady_clock::time_point lastWritten;
        long long leftOut = 0;
    };
    std::chrono::seconds m_quiet;
    Clock m_clock;
    std::mutex m_lock;
    std::map<std::string, TKind> m_kinds;
};

} // namespace una
