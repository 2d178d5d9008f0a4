/*
 * Keeps string options in a map, loaded from and saved to a JSON object in the file
 * "ViewerOptions" under the given folder. Load replaces the map; Save writes a temporary file and
 * renames it over the old one.
 */
#include "session/commands/UN_ViewerOptions.h"

#include "support/UNA_FileIO.h"
#include "support/UNA_JsonDepth.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qcmd {

TViewerOptions::TViewerOptions(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    m_path = folder + "ViewerOptions";
}

bool TViewerOptions::Load()
{
    // Cleared first, so any failed load leaves no options.
    m_values.clear();
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    // Reading stops once the text passes kMaxFileSize, and such text is then rejected below.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxFileSize)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    if (n < 0 || text.size() > kMaxFileSize || !una::JsonDepthWithin(text))
        return false;
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return false;
    for (const auto& [key, value] : doc.items()) {
        // Only string values are kept, at most kMaxEntries of them.
        if (m_values.size() >= kMaxEntries)
            break;
        if (value.is_string())
            m_values[key] = value.get<std::string>();
    }
    return true;
}

bool TViewerOptions::Save() const
{
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [key, value] : m_values)
        doc[key] = value;
    // Invalid UTF-8 in values is replaced rather than causing an exception.
    const std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    const std::string temp = m_path + ".tmp";
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // The data is synced before the rename, so the old file is replaced only by complete contents.
    const bool written = una::WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), m_path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> TViewerOptions::Get(const std::string& key) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

bool TViewerOptions::GetBool(const std::string& key, bool fallback) const
{
    const auto v = Get(key);
    if (!v)
        return fallback;
    // Only exactly "1" is true; "true" or "yes" read as false.
    return *v == "1";
}

} // namespace qcmd
