// A viewer-role transfer engine in this process (WebRTC client, session
// controller, TControllerFileLink) connected to quorvel-remote-host
// --files-dir over loopback, the signalling relayed by the test as the host
// application would. What travels is recorded; tests may drop or change it.
#pragma once

#include "FileTestKit.h"
#include "HostProcess.h"

#include "session/engine/WebrtcClientVcl.h"
#include "session/files/QRTCControllerFileLink.h"
#include "session/protocol/QRTCDesktopControl.h"

#include <atomic>
#include <memory>
#include <thread>

namespace ftest {

constexpr const char* kSessionViewerId = "987654321";
constexpr const char* kSessionHostId = "123456789";

// The link of the real session, with what we send recorded and filterable.
class TRecordingLink : public qrtc::IFilePeerLink {
public:
    explicit TRecordingLink(std::shared_ptr<qrtc::IFilePeerLink> inner) : m_inner(std::move(inner)) {}
    std::function<bool(std::string& text)> FilterText; // false: lost on the way
    std::vector<std::string> Sent(const std::string& name);
    void Clear();

    std::string OwnId() override { return m_inner->OwnId(); }
    std::optional<qrtc::TFilePeer> FindPeer(const std::string& id) override { return m_inner->FindPeer(id); }
    bool SendText(const std::string& peerId, const std::string& text) override;
    uint64_t StreamChannel(const std::string& p) override { return m_inner->StreamChannel(p); }
    uint64_t OpenFileChannel(const std::string& p) override { return m_inner->OpenFileChannel(p); }
    void CloseFileChannel(const std::string& p, uint64_t c) override { m_inner->CloseFileChannel(p, c); }
    bool SendChunkMessage(const std::string& p, uint64_t c, const std::string& m, std::chrono::milliseconds w) override
    {
        if (const int d = ChunkDelayMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(d));
        return m_inner->SendChunkMessage(p, c, m, w);
    }
    // Slows every chunk sent, so a large file is surely still on its way
    // when a test stops it, however fast the machine.
    std::atomic<int> ChunkDelayMs{0};
    int64_t BufferedAmount(uint64_t c) override { return m_inner->BufferedAmount(c); }
    int64_t MaxSendQueueSize(uint64_t c) override { return m_inner->MaxSendQueueSize(c); }
    bool WaitBufferedBelow(uint64_t c, int64_t low, std::chrono::milliseconds l) override
    {
        return m_inner->WaitBufferedBelow(c, low, l);
    }
    bool SendFileList(const std::string& p, const std::vector<std::string>& i, char t, bool o) override
    {
        return m_inner->SendFileList(p, i, t, o);
    }

private:
    std::shared_ptr<qrtc::IFilePeerLink> m_inner;
    std::mutex m_lock;
    std::vector<std::string> m_sent;
};

class TFilesSession {
public:
    explicit TFilesSession(const std::string& name);
    ~TFilesSession();

    // Starts the remote host on our served folder with these extra arguments
    // and waits until both ends are connected.
    bool Start(const std::vector<std::string>& hostArgs);
    void StopHost() { host.Quit(std::chrono::milliseconds(10000)); }

    std::string Download(const std::string& remotePath, int64_t size, const std::string& dest = {});
    std::string Upload(const std::string& localPath, const std::string& remoteFolder = {});
    std::string DownloadId(const std::string& remotePath, const std::string& dest = {}) const;
    std::string UploadId(const std::string& localPath, const std::string& remoteFolder = {}) const;

    // Commands and chunk numbers the viewer received, as they arrived.
    std::vector<std::string> Received(const std::string& name);
    std::vector<int64_t> ReceivedChunks();
    void ClearReceived();
    // Changes or drops (false) a command before the engine sees it.
    std::function<bool(const std::string& name, std::string& text)> FilterIncoming;
    // Slows every chunk received (see TRecordingLink::ChunkDelayMs).
    std::atomic<int> ChunkDelayMs{0};
    // A raw text command or chunk body to the remote host.
    bool SendRawText(const std::string& text);
    bool SendRawChunk(const std::string& body);
    // The remote host's "file" events.
    bool WaitHostFile(const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit = 60s);
    bool HostAlive();

    TTempFolder dirs;
    std::string desktop, served, down, local, outside;
    std::string hostDevice = "LNX";
    TTestClock clock;
    THostProcess host;
    std::shared_ptr<qrtc::TWebRtcClientVcl> client;
    std::shared_ptr<qrtc::TQRTCDesktopControl> control;
    std::shared_ptr<TRecordingLink> link;
    std::shared_ptr<qrtc::TQRTCFileTransfer> files;
    TEventLog events;
    std::atomic<uint64_t> frames{0}; // remote frames received
    // Set before Start: how the engine's events reach "the main thread"
    // (none: on the raising thread).
    qrtc::TFileDispatcher dispatcher;

private:
    void Wire();
    std::mutex m_lock;
    std::vector<std::string> m_received;
    std::vector<int64_t> m_chunks;
    bool m_started = false;
};

} // namespace ftest
