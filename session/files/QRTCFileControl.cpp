/*
 * Runs the local side of one file transfer. A sender opens the source read-only, can hash the
 * whole file with MD5 at creation, and serves numbered chunks, raw or zlib-compressed. A receiver
 * writes chunks into a partial file (destination path + id + partial extension) or, for the
 * clipboard, into two shared-memory objects, and counts each chunk once in a byte-per-chunk table.
 * A receiver ends with FinalizeToDisk, which checks the checksum, sets mode and modification time
 * and renames, or with RemovePartial. m_io guards descriptors, mappings, geometry and the chunk
 * table, and m_textLock guards the string fields. After ReleaseLocked sets m_released, reads,
 * checksum sets and new writes fail.
 */
#include "session/files/QRTCFileControl.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qrtc {

namespace {

// Counts the TFileControl objects alive now: the constructor adds one, the destructor removes one,
// and LiveCount reads it.
std::atomic<int> g_liveCount{0};

// Our choice: the fastest level keeps a chunk's compression well below its
// time on the wire. Data that does not shrink (media, archives without a
// known extension, encrypted files) goes as stored blocks for a while, still
// a zlib stream but at the cost of a copy; a later chunk tries again.
constexpr int kZlibLevel = Z_BEST_SPEED;
// Length of a stored run. If chunk 5 shrinks to 97% or more of its size, m_storedUntil becomes 21,
// so chunks 6 to 20 go at Z_NO_COMPRESSION and chunk 21 tries the fast level again.
constexpr int64_t kStoredRun = 16;
// One MiB: the block size for whole-file hashing, for checksum-set reads and for the copy through
// memory.
constexpr size_t kCopyBlock = 1 << 20;

// Asks whether a lock of the given type on the whole file would conflict with a lock someone holds
// (l_len 0 reaches to the end of the file). The open-file-description query needs l_pid 0. If both
// queries fail, the answer is false, so a failed query reads as unlocked.
bool QueryLock(int fd, short type)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    fl.l_pid = 0;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) {
        // The OFD query failed, so the same request is built afresh and sent as a classic POSIX
        // F_GETLK.
        fl = {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        if (::fcntl(fd, F_GETLK, &fl) != 0)
            return false;
    }
    // F_GETLK rewrites l_type to F_UNLCK when nothing conflicts; otherwise the struct describes
    // the blocking lock.
    return fl.l_type != F_UNLCK;
}

// Makes an ASCII upper-case copy, so an announced checksum compares equal to HexDigest's
// upper-case output.
std::string ToUpper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// Finishes ctx and writes two upper-case hex digits per digest byte, 32 characters for MD5. The
// caller still frees ctx.
std::string HexDigest(EVP_MD_CTX* ctx)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, digest, &n);
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// "a.txt" -> "a (1).txt"; a name without an extension gets the number at its end.
std::string NumberedName(const std::string& name, int k)
{
    // A dot at position 0 marks a hidden name, not an extension: ".profile" becomes ".profile
    // (1)". Only the last dot counts: "a.tar.gz" with k 2 becomes "a.tar (2).gz".
    const size_t dot = name.find_last_of('.');
    const std::string suffix = " (" + std::to_string(k) + ")";
    if (dot == std::string::npos || dot == 0)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

// Moves from to to, but never over an existing name. FinalizeToDisk's loop reads errno EEXIST to
// try the next numbered name.
bool RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only "flag not supported" errors fall through to the link method; EEXIST and every other
    // error return false with errno kept.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link fails on an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    // On success through link, from is unlinked. If that unlink fails, the data stays under both
    // names.
    return true;
}

} // namespace

// A read lock conflicts only with a write lock someone holds. A write lock conflicts with any read
// or write lock.
bool IsLockedForReading(int fd) { return QueryLock(fd, F_RDLCK); }
bool IsLockedForWriting(int fd) { return QueryLock(fd, F_WRLCK); }

// Reads the umask from the "Umask:" line of /proc/self/status (octal, masked to permission bits),
// because umask() can only read it by setting it. Falls back to 022 when the file or the line is
// missing.
unsigned CurrentUmask()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<unsigned>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777u;
    return 022;
}

int TFileControl::LiveCount() { return g_liveCount.load(); }

