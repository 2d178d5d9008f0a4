/*
 * Builds a screenshot's folder and file name from a root, the remote id and the local time,
 * creates the folders, and has TScreenshotTaker save the current frame there through injected
 * callbacks. Every failure in Take becomes an exception caught inside it, which is logged as an
 * error and returned in the result.
 */
#include "session/commands/UN_ScreenshotFile.h"

#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <cstdio>
#include <sys/stat.h>

namespace qcmd {

namespace {

bool PlainId(const std::string& id)
{
    if (id.empty() || id.size() > 64)
        return false;
    for (const char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return false;
    return true;
}

} // namespace

TScreenshotPath ScreenshotPathOf(std::string root, const std::string& remoteId, const una::TLocalTime& at)
{
    if (!PlainId(remoteId) || root.empty())
        return {};
    if (root.back() != '/')
        root += '/';
    char month[16], name[32];
    std::snprintf(month, sizeof month, "%04d-%02d", at.year, at.month);
    // The milliseconds follow the seconds with no separator, in three digits.
    std::snprintf(name, sizeof name, "%02d-%02d_%02d_%02d%03d.bmp", at.day, at.hour, at.minute, at.second, at.msec);
    TScreenshotPath p;
    p.Folder = root + remoteId + "/" + month + "/";
    p.File = p.Folder + name;
    return p;
}

bool MakeFolders(const std::string& folder)
{
    if (folder.empty())
        return false;
    // Each prefix ending just before a "/" is created in turn, then the whole path; starting at 1
    // skips the empty prefix of an absolute path.
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i < folder.size() && folder[i] != '/')
            continue;
        const std::string part = folder.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    // EEXIST also covers a plain file, so the final stat confirms that the path is a directory.
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TScreenshotTaker::TScreenshotTaker(TDeps deps) : m_deps(std::move(deps))
{
    if (!m_deps.Clock)
        m_deps.Clock = una::RealClock();
    if (!m_deps.Log)
        m_deps.Log = [](const std::string&, bool) {};
}

TScreenshotResult TScreenshotTaker::Take(const std::string& root, const std::string& remoteId)
{
    TScreenshotResult r;
    try {
        const TScreenshotPath path = ScreenshotPathOf(root, remoteId, una::ToLocalTime(m_deps.Clock()));
        if (path.File.empty())
            throw std::runtime_error("no screenshot folder for " + remoteId);
        if (!MakeFolders(path.Folder))
            throw std::runtime_error("cannot create " + path.Folder);
        m_deps.Log("[getDesktopSnapshot] Save to " + path.File, false);
        bool saved = false;
        // A missing WithFrame counts as no frame; saved is set only inside the callback.
        const bool hadFrame = m_deps.WithFrame && m_deps.WithFrame([&](const TScreenPixels& pixels) {
            saved = GF_SaveBitmapFromBuffer(pixels, path.File);
        });
        if (!hadFrame)
            throw std::runtime_error("no picture to save");
        if (!saved)
            throw std::runtime_error("cannot save " + path.File);
        r.Ok = true;
        r.File = path.File;
        // The folder is opened only after a successful save.
        if (m_deps.OpenFolder)
            m_deps.OpenFolder(path.Folder);
    } catch (const std::exception& e) {
        r.Error = e.what();
        m_deps.Log("[TDesktopView.getDesktopSnapshot] EX: " + r.Error, true);
    }
    return r;
}

} // namespace qcmd
