/*
 * Serves one local folder to a remote peer as a small file browser. ReceiveCommand accepts the
 * listing, rename, delete and make-directory commands, and ReceiveDeleteList accepts delete lists.
 * Each request first passes Allowed, which consults TServedFolderPolicy for the peer, and then
 * maps the peer's remote path into the served root. RemoteParts validates each path component,
 * LocalOf joins the components under m_root, and CanonicalInside checks the parent folder before
 * any file-system call. Replies go back through m_link as file lists or "|...|" texts. Deletion
 * walks directories by descriptor and never follows symbolic links.
 */
#include "session/files/QRTCHostFileBrowser.h"

#include "session/files/QRTCFilePolicy.h"
#include "session/files/QRTCFileTypes.h"
#include "session/protocol/QRTCCommandParser.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace qrtc {

namespace {

// Caps how many '<'-separated items one DFile command may delete; any extra items are dropped.
constexpr size_t kMaxDFileItems = 8;
// Folders nested deeper than this below a deleted folder are left in place, so their ancestors
// cannot be removed either.
constexpr int kMaxDeleteDepth = 256;
// Bounds the numeric suffixes MakeDir tries, from none up to 9999.
constexpr int kMaxMakeDirTries = 10000;
constexpr const char* kDriveName = "Local Disk";

// Uses lstat, so a symbolic link to a folder reads as false.
bool IsDirectoryNoFollow(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Empty pieces are kept: "a<<b" gives "a", "", "b", a trailing delimiter adds a final "", and an
// empty text gives one empty piece.
std::vector<std::string> SplitAt(const std::string& text, const std::string& delimiters)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const auto at = text.find_first_of(delimiters, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    return parts;
}

// Removes the folder `name` of parentFd with everything in it; links are
// removed, never followed. True when the folder itself is gone.
bool RemoveTree(int parentFd, const std::string& name, int depth)
{
    // Exceeding the depth limit returns false without touching anything, so every ancestor's final
    // unlinkat fails as well.
    if (depth > kMaxDeleteDepth)
        return false;
    // O_NOFOLLOW makes the open fail when `name` is a link, so a link is never descended into.
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // After fdopendir succeeds, the DIR owns fd and closedir below closes it.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    // All names are collected first, so that removing entries does not disturb the readdir walk.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string entry = e->d_name;
        if (entry != "." && entry != "..")
            names.push_back(entry);
    }
    // A failure on one child is not reported here; it only shows up when the final AT_REMOVEDIR
    // finds the folder is not empty.
    for (const auto& entry : names) {
        struct stat st {};
        if (::fstatat(fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            RemoveTree(fd, entry, depth + 1);
        else
            ::unlinkat(fd, entry.c_str(), 0);
    }
    ::closedir(dir);
    return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0;
}

// Both helpers expect a '/' in the path, which LocalEntry's results always contain.
std::string ParentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

} // namespace

TQRTCHostFileBrowser::TQRTCHostFileBrowser(IFilePeerLink& link, const std::string& root, const std::string& device,
                                           TLog log)
    : m_link(link), m_root(TServedFolderPolicy(root).Root()), m_kind(KindFromDevice(device, TCKindDevice::LINUX)),
      m_log(std::move(log))
{
}

void TQRTCHostFileBrowser::Log(const std::string& text) const
{
    if (m_log)
        m_log(text, false);
}

// Both logging helpers do nothing when no callback was given; the second argument marks errors.
void TQRTCHostFileBrowser::LogError(const std::string& text) const
{
    if (m_log)
        m_log(text, true);
}

// A peer that cannot be found is refused with "unknown peer". Otherwise the policy may replace the
// reason it reports.
bool TQRTCHostFileBrowser::Allowed(const std::string& peerId, const std::string& name)
{
    const auto peer = m_link.FindPeer(peerId);
    std::string why = "unknown peer";
    if (peer && TServedFolderPolicy(m_root).AllowPeer(*peer, why))
        return true;
    LogError("[" + name + "] refused for " + peerId + ": " + why);
    return false;
}

// Returns false only for command names it does not handle, so the caller can route them elsewhere.
// A refused peer still counts as handled.
bool TQRTCHostFileBrowser::ReceiveCommand(const std::string& peerId, const std::string& name, const std::string& text)
{
    if (name != "GListFile" && name != "GListFileOO" && name != "RFile" && name != "DFile" && name != "MkDir")
        return false;
    if (!Allowed(peerId, name))
        return true;
    const TCommandPieces p(text);
    if (name == "GListFile" || name == "GListFileOO") {
        const auto items = Listing(p.Text(2));
        Log("[ClientWebRTCReceiveData]: GetFilesList " + p.Text(2) + " Count " + std::to_string(items.size()));
        // A listing too large for one message cannot go: say so rather than stay silent.
        if (!m_link.SendFileList(peerId, items, 'L', OtherSystemForm()))
            LogError("[SendFileListToPeer]: GetFilesList " + p.Text(2) + " not sent (" +
                     std::to_string(items.size()) + " items)");
    } else if (name == "RFile") {
        Log("[ClientWebRTCReceiveData]: Rename File " + p.Text(2) + " " + p.Text(3));
        if (!Rename(p.Text(2), p.Text(3)))
            LogError("[ClientWebRTCReceiveData]: Rename refused " + p.Text(2) + " -> " + p.Text(3));
    } else if (name == "DFile") {
        Log("[ClientWebRTCReceiveData]: Delete File or directory " + p.Text(2));
        // Items are separated by '<', and a leading '.' marks a folder. Each deleted folder is
        // confirmed in its own FDeleted message. Deleted files are gathered into one FsDeleted
        // message, joined by '<'.
        auto items = SplitAt(p.Text(2), "<");
        if (items.size() > kMaxDFileItems)
            items.resize(kMaxDFileItems);
        std::string files;
        for (const auto& item : items) {
            if (item.empty())
                continue;
            if (item[0] == '.') {
                const auto folder = item.substr(1);
                if (Delete(folder, true))
                    m_link.SendText(peerId, "|FDeleted|" + folder + "|");
            } else if (Delete(item, false)) {
                files += (files.empty() ? "" : "<") + item;
            }
        }
        if (!files.empty())
            m_link.SendText(peerId, "|FsDeleted|" + files + "|");
    } else if (const auto created = MakeDir(p.Text(2))) {
        Log("[ClientWebRTCReceiveData]: Make dir " + *created);
        m_link.SendText(peerId, "|DCreated|" + *created + "|");
    } else {
        LogError("[ClientWebRTCReceiveData]: Make dir refused " + p.Text(2));
    }
    return true;
}

void TQRTCHostFileBrowser::ReceiveDeleteList(const std::string& peerId, const std::vector<std::string>& items,
                                             bool otherSystemForm)
{
    // The refusal is logged under the name "R". After that, a 'D' list is sent even when nothing
    // was deleted.
    if (!Allowed(peerId, "R"))
        return;
    std::vector<std::string> deleted;
    for (const auto& item : items) {
        if (item.empty())
            continue;
        const bool folder = item[0] == '.';
        const auto path = folder ? item.substr(1) : item;
        Log(std::string("[TTHReceiveFilesList.DeleteFile]: Delete ") + (folder ? "Directory " : "file ") + path);
        if (Delete(path, folder))
            deleted.push_back(path);
    }
    m_link.SendFileList(peerId, deleted, 'D', otherSystemForm);
}

// A "PC" path must begin "C:" (in either case) followed by nothing or a separator, and both
// separators split it: "C:\Users\a" gives ["Users", "a"], "C:" gives [], and "D:\x" is rejected.
// Other devices need a leading '/'. Empty pieces are skipped, and any piece such as ".." rejects
// the whole path.
std::optional<std::vector<std::string>> TQRTCHostFileBrowser::RemoteParts(const std::string& remote) const
{
    std::string rest;
    if (m_kind == TCKindDevice::PC) {
        if (remote.size() < 2 || std::toupper(static_cast<unsigned char>(remote[0])) != 'C' || remote[1] != ':')
            return std::nullopt;
        rest = remote.substr(2);
        if (!rest.empty() && rest[0] != '\\' && rest[0] != '/')
            return std::nullopt;
    } else {
        if (remote.empty() || remote[0] != '/')
            return std::nullopt;
        rest = remote;
    }
    std::vector<std::string> parts;
    for (auto& part : SplitAt(rest, m_kind == TCKindDevice::PC ? "\\/" : "/")) {
        if (part.empty())
            continue;
        if (!IsSafeFinalName(part))
            return std::nullopt;
        parts.push_back(std::move(part));
    }
    return parts;
}

// For example, root "/srv/share" and parts ["a", "b"] give "/srv/share/a/b".
std::string TQRTCHostFileBrowser::LocalOf(const std::vector<std::string>& parts) const
{
    auto path = m_root;
    for (const auto& part : parts)
        path += "/" + part;
    return path;
}

// Unlike LocalFolder and LocalEntry, this only builds the string; it does not check the disk or
// canonicalise the path.
std::optional<std::string> TQRTCHostFileBrowser::MappedPath(const std::string& remote) const
{
    const auto parts = RemoteParts(remote);
    if (m_root.empty() || !parts)
        return std::nullopt;
    return LocalOf(*parts);
}

std::optional<std::string> TQRTCHostFileBrowser::LocalFolder(const std::string& remote) const
{
    const auto parts = RemoteParts(remote);
    if (m_root.empty() || !parts)
        return std::nullopt;
    // The whole path must pass CanonicalInside and be a real folder, not a link to one.
    const auto path = CanonicalInside(m_root, LocalOf(*parts), true);
    if (!path || !IsDirectoryNoFollow(*path))
        return std::nullopt;
    return path;
}

std::optional<std::string> TQRTCHostFileBrowser::LocalEntry(const std::string& remote) const
{
    auto parts = RemoteParts(remote);
    // An empty part list (the root itself) is refused, so the root can never be renamed or
    // deleted.
    if (m_root.empty() || !parts || parts->empty())
        return std::nullopt;
    const auto name = parts->back();
    parts->pop_back();
    // Only the parent is canonicalised. The final name is appended as it stands, so a link in that
    // position is addressed itself; Exists also uses lstat.
    const auto parent = CanonicalInside(m_root, LocalOf(*parts), true);
    if (!parent || !IsDirectoryNoFollow(*parent))
        return std::nullopt;
    const auto entry = *parent + "/" + name;
    if (!Exists(entry))
        return std::nullopt;
    return entry;
}

std::vector<std::string> TQRTCHostFileBrowser::Listing(const std::string& folder) const
{
    // An empty folder on a "PC"-form peer lists the single drive "C:" with the root file system's
    // total and free bytes. Both are 0 when there is no root or statvfs fails.
    if (folder.empty() && m_kind == TCKindDevice::PC) {
        struct statvfs vfs {};
        int64_t total = 0, free = 0;
        if (!m_root.empty() && ::statvfs(m_root.c_str(), &vfs) == 0) {
            total = static_cast<int64_t>(vfs.f_blocks) * static_cast<int64_t>(vfs.f_frsize);
            free = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
        }
        return {"", "D|C:|" + std::to_string(total) + "|" + std::to_string(free) + "|3|" + kDriveName};
    }
    const auto asked = folder.empty() ? std::string("/") : folder;
    // The asked folder always leads the list, so a failure still sends a list that names the
    // folder but has no entries.
    std::vector<std::string> items{asked};
    const auto local = LocalFolder(asked);
    if (!local) {
        LogError("[GetFilesList] not a served folder: " + asked);
        return items;
    }
    DIR* dir = ::opendir(local->c_str());
    if (!dir) {
        LogError("[GetFilesList] unreadable: " + asked);
        return items;
    }
    const int fd = ::dirfd(dir);
    const std::string breaking = OtherSystemForm() ? "\r\n|#" : "\r\n|";
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        // Names holding the list's own delimiters would corrupt the message, so they are skipped
        // and logged instead.
        if (name.find_first_of(breaking) != std::string::npos) {
            LogError("[GetFilesList] name left out of " + asked + ": it holds a list delimiter");
            continue;
        }
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW makes a link appear as a file with the link's own size.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const bool isFolder = S_ISDIR(st.st_mode);
        // One flag marks a folder and another a file; 0x01 is added when the owner lacks write
        // permission.
        int attributes = isFolder ? 0x10 : 0x20;
        if (!(st.st_mode & S_IWUSR))
            attributes |= 0x01;
        const int64_t size = isFolder ? 0 : static_cast<int64_t>(st.st_size);
        items.push_back("F|" + name + "|" + FormatLastWrite(st.st_mtime) + "|" + std::to_string(attributes) + "|" +
                        std::to_string(size));
    }
    ::closedir(dir);
    return items;
}

bool TQRTCHostFileBrowser::Rename(const std::string& oldRemote, const std::string& newRemote)
{
    // The source must already exist, and the destination's parent must be a real folder inside the
    // root. A move between folders is therefore allowed.
    const auto from = LocalEntry(oldRemote);
    auto parts = RemoteParts(newRemote);
    if (!from || !parts || parts->empty())
        return false;
    const auto name = parts->back();
    parts->pop_back();
    const auto parent = CanonicalInside(m_root, LocalOf(*parts), true);
    if (!parent || !IsDirectoryNoFollow(*parent))
        return false;
    const auto to = *parent + "/" + name;
    // Never replacing what is there.
    return ::renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool TQRTCHostFileBrowser::Delete(const std::string& remote, bool folder)
{
    const auto entry = LocalEntry(remote);
    if (!entry)
        return false;
    // The kind requested must match the entry: a folder request for a file fails, and so does the
    // reverse.
    if (folder != IsDirectoryNoFollow(*entry))
        return false;
    // unlink removes a link itself, never its target.
    if (!folder)
        return ::unlink(entry->c_str()) == 0;
    const int parentFd = ::open(ParentOf(*entry).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parentFd < 0)
        return false;
    const bool removed = RemoveTree(parentFd, NameOf(*entry), 0);
    ::close(parentFd);
    return removed;
}

std::optional<std::string> TQRTCHostFileBrowser::MakeDir(const std::string& remote)
{
    auto trimmed = remote;
    // Trailing delimiters are stripped but at least one character is kept, so "/a/b/" becomes
    // "/a/b".
    while (trimmed.size() > 1 && (trimmed.back() == KindDelimiter(m_kind) || trimmed.back() == '/'))
        trimmed.pop_back();
    auto parts = RemoteParts(trimmed);
    if (m_root.empty() || !parts || parts->empty())
        return std::nullopt;
    const auto name = parts->back();
    // If "/docs/new" exists, the next tries are "/docs/new1", "/docs/new2" and so on. The reply
    // uses the trimmed remote text plus the suffix that worked.
    for (int n = 0; n < kMaxMakeDirTries; ++n) {
        const auto suffix = n == 0 ? std::string() : std::to_string(n);
        parts->back() = name + suffix;
        const auto path = CanonicalInside(m_root, LocalOf(*parts), false);
        if (!path)
            return std::nullopt;
        if (Exists(*path))
            continue;
        std::error_code error;
        // create_directories also creates any missing parents of the new folder.
        std::filesystem::create_directories(*path, error);
        if (error || !IsDirectoryNoFollow(*path))
            return std::nullopt;
        return trimmed + suffix;
    }
    return std::nullopt;
}

} // namespace qrtc
