// The sending end: answering SendMeFile with InfoFile, streaming, chunks on
// request, progress from the receiver, folder lists and clipboard files.
#include "session/files/QRTCFileTransfer.h"

#include "session/protocol/QRTCPacketCodec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace qrtc {

namespace {

// Space reserved at the front of every chunk buffer: GetChunk writes the payload after this offset
// and FillChunkHeader fills the bytes before it, so both must agree on this value.
constexpr size_t kMessageHeadroom = 1 + kFileChunkHeaderBytes; // kind byte and chunk header
// Cap on the number of files in one listing, counted across the whole recursion because every call
// shares the same output vector.
constexpr size_t kMaxListedFiles = 100000;

// Kind byte "1", caller type, id, 9-digit chunk number, 6-digit length: the payload follows.
void FillChunkHeader(std::string& message, char caller, const std::string& id, int64_t n)
{
    // Fifteen digits plus the terminator fit in 24 bytes. The length field is the payload only;
    // for example, chunk 7 carrying 65536 payload bytes gives "000000007065536". The message must
    // already hold the full headroom, and the id must have at least 32 characters, because both
    // are copied at fixed offsets.
    char numbers[24];
    std::snprintf(numbers, sizeof numbers, "%09lld%06zu", static_cast<long long>(n), message.size() - kMessageHeadroom);
    message[0] = '1';
    message[1] = caller;
    std::memcpy(&message[2], id.data(), 32);
    std::memcpy(&message[34], numbers, 15);
}

// Recursively lists regular files under folder as "path|size|dest". Here dest is the target path
// built with the peer's delimiter. Recursion stops past depth 64 or once the file cap is reached.
void ListFolder(const std::string& folder, const std::string& dest, char delimiter, int depth,
                std::vector<std::string>& items)
{
    if (depth > 64 || items.size() >= kMaxListedFiles)
        return;
    // Entries are gathered first and then sorted, so the output is in name order at each level.
    // The pair comparison orders by name first and by the directory flag only on equal names.
    std::vector<std::pair<std::string, bool>> entries;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* ent = ::readdir(dir)) {
            const std::string n = ent->d_name;
            if (n == "." || n == "..")
                continue;
            struct stat st {};
            // Links are not followed: a listing never leaves the folder.
            if (::lstat((folder + "/" + n).c_str(), &st) != 0)
                continue;
            // Since lstat reports a link itself, symbolic links, devices and sockets fail both
            // tests and are dropped.
            if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))
                entries.emplace_back(n, S_ISDIR(st.st_mode));
        }
        ::closedir(dir);
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& [n, isDir] : entries) {
        const std::string path = folder + "/" + n;
        if (isDir) {
            // The cap is checked again at the start of each nested call, so a deep tree stops
            // adding files as soon as the limit is hit.
            ListFolder(path, dest + delimiter + n, delimiter, depth + 1, items);
        } else if (items.size() < kMaxListedFiles) {
            struct stat st {};
            ::lstat(path.c_str(), &st);
            items.push_back(path + "|" + std::to_string(st.st_size) + "|" + dest);
        }
    }
}

} // namespace

// Two kinds of request reach this point. A 'C' request names a path that the policy must agree to
// serve. An 'H' request may only claim a file that was previously announced to this peer.
void TQRTCFileTransfer::HandleSendMeFile(const TFilePeer& peer, const TFileMessage& m)
{
    const char caller = m.CallerType;
    if (caller == 'C') {
        const auto source = m_deps.Policy->ServeSource(peer, m.Fname, false);
        if (!source) {
            LogError("[SendFileInfo]:File " + m.Fname + " not found or not served");
            SendFileError(peer.Id, 'C', m.FileId);
            return;
        }
        // The attempt count is clamped to 1..1000, so 0 becomes 1 and 5000 becomes 1000.
        SendFileInfo(m.LungChunk, peer, *source, m.FileId, m.DestPath, 'C', m.OnFileTransfer, m.OnClipboard,
                     m.FileCompression, static_cast<int>(std::clamp<int64_t>(m.Attempt, 1, 1000)));
        return;
    }
    // Any other caller type is dropped without an answer.
    if (caller != 'H')
        return;
    // Only a file we announced to this very peer, and only once.
    TAnnouncedPush push;
    {
        std::lock_guard lock(m_announcedLock);
        const auto it = m_announced.find(m.FileId);
        // The request is refused when the id is unknown, when it was announced to another peer, or
        // when an earlier SendMeFile already claimed it.
        if (it == m_announced.end() || it->second.Peer != peer.Id || it->second.Claimed) {
            LogError("[SendFileInfo]: " + m.FileId + " was not announced to " + peer.Id);
            return;
        }
        it->second.Claimed = true; // a second SendMeFile finds nothing
        // A copy is taken so that SendFileInfo runs without m_announcedLock. The entry itself
        // stays claimed until SendFileInfo erases it after queueing, or ends it through
        // EndAnnounced on failure.
        push = it->second;
    }
    // For 'H', the name, destination, flags and attempt count come from our own announcement. Only
    // the chunk size and compression come from the peer's message.
    SendFileInfo(m.LungChunk, peer, push.FileName, m.FileId, push.DestPath, 'H', push.OnFileTransfer,
                 push.OnClipboard, m.FileCompression, push.Attempt);
}

