// The operator's remembered choices: "ViewerOptions" in the user-data
// folder, one JSON object of string values, written 0600. A missing,
// oversized or malformed file reads as no choices.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace qcmd {

class TViewerOptions {
public:
    static constexpr size_t kMaxFileSize = 64 * 1024;
    static constexpr size_t kMaxEntries = 256;

    explicit TViewerOptions(std::string folder);
    std::string Path() const { return m_path; }

    bool Load();
    // Written whole to a temporary file, then renamed over the old one.
    bool Save() const;

    std::optional<std::string> Get(const std::string& key) const;
    bool GetBool(const std::string& key, bool fallback) const;
    void Set(const std::string& key, const std::string& value) { m_values[key] = value; }
    void SetBool(const std::string& key, bool value) { Set(key, value ? "1" : "0"); }

private:
    std::string m_path;
    std::map<std::string, std::string> m_values;
};

// Choices the window keeps.
inline constexpr const char* kOptionOriginalSize = "OriginalSize";
inline constexpr const char* kOptionIntegerScaling = "IntegerScaling";
inline constexpr const char* kOptionShowStatistics = "ShowStatistics";

} // namespace qcmd
