// A file waiting in the queue for its turn: what the queue runner needs to
// start it, nothing more.
#pragma once

#include "session/files/QRTCFileTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace qrtc {

// Construction arguments for TFileInfo, filled by name. Fields left out keep the defaults shown:
// sending, size 0, and neither flag set.
struct TFileInfoInit {
    bool OnFileTransfer = false;
    std::string IdDesktopControl; // this end's session id
    std::string FileName;         // full path on the sending machine
    std::string DestPath;         // folder on the receiving machine
    int64_t Size = 0;
    std::string Host;             // the other end's id
    // True gives TTReceive and false gives TTSend; TransferType reports the result.
    bool Receive = false;
    std::string DeviceSource, DeviceDest;
    bool OnClipboard = false;
};

// The identity fields are const and fixed at construction. Only completion, stop, progress and
// attempt change afterwards, and those are atomics, so they can be read and set from different
// threads without a lock.
class TFileInfo {
public:
    explicit TFileInfo(const TFileInfoInit& init);

    const std::string& Id() const { return m_id; }
    const std::string& DestPath() const { return m_destPath; }
    const std::string& FileName() const { return m_fileName; }
    int64_t Size() const { return m_size; }
    const std::string& Host() const { return m_host; }
    const std::string& IdDesktopControl() const { return m_idDesktopControl; }
    TTRansferType TransferType() const { return m_transferType; }
    const std::string& DeviceSource() const { return m_deviceSource; }
    const std::string& DeviceDest() const { return m_deviceDest; }
    bool OnFileTrasnfer() const { return m_onFileTransfer; }
    bool OnClipboard() const { return m_onClipboard; }

    bool TransferComplete() const { return m_transferComplete; }
    void SetTransferComplete(bool v) { m_transferComplete = v; }
    bool TransferStopped() const { return m_transferStopped; }
    void SetTransferStopped(bool v) { m_transferStopped = v; }
    int Progress() const { return m_progress; }
    void SetProgress(int v) { m_progress = v; }
    int Attempt() const { return m_attempt; }
    void SetAttempt(int v) { m_attempt = v; }

private:
    // Set once from TFileInfoInit; the class has no setters for any of these.
    const std::string m_idDesktopControl, m_fileName, m_destPath;
    const int64_t m_size;
    const std::string m_host;
    const TTRansferType m_transferType;
    const std::string m_deviceSource, m_deviceDest;
    const bool m_onFileTransfer, m_onClipboard;
    // Computed in the constructor from the init values, not from the members above.
    const std::string m_id;
    std::atomic<bool> m_transferComplete{false}, m_transferStopped{false};
    // The attempt counter starts at 1, so a file that has never been retried reports attempt 1.
    std::atomic<int> m_progress{0}, m_attempt{1};
};

using IFileInfo = std::shared_ptr<TFileInfo>;

} // namespace qrtc
