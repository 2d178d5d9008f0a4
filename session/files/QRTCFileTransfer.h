// The file-transfer engine, one per session controller, the same at both
// ends of a session: the queue of files waiting for their turn, the records
// of the transfers in progress ("Q": started here, "R": started by the
// other end), the chunked protocol on short-lived threads, byte counts, and
// events to its owner, always delivered on the owner's main thread.
//
// Owner's side, in code (the viewer's main window):
//   TFileTransferDeps deps;
//   deps.Link = std::make_shared<TControllerFileLink>(controller, client);
//   deps.Policy = std::make_shared<TViewerFilePolicy>(GV_DesktopPath);
//   deps.Dispatcher = {isMainThread, postToMainThread};
//   auto files = TQRTCFileTransfer::Create(deps);
//   files->SetLogPath(GV_LogPath); files->SetLogActive(true); files->SetTempPath(GV_TempPath);
//   files->OnTrasnferFileHostEvent = [&](const TFileHostEvent& e) {
//       if (auto f = reporter.Convert(e, GV_FatherPipeID)) pipe.Send(GF_MsgFILETRANS(ToMsg(*f)));
//   };
//   files->OnStopReceiveClipboardFiles = [&] { pipe.Send(GF_MsgSTOCLIP()); };
//   ConnectFileTransfer(*controller, files);     // OnFileCommand, OnWriteChunkReceived, "S" lists
//   files->StartThreadPrepareToRequestRemoteFiles({"/remote/a.txt|120"}, hostId, "/home/me/in/", "LNX", true, false);
//
// Threads: protocol handlers run on the thread that delivers the message;
// every wait is bounded and reads the injected clock. Destroy the engine
// from the main thread (it joins its threads).
#pragma once

#include "session/files/QRTCFileCommands.h"
#include "session/files/QRTCFileControl.h"
#include "session/files/QRTCFileDictionary.h"
#include "session/files/QRTCFileHostEvent.h"
#include "session/files/QRTCFilePeerLink.h"
#include "session/files/QRTCFilePolicy.h"
#include "session/files/QRTCFileThreads.h"
#include "session/files/QRTCTFileInfo.h"
#include "session/QRTCTxtFileLog.h"
#include "support/UNA_RepeatedLog.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qrtc {

using TFilesInfo = TFileDictionary<TFileInfo>;
using TFilesControl = TFileDictionary<TFileControl>;

// How events reach the owner's main thread. Without Post they run on the
// calling thread.
struct TFileDispatcher {
    std::function<bool()> IsMainThread;
    std::function<void(std::function<void()>)> Post;
};

struct TFileTransferDeps {
    std::shared_ptr<IFilePeerLink> Link;
    std::shared_ptr<IFileAccessPolicy> Policy;
    TFileClock Now;                                         // default: steady clock
    std::function<void(std::chrono::milliseconds)> Sleep;  // default: real sleep
    TFileDispatcher Dispatcher;
};

// The time-outs of the engine (tests shorten none of them: they run a faster clock).
struct TFileTimings {
    std::chrono::milliseconds QueueCadence{400};
    std::chrono::milliseconds ChunkRequestRetry{1300};
    int ChunkRequestAttempts = 3;
    std::chrono::milliseconds ChunkRequestLimit{7000};
    int ChunkRequestsInFlight = 32; // request mode: chunks asked before the first arrives
    std::chrono::milliseconds StreamStall{30000};
    std::chrono::milliseconds IdleLimit{60000};
    std::chrono::milliseconds PushAnswerLimit{60000};
};

class TQRTCFileTransfer : public std::enable_shared_from_this<TQRTCFileTransfer> {
public:
    static constexpr const char* kVersion = "1.0.0";

    static std::shared_ptr<TQRTCFileTransfer> Create(TFileTransferDeps deps);
    ~TQRTCFileTransfer();
    TQRTCFileTransfer(const TQRTCFileTransfer&) = delete;
    TQRTCFileTransfer& operator=(const TQRTCFileTransfer&) = delete;