void TQRTCFileTransfer::SendFileInfo(int64_t lungChunk, const TFilePeer& peer, const std::string& fileName,
                                     const std::string& idFile, const std::string& destPath, char callerType,
                                     bool onFileTransfer, bool onClipboard, const std::string& compression, int attempt)
{
    const bool json = peer.AcceptJson;
    // Only announced pushes have an entry to close. A 'C' request has nothing to end on failure.
    auto endPush = [&](TQRTCFileTrasnferStatus status) {
        if (callerType == 'H')
            EndAnnounced(idFile, peer.Id, status);
    };
    // The chunk size is validated before any sender object exists, so a refused size leaves
    // nothing to clean up.
    if (lungChunk < 1 || lungChunk > kMaxChunkSize) {
        LogError("[SendFileInfo]: chunk size " + std::to_string(lungChunk) + " refused for " + idFile);
        SendFileError(peer.Id, callerType, idFile);
        endPush(TQRTCFileTrasnferStatus::FTS_FileError);
        return;
    }
    TFileControlInit init;
    // Checksums are computed only for peers that do not accept JSON.
    init.CalculateCheckSum = !json;
    init.OnFileTransfer = onFileTransfer;
    init.OnClipboard = onClipboard;
    init.ChunkSize = lungChunk;
    init.IdDesktopControl = m_deps.Link ? m_deps.Link->OwnId() : std::string();
    init.FileName = fileName;
    init.IdPeer = peer.Id;
    init.DeviceSource = kOwnDevice;
    // The destination device is inferred from the path: any '/' means "MAC", otherwise "PC".
    init.DeviceDest = destPath.find('/') != std::string::npos ? "MAC" : "PC";
    init.Id = idFile;
    init.DestPath = destPath;
    init.Local = true;
    init.CallerType = callerType;
    init.WeAreHost = peer.IsControl;
    init.Now = m_deps.Now;
    if (!json)
        WriteLog("[SendFileInfo]: TFileControl.Create with checksum");
    else
        WriteLog("[SendFileInfo]: TFileControl.Create without checksum");
    std::string error;
    auto f = TFileControl::CreateSender(init, error);
    if (!f) {
        WriteLog("[SendFileInfo]:File " + fileName + " not found");
        SendFileError(peer.Id, callerType, idFile);
        endPush(TQRTCFileTrasnferStatus::FTS_FileError);
        return;
    }
    m_active = true;
    // Only "ZLIB" and "NCOMP" pass through. Any other value, including an unknown one, becomes the
    // empty string.
    f->SetCompression(compression == "ZLIB" || compression == "NCOMP" ? compression : std::string());
    f->SetTransferAttempts(attempt);
    WriteLog("[SendFileInfo]: TFileControl.Create " + std::string(1, callerType) + " " + fileName + " " + destPath +
             " " + std::to_string(lungChunk) + " LW " + f->LastWriteTime());
    WriteLog("[SendFileInfo] LiveCount after Create: " + std::to_string(TFileControl::LiveCount()));
    TFileMessage info;
    info.Command = "InfoFile";
    info.CallerType = callerType;
    info.FileId = idFile;
    info.NChunks = f->TotalChunks();
    info.FCheckSum = f->Checksum();
    info.FileSize = f->Size();
    info.FLastChunkSize = f->LastChunkSize();
    info.FileInUse = f->FileLocked();
    info.FileAttribute = f->Attribute();
    info.FLastWrite = f->LastWriteTime();
    info.FileCompression = f->Compression();
    info.OnFileTransfer = onFileTransfer;
    // A locked file is still answered with InfoFile, with FileInUse set, so the receiver learns
    // why. It is then released and never queued.
    if (f->FileLocked()) {
        WriteLog("[SendFileInfo]:FILE " + fileName + " LOCKED " + idFile + " ");
        Send(peer.Id, info, json);
        if (callerType == 'H')
            endPush(TQRTCFileTrasnferStatus::FTS_FileInUse);
        else if (!onClipboard)
            RaiseHostEvent(f, TQRTCFileTrasnferStatus::FTS_FileInUse, TFT_Event::TFT_Complete, 0, 0);
        f->ReleaseFile();
        return;
    }
    WriteLog("[SendFileInfo]:Try to add file to queue " + std::string(1, callerType) + " " + idFile + " (" +
             std::to_string(lungChunk) + ") " + destPath);
    {
        std::lock_guard lock(m_cs);
        auto* map = MapFor(false, callerType);
        // If the id is already queued for a different peer, the new sender is released silently
        // and that peer gets no answer. If it is queued for the same peer, the old sender is
        // stopped, removed and released before the new one takes its place.
        if (auto old = map->TryGet(idFile)) {
            if (old->IdPeer() != peer.Id) {
                LogError("[SendFileInfo]: " + idFile + " belongs to another peer");
                f->ReleaseFile();
                return;
            }
            // Asked again: the older sender makes way.
            old->StopTransferFile();
            map->Remove(old);
            old->ReleaseFile();
        }
        map->AddOrReplace(f);
        // The announcement is erased only once the sender is queued. The lock order is m_cs first,
        // then m_announcedLock.
        if (callerType == 'H') {
            std::lock_guard a(m_announcedLock);
            m_announced.erase(idFile);
        }
    }
    if (callerType == 'C' && !onClipboard)
        RaiseHostEvent(f, TQRTCFileTrasnferStatus::FTS_Transferring, TFT_Event::TFT_Add, 0, 0);
    // If InfoFile cannot be sent, the sender that was just queued is removed with FTS_FileError.
    if (!Send(peer.Id, info, json))
        DeleteFileFromList(idFile, TQRTCFileTrasnferStatus::FTS_FileError, ListFor(false, callerType), callerType, f);
}

