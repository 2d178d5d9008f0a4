// The local files this end has put on the remote's clipboard: the last
// clipboard description the host application sent (SECLFIL) and the last
// older file list the window sent. A remote's RCPFILE may ask for these
// only, so a remote cannot make the viewer read any other file.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qrtc {

struct TAnnouncedPath {
    std::string path;      // local, absolute
    bool isFolder = false; // the files below it count as announced too
};

enum class TAnnouncedSource { Description, OlderList };

class TClipboardAnnouncedFiles {
public:
    // Replaces what the given source announced before.
    void Replace(TAnnouncedSource source, std::vector<TAnnouncedPath> paths);
    // The canonical path of a regular file announced by either source (or
    // below an announced folder); nullopt otherwise.
    std::optional<std::string> Find(const std::string& requested) const;

private:
    mutable std::mutex m_lock;
    std::vector<TAnnouncedPath> m_description, m_olderList;
};

// The paths of a clipboard description (JSON with "numfiles" and "file0",
// "file1", …): each entry's "filename", a folder for type "D". Malformed
// text or entries give nothing; at most maxEntries are read.
std::vector<TAnnouncedPath> DescriptionPaths(const std::string& json, size_t maxEntries = 100000);

} // namespace qrtc