    // ---- events (main thread; fire only when set; assign before use) ----
    std::function<void(const std::string& idFile, int64_t bytesSended, int64_t fileSize,
                       int64_t totalBytesSendedOfFile)>
        OnSendBytes;
    std::function<void(const std::string& idFile, int64_t bytesReceived, int64_t fileSize,
                       int64_t totalBytesReceivedOfFile)>
        OnReceiveBytes;
    std::function<void(const std::string& idFile, const std::string& idHost, int64_t fileSize,
                       const std::string& fileName, int fileAttributes, TQRTCFileTrasnferStatus status, int attempt)>
        OnFileComplete;
    std::function<void(const std::string& idFile, const std::string& idHost, int64_t fileSize,
                       const std::string& fileName, const std::string& destPath, TTRansferType transferType)>
        OnAddFileToList;
    std::function<void(const TFileHostEvent&)> OnTrasnferFileHostEvent;
    std::function<void()> OnStopReceiveClipboardFiles;
    // "DCreated": the remote made a folder for an incoming file.
    std::function<void(const std::string& idPeer, const std::string& folder)> OnDirCreated;
    // Every log line besides the log file (any thread).
    std::function<void(const std::string& text, bool error)> OnLog;

    // ---- settings ----
    void SetLogPath(const std::string& path);
    void SetLogActive(bool on);
    void SetDebugOn(bool on) { m_debugOn = on; }
    bool DebugOn() const { return m_debugOn; }
    void SetTempPath(const std::string& path);
    std::string TempPath() const;
    // This end's device: "LNX" for the viewer; the remote host its own.
    void SetOwnDevice(const std::string& device);
    void SetTimings(const TFileTimings& t);
    const char* Version() const { return kVersion; }

    // ---- queue building (owner) ----
    // Local files or folders (full paths) to push to idHost into destPath.
    void StartThreadPrepareToTransferLocalFiles(const std::vector<std::string>& files, const std::string& idHost,
                                                const std::string& destPath, const std::string& deviceSource,
                                                const std::string& deviceDest, bool onFileTransfer, bool onClipboard);
    // Remote items ("name|size" files, "." + name folders) to pull into destPath.
    void StartThreadPrepareToRequestRemoteFiles(const std::vector<std::string>& items, const std::string& idHost,
                                                const std::string& destPath, const std::string& deviceType,
                                                bool onFileTransfer, bool onClipboard);
    void PrepareToTransferLocalFiles(const std::vector<std::string>& files, const std::string& idHost,
                                     const std::string& destPath, const std::string& deviceSource,
                                     const std::string& deviceDest, bool onFileTransfer, bool onClipboard, int attempt);
    void PrepareToRequestRemoteFiles(const std::vector<std::string>& items, const std::string& idHost,
                                     const std::string& destPath, const std::string& deviceType, bool onFileTransfer,
                                     bool onClipboard, int attempt);

    // ---- stops ----
    void StopTransfer() { m_stopTransfer = true; }
    // listType "Q" or "R"; caller "C" or "H". From the main thread it runs on a thread of its own.
    void StopTransferFile(const std::string& idFile, const std::string& listType, const std::string& caller);
    void StopSendingAllFiles();
    void StopTransferDragAndDropFile(const std::string& idFile);
    // Asks the sender whether it has ended a file we still hold.
    void VerifyIsEnded(const std::string& idDest, const std::string& idFile, const std::string& callerType);

    // ---- inbound from the session (any thread) ----
    void ReceiveFileCommand(const std::string& idPeer, const std::string& name, const std::string& text);
    // One chunk message without its kind byte (header + data).
    void ReceiveFileChunk(const std::string& idPeer, const std::string& chunk);
    // A file list; "S" lists answer SendMeDir. otherSystem: items joined by "#".
    void ReceiveFileList(const std::string& idPeer, char listType, const std::string& list, bool otherSystem);
    // The peer closed or failed: all its transfers end.
    void PeerGone(const std::string& idPeer);

