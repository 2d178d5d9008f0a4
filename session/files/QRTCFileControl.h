// The record of one file in transfer, at either end: its geometry, its
// state, and its descriptors on disk. The sender reads its source with
// pread; the receiver writes a partial file (DestPath + id + ".qrpf", 0600)
// that becomes the final file at finalization, or, for a clipboard file,
// the shared memory the host application prepared.
//
// Threads: one lock per record serialises every read, write and the release,
// so no thread ever works on a descriptor that was closed (or reused by the
// system) in between. States and counters are atomics.
#pragma once

#include "session/files/QRTCFileTypes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qrtc {

using TFileClock = std::function<std::chrono::steady_clock::time_point()>;

struct TFileControlInit {
    bool CalculateCheckSum = false;
    bool OnFileTransfer = false;
    bool OnClipboard = false;
    int64_t ChunkSize = kChunkSize;
    std::string IdDesktopControl;
    std::string FileName;   // sender: the source path; receiver: the source path as the sender named it
    std::string IdPeer;
    std::string DeviceSource, DeviceDest;
    std::string Id;         // empty: derived
    std::string DestPath;   // receiver: a local folder ending in "/"
    std::string FinalName;  // receiver: the name the file gets in DestPath
    bool Local = false;     // true on the sender
    int64_t FileSize = 0;   // receiver only
    char CallerType = 'C';  // who started it: 'C' the receiver, 'H' the sender
    bool WeAreHost = false; // the peer controls this end
    bool FreeName = false;  // receiver: never replace an existing file
    TFileClock Now;
};

enum class TWriteOutcome { Written, Duplicate, Failed };

class TFileControl {
public:
    // Sender: measures and opens the source. Missing or not a regular file:
    // nullptr with error. A locked source gives a record with FileLocked().
    static std::shared_ptr<TFileControl> CreateSender(const TFileControlInit& init, std::string& error);
    // Receiver: the destination folder must exist. Opens an existing
    // destination (for checksum sets) and an existing partial file; for a
    // clipboard file the two shared memories. nullptr with error for a
    // geometry that cannot be.
    static std::shared_ptr<TFileControl> CreateReceiver(const TFileControlInit& init, std::string& error);
    ~TFileControl();
    TFileControl(const TFileControl&) = delete;
    TFileControl& operator=(const TFileControl&) = delete;

    static int LiveCount();

    // ---- sender ----
    // Reads chunk n into out after `headroom` bytes the caller fills (the
    // message header). Returns the payload length (0 for the empty chunk of
    // an empty file), or minus the bytes skipped when checksum10 matches the
    // ten chunks from n. On failure returns 0 and sets error.
    int64_t GetChunk(std::string& out, size_t headroom, int64_t n, int& uncompressedLength, std::string& error,
                     const std::string& checksum10, const std::string& compression);

    // ---- receiver ----
    // Writes chunk n; data is the chunk as it travelled. The result counts
    // the bytes written (uncompressed).
    TWriteOutcome WriteChunk(const char* data, size_t length, int64_t n, const std::string& compression,
                             int64_t& written, std::string& error);
    // The ten chunks from n are already here (Checkusum10OK): copied from an
    // existing destination, or kept in the partial file. Bytes covered, 0 on failure.
    int64_t WriteFileSetChunkFromLocal(int64_t n);
    // MD5 of the ten chunks from n (or to the end), "" on failure.
    std::string GetChechsumSet(int64_t n);
    // Whether the receiver sends a checksum set with its request for chunk n:
    // only where this end holds all the data the set covers, since a set
    // over data we lack cannot match and would only cost the sender a hash.
    bool WantsChecksumSet(int64_t n) const;
    std::string CalculateReceivedFileChecksum();
    // Moves the partial file to its final place: truncated to the size,
    // compared with the announced checksum, renamed (replacing, or under a
    // free name "a (1).txt"), then mode, last-write time and read-only.
    bool FinalizeToDisk(bool freeName, std::string& finalPath, std::string& error);
    // A failed verification: the partial file goes.
    void RemovePartial();

