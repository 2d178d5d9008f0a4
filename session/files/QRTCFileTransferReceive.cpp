// The receiving end: asking for a file, InfoFile, chunks in both modes,
// the completion test and finalization.
#include "session/files/QRTCFileTransfer.h"

#include "session/protocol/QRTCPacketCodec.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace qrtc {

namespace {

// Creates folder and its missing parents; false when it is still not a folder.
bool MakeFolders(const std::string& folder, bool& existed)
{
    // existed is true only when the folder was already there. On every path that returns true it
    // tells RequestFile whether to send DCreated.
    struct stat st {};
    existed = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (existed)
        return true;
    std::string path;
    size_t start = 0;
    while (start < folder.size()) {
        // The search starts one past start, so a leading '/' never yields an empty prefix. For
        // example, "/a/b/c" creates "/a", "/a/b", then "/a/b/c".
        const size_t slash = folder.find('/', start + 1);
        path = folder.substr(0, slash == std::string::npos ? folder.size() : slash);
        // A prefix that already exists (EEXIST) is not an error. The final stat decides, so a file
        // sitting in the way still gives false.
        if (!path.empty() && ::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
        start = slash;
    }
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Counts the blocks free to unprivileged users times the fragment size. It returns -1 when statvfs
// fails, and HandleInfoFile then skips the space check.
int64_t FreeBytes(const std::string& folder)
{
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0)
        return -1;
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

int64_t FileBytes(const std::string& path)
{
    struct stat st {};
    // lstat does not follow links, so a symlink or any non-regular file counts as zero bytes.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

// An empty value means request mode; ZLIB and NCOMP are the two accepted stream encodings.
bool Known(const std::string& compression) { return compression.empty() || compression == "ZLIB" || compression == "NCOMP"; }

} // namespace

// Builds the receiving record, places it in the list of its caller type, and asks the sender with
// SendMeFile. Every refusal before the record exists goes through refuse, so the other end or the
// owner always hears of it.
void TQRTCFileTransfer::RequestFile(int64_t lungChunk, const std::string& idDest, const std::string& fileName,
                                    int64_t fSize, const std::string& destPath, int attempt, char callerType,
                                    const std::string& deviceSource, const std::string& deviceDest,
                                    bool onFileTransfer, bool onClipboard)
{
    try {
        const auto peer = m_deps.Link ? m_deps.Link->FindPeer(idDest) : std::nullopt;
        const std::string ownId = m_deps.Link ? m_deps.Link->OwnId() : std::string();
        std::string ownDevice;
        {
            std::lock_guard lock(m_settingsLock);
            ownDevice = m_ownDevice;
        }
        // The id depends only on name, destination, device and both ids. Asking again for the same
        // file to the same place gives the same id, and the older record is replaced further down.
        const std::string id = MakeFileId(fileName, destPath, deviceDest, ownId, idDest);
        // Ends a request that never became a record: the sender is told, our queue place freed.
        auto refuse = [&](const std::string& why, TQRTCFileTrasnferStatus status) {
            LogRefusal("push-refused", "[RequestFile]: " + id + " " + fileName + " refused: " + why);
            TFileHostEvent e{id, idDest, fSize, SourceFileName(fileName, deviceSource), destPath,
                             TTRansferType::TTReceive, status, 0, 0, TFT_Event::TFT_Complete, onClipboard,
                             !onClipboard && !onFileTransfer};
            // For a push from the other end, the sender learns of the refusal: FileLocked for a
            // file in use, FileError otherwise.
            if (callerType == 'H') {
                if (status == TQRTCFileTrasnferStatus::FTS_FileInUse) {
                    TFileMessage m;
                    m.Command = "FileLocked";
                    m.FileId = id;
                    m.FileSize = fSize;
                    m.OnFileTransfer = onFileTransfer;
                    Send(idDest, m, PeerJson(idDest));
                } else {
                    SendFileError(idDest, 'H', id);
                }
                RaiseHostEvent(e);
                return;
            }
            // For our own downloads, the queue place the request held is freed, never going below
            // zero.
            if (m_numFileInQueue > 0)
                --m_numFileInQueue;
            // A file-transfer download from a peer that is not the controlling end reports through
            // OnFileComplete; anything else reports through a host event.
            if (onFileTransfer && !(peer && peer->IsControl))
                RaiseFileComplete(id, idDest, fSize, fileName, 0, status, attempt);
            else
                RaiseHostEvent(e);
        };
        if (!peer) {
            refuse("peer unknown", TQRTCFileTrasnferStatus::FTS_FileError);
            return;
        }
        // The chunk size must lie in 1..kMaxChunkSize before any folder or file is touched.
        if (lungChunk < 1 || lungChunk > kMaxChunkSize) {
            refuse("chunk size " + std::to_string(lungChunk), TQRTCFileTrasnferStatus::FTS_FileError);
            return;
        }
        // Where it lands: our own download where the operator chose; a push
        // of the other end only where the policy lets it.
        TPushDestination dest{WithTrailingDelimiter(destPath, kOwnDevice), false};
        if (callerType == 'H') {
            const auto d = m_deps.Policy->PushDestination(*peer, destPath);
            if (!d) {
                refuse("destination " + destPath + " not allowed", TQRTCFileTrasnferStatus::FTS_FileError);
                return;
            }
            dest = *d;
        }
        const std::string finalName = SourceFileName(fileName, deviceSource);
        // A clipboard file never reaches the disk; its name (in any device's
        // form: the host application always says "PC") names nothing here.
        if (!onClipboard && !IsSafeFinalName(finalName)) {
            refuse("file name not allowed", TQRTCFileTrasnferStatus::FTS_FileError);
            return;
        }
        // Starts true so that a clipboard file, which makes no folder, never sends DCreated.
        bool existed = true;
        if (!onClipboard && !MakeFolders(dest.Folder, existed)) {
            refuse("folder " + dest.Folder + " cannot be made", TQRTCFileTrasnferStatus::FTS_FileError);
            return;
        }
        const bool json = peer->AcceptJson;
        if (json)
            WriteLog("[RequestFile]: TFileControl.Create without checksum");
        WriteLog("[RequestFile]: TFileControl.Create source:" + fileName + " dest: " + dest.Folder + " " +
                 deviceSource + " -> " + deviceDest);
        TFileControlInit init;
        init.OnFileTransfer = onFileTransfer;
        init.OnClipboard = onClipboard;
        init.ChunkSize = lungChunk;
        init.IdDesktopControl = ownId;
        init.FileName = fileName;
        init.IdPeer = idDest;
        init.DeviceSource = deviceSource;
        init.DeviceDest = deviceDest;
        init.Id = id;
        init.DestPath = dest.Folder;
        init.FinalName = finalName;
        init.Local = false;
        // A negative announced size is stored as zero.
        init.FileSize = std::max<int64_t>(0, fSize);
        init.CallerType = callerType;
        init.WeAreHost = peer->IsControl;
        init.FreeName = dest.FreeName;
        init.Now = m_deps.Now;
        std::string error;
        auto f = TFileControl::CreateReceiver(init, error);
        if (!f) {
            refuse(error, TQRTCFileTrasnferStatus::FTS_FileError);
            return;
        }
        f->SetTransferAttempts(attempt);
        WriteLog("[RequestFile] LiveCount after Create: " + std::to_string(TFileControl::LiveCount()));
        if (!existed && callerType == 'H') {
            WriteLog("[RequestFile]:Send GV_DirCreated " + dest.Folder);
            TFileMessage m;
            m.Command = "DCreated";
            // DCreated carries the destination as the peer wrote it, not our local folder.
            m.Folder = destPath;
            SendText(idDest, m);
        }
        // A destination file in use is released before refusing, and a push's sender then receives
        // FileLocked.
        if (f->FileLocked()) {
            if (callerType == 'H')
                WriteLog("[RequestFile] SyncOnHostEventFileTransfer FTS_FileInUse GC_IsHost not OnClipboard " + id);
            f->ReleaseFile();
            refuse("destination in use", TQRTCFileTrasnferStatus::FTS_FileInUse);
            return;
        }
        WriteLog("[RequestFile]:Try to add file to queue " + id + " (" + std::to_string(lungChunk) + ") " +
                 std::string(1, callerType));
        auto* map = MapFor(true, callerType);
        if (!map) {
            f->ReleaseFile();
            return;
        }
        // The older record is stopped and deleted as Cancelled before the new one is added under
        // the engine lock.
        if (auto old = map->TryGet(id)) {
            // The same file asked again: the older transfer makes way.
            old->StopTransferFile();
            DeleteFileFromList(id, TQRTCFileTrasnferStatus::FTS_Cancelled, ListFor(true, callerType), old->CallerType(),
                               old);
        }
        {
            std::lock_guard lock(m_cs);
            map->AddOrReplace(f);
        }
        if (callerType == 'H')
            RaiseHostEvent(f, TQRTCFileTrasnferStatus::FTS_Verifying, TFT_Event::TFT_Add, 0, 0);
        // The compression chosen here goes out in SendMeFile; an InfoFile naming another one
        // replaces it in StartRequestChunks.
        const std::string compression =
            ChooseCompression(TCompressionPeer{true, peer->FullVersion, peer->Device, peer->AcceptJson}, fileName);
        f->SetCompression(compression);
        TFileMessage m;
        m.Command = "SendMeFile";
        m.CallerType = callerType;
        m.FileId = id;
        m.Fname = fileName;
        m.DestPath = destPath;
        m.Attempt = attempt;
        m.LungChunk = lungChunk;
        m.OnFileTransfer = onFileTransfer;
        m.OnClipboard = onClipboard;
        m.FileCompression = compression;
        WriteLog("[RequestFile]:Send to " + idDest + " " + EncodeFileMessage(m, json));
        // If SendMeFile cannot be sent, the record just added is removed as an error.
        if (!Send(idDest, m, json))
            DeleteFileFromList(id, TQRTCFileTrasnferStatus::FTS_FileError, ListFor(true, callerType), callerType, f);
    } catch (const std::exception& ex) {
        LogError(std::string("[RequestFile]:EX ") + ex.what());
    }
}

void TQRTCFileTransfer::EndReceiveInError(const IFileControl& f, char caller, const std::string& why, bool tellPeer)
{
    LogError("[WriteFileChunk] " + f->Id() + " " + why);
    // Stopping first makes a worker that still holds the record see the stop before the record
    // leaves its list.
    f->StopTransferFile();
    if (tellPeer)
        SendFileError(f->IdPeer(), caller, f->Id());
    DeleteFileFromList(f->Id(), TQRTCFileTrasnferStatus::FTS_FileError, ListFor(true, caller), caller, f);
}

void TQRTCFileTransfer::HandleInfoFile(const TFilePeer& peer, const TFileMessage& m, bool json)
{
    const char caller = m.CallerType;
    auto f = Find(true, caller, m.FileId, peer.Id);
    if (!f) {
        WriteLog("[ StartRequestChunks] er " + m.FileId + " not found ");
        return;
    }
    // ClaimInfo lets only the first InfoFile for a record proceed; a repeat cannot reset the
    // geometry.
    if (!f->ClaimInfo()) {
        LogError("[ StartRequestChunks] " + m.FileId + " second InfoFile ignored");
        return;
    }
    // The sender found the file in use; SetFileInUse ends the record and frees its queue place.
    if (m.FileInUse) {
        // Both pulls and pushes end here, so the queue place is freed either way.
        SetFileInUse(m.FileId, peer.Id, "", m.FileSize, m.OnFileTransfer);
        return;
    }
    const auto geometry = ComputeGeometry(m.FileSize, f->ChunkSize());
    if (!geometry) {
        EndReceiveInError(f, caller, "size " + std::to_string(m.FileSize) + " refused", true);
        return;
    }
    // An empty file requests no chunks: it gets a geometry of 0 bytes in one chunk and is
    // finalized at once.
    if (m.FileSize == 0) {
        WriteLog(std::string(json ? "[ClientWebRTCReceiveDataJSON]" : "[ClientWebRTCReceiveData]") +
                 ": call Close0kFileTransfer ");
        if (!f->SetAnnouncedGeometry(0, 1)) {
            EndReceiveInError(f, caller, "empty file geometry", true);
            return;
        }
        // The text form carries attributes and time as well: an empty file keeps them too.
        Close0kFileTransfer(f, caller, static_cast<int>(std::clamp<int64_t>(m.FileAttribute, 0, 0x7fffffff)),
                            m.FLastWrite);
        return;
    }
    // The announced chunk count must match the one computed from size and chunk size. For example,
    // if the geometry gives 3 chunks and NChunks says 4, the file ends in error.
    if (m.NChunks != geometry->totalChunks) {
        EndReceiveInError(f, caller,
                          std::to_string(m.NChunks) + " chunks announced for " + std::to_string(m.FileSize) +
                              " bytes, " + std::to_string(geometry->totalChunks) + " expected",
                          true);
        return;
    }
    // Bytes already held in the temp file count as room. For example, a 100 MB file with 60 MB
    // free and 50 MB in the temp file still proceeds. An unknown free size (-1) skips the check.
    if (!f->OnClipboard()) {
        const int64_t room = FreeBytes(f->DestPath());
        const int64_t have = FileBytes(f->TempFileName());
        if (room >= 0 && m.FileSize > room + have) {
            EndReceiveInError(f, caller,
                              std::to_string(m.FileSize) + " bytes do not fit in " + std::to_string(room) + " free",
                              true);
            return;
        }
    }
    StartRequestChunks(f, caller, m);
}

void TQRTCFileTransfer::StartRequestChunks(const IFileControl& f, char caller, const TFileMessage& m)
{
    try {
        // A compression named by the sender overrides the one chosen in RequestFile. It is checked
        // against the known values before anything is requested.
        if (!m.FileCompression.empty())
            f->SetCompression(m.FileCompression);
        const std::string compression = f->Compression();
        if (!Known(compression)) {
            EndReceiveInError(f, caller, "compression " + compression + " unknown", true);
            return;
        }
        if (!f->SetAnnouncedGeometry(m.FileSize, m.NChunks)) {
            EndReceiveInError(f, caller, "geometry refused", true);
            return;
        }
        f->SetChecksum(m.FCheckSum);
        f->SetAttribute(static_cast<int>(std::clamp<int64_t>(m.FileAttribute, 0, 0x7fffffff)));
        f->SetLastWriteTime(m.FLastWrite);
        // With compression, a single SendFile asks the sender to stream the whole file. Without
        // it, RequestWorker asks for chunks one by one.
        if (!compression.empty()) {
            WriteLog("[ StartRequestChunks] SendRequestStartFileTransfer  " + f->Id() + " " + compression);
            // Sent from a spawned thread so the InfoFile handler returns. A failed send ends the
            // record as an error.
            m_threads.Spawn([this, f, caller] {
                TFileMessage s;
                s.Command = "SendFile";
                s.CallerType = caller;
                s.FileId = f->Id();
                if (!Send(f->IdPeer(), s, PeerJson(f->IdPeer()))) {
                    LogError("[TTHStartRequestChunks.Execyte] exited because SendMSGToPeer fails  DeleteFileFromList "
                             "FTS_FileError " +
                             f->Id());
                    DeleteFileFromList(f->Id(), TQRTCFileTrasnferStatus::FTS_FileError, ListFor(true, caller), caller, f);
                }
            });
        } else {
            WriteLog("[ StartRequestChunks] SendRequestChunkFile  " + f->Id());
            m_threads.Spawn([this, f, caller] { RequestWorker(f, caller); });
        }
    } catch (const std::exception& ex) {
        LogError("[StartRequestChunks]  " + f->Id() + "  EX  " + ex.what());
    }
}

void TQRTCFileTransfer::Close0kFileTransfer(const IFileControl& f, char caller, int attr, const std::string& lastWrite)
{
    // Zero attributes and an empty time leave the record's own values unchanged.
    if (attr != 0) {
        f->SetAttribute(attr);
        WriteLog("[Close0kFileTransfer] " + f->Id() + " Set Attribute: " + std::to_string(attr));
    }
    if (!lastWrite.empty()) {
        f->SetLastWriteTime(lastWrite);
        WriteLog("[Close0kFileTransfer] " + f->Id() + " Set LastWriteTime: " + lastWrite);
    }
    WriteLog("[Close0kFileTransfer]  FinalizeFile " + f->Id() + " File ");
    // ClaimFinalize lets only one caller finalize a record, whichever path reaches it first.
    if (f->ClaimFinalize())
        FinalizeFile(f, caller);
    WriteLog("[Close0kFileTransfer] " + f->Id() + " File FinalizeFiled");
}

void TQRTCFileTransfer::RequestWorker(IFileControl f, char caller)
{
    TFileTimings t;
    {
        std::lock_guard lock(m_settingsLock);
        t = m_timings;
    }
    const std::string peer = f->IdPeer();
    const bool json = PeerJson(peer);
    // A chunk is settled once it is written, confirmed by a checksum set, or the file is
    // verifying, completed or stopped.
    auto settled = [&](int64_t n) {
        const auto s = f->TransferStatus();
        return f->IsChunkReceived(n) || f->SetConfirmed == n || s == TQRTCFileTrasnferStatus::FTS_Verifying ||
               s == TQRTCFileTrasnferStatus::FTS_Completed || f->StopToTransferFile();
    };
    // Several requests are out at once, so the sender always has the next
    // chunk to send and this thread wakes once per few chunks, not per chunk.
    // A request with a checksum set goes alone past its end: a confirmed set
    // marks its ten chunks, and a chunk of them asked beside it would then
    // arrive twice.
    struct TAsked {
        int64_t n = 0;
        std::string checksum;
        int sends = 0;
        std::chrono::steady_clock::time_point first, last;
    };
    std::vector<TAsked> asked;
    // Ends the file when the peer is gone or down. It returns false, without deleting again, when
    // the record already left its list.
    auto ask = [&](TAsked& a) {
        const auto p = m_deps.Link ? m_deps.Link->FindPeer(peer) : std::nullopt;
        if (!p || !p->Up) {
            LogError("[TTHSendRequestChunkFile.Execute]: Peer disconnected  " + peer +
                     " DeleteFileFromList FTS_FileError " + f->Id());
            DeleteFileFromList(f->Id(), TQRTCFileTrasnferStatus::FTS_FileError, ListFor(true, caller), caller, f);
            return false;
        }
        if (!Find(true, caller, f->Id(), peer)) {
            WriteLog("[TTHSendRequestChunkFile.Execute] exited because f=nil ->DeleteFileFromList FTS_FileError " +
                     f->Id());
            return false;
        }
        if (a.sends > 0) {
            // Marks the chunk as asked twice, so WriteFileChunk accepts a second copy of it as
            // harmless.
            f->MarkReRequested(a.n); // a late first copy is then dropped, not an error
            WriteLog("[TTHSendRequestChunkFile.Execute]:  Retry " + f->Id() + " Attempt :" +
                     std::to_string(a.sends + 1) + " Chunk Requested:" + std::to_string(a.n));
        }
        TFileMessage m;
        m.Command = "SendMeChunk";
        m.CallerType = caller;
        m.FileId = f->Id();
        m.ReqChunk = a.n;
        m.FCheckSum = a.checksum;
        Send(peer, m, json);
        a.last = Now();
        if (a.sends++ == 0)
            a.first = a.last;
        return true;
    };
    // The window holds at least one request even when the setting is zero or negative.
    const int64_t window = std::max(1, t.ChunkRequestsInFlight);
    // NextMissingChunk returns 0 when nothing after its argument is missing, which ends the
    // filling loop below.
    int64_t next = f->NextMissingChunk(0);
    while (!Terminating() && !f->StopToTransferFile()) {
        std::erase_if(asked, [&](const TAsked& a) { return settled(a.n); });
        const auto s = f->TransferStatus();
        if (s == TQRTCFileTrasnferStatus::FTS_Verifying || s == TQRTCFileTrasnferStatus::FTS_Completed) {
            WriteLog("[TTHSendRequestChunkFile.Execute]: " + f->Id() + " completed");
            return;
        }
        bool setOut = std::any_of(asked.begin(), asked.end(), [](const TAsked& a) { return !a.checksum.empty(); });
        // Requests are added until the window is full, the chunks run out, or a checksum-set
        // request goes out.
        while (!setOut && next != 0 && static_cast<int64_t>(asked.size()) < window) {
            const int64_t n = next;
            next = f->NextMissingChunk(n);
            if (f->IsChunkReceived(n))
                continue;
            TAsked a;
            a.n = n;
            try {
                if (f->WantsChecksumSet(n))
                    a.checksum = f->GetChechsumSet(n);
            } catch (const std::exception& ex) {
                LogError(std::string("[getChecksum10] ex: ") + ex.what());
            }
            // Records which chunk the set was asked for; HandleChecksumSetOK accepts an answer
            // only for that chunk.
            f->SetRequestedFor = a.checksum.empty() ? 0 : n;
            setOut = !a.checksum.empty();
            asked.push_back(std::move(a));
            if (!ask(asked.back()))
                return;
        }
        // With nothing outstanding and nothing left to ask, the chunk writer's FileTransferStatus
        // finalizes the file.
        if (asked.empty()) {
            if (next == 0)
                return; // all written: the writer finalizes
            continue;
        }
        // Repeat what is overdue; a request that stayed unanswered too long ends the file.
        const auto now = Now();
        auto due = now + t.ChunkRequestLimit;
        for (auto& a : asked) {
            // With the defaults (retry 1300 ms, 3 attempts, limit 7000 ms), a chunk is sent at 0,
            // 1.3 s and 2.6 s. At 3.9 s it has reached three sends and is declared lost.
            const auto retryAt = std::min(a.last + t.ChunkRequestRetry, a.first + t.ChunkRequestLimit);
            if (now < retryAt) {
                due = std::min(due, retryAt);
                continue;
            }
            if (a.sends >= t.ChunkRequestAttempts || now - a.first >= t.ChunkRequestLimit) {
                LogError("[TTHSendRequestChunkFile.Execute]:" + f->Id() + " Chunk Lost DeleteFileFromList FTS_FileError ");
                EndReceiveInError(f, caller, "chunk " + std::to_string(a.n) + " lost", true);
                return;
            }
            if (!ask(a))
                return;
            due = std::min(due, std::min(a.last + t.ChunkRequestRetry, a.first + t.ChunkRequestLimit));
        }
        // Woken when half the window is written (or a set answered), so
        // requests go out a few at a time.
        const int64_t refill = setOut ? 1 : std::max<int64_t>(1, std::min<int64_t>(window / 2, asked.size()));
        // Records the received count at which this worker wants waking, set before the wait
        // starts.
        f->WakeAtReceived = f->ReceivedChunks() + refill;
        auto answered = [&] {
            int64_t k = 0;
            for (const auto& a : asked)
                k += settled(a.n);
            return k >= refill || (setOut && f->SetConfirmed == asked.back().n);
        };
        // The extra millisecond makes the earliest retry time already past when the wait ends on
        // time.
        WaitUntil(answered, std::chrono::duration_cast<std::chrono::milliseconds>(due - Now()) +
                                std::chrono::milliseconds(1));
    }
}

void TQRTCFileTransfer::WriteFileChunk(const std::string& peerId, const std::string& chunk)
{
    try {
        const auto header = ParseFileChunk(chunk);
        if (!header) {
            LogRefusal("chunk-header", "[ClientWebRTCReceiveDataByte]: wrong packet " + std::to_string(chunk.size()));
            return;
        }
        const char caller = header->callerType;
        const std::string& id = header->fileId;
        const int64_t n = header->chunkNumber;
        auto f = Find(true, caller, id, peerId);
        // A chunk for an unknown record tells the sender with FileError. A chunk that arrives
        // before InfoFile ends the record.
        if (!f || !f->InfoReceived()) {
            LogRefusal("chunk-unknown-file", "[WriteFileChunk] File " + id + " <" + std::string(1, caller) + "> not found ");
            if (!f)
                SendFileError(peerId, caller, id);
            else
                EndReceiveInError(f, caller, "chunk before InfoFile", true);
            return;
        }
        // Chunks already in flight when a file was stopped are dropped without an answer.
        if (f->StopToTransferFile())
            return; // stopped: what was already on its way is dropped
        if (n < 1 || n > f->TotalChunks()) {
            EndReceiveInError(f, caller, "chunk " + std::to_string(n) + " outside 1.." + std::to_string(f->TotalChunks()),
                              true);
            return;
        }
        const auto now = Now();
        // The first chunk only sets the time; intervals are measured from the second chunk on.
        if (f->DateTineReceivePreviousChunk.time_since_epoch().count() != 0)
            f->MSecToReceiveLastChunk =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - f->DateTineReceivePreviousChunk).count();
        f->DateTineReceivePreviousChunk = now;
        const std::string compression = f->Compression();
        int64_t written = 0;
        std::string error;
        const char* data = chunk.data() + kFileChunkHeaderBytes;
        const size_t length = chunk.size() - kFileChunkHeaderBytes;
        const auto outcome = f->WriteChunk(data, length, n, compression, written, error);
        if (outcome == TWriteOutcome::Duplicate) {
            WriteLog("[WriteFileChunk] Chunk " + std::to_string(n) + " just received");
            // A second copy of a chunk is tolerated only when that chunk was asked for again;
            // otherwise the file ends.
            if (!f->WasReRequested(n))
                EndReceiveInError(f, caller, "chunk " + std::to_string(n) + " received twice", true);
            return;
        }
        if (outcome == TWriteOutcome::Failed) {
            LogError("[WriteFileChunk] ERROR " + id + " [" + std::to_string(n) + "] : " + error);
            LogError("[ClientWebRTCReceiveDataByte]: WriteFileChunk in error " + id);
            EndReceiveInError(f, caller, error, true);
            return;
        }
        const int64_t received = f->ReceivedChunks();
        const bool all = received == f->TotalChunks();
        // For example, with size 2500 and chunk size 1000, two received chunks count as 2000
        // bytes. All three count as 2500, because the last chunk is short.
        const int64_t held = all ? f->Size() : std::min<int64_t>(f->Size(), received * f->ChunkSize());
        m_bytesReceived += written;
        // In stream mode the sender hears ProgFile on chunk 1, on every tenth chunk and on the
        // last. For 25 chunks that is 1, 10, 20 and 25.
        if (!compression.empty() && (n == 1 || n % 10 == 0 || all)) {
            TFileMessage p;
            p.Command = "ProgFile";
            p.CallerType = caller;
            p.TransferType = "R";
            p.FileId = id;
            p.SenderId = m_deps.Link ? m_deps.Link->OwnId() : std::string();
            p.Fname = f->FileName();
            p.FileSize = f->Size();
            p.DestPath = f->DestPath();
            p.FileProg = held;
            p.ByteReceive = written;
            p.MSEcToReceiveChunk = f->MSecToReceiveLastChunk;
            p.RealLengthLastChunk = static_cast<int64_t>(length);
            p.OnFileTransfer = f->OnFileTransfer();
            p.OnClipboard = f->OnClipboard();
            if (!Send(peerId, p, PeerJson(peerId)))
                LogError("[WriteFileChunk] not set msg to peer " + peerId);
        }
        ReportReceiveProgress(f, caller, written, held);
        // Wakes a RequestWorker waiting on this record, then checks whether the file is complete.
        Notify(f.get());
        FileTransferStatus(f, caller);
    } catch (const std::exception& ex) {
        LogError(std::string("[ClientWebRTCReceiveDataByte]: EX ") + ex.what());
    }
}

void TQRTCFileTransfer::HandleChecksumSetOK(const TFilePeer& peer, const TFileMessage& m, bool)
{
    const char caller = m.CallerType;
    WriteLog("[ClientWebRTCReceiveData]: GC_Checkusum10OK " + m.FileId + " " + std::to_string(m.ReqChunk) + " " +
             std::string(1, caller ? caller : '?'));
    auto f = Find(true, caller, m.FileId, peer.Id);
    if (!f)
        return;
    // Only the chunk we asked for with a checksum set: anything else would mark chunks we never had.
    int64_t expected = m.ReqChunk;
    // The exchange succeeds only when ReqChunk is the chunk asked for with a set, and it clears
    // the mark. A repeated or unasked answer is refused.
    if (m.ReqChunk < 1 || !f->SetRequestedFor.compare_exchange_strong(expected, 0)) {
        LogError("[Checkusum10OK] " + m.FileId + " chunk " + std::to_string(m.ReqChunk) + " was not asked with a set");
        return;
    }
    // The set's chunks are taken from what is already on disk here; zero or fewer covered chunks
    // ends the file.
    const int64_t covered = f->WriteFileSetChunkFromLocal(m.ReqChunk);
    if (covered <= 0) {
        EndReceiveInError(f, caller, "[WriteFile10ChunkFromLocal] chunks " + std::to_string(m.ReqChunk) + " not taken",
                          true);
        return;
    }
    // Lets the RequestWorker count the set as answered and ask for what follows.
    f->SetConfirmed = m.ReqChunk;
    const int64_t received = f->ReceivedChunks();
    const int64_t held = received == f->TotalChunks() ? f->Size() : std::min<int64_t>(f->Size(), received * f->ChunkSize());
    ReportReceiveProgress(f, caller, covered, held);
    Notify(f.get());
    FileTransferStatus(f, caller);
}

TQRTCFileTrasnferStatus TQRTCFileTransfer::FileTransferStatus(const IFileControl& f, char caller)
{
    // Every caller before the last chunk gets Transferring. After that, only the caller that wins
    // ClaimFinalize goes on; the others get Verifying.
    if (f->ReceivedChunks() != f->TotalChunks())
        return TQRTCFileTrasnferStatus::FTS_Transferring;
    if (!f->ClaimFinalize())
        return TQRTCFileTrasnferStatus::FTS_Verifying;
    f->SetFileTransferStatus(TQRTCFileTrasnferStatus::FTS_Verifying);
    // A host event is raised unless this is our own file-transfer download from a peer we do not
    // host and not a clipboard file. That one reports through OnFileComplete.
    if (caller != 'C' || f->OnClipboard() || !f->OnFileTransfer() || f->WeAreHost()) {
        WriteLog("[FileTransferStatus] SyncOnhOSTFileComplete GC_isHost " + f->Id());
        RaiseHostEvent(f, TQRTCFileTrasnferStatus::FTS_Verifying, TFT_Event::TFT_Complete, f->Size(), f->Size());
    } else {
        RaiseFileComplete(f->Id(), f->IdPeer(), f->Size(), f->FinalPath(), 0, TQRTCFileTrasnferStatus::FTS_Verifying, 1);
    }
    WriteLog("[ClientWebRTCReceiveDataByte]: FTS_Verifying " + f->Id());
    TFileMessage m;
    m.Command = "CheckingFile";
    m.CallerType = caller;
    m.FileId = f->Id();
    SendText(f->IdPeer(), m);
    WriteLog("[FileTransferStatus]: TTHFinalizeFile " + f->Id());
    // Finalizing runs on a thread of its own; if no thread can be spawned, it runs here.
    if (!m_threads.Spawn([this, f, caller] { FinalizeFile(f, caller); }))
        FinalizeFile(f, caller);
    return TQRTCFileTrasnferStatus::FTS_Verifying;
}

void TQRTCFileTransfer::FinalizeFile(IFileControl f, char caller)
{
    const std::string id = f->Id();
    f->SetFileTransferStatus(TQRTCFileTrasnferStatus::FTS_Verifying);
    WriteLog("[FinalizeFile] " + id + " Release Readers");
    bool ok = true;
    std::string finalPath, error;
    // A clipboard file is only released. Any other file is moved from its temp name to its final
    // path, taking a free name when the record asks for one.
    if (f->OnClipboard()) {
        WriteLog("[FinalizeFile] " + id + " clipboard file, do nothing ");
        f->ReleaseFile();
    } else {
        WriteLog("[FinalizeFile] " + id + " try to Move " + f->TempFileName() + " to " + f->FinalPath());
        ok = f->FinalizeToDisk(f->FreeName(), finalPath, error);
    }
    const char list = ListFor(true, caller);
    if (ok) {
        WriteLog("[FinalizeFile]: " + id + " Completed successfully.");
        TFileMessage m;
        m.Command = "FileComplete";
        m.CallerType = caller;
        m.FileId = id;
        m.AfterFinalization = true;
        // The sender hears FileComplete before the record is deleted; a failed send is only
        // logged.
        const bool sent = SendText(f->IdPeer(), m);
        WriteLog("[FinalizeFile]: " + id + " msg to peer " + f->IdPeer() + (sent ? " sended." : " not sended."));
        f->SetFileTransferStatus(TQRTCFileTrasnferStatus::FTS_Completed);
        WriteLog("[FinalizeFile] DeleteFileFromList FTS_Completed " + id);
        DeleteFileFromList(id, TQRTCFileTrasnferStatus::FTS_Completed, list, caller, f);
        return;
    }
    LogError("[FinalizeFile]:" + id + " " + error);
    TFileMessage m;
    m.CallerType = caller;
    m.FileId = id;
    // On failure a pushing sender gets VerFFailed with the file's details, and any other sender
    // gets FileError.
    if (caller == 'H') {
        m.Command = "VerFFailed";
        m.FileInUse = false;
        m.Fname = f->FileName();
        m.FileSize = f->Size();
        m.TransferType = "R";
        m.OnFileTransfer = f->OnFileTransfer();
        m.OnClipboard = f->OnClipboard();
        Send(f->IdPeer(), m, PeerJson(f->IdPeer()));
    } else {
        m.Command = "FileError"; // the sender would otherwise wait for FileComplete until it gives up
        SendText(f->IdPeer(), m);
    }
    f->SetFileTransferStatus(TQRTCFileTrasnferStatus::FTS_FileError);
    WriteLog("[FinalizeFile] DeleteFileFromList FTS_FileError " + id);
    DeleteFileFromList(id, TQRTCFileTrasnferStatus::FTS_FileError, list, caller, f);
}

} // namespace qrtc