TFileControl::TFileControl(const TFileControlInit& init)
    : m_now(init.Now), m_idDesktopControl(init.IdDesktopControl), m_fileName(init.FileName), m_idPeer(init.IdPeer),
      m_deviceSource(init.DeviceSource), m_deviceDest(init.DeviceDest), m_id(init.Id), m_destPath(init.DestPath),
      m_finalName(init.FinalName), m_local(init.Local), m_onFileTransfer(init.OnFileTransfer),
      m_onClipboard(init.OnClipboard), m_callerType(init.CallerType), m_weAreHost(init.WeAreHost),
      m_freeName(init.FreeName)
{
    // Every timestamp goes through m_now; without an injected clock it is steady_clock.
    if (!m_now)
        m_now = [] { return std::chrono::steady_clock::now(); };
    // With no id given, one is built from the name, the destination and the peer identifiers. The
    // receiver's partial file and clipboard memory names are built from this id.
    if (m_id.empty())
        m_id = MakeFileId(m_fileName, m_destPath, m_deviceDest, m_idDesktopControl, m_idPeer);
    g_liveCount.fetch_add(1);
    MarkActivity();
}

// Closes the descriptors and unmaps any clipboard memory under m_io, so no chunk operation is
// halfway through while they go.
TFileControl::~TFileControl()
{
    g_liveCount.fetch_sub(1);
    std::lock_guard lock(m_io);
    ReleaseLocked();
}

std::chrono::steady_clock::time_point TFileControl::Now() const { return m_now(); }

// Called at the start of each chunk operation: activity puts the chunk retry count back to 1 and
// restamps the time of last data.
void TFileControl::MarkActivity()
{
    m_chunkAttempts = 1;
    // Kept as a tick count in an atomic, so LastTimeData can read it without a lock.
    m_lastTimeData = Now().time_since_epoch().count();
}

std::chrono::steady_clock::time_point TFileControl::LastTimeData() const
{
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_lastTimeData.load()));
}

// A status change counts as activity, as does each retry counter below, so timeouts run from the
// latest of them.
void TFileControl::SetFileTransferStatus(TQRTCFileTrasnferStatus s)
{
    m_status = s;
    m_lastTimeData = Now().time_since_epoch().count();
}

void TFileControl::IncTrasferChunkAttempt()
{
    ++m_chunkAttempts;
    m_lastTimeData = Now().time_since_epoch().count();
}

void TFileControl::IncTransferAttempt()
{
    ++m_transferAttempts;
    m_lastTimeData = Now().time_since_epoch().count();
}

std::string TFileControl::FinalName() const
{
    // m_textLock is a separate mutex from m_io, so FinalizeToDisk can read FinalName and Checksum
    // while it holds m_io.
    std::lock_guard lock(m_textLock);
    return m_finalName;
}

std::string TFileControl::Checksum() const
{
    std::lock_guard lock(m_textLock);
    return m_checksum;
}
void TFileControl::SetChecksum(const std::string& c)
{
    std::lock_guard lock(m_textLock);
    m_checksum = c;
}
std::string TFileControl::LastWriteTime() const
{
    std::lock_guard lock(m_textLock);
    return m_lastWriteTime;
}
void TFileControl::SetLastWriteTime(const std::string& t)
{
    std::lock_guard lock(m_textLock);
    m_lastWriteTime = t;
}
std::string TFileControl::Compression() const
{
    std::lock_guard lock(m_textLock);
    return m_compression;
}
void TFileControl::SetCompression(const std::string& c)
{
    std::lock_guard lock(m_textLock);
    m_compression = c;
}

// ---- creation ------------------------------------------------------------------------

std::shared_ptr<TFileControl> TFileControl::CreateSender(const TFileControlInit& init, std::string& error)
{
    // The object exists before any check, so a refused file still passes through its destructor
    // and its live-count decrement. A missing or non-regular file, or a chunk size ComputeGeometry
    // refuses, returns nullptr with error set.
    std::shared_ptr<TFileControl> f(new TFileControl(init));
    struct stat st {};
    if (::stat(init.FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not found";
        return nullptr;
    }
    const auto geometry = ComputeGeometry(st.st_size, init.ChunkSize);
    if (!geometry) {
        error = "chunk size " + std::to_string(init.ChunkSize) + " refused";
        return nullptr;
    }
    f->m_geometry = *geometry;
    f->PublishGeometry();
    f->m_fileExist = true;
    // Read-only only when no write bit is set for owner, group or others.
    f->m_attr = (st.st_mode & 0222) ? kAttributeNormal : kAttributeReadOnly;
    f->m_lastWriteTime = FormatLastWrite(st.st_mtime);
    const int fd = ::open(init.FileName.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened, or that another holder has write-locked, is still returned,
    // flagged m_fileLocked and with no read descriptor. GetChunk then answers "file not open".
    if (fd < 0 || IsLockedForReading(fd)) {
        if (fd >= 0)
            ::close(fd);
        f->m_fileLocked = true;
        f->m_chunks.assign(static_cast<size_t>(f->m_geometry.totalChunks), 0);
        return f;
    }
    // The size of what we opened, in case the file changed since the stat.
    if (::fstat(fd, &st) == 0 && st.st_size != f->m_geometry.size) {
        if (const auto g = ComputeGeometry(st.st_size, init.ChunkSize)) {
            f->m_geometry = *g;
            f->PublishGeometry();
        }
    }
    f->m_readFd = fd;
    // Hashes through the same descriptor the chunks will be read from. A read failure anywhere
    // announces kNoChecksum instead of a digest of part of the file.
    if (init.CalculateCheckSum) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
        std::string block(kCopyBlock, '\0');
        int64_t at = 0;
        bool ok = true;
        while (at < f->m_geometry.size) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(kCopyBlock, f->m_geometry.size - at));
            if (!f->ReadAt(fd, block.data(), want, at)) {
                ok = false;
                break;
            }
            EVP_DigestUpdate(ctx, block.data(), want);
            at += static_cast<int64_t>(want);
        }
        f->m_checksum = ok ? HexDigest(ctx) : std::string(kNoChecksum);
        EVP_MD_CTX_free(ctx);
    }
    // One zero byte per chunk: nothing received yet.
    f->m_chunks.assign(static_cast<size_t>(f->m_geometry.totalChunks), 0);
    return f;
}

