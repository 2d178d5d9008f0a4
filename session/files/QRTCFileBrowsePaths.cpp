/*
 * Path rules for remote browsing, working on plain strings with the delimiter KindDelimiter gives
 * for the device kind. Each helper refuses bad input by returning "" or nullopt instead of
 * throwing. IsPlainName is the shared check that keeps empty names, "." and ".." and control
 * characters out of renames and landing folders.
 */
#include "session/files/QRTCFileBrowsePaths.h"

#include "session/files/QRTCFileTypes.h"

#include <algorithm>

namespace qrtc {

namespace {

bool IsPlainName(const std::string& part)
{
    // Rejects the names that would stay in place or climb a level, so joined paths cannot leave
    // their folder.
    if (part.empty() || part == "." || part == "..")
        return false;
    return std::none_of(part.begin(), part.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F;
    });
}

} // namespace

// Example on PC: "C:\Users\Me" becomes "C:\Users\Me\", the last "\" is dropped, and the next "\"
// from the right, at index 8, gives "C:\Users\".
std::string OneLevelUp(const std::string& directory, TCKindDevice kind)
{
    if (directory.empty())
        return {};
    const auto delimiter = KindDelimiter(kind);
    auto folder = directory;
    if (folder.back() != delimiter)
        folder += delimiter;
    // On PC a lone delimiter, or a folder whose delimiter follows ":" as in "C:\", has no parent.
    // Elsewhere "/home" goes to "/", and "/" goes to "".
    if (kind == TCKindDevice::PC && (folder.size() <= 1 || folder[folder.size() - 2] == ':'))
        return {};
    folder.pop_back();
    const auto last = folder.rfind(delimiter);
    if (last == std::string::npos)
        return {};
    return folder.substr(0, last + 1);
}

bool IsAcceptableRename(const std::string& name)
{
    if (!IsPlainName(name))
        return false;
    return name.find_first_of("\\/|") == std::string::npos;
}

std::optional<std::string> RenamedPath(const std::string& oldPath, const std::string& newName, TCKindDevice kind)
{
    if (oldPath.empty() || oldPath == ".." || !IsAcceptableRename(newName))
        return std::nullopt;
    // Example: "C:\a\b.txt" with "c.txt" gives "C:\a\c.txt". A path with no delimiter yields just
    // the new name.
    const auto last = oldPath.rfind(KindDelimiter(kind));
    const auto folder = last == std::string::npos ? std::string() : oldPath.substr(0, last + 1);
    return folder + newName;
}

std::optional<TSendItem> ParseSendItem(const std::string& item)
{
    // Example: "C:\x.txt|12|D:\in" gives path "C:\x.txt", size 12 and destination "D:\in".
    // Everything after the second "|" is kept, including further "|".
    const auto first = item.find('|');
    if (first == std::string::npos)
        return std::nullopt;
    const auto second = item.find('|', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    const auto size = ParseInt64(item.substr(first + 1, second - first - 1));
    // An empty path or a size that is missing, unparsable or negative refuses the item.
    if (first == 0 || !size || *size < 0)
        return std::nullopt;
    return TSendItem{item.substr(0, first), *size, item.substr(second + 1)};
}

std::optional<std::string> SendDestinationFolder(const std::string& destination, const std::string& sentDestPath,
                                                 const std::string& localFolder)
{
    // Example: sent "D:\in", destination "D:\in\sub\a" and local "/tmp/x/" leave the rest
    // "\sub\a". The leading "\" is removed, giving "/tmp/x/sub/a".
    if (sentDestPath.empty() || localFolder.empty() || destination.compare(0, sentDestPath.size(), sentDestPath) != 0)
        return std::nullopt;
    auto rest = destination.substr(sentDestPath.size());
    // The sent path may lack its delimiter; the remote adds one.
    const auto last = sentDestPath.back();
    if (last != '\\' && last != '/') {
        if (rest.empty() || (rest[0] != '\\' && rest[0] != '/'))
            return std::nullopt;
        rest.erase(0, 1);
    }
    auto folder = localFolder;
    // Only one trailing "/" is removed before the parts are joined.
    if (folder.back() == '/')
        folder.pop_back();
    size_t start = 0;
    while (true) {
        const auto at = rest.find_first_of("\\/", start);
        const auto part = rest.substr(start, at == std::string::npos ? std::string::npos : at - start);
        // An empty part also refuses the item. So a destination that equals the sent path, or ends
        // in a delimiter, gives nullopt.
        if (!IsPlainName(part))
            return std::nullopt;
        folder += "/" + part;
        if (at == std::string::npos)
            return folder;
        start = at + 1;
    }
}

} // namespace qrtc
