/*
 * Decides per refusal kind whether a line is written or only counted. The first note of a kind,
 * and any note a full quiet period after its kind's last written line, returns the line with the
 * count skipped in between.
 */
#include "support/UNA_RepeatedLog.h"

namespace una {

TRepeatedLog::TRepeatedLog(std::chrono::seconds quiet, Clock clock)
    : m_quiet(quiet), m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
}

std::optional<std::string> TRepeatedLog::Note(const std::string& kind, const std::string& line)
{
    const auto now = m_clock();
    std::lock_guard lock(m_lock);
    // Once kMaxKinds distinct kinds exist, every new kind folds into one shared key.
    const std::string& key = m_kinds.size() < kMaxKinds || m_kinds.count(kind) ? kind : std::string("\x01other");
    auto [it, first] = m_kinds.try_emplace(key);
    TKind& k = it->second;
    if (!first && now - k.lastWritten < m_quiet) {
        ++k.leftOut;
        return std::nullopt;
    }
    std::string out = line;
    if (k.leftOut > 0)
        out += " (" + std::to_string(k.leftOut) + " more like it not logged)";
    k.lastWritten = now;
    k.leftOut = 0;
    return out;
}

} // namespace una