// The geometry comes from the size the peer announced, not from any file. m_destPath is joined to
// names by plain concatenation, so it must already end in a separator.
std::shared_ptr<TFileControl> TFileControl::CreateReceiver(const TFileControlInit& init, std::string& error)
{
    std::shared_ptr<TFileControl> f(new TFileControl(init));
    const auto geometry = ComputeGeometry(init.FileSize, init.ChunkSize);
    if (!geometry) {
        error = "size " + std::to_string(init.FileSize) + " in chunks of " + std::to_string(init.ChunkSize) +
                " refused";
        return nullptr;
    }
    f->m_geometry = *geometry;
    f->PublishGeometry();
    f->m_tempFileName = f->m_destPath + f->m_id + kPartialExtension;
    f->m_chunks.assign(static_cast<size_t>(f->m_geometry.totalChunks), 0);
    if (f->m_onClipboard) {
        std::string why;
        // A failed mapping is not fatal here; WriteChunk then refuses every chunk for missing
        // memory.
        f->OpenClipboardMemory(why); // missing memory: chunks are then refused
        return f;
    }
    const std::string finalPath = f->FinalPath();
    struct stat st {};
    // lstat does not follow links. A symlink or any other non-regular entry at the final path gets
    // no descriptor and is flagged as locked.
    if (::lstat(finalPath.c_str(), &st) == 0) {
        f->m_fileExist = true;
        const int fd = S_ISREG(st.st_mode) ? ::open(finalPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : -1;
        // An existing final file that is not write-locked stays open as m_readFd, so its checksum
        // sets can be compared with the sender's and matching data copied instead of sent.
        if (fd < 0 || IsLockedForWriting(fd)) {
            if (fd >= 0)
                ::close(fd);
            f->m_fileLocked = true;
        } else {
            f->m_readFd = fd;
        }
    }
    // A partial file left by an earlier attempt is reopened, so its data can count toward checksum
    // sets. O_NOFOLLOW refuses a link in its place.
    const int partial = ::open(f->m_tempFileName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (partial >= 0) {
        if (::fstat(partial, &st) == 0 && S_ISREG(st.st_mode)) {
            f->m_partialFd = partial;
            f->m_tempFileExist = true;
        } else {
            ::close(partial);
        }
    }
    return f;
}

// Accepts a new size only if, at the current chunk size, it gives exactly the announced chunk
// count. Accepting it empties the chunk table and the received count, so progress is counted again
// from zero.
bool TFileControl::SetAnnouncedGeometry(int64_t size, int64_t totalChunks)
{
    const auto g = ComputeGeometry(size, m_geometry.chunkSize);
    if (!g || g->totalChunks != totalChunks)
        return false;
    std::lock_guard lock(m_io);
    m_geometry = *g;
    PublishGeometry();
    m_chunks.assign(static_cast<size_t>(g->totalChunks), 0);
    m_receivedChunks = 0;
    return true;
}

// Copies the geometry into separately readable fields, which WantsChecksumSet reads before taking
// m_io. It must follow every change of m_geometry.
void TFileControl::PublishGeometry()
{
    m_size = m_geometry.size;
    m_totalChunks = m_geometry.totalChunks;
    m_lastChunkSize = m_geometry.lastChunkSize;
    m_chunkSize = m_geometry.chunkSize;
}

// Maps two POSIX shared-memory objects: id+"F" holds the data, id+"C" the table of two length
// bytes per chunk. Both are tried even if the first fails, so error holds the later failure. The
// call returns true only when both are mapped, and WriteChunk needs both.
bool TFileControl::OpenClipboardMemory(std::string& error)
{
    auto map = [&](const std::string& name, char*& view, size_t& size, int& keptFd) {
        const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            error = name + " " + std::strerror(errno);
            return false;
        }
        struct stat st {};
        // The object must be a regular shared-memory object owned by this process's effective
        // user.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            // Another user's memory is never ours to fill.
            ::close(fd);
            error = name + " not owned by this user";
            return false;
        }
        // The memory's real size decides what we may write, not the size announced.
        if (st.st_size <= 0) {
            ::close(fd);
            error = name + " empty";
            return false;
        }
        void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            ::close(fd);
            error = name + " " + std::strerror(errno);
            return false;
        }
        view = static_cast<char*>(p);
        size = static_cast<size_t>(st.st_size);
        // The descriptor stays open so LiveSize can re-check the object's current size before
        // every copy.
        keptFd = fd;
        return true;
    };
    const bool data = map(m_id + "F", m_clipData, m_clipDataSize, m_clipDataFd);
    const bool table = map(m_id + "C", m_clipTable, m_clipTableSize, m_clipTableFd);
    return data && table;
}