    // ---- state ----
    int64_t TotalByteToSend() const { return m_totalBytesToSend; }
    int64_t TotalByteToReceive() const { return m_totalBytesToReceive; }
    int TotalFileToSend() const { return m_totalFileToSend; }
    int TotalFileToReceive() const { return static_cast<int>(m_listFiles.Count()); }
    int TotalFileToStransfer() const { return static_cast<int>(m_listFiles.Count()); }
    int64_t BytesSended() const { return m_bytesSended; }
    int64_t BytesReceived() const { return m_bytesReceived; }
    int NumFileInQueue() const { return m_numFileInQueue; }
    void ResetNumFileInQueue() { m_numFileInQueue = 0; }
    int NumFile() const { return m_numFile; }
    bool Active() const { return m_active; }
    size_t QueueCount() const { return m_listFiles.Count(); }
    size_t FilesInQueueCount() const { return m_filesInQueue.Count(); }
    size_t RequestFileCount() const { return m_requestFile.Count(); }
    size_t AnnouncedCount() const;
    // "Q" or "R"; nullptr when absent.
    IFileControl TryGetFileInfo(const std::string& listType, const std::string& idFile) const;
    // Every dictionary and the queue empty, no announced push: nothing left behind.
    bool Idle() const;

private:
    struct TAnnouncedPush {
        std::string Id, Peer, FileName, DestPath, DeviceDest;
        int64_t Size = 0;
        int Attempt = 1;
        bool OnFileTransfer = false, OnClipboard = false;
        bool Claimed = false; // its SendMeFile came: served once
        std::chrono::steady_clock::time_point Since;
    };
    // A remote folder asked for with SendMeDir, waiting for its "S" list.
    struct TDirRequest {
        std::string Folder, DestPath, Device;
        bool OnFileTransfer = false, OnClipboard = false;
    };

    explicit TQRTCFileTransfer(TFileTransferDeps deps);
    void Start();

    // logging
    void WriteLog(const std::string& msg, bool error = false);
    void LogError(const std::string& msg) { WriteLog(msg, true); }
    // A refusal of what a peer sent: logged once per kind, a flood counted.
    void LogRefusal(const char* kind, const std::string& msg)
    {
        if (const auto line = m_refusals.Note(kind, msg))
            LogError(*line);
    }