// Streams every chunk of an already queued sender on a worker thread. ClaimSender allows only one
// streamer per file, so a repeated SendFile is ignored.
void TQRTCFileTransfer::SendCompleteFile(IFileControl f, char caller)
{
    WriteLog("[ClientWebRTCReceiveDataJSON]:RECIVED SendFile " + f->Id() + "|" + std::string(1, caller) +
             " Start SendCompleteFile");
    if (!f->ClaimSender()) {
        LogError("[SendCompleteFile] " + f->Id() + " already being sent: SendFile ignored");
        return;
    }
    // The lambda captures f by value, which keeps the control alive for as long as the thread
    // runs.
    m_threads.Spawn([this, f, caller] {
        const std::string id = f->Id();
        const std::string peer = f->IdPeer();
        WriteLog("[TTHSendCompleteFile.execute] START ");
        TFileTimings t;
        {
            // The timings are copied once under the lock, so the whole transfer uses one
            // consistent set.
            std::lock_guard lock(m_settingsLock);
            t = m_timings;
        }
        auto& link = *m_deps.Link;
        const uint64_t channel = link.StreamChannel(peer);
        std::string error;
        bool aborted = false;
        int64_t i = 1;
        const int64_t total = f->TotalChunks();
        // Without a channel the loop body never runs, and the error path below reports "no
        // channel".
        if (!channel) {
            aborted = true;
            error = "no channel";
        }
        // The send buffer is kept between half the channel's limit and the
        // limit itself; we sleep on its low-water notification in between.
        const int64_t maxQueue = channel ? link.MaxSendQueueSize(channel) : 0;
        // Each message is counted at its worst case: the headroom, a full chunk and 64 bytes of
        // slack.
        const int64_t message = static_cast<int64_t>(kMessageHeadroom) + f->ChunkSize() + 64;
        // When the channel reports no limit, the high-water mark is twice the chunk size but at
        // least 131072. For example, with 262144-byte chunks high is 524288 and low is 262144.
        int64_t high = maxQueue > 0 ? maxQueue - 8192 - message : std::max<int64_t>(2 * f->ChunkSize(), 131072);
        // High never drops below one chunk, so a small channel limit cannot make every send wait.
        high = std::max<int64_t>(high, f->ChunkSize());
        const int64_t low = high / 2;
        WriteLog("[TTHSendCompleteFile.execute] DC stats: MaxSendQueueSize=" + std::to_string(maxQueue));
        const std::string compression = f->Compression();
        std::string buffer;
        // A single buffer is reserved once and refilled for every chunk.
        buffer.reserve(kMessageHeadroom + static_cast<size_t>(f->ChunkSize()) + 1024);
        const auto started = Now();
        // Chunks are numbered from 1. After a complete run, i is total+1, which is what the EXIT
        // log shows.
        for (; !aborted && i <= total; ++i) {
            if (f->StopToTransferFile() || Terminating()) {
                WriteLog("[TTHSendCompleteFile.execute] " + id + " break by user at " + std::to_string(i) + "/" +
                         std::to_string(total));
                break;
            }
            int uncompressed = 0;
            // No checksum is passed, so every chunk is read and sent. The compression is fixed for
            // the whole run.
            f->GetChunk(buffer, kMessageHeadroom, i, uncompressed, error, {}, compression);
            if (!error.empty()) {
                LogError("[TTHSendCompleteFile.execute] " + id + " ERR: " + error);
                error = "Data not read ERR:" + error;
                aborted = true;
                break;
            }
            FillChunkHeader(buffer, caller, id, i);
            // Sending waits while the buffered amount is at or above high. Each wait lasts up to
            // 200 ms for it to fall below low. If the stall lasts longer than StreamStall,
            // measured from the start of the wait, the transfer is aborted.
            if (link.BufferedAmount(channel) >= high) {
                const auto waitStart = Now();
                while (link.BufferedAmount(channel) >= high) {
                    if (f->StopToTransferFile() || Terminating())
                        break;
                    if (Now() - waitStart > t.StreamStall) {
                        error = "TIMEOUT: Buffer stall detected at chunk " + std::to_string(i) + "/" +
                                std::to_string(total);
                        LogError("[TTHSendCompleteFile.execute] " + error +
                                 ". Connection may be blocked. Aborting transfer.");
                        aborted = true;
                        break;
                    }
                    link.WaitBufferedBelow(channel, low, std::chrono::milliseconds(200));
                }
                // The current chunk is not sent. Continuing lets the loop condition end an aborted
                // run, while a stop is logged and broken by the check at the top of the loop.
                if (aborted || f->StopToTransferFile() || Terminating())
                    continue;
            }
            if (!link.SendChunkMessage(peer, channel, buffer, std::chrono::milliseconds(3000))) {
                error = "connection broken";
                LogError("[TTHSendCompleteFile.execute] " + id + " break: connection broken");
                aborted = true;
                break;
            }
            // Counters grow by uncompressed bytes, so progress stays in file bytes even when the
            // data is compressed.
            f->BytesSent += uncompressed;
            m_bytesSended += uncompressed;
            SyncOnSendBytes(f, uncompressed, f->BytesSent);
        }
        const double seconds = std::chrono::duration<double>(Now() - started).count();
        if (seconds > 0 && f->BytesSent > 0)
            WriteLog("[TTHSendCompleteFile.execute]***** STATS ******  AVERAGE " +
                     std::to_string(f->BytesSent * 8.0 / seconds / 1e6) + " Mbps");
        WriteLog("[TTHSendCompleteFile.execute]:" + id + " EXIT " + std::to_string(i) + "/" + std::to_string(total));
        // A stop by the user or by termination is not treated as an error here. Only aborted runs
        // go through error cleanup.
        if (aborted) {
            WriteLog("[TTHSendCompleteFile.execute] Notifying error for cleanup: " + id);
            OnSendCompleteFileError(id, peer, caller, error.empty() ? "Connection broken or buffer stall" : error);
        }
    });
}