// Gives the bytes usable now: the smaller of the mapped length and the object's current size. It
// is 0 for a closed descriptor, a failed fstat or an empty object. An object shrunk after mapping
// therefore never lets a copy reach pages past its end.
size_t TFileControl::LiveSize(int fd, size_t mapped)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size <= 0)
        return 0;
    return std::min(mapped, static_cast<size_t>(st.st_size));
}

// ---- reading ---------------------------------------------------------------------------

bool TFileControl::ReadAt(int fd, char* into, size_t length, int64_t offset) const
{
    // Loops over pread until all length bytes are in, retrying on EINTR. End of file or an error
    // returns false.
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, into + done, length - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false; // a short file is an error, never a partial chunk
        done += static_cast<size_t>(n);
    }
    return true;
}

// Returns the MD5 of the set that starts at chunk n: kChecksumSpan chunks, or fewer when the file
// ends first. The caller holds m_io. The data comes from the existing final file (or the sender's
// file when m_local), otherwise from the partial file. An empty result means there is no source.
std::string TFileControl::ChecksumSetLocked(int64_t n)
{
    int fd = -1;
    if (m_local || m_fileExist)
        fd = m_readFd;
    if (fd < 0)
        fd = m_partialFd;
    const int64_t offset = m_geometry.Offset(n);
    // With 1000-byte chunks, a size of 25500, an offset of 20000 and a span of 10 chunks, this
    // gives min(10000, 5500) = 5500.
    const int64_t span = std::min<int64_t>(int64_t(kChecksumSpan) * m_geometry.chunkSize,
                                           std::max<int64_t>(0, m_geometry.size - offset));
    // A clipboard receiver hashes its mapped data, and only when the whole span lies inside the
    // live size.
    if (m_onClipboard && !m_local) {
        if (!m_clipData || offset < 0 || static_cast<size_t>(offset + span) > LiveSize(m_clipDataFd, m_clipDataSize))
            return {};
        return Md5Hex(m_clipData + offset, static_cast<size_t>(span));
    }
    if (fd < 0 || offset < 0)
        return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    std::string block(static_cast<size_t>(std::min<int64_t>(span, int64_t(kCopyBlock))), '\0');
    int64_t at = 0;
    while (at < span) {
        // Up to the end of the file: a shorter file gives a set that will not match.
        const ssize_t got = ::pread(fd, block.data(), static_cast<size_t>(std::min<int64_t>(span - at, block.size())),
                                    static_cast<off_t>(offset + at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        EVP_DigestUpdate(ctx, block.data(), static_cast<size_t>(got));
        at += got;
    }
    std::string out = HexDigest(ctx);
    EVP_MD_CTX_free(ctx);
    return out;
}

// Checks n against the table under m_io before hashing, and treats the request as activity.
std::string TFileControl::GetChechsumSet(int64_t n)
{
    std::lock_guard lock(m_io);
    MarkActivity();
    if (m_released || n < 1 || n > m_geometry.totalChunks)
        return {};
    return ChecksumSetLocked(n);
}

bool TFileControl::WantsChecksumSet(int64_t n) const
{
    // Asks only at the first chunk of a set (1, kChecksumSpan+1, 2·kChecksumSpan+1, …), only when
    // local data exists and the file has more chunks than one set. These fields are read without
    // the lock.
    if (!((m_fileExist || m_tempFileExist) && m_totalChunks > kChecksumSpan && (n == 1 || (n - 1) % kChecksumSpan == 0)))
        return false;
    std::lock_guard lock(m_io);
    if (m_released || n < 1 || n > m_geometry.totalChunks)
        return false;
    if (m_onClipboard && !m_local)
        return true;
    // The same data ChecksumSetLocked reads.
    int fd = m_local || m_fileExist ? m_readFd : -1;
    if (fd < 0)
        fd = m_partialFd;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return false;
    const int64_t offset = m_geometry.Offset(n);
    const int64_t span = std::min<int64_t>(int64_t(kChecksumSpan) * m_geometry.chunkSize, m_geometry.size - offset);
    // Asks only when the source file covers the whole span, so a short file never costs a round of
    // hashing that could not match.
    return static_cast<int64_t>(st.st_size) >= offset + span;
}

// Puts the chunk after headroom bytes that the caller reserves in out. Returns 0 with error set on
// failure, and 0 with no error for an empty file. When the peer's checksum10 equals our set, it
// returns the set's byte count negated. Otherwise it returns the bytes written after headroom,
// with uncompressedLength set to the chunk's real length.
int64_t TFileControl::GetChunk(std::string& out, size_t headroom, int64_t n, int& uncompressedLength,
                               std::string& error, const std::string& checksum10, const std::string& compression)
{
    error.clear();
    uncompressedLength = 0;
    std::lock_guard lock(m_io);
    MarkActivity();
    if (m_released || m_readFd < 0) {
        error = "file not open";
        return 0;
    }
    if (n < 1 || n > m_geometry.totalChunks) {
        error = "chunk " + std::to_string(n) + " outside 1.." + std::to_string(m_geometry.totalChunks);
        return 0;
    }
    out.resize(headroom);
    if (m_geometry.size == 0)
        return 0;
    // Set before the checksum shortcut, so a skipped set also moves the current chunk.
    m_actualChunk = n;
    const int64_t offset = m_geometry.Offset(n);
    if (!checksum10.empty() && ChecksumSetLocked(n) == checksum10)
        return -std::min<int64_t>(int64_t(kChecksumSpan) * m_geometry.chunkSize, m_geometry.size - offset);
    const int length = m_geometry.Length(n);
    if (compression == "ZLIB") {
        // thread_local, so the read buffer is reused across calls on one thread without a shared
        // lock.
        thread_local std::string raw;
        raw.resize(static_cast<size_t>(length));
        if (!ReadAt(m_readFd, raw.data(), raw.size(), offset)) {
            error = "short read at chunk " + std::to_string(n);
            return 0;
        }
        // compressBound gives the largest output zlib can produce for this length, so compress2
        // always has room; out is trimmed to the real size afterwards.
        uLongf packed = compressBound(static_cast<uLong>(length));
        out.resize(headroom + packed);
        const int level = n < m_storedUntil ? Z_NO_COMPRESSION : kZlibLevel;
        if (compress2(reinterpret_cast<Bytef*>(out.data() + headroom), &packed,
                      reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(length), level) == Z_OK) {
            out.resize(headroom + packed);
            // Compares in whole numbers: a 1000-byte chunk packed to 980 gives 98000 ≥ 97000 and
            // starts a stored run; packed to 900, it keeps compressing.
            if (level != Z_NO_COMPRESSION && packed * 100 >= static_cast<uLongf>(length) * 97)
                m_storedUntil = n + kStoredRun;
        } else {
            out.resize(headroom);
            out += raw; // the receiver takes a stream that does not inflate as raw bytes of this length
        }
    } else {
        out.resize(headroom + static_cast<size_t>(length));
        if (!ReadAt(m_readFd, out.data() + headroom, static_cast<size_t>(length), offset)) {
            out.resize(headroom);
            error = "short read at chunk " + std::to_string(n);
            return 0;
        }
    }
    uncompressedLength = length;
    return static_cast<int64_t>(out.size() - headroom);
}

// ---- writing ---------------------------------------------------------------------------

bool TFileControl::EnsurePartialOpen(std::string& error)
{
    if (m_partialFd >= 0)
        return true;
    int fd = ::open(m_tempFileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) {
        fd = ::open(m_tempFileName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
            // Gives the non-regular case an errno, so the message below has a reason.
            errno = EINVAL;
        }
    }
    if (fd < 0) {
        error = m_tempFileName + ": " + std::strerror(errno);
        return false;
    }
    m_partialFd = fd;
    m_tempFileExist = true;
    return true;
}

// Counts each chunk once, however often it arrives. n must already be checked against the table.
void TFileControl::MarkReceivedLocked(int64_t n)
{
    auto& flag = m_chunks[static_cast<size_t>(n - 1)];
    if (!flag) {
        flag = 1;
        ++m_receivedChunks;
    }
}

// Returns Duplicate for a chunk already in the table, Failed with error set, or Written with
// written set to the chunk's length. A ZLIB payload must inflate to exactly the chunk's length and
// use all its input; otherwise it is accepted only as raw bytes of that length.
TWriteOutcome TFileControl::WriteChunk(const char* data, size_t length, int64_t n, const std::string& compression,
                                       int64_t& written, std::string& error)
{
    written = 0;
    error.clear();
    std::lock_guard lock(m_io);
    MarkActivity();
    if (n < 1 || n > m_geometry.totalChunks) {
        error = "chunk " + std::to_string(n) + " outside 1.." + std::to_string(m_geometry.totalChunks);
        return TWriteOutcome::Failed;
    }
    // The late twin of a re-requested chunk can come after the last chunk
    // finished the file and released it: still a duplicate, not an error.
    if (m_chunks[static_cast<size_t>(n - 1)])
        return TWriteOutcome::Duplicate;
    if (m_released) {
        error = "released";
        return TWriteOutcome::Failed;
    }
    const size_t expected = static_cast<size_t>(m_geometry.Length(n));
    const char* bytes = data;
    thread_local std::string inflated;
    // A zero-length ZLIB payload skips inflating and falls to the length check below, so it passes
    // only for a zero-length chunk.
    if (compression == "ZLIB" && length > 0) {
        inflated.resize(expected);
        z_stream z{};
        bool ok = inflateInit(&z) == Z_OK;
        int rc = Z_DATA_ERROR;
        if (ok) {
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            z.avail_in = static_cast<uInt>(length);
            z.next_out = reinterpret_cast<Bytef*>(inflated.data());
            z.avail_out = static_cast<uInt>(expected);
            rc = inflate(&z, Z_FINISH);
            // Exactly the chunk's length and the whole stream: nothing more,
            // so a small chunk can never inflate into a flood.
            ok = rc == Z_STREAM_END && z.total_out == expected && z.avail_in == 0;
            inflateEnd(&z);
        }
        if (ok) {
            bytes = inflated.data();
        } else if (length == expected) {
            bytes = data; // the sender's fallback: raw bytes of exactly the chunk's length
        } else {
            error = "chunk " + std::to_string(n) + " does not inflate to " + std::to_string(expected) + " bytes";
            return TWriteOutcome::Failed;
        }
    } else if (length != expected) {
        error = "chunk " + std::to_string(n) + " of " + std::to_string(length) + " bytes, " + std::to_string(expected) +
                " expected";
        return TWriteOutcome::Failed;
    }
    const int64_t offset = m_geometry.Offset(n);
    // The table keeps the length of chunk n little-endian at bytes 2(n-1) and 2(n-1)+1. A
    // 1500-byte chunk (0x05DC) stores 0xDC, then 0x05; only the low 16 bits are kept.
    if (m_onClipboard) {
        const size_t tableAt = 2 * static_cast<size_t>(n - 1);
        if (!m_clipData || !m_clipTable ||
            static_cast<size_t>(offset) + expected > LiveSize(m_clipDataFd, m_clipDataSize) ||
            tableAt + 2 > LiveSize(m_clipTableFd, m_clipTableSize)) {
            error = "clipboard memory missing or too small for chunk " + std::to_string(n);
            return TWriteOutcome::Failed;
        }
        std::memcpy(m_clipData + offset, bytes, expected);
        m_clipTable[tableAt] = static_cast<char>(expected & 0xFF);
        m_clipTable[tableAt + 1] = static_cast<char>((expected >> 8) & 0xFF);
    } else {
        if (!EnsurePartialOpen(error))
            return TWriteOutcome::Failed;
        // pwrite can write less than asked, so the loop carries on from the offset it reached,
        // retrying on EINTR.
        size_t done = 0;
        while (done < expected) {
            const ssize_t w = ::pwrite(m_partialFd, bytes + done, expected - done,
                                       static_cast<off_t>(offset + static_cast<int64_t>(done)));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                error = "[WriteChunk] Error not all bytes written id: " + m_id + " Chunk:" + std::to_string(n) +
                        " ToWrite:" + std::to_string(expected) + " Wroted:" + std::to_string(done) + " " +
                        std::strerror(errno);
                return TWriteOutcome::Failed;
            }
            done += static_cast<size_t>(w);
        }
    }
    // The chunk counts as received only after all its bytes are in place; a failed write leaves it
    // missing, to be asked for again.
    m_actualChunk = n;
    MarkReceivedLocked(n);
    written = static_cast<int64_t>(expected);
    return TWriteOutcome::Written;
}

// Takes the whole set that starts at chunk n from data already here instead of the wire. With an
// existing final file, the span is copied into the partial file. With only a partial file or
// clipboard memory, the data is assumed to be already in place. All chunks of the set are marked
// received, and the span is returned, or 0 on failure.
int64_t TFileControl::WriteFileSetChunkFromLocal(int64_t n)
{
    std::lock_guard lock(m_io);
    MarkActivity();
    if (m_released || n < 1 || n > m_geometry.totalChunks)
        return 0;
    const int64_t offset = m_geometry.Offset(n);
    const int64_t span =
        std::min<int64_t>(int64_t(kChecksumSpan) * m_geometry.chunkSize, std::max<int64_t>(0, m_geometry.size - offset));
    if (m_fileExist && m_readFd >= 0 && !m_onClipboard) {
        std::string error;
        if (!EnsurePartialOpen(error))
            return 0;
        loff_t in = offset, out = offset;
        int64_t left = span;
        while (left > 0) {
            const ssize_t c = ::copy_file_range(m_readFd, &in, m_partialFd, &out, static_cast<size_t>(left), 0);
            if (c < 0 && errno == EINTR)
                continue;
            if (c > 0) {
                left -= c;
                continue;
            }
            // copy_file_range returning 0 means the source ended before the span.
            if (c == 0)
                return 0; // the destination ended early: the set could not have matched
            // Older kernels or file systems: copy through memory.
            std::string block(static_cast<size_t>(std::min<int64_t>(left, int64_t(kCopyBlock))), '\0');
            if (!ReadAt(m_readFd, block.data(), block.size(), in))
                return 0;
            if (::pwrite(m_partialFd, block.data(), block.size(), static_cast<off_t>(out)) !=
                static_cast<ssize_t>(block.size()))
                return 0;
            in += static_cast<loff_t>(block.size());
            out += static_cast<loff_t>(block.size());
            left -= static_cast<int64_t>(block.size());
        }
    } else if (!m_tempFileExist && !m_onClipboard) {
        return 0; // nothing here to take the chunks from
    }
    // The set stops at the last chunk: with 25 chunks and a span of 10, n 21 marks 21 to 25.
    const int64_t last = std::min<int64_t>(n + kChecksumSpan - 1, m_geometry.totalChunks);
    for (int64_t k = n; k <= last; ++k)
        MarkReceivedLocked(k);
    m_actualChunk = last;
    return span;
}

// Hashes exactly the announced size of the received data, from clipboard memory or the partial
// file, and returns empty on any shortfall. It takes m_io itself, so FinalizeToDisk drops the lock
// before calling it.
std::string TFileControl::CalculateReceivedFileChecksum()
{
    std::lock_guard lock(m_io);
    MarkActivity();
    if (m_onClipboard)
        return m_clipData && static_cast<size_t>(m_geometry.size) <= LiveSize(m_clipDataFd, m_clipDataSize)
                   ? Md5Hex(m_clipData, static_cast<size_t>(m_geometry.size))
                   : std::string();
    if (m_partialFd < 0)
        return m_geometry.size == 0 ? Md5Hex("", 0) : std::string();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    std::string block(kCopyBlock, '\0');
    int64_t at = 0;
    bool ok = true;
    while (at < m_geometry.size) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(kCopyBlock, m_geometry.size - at));
        if (!ReadAt(m_partialFd, block.data(), want, at)) {
            ok = false;
            break;
        }
        EVP_DigestUpdate(ctx, block.data(), want);
        at += static_cast<int64_t>(want);
    }
    std::string out = HexDigest(ctx);
    EVP_MD_CTX_free(ctx);
    return ok ? out : std::string();
}

