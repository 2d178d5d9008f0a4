/*
 * Decides which local paths a peer may read or write by resolving them with realpath and testing
 * that the result lies under a canonical root. CanonicalInside is the shared core. It resolves an
 * existing path whole. For a path still to be created, it resolves the longest existing ancestor,
 * and every remaining part must pass IsSafeFinalName. The viewer policy turns away controlling
 * peers and maps push destinations into the desktop folder, falling back to the desktop itself.
 * The served-folder policy checks the peer's flags and then requires each source and destination
 * to resolve inside the root fixed at construction.
 */
#include "session/files/QRTCFilePolicy.h"

#include "session/files/QRTCFileTypes.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

namespace qrtc {

namespace {

// Fails with nullopt when any component is missing or cannot be resolved, because realpath
// resolves every part, symbolic links included.
std::optional<std::string> RealPath(const std::string& path)
{
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf))
        return std::nullopt;
    return std::string(buf);
}

// A prefix match alone would accept "/srv/ab" for root "/srv/a", so the character after the prefix
// must be a separator; root "/" contains every absolute path. Example: root "/srv/a" accepts
// "/srv/a/x" but rejects "/srv/ab", whose path[6] is 'b'.
bool IsInside(const std::string& root, const std::string& path)
{
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            (root == "/" || path[root.size()] == '/'));
}

// Empty parts are dropped, so "//a///b/" gives {"a","b"}; "." and ".." are kept as ordinary parts.
std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // The <= lets the part after the last slash be read; npos from find ends the loop.
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty())
            parts.push_back(part);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

// Appends "/" unless it is already there; the path must not be empty, since back() is read.
std::string Folder(const std::string& path) { return path.back() == '/' ? path : path + "/"; }

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::optional<std::string> CanonicalInside(const std::string& root, const std::string& path, bool mustExist)
{
    // Relative paths and paths with an embedded NUL are refused before any lookup: realpath would
    // resolve a relative path against the working directory, and c_str() would cut the path at the
    // NUL.
    if (root.empty() || path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return std::nullopt;
    // An existing path is judged by where it really leads, so a link inside root that points
    // outside resolves outside and is refused.
    if (auto real = RealPath(path))
        return IsInside(root, *real) ? real : std::nullopt;
    if (mustExist)
        return std::nullopt;
    // The longest existing ancestor decides; what follows it must be plain names.
    std::vector<std::string> parts = SplitPath(path);
    std::vector<std::string> rest;
    while (!parts.empty()) {
        rest.insert(rest.begin(), parts.back());
        parts.pop_back();
        // Once every part has moved to rest, the prefix is "/", which counts as inside only when
        // root is "/".
        std::string prefix = "/";
        for (size_t i = 0; i < parts.size(); ++i)
            prefix += (i ? "/" : "") + parts[i];
        if (auto real = RealPath(prefix)) {
            // The ancestor must be a directory inside root; a file there could not hold the
            // remaining names.
            if (!IsDirectory(*real) || !IsInside(root, *real))
                return std::nullopt;
            std::string out = *real;
            for (const auto& r : rest) {
                if (!IsSafeFinalName(r))
                    return std::nullopt;
                // Avoids a double slash when the ancestor is "/".
                out += (out == "/" ? "" : "/") + r;
            }
            return out;
        }
    }
    return std::nullopt;
}

// ---- viewer ------------------------------------------------------------------------------

bool TViewerFilePolicy::AllowPeer(const TFilePeer& peer, std::string& why)
{
    // Only controlling peers are refused here; for every other peer, why is left untouched.
    if (peer.IsControl) {
        why = "a controlling peer cannot use the viewer's files";
        return false;
    }
    return true;
}

std::optional<TPushDestination> TViewerFilePolicy::PushDestination(const TFilePeer&, const std::string& destPath)
{
    // The desktop is resolved on each call, so a desktop that no longer exists or is not a
    // directory refuses the push.
    const auto desktop = RealPath(m_desktop);
    if (!desktop || !IsDirectory(*desktop))
        return std::nullopt;
    // The default answer is the desktop itself. A destination that is outside the desktop or
    // cannot be resolved falls back to it instead of refusing.
    TPushDestination d{Folder(*desktop), true};
    if (destPath.empty())
        return d;
    std::string wanted = destPath;
    // A relative destination is taken under the desktop, so "docs" becomes "<desktop>/docs".
    if (wanted[0] != '/')
        wanted = Folder(*desktop) + wanted;
    if (const auto inside = CanonicalInside(*desktop, wanted, false))
        d.Folder = Folder(*inside);
    return d;
}

// ---- served folder -----------------------------------------------------------------------

TServedFolderPolicy::TServedFolderPolicy(const std::string& root)
{
    // An empty root, or one that does not resolve to a directory, leaves m_root empty, and
    // AllowPeer and PushDestination then refuse.
    if (root.empty())
        return;
    if (const auto real = RealPath(root); real && IsDirectory(*real))
        m_root = *real;
}

bool TServedFolderPolicy::AllowPeer(const TFilePeer& peer, std::string& why)
{
    // The checks run in order, so why names the first condition that fails.
    if (m_root.empty())
        why = "no folder is served";
    else if (!peer.IsControl)
        why = "not a controlling peer";
    else if (peer.OnlyViewing)
        why = "view-only peer";
    else if (!peer.ShareFiles)
        why = "file sharing is off for this peer";
    else
        return true;
    return false;
}

std::optional<std::string> TServedFolderPolicy::ServeSource(const TFilePeer&, const std::string& requested, bool folder)
{
    // mustExist is true: a served source must already exist, and links are followed before the
    // containment test.
    const auto path = CanonicalInside(m_root, requested, true);
    if (!path)
        return std::nullopt;
    struct stat st {};
    // The resolved path must be the kind asked for: a directory for a folder request, a regular
    // file otherwise; devices, sockets and FIFOs are refused.
    if (::stat(path->c_str(), &st) != 0 || (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)))
        return std::nullopt;
    return path;
}

std::optional<TPushDestination> TServedFolderPolicy::PushDestination(const TFilePeer&, const std::string& destPath)
{
    if (m_root.empty())
        return std::nullopt;
    // An empty destination means the root, and a relative one is joined under it. Unlike the
    // viewer, a destination outside the root refuses the push, and FreeName stays false.
    std::string wanted = destPath.empty() ? m_root : destPath;
    if (wanted[0] != '/')
        wanted = m_root + "/" + wanted;
    const auto inside = CanonicalInside(m_root, wanted, false);
    if (!inside)
        return std::nullopt;
    return TPushDestination{Folder(*inside), false};
}

} // namespace qrtc