// Looks up the sender by id and peer. If the sender was already removed, nothing more is sent or
// deleted.
void TQRTCFileTransfer::OnSendCompleteFileError(const std::string& idFile, const std::string& idDest, char caller,
                                                const std::string& error)
{
    auto f = Find(false, caller, idFile, idDest);
    if (!f) {
        WriteLog("[OnSendCompleteFileError] " + idFile + " not found ");
        return;
    }
    LogError("[OnSendCompleteFileError] " + idFile + " " + error);
    // The receiver hears of it at once instead of waiting for chunks that never come.
    SendFileError(idDest, caller, idFile);
    DeleteFileFromList(idFile, TQRTCFileTrasnferStatus::FTS_FileError, ListFor(false, caller), caller, f);
}

// Serves a single chunk on the receiver's request, as an alternative to streaming.
void TQRTCFileTransfer::SendFileChunk(const TFilePeer& peer, const TFileMessage& m)
{
    const char caller = m.CallerType;
    auto f = Find(false, caller, m.FileId, peer.Id);
    if (!f) {
        WriteLog("[SendFileChunk] " + m.FileId + " not founded " + std::string(1, caller ? caller : '?'));
        return;
    }
    // A chunk number outside 1..TotalChunks is ignored without an error reply.
    if (m.ReqChunk < 1 || m.ReqChunk > f->TotalChunks()) {
        LogError("[SendFileChunk] " + m.FileId + " chunk " + std::to_string(m.ReqChunk) + " outside 1.." +
                 std::to_string(f->TotalChunks()));
        return;
    }
    auto& link = *m_deps.Link;
    // The data channel is opened on the first request and then reused for every later chunk of
    // this file.
    if (!f->DataChannel()) {
        const uint64_t channel = link.OpenFileChannel(peer.Id);
        f->SetDataChannel(channel);
        WriteLog("[SendFileChunk]: dataChannel created " + std::to_string(channel));
    }
    std::string message;
    int uncompressed = 0;
    std::string error;
    // The receiver's checksum is passed along. A negative result is answered with Checkusum10OK
    // instead of data, and its magnitude is counted as sent; for example, -65536 adds 65536.
    const int64_t got = f->GetChunk(message, kMessageHeadroom, m.ReqChunk, uncompressed, error, m.FCheckSum,
                                    f->Compression());
    if (!error.empty()) {
        LogError("[SendFileChunk] " + m.FileId + " " + error);
        SendFileError(peer.Id, caller, m.FileId);
        DeleteFileFromList(m.FileId, TQRTCFileTrasnferStatus::FTS_FileError, ListFor(false, caller), caller, f);
        return;
    }
    int64_t counted = 0;
    if (got < 0) {
        TFileMessage ok;
        ok.Command = "Checkusum10OK";
        ok.CallerType = caller;
        ok.FileId = m.FileId;
        ok.ReqChunk = m.ReqChunk;
        SendText(peer.Id, ok);
        counted = -got;
        if (caller == 'C')
            WriteLog("[SendFileChunk] SyncOnHostEventFileTransfer not OnClipboard GC_Control ");
    } else {
        FillChunkHeader(message, caller, m.FileId, m.ReqChunk);
        if (!link.SendChunkMessage(peer.Id, f->DataChannel(), message, std::chrono::milliseconds(3000))) {
            LogError("[SendFileChunk] " + m.FileId + " chunk " + std::to_string(m.ReqChunk) + " not sent");
            // Nothing is counted for an unsent chunk, so the retried request is not counted twice.
            return; // the receiver asks again
        }
        counted = uncompressed;
    }
    f->BytesSent += counted;
    m_bytesSended += counted;
    // Reported progress is capped at the file size, even if retries push BytesSent past it.
    SyncOnSendBytes(f, counted, std::min<int64_t>(f->BytesSent, f->Size()));
}