// Steps, in order: open or create the partial file, cut it to the announced size, check the
// announced checksum, set mode and modification time, close, then rename. A checksum mismatch
// deletes the partial file and releases the object.
bool TFileControl::FinalizeToDisk(bool freeName, std::string& finalPath, std::string& error)
{
    std::unique_lock lock(m_io);
    if (m_released) {
        error = "released";
        return false;
    }
    if (!EnsurePartialOpen(error))
        return false;
    // A stale, longer partial file ends at the announced size.
    if (::ftruncate(m_partialFd, static_cast<off_t>(m_geometry.size)) != 0) {
        error = std::string("truncate: ") + std::strerror(errno);
        return false;
    }
    const std::string announced = ToUpper(Checksum());
    if (!announced.empty() && announced != kNoChecksum) {
        // The lock is dropped while the whole file is hashed. After it is retaken, m_released is
        // checked again, because another thread may have released the object meanwhile.
        lock.unlock();
        const std::string actual = CalculateReceivedFileChecksum();
        lock.lock();
        if (m_released) {
            error = "released";
            return false;
        }
        if (actual != announced) {
            ReleaseLocked();
            ::unlink(m_tempFileName.c_str());
            m_tempFileExist = false;
            error = "checksum " + actual + " differs from " + announced;
            return false;
        }
    }
    // Gives default creation permissions: with umask 022 the mode is 0644, and for a read-only
    // source 0444.
    mode_t mode = static_cast<mode_t>(0666u & ~CurrentUmask());
    if (m_attr & kAttributeReadOnly)
        mode &= static_cast<mode_t>(~0222u);
    ::fchmod(m_partialFd, mode);
    if (const auto when = ParseLastWrite(LastWriteTime())) {
        struct timespec times[2];
        // UTIME_NOW sets the access time to now; only the modification time comes from the sender.
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_NOW;
        times[1].tv_sec = static_cast<time_t>(*when);
        times[1].tv_nsec = 0;
        ::futimens(m_partialFd, times);
    }
    // Closes the partial file before renaming and sets m_released, so later chunks fail; a late
    // copy of a chunk already written still reads as Duplicate.
    ReleaseLocked();
    const std::string finalName = FinalName();
    const std::string target = m_destPath + finalName;
    if (!freeName) {
        // Without freeName, rename replaces any file already at the target.
        if (::rename(m_tempFileName.c_str(), target.c_str()) != 0) {
            error = "Failed to move file from " + m_tempFileName + " to " + target + " - " + std::to_string(errno) +
                    " : " + std::strerror(errno);
            return false;
        }
        finalPath = target;
        return true;
    }
    // Tries the plain name, then "name (1)" up to "name (9999)", stopping at the first one free.
    // The chosen name is stored under m_textLock, so FinalName returns it.
    for (int k = 0; k < 10000; ++k) {
        const std::string name = k == 0 ? finalName : NumberedName(finalName, k);
        const std::string candidate = m_destPath + name;
        if (RenameNoReplace(m_tempFileName, candidate)) {
            finalPath = candidate;
            std::lock_guard l(m_textLock);
            m_finalName = name;
            return true;
        }
        if (errno != EEXIST) {
            error = "Failed to move file from " + m_tempFileName + " to " + candidate + " - " + std::to_string(errno) +
                    " : " + std::strerror(errno);
            return false;
        }
    }
    error = "no free name for " + target;
    return false;
}

