// The file-transfer window's list of transfers as plain data: one row per
// file the engine announced, the progress seen since the last refresh, the
// refresh step (every 150 ms) that turns that progress into row texts, and
// the counters of the status strip. The window draws the rows and asks the
// operator; every decision on rows and counters is made here.
#pragma once

#include "session/files/QRTCFileTypes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qrtc {

// How often the window turns progress into rows.
constexpr std::chrono::milliseconds kTransferRefreshPeriod{150};

// One row of the transfers list, in the columns' order.
struct TTransferRow {
    std::string SortKey;      // "0" moving or verifying, "1" in use / ended badly, "2" error, "3" cancelled,
                              // "4" waiting, "5" completed
    std::string Id;
    std::string StatusText;   // " Waiting", " 37%", " Completed" ...
    int Percent = 0;
    char Direction = 'R';     // 'R' download, 'S' upload
    char State = 'W';         // W waiting, S transferring, V verifying, C completed, E error, X cancelled
    std::string FileName;
    std::string SizeText;
    std::string Operation;    // "Receiving" or "Sending"
    std::string HostText;     // the remote ID in groups of three digits
    std::string Destination;
    int64_t Size = 0;

    // The progress column draws a bar (else it shows StatusText).
    bool ShowsBar() const { return Percent >= 1 && Percent <= 99; }
    bool Active() const { return State == 'S' || State == 'W'; }
};

enum class TTransferBatchStatus : int { Wait = 0, Transfer, Cancel, Completed };

struct TTransferCounters {
    int FilesToSend = 0, FilesSent = 0, FilesToReceive = 0, FilesReceived = 0;
    int64_t BytesToSend = 0, BytesSent = 0, BytesToReceive = 0, BytesReceived = 0;
    int64_t ElapsedSeconds = 0;
    int64_t SendBitsPerSecond = 0, ReceiveBitsPerSecond = 0;
    std::optional<int64_t> SendRemainingSeconds, ReceiveRemainingSeconds;
    TTransferBatchStatus Status = TTransferBatchStatus::Wait;
};

class TTransferList {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    explicit TTransferList(TClock now = {});

    // The engine announced a file (again: its row starts over as waiting).
    void AddFile(const std::string& idFile, const std::string& idHost, int64_t fileSize, const std::string& fileName,
                 const std::string& destPath, TTRansferType type);
    // Bytes moved for a file; false when the report makes no sense (logged by the caller).
    bool Progress(const std::string& idFile, int64_t bytes, int64_t fileSize, int64_t doneSoFar, bool sending);
    // The engine ended a file. A file with progress seen waits for the next
    // refresh; one without is settled now. True when it completed.
    bool Complete(const std::string& idFile, TQRTCFileTrasnferStatus status);

    // The refresh step: progress into rows. True when a sort key changed.
    bool Refresh();

    // Rows in display order (by sort key, then by arrival).
    std::vector<TTransferRow> Rows() const;
    const TTransferRow* Row(const std::string& idFile) const;
    size_t Count() const { return m_rows.size(); }
    // Ids of rows still waiting or moving.
    std::vector<std::string> ActiveIds() const;
    std::vector<std::string> ActiveAmong(const std::vector<std::string>& ids) const;

    // "Stop transfer" after the stops went out: everything cleared, waiting again.
    void ClearAfterStop();
    // "Clear list": only when nothing waits, moves or is verifying.
    bool ClearFinished();

    TTransferCounters Counters() const;
    TTransferBatchStatus Status() const { return m_status; }
    // Tracked progress entries (for tests and the window's checks).
    size_t ProgressEntries() const;

private:
    struct TProgress {
        int Percent = 0;
        int64_t Done = 0;
        TQRTCFileTrasnferStatus Status = TQRTCFileTrasnferStatus::FTS_Transferring;
        bool Sending = false;
    };
    TTransferRow* Find(const std::string& idFile);
    void Settle(TTransferRow& row, TQRTCFileTrasnferStatus status, bool fromCompletion);
    void ResetCounters();

    TClock m_now;
    std::vector<TTransferRow> m_rows; // arrival order
    mutable std::mutex m_progressLock;
    std::map<std::string, TProgress> m_progress;
    int m_fileToSend = 0, m_fileSent = 0, m_fileToReceive = 0, m_fileReceived = 0;
    int64_t m_bytesToSend = 0, m_bytesSent = 0, m_bytesToReceive = 0, m_bytesReceived = 0;
    std::optional<std::chrono::steady_clock::time_point> m_batchStart;
    TTransferBatchStatus m_status = TTransferBatchStatus::Wait;
};

} // namespace qrtc