// Applies a receiver's progress report to the matching sender and forwards it as an event.
void TQRTCFileTransfer::UpdateFileTransferStats(const TFilePeer& peer, const TFileMessage& m)
{
    const char caller = m.CallerType;
    auto f = Find(false, caller, m.FileId, peer.Id);
    if (!f)
        return;
    // The receiver's figures are only as good as the receiver: keep them within the file.
    const int64_t size = f->Size();
    const int64_t prog = std::clamp<int64_t>(m.FileProg, 0, size);
    // Bytes per report are limited to one chunk and to the file size. For example, a 10000-byte
    // file with 65536-byte chunks allows at most 10000, and a negative value becomes 0.
    const int64_t bytes = std::clamp<int64_t>(m.ByteReceive, 0, std::min<int64_t>(size, f->ChunkSize()));
    // If m_cs is busy, the timing fields skip this report but the progress event is still raised.
    if (m_cs.try_lock()) {
        f->MSecToReceiveLastChunk = std::clamp<int64_t>(m.MSEcToReceiveChunk, 0, 86400000);
        f->SizeLastChunkSended = std::clamp<int64_t>(m.RealLengthLastChunk, 0, 1 << 20);
        // The received total grows with each report but never exceeds the file size.
        f->BytesOfFileReceived = std::min<int64_t>(size, f->BytesOfFileReceived + bytes);
        m_cs.unlock();
    }
    // An announced push that is not a clipboard transfer, runs on a transfer and is not sent by
    // the host goes to the OnSendBytes callback. The stop flag is checked only when that callback
    // is delivered. Every other case goes to RaiseHostProgress.
    if (caller == 'H' && !f->OnClipboard() && f->OnFileTransfer() && !f->WeAreHost()) {
        const std::string id = f->Id();
        Deliver(
            [this, f, id, bytes, size, prog] {
                if (OnSendBytes && !f->StopToTransferFile())
                    OnSendBytes(id, bytes, size, prog);
            },
            false);
    } else {
        RaiseHostProgress(f, bytes, prog);
    }
}

