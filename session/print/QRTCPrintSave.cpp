/*
 * Saves a received document as folder/id.pdf. It rejects an id outside the print alphabet before
 * any path is built, creates the file exclusively, and writes the whole buffer. If a write or the
 * close fails it deletes the file, and it returns either the path or an error text.
 */
#include "session/print/QRTCPrintSave.h"

#include "session/print/QRTCPrintTypes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qrtc {

std::optional<std::string> SaveDocumentToPrint(const std::string& folder, const std::string& id,
                                               const std::string& data, std::string& error)
{
    // The id becomes part of the file name, so it is checked before anything touches the disk.
    if (!IsPrintId(id)) {
        error = "bad document id";
        return std::nullopt;
    }
    if (folder.empty()) {
        error = "no folder";
        return std::nullopt;
    }
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += id + ".pdf";
    // O_EXCL and O_NOFOLLOW make open fail when the name already exists or is a symbolic link;
    // 0600 limits the file to its owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        // An interrupted write is retried; a short write loops on with the rest of the buffer.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = path + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());
            return std::nullopt;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return path;
}

} // namespace qrtc
