/*
 * Creates two POSIX shared-memory objects per transfer, one for the data and one for a table of
 * two bytes per chunk, and unlinks them when the owner is destroyed. Contents() later reads both
 * back, checks that every chunk's table entry equals that chunk's expected length, and only then
 * returns the data.
 */
#include "session/files/QRTCClipboardMemory.h"

#include "session/files/QRTCFileTypes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qrtc {

namespace {

bool MakeObject(const std::string& name, int64_t size, std::string& error)
{
    // O_EXCL makes creation fail if an object of that name exists, so a leftover is reported
    // rather than reused; mode 0600 limits access to this user.
    const int fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = name + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    // On a failed resize the name is unlinked, so no empty object is left behind under it.
    if (!ok) {
        error = name + ": " + std::strerror(errno);
        ::shm_unlink(name.c_str());
    }
    ::close(fd);
    return ok;
}

// A copy of a whole object, for reading after the transfer.
std::optional<std::string> ReadObject(const std::string& name, int64_t atLeast)
{
    const int fd = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    // The object may be larger than atLeast because of the minimum mapping size; only the first
    // atLeast bytes are copied.
    if (::fstat(fd, &st) == 0 && st.st_size >= atLeast && st.st_size > 0) {
        void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            out = std::string(static_cast<const char*>(p), static_cast<size_t>(atLeast));
            ::munmap(p, static_cast<size_t>(st.st_size));
        }
    }
    ::close(fd);
    return out;
}

} // namespace

int64_t TClipboardMemory::DataSizeFor(int64_t size)
{
    // An empty file still gets kClipboardMinMapping bytes, since a zero-length object cannot be
    // mapped.
    return std::max<int64_t>(size, int64_t(kClipboardMinMapping));
}

int64_t TClipboardMemory::TableSizeFor(int64_t size, int64_t chunkSize)
{
    const auto g = ComputeGeometry(size, chunkSize);
    // Two bytes per chunk; without valid geometry one chunk is assumed, and the minimum size
    // applies either way.
    return std::max<int64_t>(2 * (g ? g->totalChunks : 1), int64_t(kClipboardMinMapping));
}

std::unique_ptr<TClipboardMemory> TClipboardMemory::Create(const std::string& fileId, int64_t size,
                                                           int64_t chunkSize, std::string& error)
{
    if (!IsFileId(fileId) || size < 0 || !ComputeGeometry(size, chunkSize)) {
        error = "bad file id or size";
        return nullptr;
    }
    std::unique_ptr<TClipboardMemory> m(new TClipboardMemory());
    m->m_size = size;
    m->m_chunkSize = chunkSize;
    // Both names come from the file id, suffix F for the data and C for the chunk table, with the
    // leading slash shm_open names need.
    const std::string data = "/" + fileId + "F", table = "/" + fileId + "C";
    if (!MakeObject(data, DataSizeFor(size), error))
        return nullptr;
    m->m_dataName = data;
    if (!MakeObject(table, TableSizeFor(size, chunkSize), error))
        return nullptr; // the destructor unlinks the data object
    m->m_tableName = table;
    return m;
}

TClipboardMemory::~TClipboardMemory()
{
    // Only names whose objects were made are set, so a failed Create unlinks just what it created.
    if (!m_dataName.empty())
        ::shm_unlink(m_dataName.c_str());
    if (!m_tableName.empty())
        ::shm_unlink(m_tableName.c_str());
}

std::optional<std::string> TClipboardMemory::Contents() const
{
    const auto g = ComputeGeometry(m_size, m_chunkSize);
    if (!g)
        return std::nullopt;
    const auto table = ReadObject(m_tableName, 2 * g->totalChunks);
    auto data = ReadObject(m_dataName, m_size);
    if (!table || !data)
        return std::nullopt;
    for (int64_t n = 1; n <= g->totalChunks; ++n) {
        const auto lo = static_cast<unsigned char>((*table)[static_cast<size_t>(2 * (n - 1))]);
        const auto hi = static_cast<unsigned char>((*table)[static_cast<size_t>(2 * (n - 1) + 1)]);
        const int64_t expected = std::min<int64_t>(m_chunkSize, m_size - g->Offset(n));
        // Each entry is a little-endian 16-bit length, so bytes 0x00 then 0x10 give 4096; one
        // mismatching chunk refuses the whole result.
        if ((lo | (hi << 8)) != expected)
            return std::nullopt;
    }
    return data;
}

} // namespace qrtc