void TFileControl::RemovePartial()
{
    std::lock_guard lock(m_io);
    ReleaseLocked();
    if (!m_tempFileName.empty())
        ::unlink(m_tempFileName.c_str());
    m_tempFileExist = false;
}

// ---- release ---------------------------------------------------------------------------

void TFileControl::ReleaseLocked()
{
    // Each resource is closed or unmapped at most once, then reset to -1 or null, so calling this
    // again does nothing more. Setting m_released makes later chunk reads and writes fail.
    if (m_readFd >= 0)
        ::close(m_readFd);
    if (m_partialFd >= 0)
        ::close(m_partialFd);
    m_readFd = m_partialFd = -1;
    if (m_clipData)
        ::munmap(m_clipData, m_clipDataSize);
    if (m_clipTable)
        ::munmap(m_clipTable, m_clipTableSize);
    m_clipData = m_clipTable = nullptr;
    m_clipDataSize = m_clipTableSize = 0;
    if (m_clipDataFd >= 0)
        ::close(m_clipDataFd);
    if (m_clipTableFd >= 0)
        ::close(m_clipTableFd);
    m_clipDataFd = m_clipTableFd = -1;
    m_released = true;
}

void TFileControl::ReleaseFile()
{
    std::lock_guard lock(m_io);
    ReleaseLocked();
}