    // time and waits
    std::chrono::steady_clock::time_point Now() const { return m_deps.Now(); }
    // Waits until pred holds, `limit` passes on the injected clock, or the engine ends.
    bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit, TFileControl* record = nullptr);
    void Notify(TFileControl* record);
    bool Terminating() const { return m_terminateAllThread; }

    // events
    void Deliver(std::function<void()> event, bool wait);
    void RaiseHostEvent(const IFileControl& f, TQRTCFileTrasnferStatus status, TFT_Event kind, int64_t bytes,
                        int64_t total, bool wait = false);
    void RaiseHostEvent(TFileHostEvent e, bool wait = false);
    // Progress from a worker thread can reach the main thread after the file's
    // completion (raised on another thread): a stopped file reports no more progress.
    void RaiseHostProgress(const IFileControl& f, int64_t bytes, int64_t total);
    // Per-chunk progress: posted to the main thread only when no report of
    // this record waits there already (the waiting one then carries it).
    void DeliverProgress(const IFileControl& f, int64_t bytes, int64_t total,
                         std::function<void(int64_t bytes, int64_t total)> report);
    void RaiseFileComplete(const std::string& id, const std::string& peer, int64_t size, const std::string& name,
                           int attr, TQRTCFileTrasnferStatus status, int attempt, bool wait = false);
    void RaiseAddFileToList(const std::string& id, const std::string& peer, int64_t size, const std::string& name,
                            const std::string& destPath, TTRansferType type, bool wait);
    void SyncOnSendBytes(const IFileControl& f, int64_t bytes, int64_t total);
    void ReportReceiveProgress(const IFileControl& f, char caller, int64_t bytes, int64_t total);
    static TFileHostEvent HostEventOf(const IFileControl& f, TQRTCFileTrasnferStatus status, TFT_Event kind,
                                      int64_t bytes, int64_t total);

    // maps
    TFilesControl* MapFor(bool receiver, char caller);
    TFilesControl* MapByList(char list);
    static char ListFor(bool receiver, char caller);
    IFileControl Find(bool receiver, char caller, const std::string& id, const std::string& peer);

    // sends
    bool Send(const std::string& peer, const TFileMessage& m, bool json);
    bool SendText(const std::string& peer, const TFileMessage& m) { return Send(peer, m, false); }
    bool PeerJson(const std::string& peer);
    void SendFileError(const std::string& peer, char caller, const std::string& id);

    // queue
    void RunQueue();
    void Housekeeping();
    bool StartQueued(const IFileInfo& entry);
    void SendFile(const IFileInfo& entry);
    void ResetInfo();
    void PrepareLocalEntry(const std::string& path, const std::string& idHost, const std::string& destPath,
                           const std::string& deviceSource, const std::string& deviceDest, bool onFileTransfer,
                           bool onClipboard, int attempt, int depth);

    // receiving end
    void RequestFile(int64_t lungChunk, const std::string& idDest, const std::string& fileName, int64_t fSize,
                     const std::string& destPath, int attempt, char callerType, const std::string& deviceSource,
                     const std::string& deviceDest, bool onFileTransfer, bool onClipboard);
    void HandleInfoFile(const TFilePeer& peer, const TFileMessage& m, bool json);
    void StartRequestChunks(const IFileControl& f, char caller, const TFileMessage& m);
    void Close0kFileTransfer(const IFileControl& f, char caller, int attr, const std::string& lastWrite);
    void RequestWorker(IFileControl f, char caller);
    void WriteFileChunk(const std::string& peer, const std::string& chunk);
    void HandleChecksumSetOK(const TFilePeer& peer, const TFileMessage& m, bool json);
    TQRTCFileTrasnferStatus FileTransferStatus(const IFileControl& f, char caller);
    void FinalizeFile(IFileControl f, char caller);
    void EndReceiveInError(const IFileControl& f, char caller, const std::string& why, bool tellPeer);

    // sending end
    void HandleSendMeFile(const TFilePeer& peer, const TFileMessage& m);
    void SendFileInfo(int64_t lungChunk, const TFilePeer& peer, const std::string& fileName, const std::string& idFile,
                      const std::string& destPath, char callerType, bool onFileTransfer, bool onClipboard,
                      const std::string& compression, int attempt);
    void SendCompleteFile(IFileControl f, char caller);
    void SendFileChunk(const TFilePeer& peer, const TFileMessage& m);
    void OnSendCompleteFileError(const std::string& idFile, const std::string& idDest, char caller,
                                 const std::string& error);
    void UpdateFileTransferStats(const TFilePeer& peer, const TFileMessage& m);
    void SendDirectoryList(const TFilePeer& peer, const TFileMessage& m);
    void HandleRcpFile(const TFilePeer& peer, const TFileMessage& m);

    // ends
    bool DeleteFileFromList(const std::string& idFile, TQRTCFileTrasnferStatus status, char listType, char caller,
                            const IFileControl& only = nullptr);
    void SetFileInError(const std::string& idFile, char callerType, const std::string& peer);
    void SetFileInUse(const std::string& fileId, const std::string& idPeer, const std::string& fileName, int64_t size,
                      bool onFileTransfer);
    void SetFileInVerifingStatus(const IFileControl& f, char list, char caller);
    bool EndAnnounced(const std::string& id, const std::string& peer, TQRTCFileTrasnferStatus status);
    void StopTransferFileNow(const std::string& idFile, char listType, char caller, const std::string& fromPeer);
    void StopSendingAllFilesNow();

    TFileTransferDeps m_deps;
    TFileTimings m_timings;
    std::atomic<unsigned> m_umask{022};

    mutable std::mutex m_settingsLock;
    std::string m_logPath, m_tempPath, m_ownDevice = kOwnDevice;
    std::atomic<bool> m_logActive{false}, m_debugOn{false};
    std::unique_ptr<TTxtFileLog> m_log;
    una::TRepeatedLog m_refusals;

    std::mutex m_cs; // the engine lock: adding a record, SetFileInError "H", SetFileInUse, progress stats
    TFilesInfo m_listFiles;      // the queue
    TFilesControl m_filesInQueue; // "Q"
    TFilesControl m_requestFile;  // "R"
    mutable std::mutex m_announcedLock;
    std::map<std::string, TAnnouncedPush> m_announced; // pushes waiting for their SendMeFile
    std::map<std::string, std::vector<TDirRequest>> m_dirRequests; // by peer

    std::atomic<int64_t> m_totalBytesToSend{0}, m_totalBytesToReceive{0}, m_bytesSended{0}, m_bytesReceived{0};
    std::atomic<int> m_totalFileToSend{0}, m_totalFileToReceive{0}, m_numFile{0}, m_numFileInQueue{0};
    std::atomic<bool> m_preparingQueue{false}, m_stopTransfer{false}, m_terminateAllThread{false}, m_active{false};
    std::atomic<bool> m_trimPending{false};

    std::mutex m_wakeLock;
    std::condition_variable m_wake; // stops, written chunks, the engine's end
    TFileThreadGroup m_threads;
    std::thread m_runner;
};

// A host transfer event as one line of text for logs and tools.
std::string DescribeHostEvent(const TFileHostEvent& e);

} // namespace qrtc
