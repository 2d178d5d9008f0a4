/*
 * Queues documents for peers and serves their chunks on request. SendFileToControlPrinter copies
 * the file to a spool file, reopens the copy, sizes it and announces it. ReceiveCommand then
 * routes chunk requests to SendChunk, which reads the copy with pread, and end notices to
 * EndDocument, which deletes the copy. The document list, the two counters and the stop flag share
 * one mutex; messages and status reports go out after it is released, while file reads and some
 * logging happen under it.
 */
#include "session/print/QRTCPrintSender.h"

#include "session/protocol/QRTCCommandParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace qrtc {

namespace {

// Copies src into a new private file of the spool folder; its path, or "" with error set.
std::string CopyToSpool(int src, const std::string& folder, const std::string& id, std::string& error)
{
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    // With an empty folder the path is just id + ".spool", relative to the working directory.
    path += id + ".spool";
    // Exclusive creation without following links: an existing file of that name makes the copy
    // fail rather than be overwritten.
    const int dst = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (dst < 0) {
        error = path + ": " + std::strerror(errno);
        return {};
    }
    char buf[65536];
    // Copies 64 KiB at a time until read returns 0; interrupted reads and writes are retried.
    for (;;) {
        const ssize_t n = ::read(src, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            break;
        // A read error other than EINTR arrives here as ok = false, so it is reported with errno
        // like a write error.
        bool ok = n > 0;
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(dst, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            done += ok ? w : 0;
        }
        // The partial copy is unlinked so a failed copy leaves no spool file behind.
        if (!ok) {
            error = path + ": " + std::strerror(errno);
            ::close(dst);
            ::unlink(path.c_str());
            return {};
        }
    }
    ::close(dst);
    return path;
}

} // namespace

TFileToPrintSender::TFileToPrintSender(TPrintSenderDeps deps) : m_deps(std::move(deps)) {}

// Closes and deletes every spool copy; no abort is sent to the peers.
TFileToPrintSender::~TFileToPrintSender()
{
    std::lock_guard lock(m_lock);
    for (auto& d : m_docs)
        Discard(d);
}

void TFileToPrintSender::Log(const std::string& text, bool error) const
{
    if (m_deps.Log)
        m_deps.Log(text, error);
}

void TFileToPrintSender::Report(const std::string& peer, const std::string& id, TFileToPrintStatus s, int progress,
                                int toSend, int sending) const
{
    if (m_deps.OnSendingfileToPrint)
        m_deps.OnSendingfileToPrint(peer, id, s, progress, toSend, sending);
}

void TFileToPrintSender::Discard(TDoc& doc)
{
    if (doc.fd >= 0)
        ::close(doc.fd);
    // Resetting fd keeps a second Discard from closing a descriptor number that may since belong
    // to something else.
    doc.fd = -1;
    if (!doc.spool.empty())
        ::unlink(doc.spool.c_str());
}

bool TFileToPrintSender::SendFileControlPrinterStopped() const
{
    std::lock_guard lock(m_lock);
    return m_stopped;
}

size_t TFileToPrintSender::Pending() const
{
    std::lock_guard lock(m_lock);
    return m_docs.size();
}

void TFileToPrintSender::StartSendFileToControlPrinter()
{
    std::lock_guard lock(m_lock);
    m_stopped = false;
}

bool TFileToPrintSender::SendFileToControlPrinter(const std::string& peerId, const std::string& path,
                                                  std::string& error)
{
    if (SendFileControlPrinterStopped()) {
        error = "stopped";
        return false;
    }
    if (path.empty()) {
        error = "Void filename";
        return false;
    }
    const int src = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // fstat on the opened descriptor checks the very file that was opened; directories and devices
    // get the same "not exist" error.
    if (src < 0 || ::fstat(src, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "File " + path + " not exist";
        if (src >= 0)
            ::close(src);
        return false;
    }
    // Refused before anything is announced: the counts travel as three digits.
    if (!PrintChunkCount(st.st_size)) {
        ::close(src);
        // Example: an empty file gives "FileR size 0"; anything over 999 * 102400 = 102,297,600
        // bytes gives the chunk message.
        error = st.st_size < 1 ? "FileR size 0" : "more than " + std::to_string(kMaxPrintChunks) + " chunks";
        return false;
    }
    TDoc doc;
    doc.peer = peerId;
    doc.id = MakePrintId();
    doc.spool = CopyToSpool(src, m_deps.SpoolFolder, doc.id, error);
    ::close(src);
    if (doc.spool.empty())
        return false;
    // Size and count are taken again from the copy, not from the source's stat, so the announce
    // matches what SendChunk will read.
    doc.fd = ::open(doc.spool.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat copied {};
    // nullopt when the reopen or fstat fails, or the copy is empty or over the chunk limit.
    const auto count = doc.fd >= 0 && ::fstat(doc.fd, &copied) == 0 ? PrintChunkCount(copied.st_size) : std::nullopt;
    if (!count) {
        // The document changed while it was copied.
        error = "the copy of " + path + " cannot be sent";
        Discard(doc);
        return false;
    }
    doc.size = copied.st_size;
    doc.count = *count;
    const std::string announce = PrintAnnounceCommand(doc.id, doc.size, doc.count);
    const std::string id = doc.id;
    int total = 0, sending = 0;
    {
        std::lock_guard lock(m_lock);
        // The document is listed before the announce goes out, so a chunk request that follows at
        // once finds it.
        m_docs.push_back(std::move(doc));
        total = ++m_totalToSend;
        sending = m_actualSending;
    }
    if (!m_deps.SendText || !m_deps.SendText(peerId, announce)) {
        Log("[SendFileToControlPrinter] TH: ERROR Message not sended ", true);
        std::lock_guard lock(m_lock);
        // Looked up by id again because Stop may already have cleared the list while the lock was
        // free.
        auto it = std::find_if(m_docs.begin(), m_docs.end(), [&](const TDoc& d) { return d.id == id; });
        if (it != m_docs.end()) {
            Discard(*it);
            m_docs.erase(it);
            // The counter is kept from dropping below zero, since Stop may have reset it in the
            // meantime.
            m_totalToSend = std::max(0, m_totalToSend - 1);
        }
        error = "announce not sent";
        return false;
    }
    Log("[SendFileToControlPrinter] " + peerId + " " + std::to_string(sending) + "/" + std::to_string(total) +
        " send cmd " + announce);
    Report(peerId, id, TFileToPrintStatus::Queded, 0, total, sending);
    return true;
}

void TFileToPrintSender::ReceiveCommand(const std::string& peerId, const std::string& name, const std::string& text)
{
    // "|CSMFTP|id|n|" splits into "", "CSMFTP", id, n, "", so piece 2 is the id and piece 3 the
    // number or outcome.
    const TCommandPieces p(text);
    if (name == "CSMFTP") {
        const auto n = ParseDecimal(p.Text(3));
        // A chunk number that does not parse is dropped without a log.
        if (n)
            SendChunk(peerId, p.Text(2), *n);
    } else if (name == "ERFTP") {
        EndDocument(peerId, p.Text(2), p.Text(3));
    }
}

void TFileToPrintSender::SendChunk(const std::string& peerId, const std::string& id, int n)
{
    std::string body;
    int progress = 0, total = 0, sending = 0;
    {
        std::lock_guard lock(m_lock);
        if (m_stopped)
            return;
        // Only the peer the document was announced to, and only its chunks.
        auto it = std::find_if(m_docs.begin(), m_docs.end(),
                               [&](const TDoc& d) { return d.id == id && d.peer == peerId; });
        if (it == m_docs.end()) {
            Log("[SendChunkOfFileToPrint] :" + peerId + " [" + id + "] not found ", true);
            return;
        }
        // Chunks are numbered 1..count; anything else is refused.
        if (n < 1 || n > it->count) {
            Log("[SendChunkOfFileToPrint] :" + peerId + " [" + id + "] : chunk " + std::to_string(n) + " / " +
                    std::to_string(it->count) + " refused",
                true);
            return;
        }
        // Example: chunk 3 starts at (3 - 1) * 102400 = 204800.
        const int64_t offset = (static_cast<int64_t>(n) - 1) * kPrintChunkSize;
        const int64_t length = PrintChunkLength(it->size, n);
        std::string data(static_cast<size_t>(length), '\0');
        int64_t done = 0;
        while (done < length) {
            // pread uses an explicit offset, so the descriptor's own position never matters
            // between requests.
            const ssize_t r = ::pread(it->fd, data.data() + done, static_cast<size_t>(length - done), offset + done);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            done += r;
        }
        if (done != length) {
            Log("[SendChunkOfFileToPrint] :" + peerId + " [" + id + "] : send chunk " + std::to_string(n) + " / " +
                    std::to_string(it->count) + " ERR: READ FILE",
                true);
            return;
        }
        body = BuildPrintChunk(id, n, it->count, data);
        // Example for 250000 bytes: chunk 1 gives 102400 * 100 / 250000 = 40, chunk 3 gives 100.
        // size is at least 1 because the count was accepted.
        progress = static_cast<int>((offset + length) * 100 / it->size);
        // Each document is counted in m_actualSending once, on its first chunk served.
        if (!it->started) {
            it->started = true;
            ++m_actualSending;
        }
        total = m_totalToSend;
        sending = m_actualSending;
    }
    // A failed send is only logged: the document stays listed and no status is reported.
    if (!m_deps.SendChunk || !m_deps.SendChunk(peerId, body)) {
        Log("[SendChunkOfFileToPrint] not sended ", true);
        return;
    }
    Report(peerId, id, TFileToPrintStatus::Sending, progress, total, sending);
}

void TFileToPrintSender::EndDocument(const std::string& peerId, const std::string& id, const std::string& outcome)
{
    bool empty = false;
    {
        std::lock_guard lock(m_lock);
        auto it = std::find_if(m_docs.begin(), m_docs.end(),
                               [&](const TDoc& d) { return d.id == id && d.peer == peerId; });
        if (it == m_docs.end())
            return;
        // Any other outcome, "O" included, also removes the document; only the log differs.
        if (outcome == "A")
            Log("[ClientWebRTCReceiveData]: Aborted " + id, true);
        else if (outcome == "E")
            Log("[ClientWebRTCReceiveData]: Error " + id, true);
        Log("[ClientWebRTCReceiveData]: delete FileToPrint " + id + " " + it->spool);
        Discard(*it);
        m_docs.erase(it);
        // Counters reset and Complete is reported only when the last document leaves, carrying the
        // id of the one that ended it.
        if (m_docs.empty()) {
            m_totalToSend = 0;
            m_actualSending = 0;
            empty = true;
        }
    }
    if (empty) {
        Log("[ClientWebRTCReceiveData]: GV_ListFileToPrint void");
        Report(peerId, id, TFileToPrintStatus::Complete, 0, 0, 0);
    }
}

void TFileToPrintSender::StopSendFileToControlPrinter()
{
    // A set, so a peer with several documents gets a single "AFTP".
    std::set<std::string> peers;
    {
        std::lock_guard lock(m_lock);
        m_totalToSend = 0;
        m_actualSending = 0;
        // Stays set until StartSendFileToControlPrinter: new documents are refused and chunk
        // requests ignored meanwhile.
        m_stopped = true;
        for (auto it = m_docs.rbegin(); it != m_docs.rend(); ++it) {
            peers.insert(it->peer);
            Log("[StopSendFileToControlPrinter] DEstroy " + it->id + " " + it->spool);
            Discard(*it);
        }
        m_docs.clear();
    }
    // Aborts are sent after the lock is released; their results are not checked.
    for (const auto& peer : peers) {
        Log("[StopSendFileToControlPrinter] Send " + PrintAbortCommand() + " to" + peer);
        if (m_deps.SendText)
            m_deps.SendText(peer, PrintAbortCommand());
    }
}

} // namespace qrtc