// ---- chunk table -----------------------------------------------------------------------

bool TFileControl::IsChunkReceived(int64_t n) const
{
    // A chunk outside the table counts as not received.
    std::lock_guard lock(m_io);
    return n >= 1 && n <= static_cast<int64_t>(m_chunks.size()) && m_chunks[static_cast<size_t>(n - 1)] != 0;
}

// Returns the first unreceived chunk after `after`, or 0 when every chunk is in. An after of 0 or
// below scans from chunk 1.
int64_t TFileControl::NextMissingChunk(int64_t after) const
{
    std::lock_guard lock(m_io);
    for (int64_t k = std::max<int64_t>(after + 1, 1); k <= static_cast<int64_t>(m_chunks.size()); ++k)
        if (!m_chunks[static_cast<size_t>(k - 1)])
            return k;
    return 0;
}

void TFileControl::MarkReRequested(int64_t n)
{
    std::lock_guard lock(m_io);
    // Each chunk is recorded once, with a linear search of the list.
    if (std::find(m_reRequested.begin(), m_reRequested.end(), n) == m_reRequested.end())
        m_reRequested.push_back(n);
}

bool TFileControl::WasReRequested(int64_t n) const
{
    std::lock_guard lock(m_io);
    return std::find(m_reRequested.begin(), m_reRequested.end(), n) != m_reRequested.end();
}

} // namespace qrtc