    // Closes every descriptor and mapping (waits for a read or write in hand).
    void ReleaseFile();

    bool IsChunkReceived(int64_t n) const;
    // First chunk after `after` that is not written yet; 0 when none.
    int64_t NextMissingChunk(int64_t after) const;
    // A request for chunk n was repeated: a late copy of it is dropped quietly.
    void MarkReRequested(int64_t n);
    bool WasReRequested(int64_t n) const;

    // ---- properties ----
    const std::string& Id() const { return m_id; }
    // Read from any thread: copies of the geometry, which InfoFile may set once.
    int64_t Size() const { return m_size; }
    const std::string& FileName() const { return m_fileName; }
    const std::string& DestPath() const { return m_destPath; }
    std::string FinalName() const;
    std::string FinalPath() const { return m_destPath + FinalName(); }
    const std::string& TempFileName() const { return m_tempFileName; }
    int64_t TotalChunks() const { return m_totalChunks; }
    int LastChunkSize() const { return m_lastChunkSize; }
    int ChunkSize() const { return m_chunkSize; }
    // Sets size and chunk count (InfoFile); false when they do not agree.
    bool SetAnnouncedGeometry(int64_t size, int64_t totalChunks);
    std::string Checksum() const;
    void SetChecksum(const std::string& c);
    int Attribute() const { return m_attr; }
    void SetAttribute(int a) { m_attr = a; }
    std::string LastWriteTime() const;
    void SetLastWriteTime(const std::string& t);
    std::string Compression() const;
    void SetCompression(const std::string& c);
    bool FileExist() const { return m_fileExist; }
    bool TempFileExist() const { return m_tempFileExist; }
    bool FileLocked() const { return m_fileLocked; }
    TTRansferType TransferType() const { return m_local ? TTRansferType::TTSend : TTRansferType::TTReceive; }
    const std::string& IdPeer() const { return m_idPeer; }
    const std::string& DeviceSource() const { return m_deviceSource; }
    const std::string& DeviceDest() const { return m_deviceDest; }
    bool OnFileTransfer() const { return m_onFileTransfer; }
    bool OnClipboard() const { return m_onClipboard; }
    char CallerType() const { return m_callerType; }
    bool WeAreHost() const { return m_weAreHost; }
    bool FreeName() const { return m_freeName; }
    // A file neither of the window nor of the clipboard (a push of the remote, drag and drop).
    bool DragAndDrop() const { return !m_onFileTransfer && !m_onClipboard; }

    TQRTCFileTrasnferStatus TransferStatus() const { return m_status; }
    void SetFileTransferStatus(TQRTCFileTrasnferStatus s);
    std::chrono::steady_clock::time_point LastTimeData() const;
    void MarkActivity();
    int ChunkAttempts() const { return m_chunkAttempts; }
    void IncTrasferChunkAttempt();
    int TransferAttempts() const { return m_transferAttempts; }
    void SetTransferAttempts(int v) { m_transferAttempts = v; }
    void IncTransferAttempt();
    int64_t ReceivedChunks() const { return m_receivedChunks; }
    int64_t ActualChunk() const { return m_actualChunk; }
    bool StopToTransferFile() const { return m_stop; }
    void StopTransferFile() { m_stop = true; }

    uint64_t DataChannel() const { return m_dataChannel; }
    void SetDataChannel(uint64_t c) { m_dataChannel = c; }
    // One sender thread per record: true only for the first caller.
    bool ClaimSender() { return !m_senderClaimed.exchange(true); }
    // The receiver takes InfoFile once, and finalizes once.
    bool ClaimInfo() { return !m_infoClaimed.exchange(true); }
    bool InfoReceived() const { return m_infoClaimed; }
    bool ClaimFinalize() { return !m_finalizeClaimed.exchange(true); }