void TQRTCFileTransfer::SendDirectoryList(const TFilePeer& peer, const TFileMessage& m)
{
    // The policy must agree to serve the folder. A refused request gets no reply.
    const auto folder = m_deps.Policy->ServeSource(peer, m.Fname, true);
    if (!folder) {
        LogError("[SendMeDir] " + m.Fname + " refused");
        return;
    }
    std::string ownDevice;
    {
        std::lock_guard lock(m_settingsLock);
        ownDevice = m_ownDevice;
    }
    // A "PC" end names its files with "\" (its served folder is drive "C:").
    const char ownDelimiter = DeviceDelimiter(ownDevice);
    // Trailing delimiters are trimmed but at least one character is kept. Then name becomes the
    // last component; for example, "C:\Docs\Work\" on a PC end gives asked "C:\Docs\Work" and name
    // "Work".
    std::string asked = m.Fname;
    while (asked.size() > 1 && (asked.back() == '/' || asked.back() == ownDelimiter))
        asked.pop_back();
    const size_t slash = asked.find_last_of(std::string("/") + ownDelimiter);
    const std::string name = slash == std::string::npos ? asked : asked.substr(slash + 1);
    const char delimiter = DeviceDelimiter(peer.Device);
    std::vector<std::string> items;
    // Paths as the peer named the folder, so each later request passes the same check.
    std::vector<std::string> canonicalItems;
    // The real folder is listed, and the destination is the peer's DestPath plus name, joined with
    // the peer's delimiter.
    ListFolder(*folder, WithTrailingDelimiter(m.DestPath, peer.Device) + name, delimiter, 0, canonicalItems);
    for (auto& item : canonicalItems) {
        // The real folder prefix is swapped for the path the peer asked for. Only the part before
        // the first '|' gets '/' turned into our delimiter, so "/srv/x/a/b.txt|12|…" becomes
        // "C:\Docs\Work\a\b.txt|12|…".
        auto rest = item.substr(folder->size());
        const auto bar = rest.find('|');
        std::replace(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(std::min(bar, rest.size())), '/',
                     ownDelimiter);
        items.push_back(asked + rest);
    }
    WriteLog("[SendMeDir] " + m.Fname + ": " + std::to_string(items.size()) + " files");
    // The list goes out only when a link exists. The last argument is true for any own device
    // other than "PC".
    if (m_deps.Link)
        m_deps.Link->SendFileList(peer.Id, items, 'S', ownDevice != "PC");
}

void TQRTCFileTransfer::HandleRcpFile(const TFilePeer& peer, const TFileMessage& m)
{
    WriteLog("[ClientWebRTCReceiveDataJSON]: GC_RCPFILE: " + m.FName + " " + m.DeviceType);
    std::string ownDevice;
    {
        std::lock_guard lock(m_settingsLock);
        ownDevice = m_ownDevice;
    }
    // Only a file on the clipboard we shared may be fetched this way.
    const auto source = m_deps.Policy->ServeClipboardFile(peer, m.FName);
    if (!source) {
        // Answered like a locked file, so the paste at the other end ends.
        LogError("[RCPFILE] " + m.FName.substr(0, 1024) + " not on the clipboard we shared: refused");
        TFileMessage stop;
        stop.Command = "STRECLI";
        // The stop message carries an id built from the requested name and both ends' ids.
        stop.FileId = MakeFileId(m.FName, "", m.DeviceType, m_deps.Link ? m_deps.Link->OwnId() : std::string(), peer.Id);
        SendText(peer.Id, stop);
        return;
    }
    // Values are copied out because the worker thread outlives the message and peer references.
    const std::string path = *source;
    const std::string id = peer.Id;
    const std::string device = m.DeviceType;
    m_threads.Spawn(
        [=, this] { PrepareToTransferLocalFiles({path}, id, "", ownDevice, device, false, true, 1); });
}

} // namespace qrtc
