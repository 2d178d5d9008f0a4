/*
 * Keeps, per source, the local paths announced to the remote and checks requested paths against
 * them. A request must resolve through realpath to an existing regular file; it matches a file
 * entry resolving to the same path, or lies strictly below a folder entry's resolved root.
 * Description entries are checked before the older list, both under one mutex, and
 * DescriptionPaths builds entries from the description JSON.
 */
#include "session/files/QRTCClipboardAnnounced.h"

#include "session/files/QRTCFilePolicy.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace qrtc {

namespace {

// realpath needs a PATH_MAX buffer and fails on missing paths, so a relative, missing or
// non-regular path gives nullopt.
std::optional<std::string> RegularFile(const std::string& path)
{
    char buf[PATH_MAX];
    struct stat st {};
    if (path.empty() || path[0] != '/' || !::realpath(path.c_str(), buf) || ::stat(buf, &st) != 0 ||
        !S_ISREG(st.st_mode))
        return std::nullopt;
    return std::string(buf);
}

std::optional<std::string> FindIn(const std::vector<TAnnouncedPath>& paths, const std::string& requested)
{
    const auto file = RegularFile(requested);
    if (!file)
        return std::nullopt;
    for (const auto& a : paths) {
        if (!a.isFolder) {
            // Both sides are resolved, so an announced file that has since vanished gives nullopt
            // and never equals the request.
            if (RegularFile(a.path) == file)
                return file;
            continue;
        }
        // Below the folder as it is now, links resolved on both sides.
        char root[PATH_MAX];
        if (a.path.empty() || a.path[0] != '/' || !::realpath(a.path.c_str(), root))
            continue;
        // The root itself is excluded: only paths strictly below the announced folder match.
        if (const auto inside = CanonicalInside(root, *file, true); inside && *inside != root)
            return file;
    }
    return std::nullopt;
}

std::string TextOf(const nlohmann::json& o, const char* key)
{
    const auto it = o.find(key);
    if (it == o.end())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    // Integers come back as decimal text, so numfiles 3 and "3" read the same; other types give
    // empty text.
    if (it->is_number_integer())
        return std::to_string(it->get<int64_t>());
    return {};
}

} // namespace

void TClipboardAnnouncedFiles::Replace(TAnnouncedSource source, std::vector<TAnnouncedPath> paths)
{
    std::lock_guard lock(m_lock);
    (source == TAnnouncedSource::Description ? m_description : m_olderList) = std::move(paths);
}

std::optional<std::string> TClipboardAnnouncedFiles::Find(const std::string& requested) const
{
    std::lock_guard lock(m_lock);
    if (auto f = FindIn(m_description, requested))
        return f;
    return FindIn(m_olderList, requested);
}

std::vector<TAnnouncedPath> DescriptionPaths(const std::string& json, size_t maxEntries)
{
    std::vector<TAnnouncedPath> out;
    // Flat by design: anything deeper than an entry's members is not ours.
    const auto doc = nlohmann::json::parse(
        json,
        [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) { return depth <= 3; }, false);
    if (!doc.is_object())
        return out;
    char* end = nullptr;
    const std::string countText = TextOf(doc, "numfiles");
    const long long count = std::strtoll(countText.c_str(), &end, 10);
    // strtoll must consume the whole text: "3" gives 3, but "3x", "" and "0" give no entries.
    if (countText.empty() || *end != '\0' || count < 1)
        return out;
    // A missing or non-object entry is skipped yet still uses up an index: with numfiles 3 and no
    // file1, file0 and file2 are read.
    for (long long i = 0; i < count && out.size() < maxEntries; ++i) {
        const auto it = doc.find("file" + std::to_string(i));
        if (it == doc.end() || !it->is_object())
            continue;
        const std::string name = TextOf(*it, "filename");
        if (name.empty() || name[0] != '/')
            continue;
        out.push_back({name, TextOf(*it, "type") == "D"});
    }
    return out;
}

} // namespace qrtc
