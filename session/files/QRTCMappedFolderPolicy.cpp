/*
 * Translates a browsing-form path into a path under the served folder and hands it to the wrapped
 * served-folder policy, which still makes every access decision. ServeSource and PushDestination
 * both call Mapped first. When Mapped returns nothing they pass the original path through
 * unchanged, so local paths reach the served policy as they were given.
 */
#include "session/files/QRTCMappedFolderPolicy.h"

#include <cctype>

namespace qrtc {

namespace {

// True when the path starts with a "C:" drive prefix in either letter case, so "c:\x" and "C:/x"
// match and "D:\x" does not.
bool IsDriveForm(const std::string& path)
{
    return path.size() >= 2 && std::toupper(static_cast<unsigned char>(path[0])) == 'C' && path[1] == ':';
}

} // namespace

TMappedFolderPolicy::TMappedFolderPolicy(const std::string& root, const std::string& device)
    : m_served(root), m_kind(KindFromDevice(device, TCKindDevice::LINUX))
{
}

std::optional<std::string> TMappedFolderPolicy::Mapped(const std::string& path) const
{
    const auto& root = m_served.Root();
    if (root.empty())
        return std::nullopt;
    if (m_kind != TCKindDevice::PC) {
        // Listings show the served folder as "/": "/sub/a.txt" is sub/a.txt
        // under it. A path already inside it is a local one.
        if (path.empty() || path[0] != '/' || path == root || path.rfind(root + "/", 0) == 0)
            return std::nullopt;
        // With root "/srv/share", "/sub/a.txt" maps to "/srv/share/sub/a.txt", and "/" maps to
        // "/srv/share/".
        return root + path;
    }
    if (!IsDriveForm(path))
        return std::nullopt;
    // "C:\sub\a.txt" leaves "\sub\a.txt", which the loop turns into "/sub/a.txt". A bare "C:"
    // leaves an empty rest that maps to the root itself.
    auto rest = path.substr(2);
    for (auto& ch : rest)
        if (ch == '\\')
            ch = '/';
    // A drive-relative form such as "C:sub" is refused, since appending it would glue "sub" onto
    // the root's last name.
    if (!rest.empty() && rest[0] != '/')
        return std::nullopt;
    // CanonicalInside (in the served policy) refuses what climbs out.
    return root + rest;
}

std::optional<std::string> TMappedFolderPolicy::ServeSource(const TFilePeer& peer, const std::string& requested,
                                                            bool folder)
{
    const auto mapped = Mapped(requested);
    return m_served.ServeSource(peer, mapped ? *mapped : requested, folder);
}

std::optional<TPushDestination> TMappedFolderPolicy::PushDestination(const TFilePeer& peer, const std::string& destPath)
{
    const auto mapped = Mapped(destPath);
    return m_served.PushDestination(peer, mapped ? *mapped : destPath);
}

} // namespace qrtc