    // Request mode: the chunk last asked for with a checksum set, and the
    // chunk whose set the sender confirmed (Checkusum10OK).
    std::atomic<int64_t> SetRequestedFor{0};
    std::atomic<int64_t> SetConfirmed{0};
    // Request mode: the request thread sleeps until this many chunks are
    // written (or the record stops), so a written chunk does not wake it each time.
    std::atomic<int64_t> WakeAtReceived{0};
    std::atomic<int64_t> MSecToReceiveLastChunk{0};
    std::atomic<int64_t> SizeLastChunkSended{0};
    std::atomic<int64_t> BytesOfFileReceived{0};
    std::atomic<int64_t> BytesSent{0};
    // Progress on its way to the owner's main thread: one event in flight,
    // carrying the bytes since the last one delivered and the newest total.
    std::atomic<bool> ProgressPending{false};
    std::atomic<int64_t> ProgressBytes{0};
    std::atomic<int64_t> ProgressTotal{0};
    std::chrono::steady_clock::time_point DateTineReceivePreviousChunk{}; // chunk writer thread only

private:
    explicit TFileControl(const TFileControlInit& init);
    bool OpenClipboardMemory(std::string& error);
    bool EnsurePartialOpen(std::string& error);
    bool ReadAt(int fd, char* into, size_t length, int64_t offset) const;
    std::string ChecksumSetLocked(int64_t n);
    void ReleaseLocked();
    void MarkReceivedLocked(int64_t n);
    std::chrono::steady_clock::time_point Now() const;

    TFileClock m_now;
    const std::string m_idDesktopControl, m_fileName, m_idPeer, m_deviceSource, m_deviceDest;
    std::string m_id, m_destPath, m_finalName, m_tempFileName;
    const bool m_local, m_onFileTransfer, m_onClipboard;
    const char m_callerType;
    const bool m_weAreHost, m_freeName;
    TChunkGeometry m_geometry; // under m_io once the record is shared
    std::atomic<int64_t> m_size{0}, m_totalChunks{1};
    std::atomic<int> m_lastChunkSize{0}, m_chunkSize{kChunkSize};
    void PublishGeometry();

    mutable std::mutex m_textLock; // the text properties below
    std::string m_checksum = kNoChecksum, m_lastWriteTime, m_compression;

    std::atomic<int> m_attr{0};
    std::atomic<bool> m_fileExist{false}, m_tempFileExist{false}, m_fileLocked{false};
    std::atomic<TQRTCFileTrasnferStatus> m_status{TQRTCFileTrasnferStatus::FTS_Transferring};
    std::atomic<int64_t> m_lastTimeData{0};
    std::atomic<int> m_chunkAttempts{1}, m_transferAttempts{1};
    std::atomic<int64_t> m_receivedChunks{0}, m_actualChunk{0};
    std::atomic<bool> m_stop{false}, m_senderClaimed{false}, m_infoClaimed{false}, m_finalizeClaimed{false};
    std::atomic<uint64_t> m_dataChannel{0};

    mutable std::mutex m_io; // descriptors, mappings and the chunk table
    int m_readFd = -1;       // sender: the source; receiver: an existing destination
    int m_partialFd = -1;    // receiver: the partial file
    bool m_released = false;
    std::vector<uint8_t> m_chunks;    // 1 once written
    std::vector<int64_t> m_reRequested;
    int64_t m_storedUntil = 0; // sender: chunks before this go as stored zlib blocks
    // Clipboard receiver: the host application's shared memories.
    char* m_clipData = nullptr;
    size_t m_clipDataSize = 0;
    char* m_clipTable = nullptr;
    size_t m_clipTableSize = 0;
    // Kept open: the owner may shrink a memory after we mapped it, and a
    // touch past its end would kill the process.
    int m_clipDataFd = -1, m_clipTableFd = -1;
    // What of a mapping is still backed by its memory now.
    static size_t LiveSize(int fd, size_t mapped);
};

using IFileControl = std::shared_ptr<TFileControl>;

// Locks as another process holds them: a write lock on a source, any lock
// on a destination (open file description locks count too).
bool IsLockedForReading(int fd);
bool IsLockedForWriting(int fd);

// The process's file-creation mask, read without changing it.
unsigned CurrentUmask();

} // namespace qrtc
