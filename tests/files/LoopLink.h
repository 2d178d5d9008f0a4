// Two transfer engines joined in one process: what one end sends, the
// other receives in order, commands and chunks on delivery threads of their
// own (as on separate data channels). Tests look at and tamper with what
// travels, or play the other end themselves.
#pragma once

#include "session/files/QRTCFileTransfer.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ftest {

// One FIFO delivery thread.
class TWorker {
public:
    TWorker();
    ~TWorker();
    void Post(std::function<void()> work);
    // Waits until everything posted so far has run.
    void Drain();

private:
    void Run();
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_work;
    bool m_busy = false, m_stop = false;
    std::thread m_thread;
};

class TLoopLink : public qrtc::IFilePeerLink {
public:
    TLoopLink(std::string ownId, qrtc::TFilePeer peer) : m_ownId(std::move(ownId)), m_peer(std::move(peer)) {}

    // The engine at the other end (none: the test plays it).
    void Connect(std::weak_ptr<qrtc::TQRTCFileTransfer> other)
    {
        std::lock_guard lock(m_lock);
        m_other = std::move(other);
    }
    // Nothing more reaches the other engine; what is on the way is delivered
    // first. Before the engines go, so none is kept alive by a delivery.
    void Disconnect();
    // Our own engine, for Inject.
    void Own(std::weak_ptr<qrtc::TQRTCFileTransfer> own) { m_own = std::move(own); }

    // Outgoing text and chunk messages ("1" + header + data); return false to drop.
    std::function<bool(std::string& text)> FilterText;
    std::function<bool(std::string& message)> FilterChunk;
    // Buffered amount reported for every channel (a stalled peer: very large).
    std::atomic<int64_t> Buffered{0};

    // What this end sent.
    std::vector<std::string> SentTexts();
    std::vector<std::string> SentCommands(const std::string& name);
    std::vector<int64_t> SentChunkNumbers();
    void ClearSent();
    // Delivers a command or a chunk body (header + data) to our own engine as if from the peer.
    void InjectText(const std::string& text);
    void InjectChunk(const std::string& body);
    void InjectList(char type, const std::string& list, bool otherSystem);
    void SetPeerUp(bool up, bool gone);
    void Drain();

    std::string OwnId() override { return m_ownId; }
    std::optional<qrtc::TFilePeer> FindPeer(const std::string& id) override;
    bool SendText(const std::string& peerId, const std::string& text) override;
    uint64_t StreamChannel(const std::string&) override { return 1; }
    uint64_t OpenFileChannel(const std::string&) override { return ++m_channels; }
    void CloseFileChannel(const std::string&, uint64_t) override {}
    bool SendChunkMessage(const std::string& peerId, uint64_t channel, const std::string& message,
                          std::chrono::milliseconds patience) override;
    int64_t BufferedAmount(uint64_t) override { return Buffered; }
    int64_t MaxSendQueueSize(uint64_t) override { return 0; }
    bool WaitBufferedBelow(uint64_t, int64_t low, std::chrono::milliseconds limit) override;
    bool SendFileList(const std::string& peerId, const std::vector<std::string>& items, char listType,
                      bool otherSystemForm) override;

private:
    const std::string m_ownId;
    std::mutex m_lock;
    qrtc::TFilePeer m_peer;
    std::weak_ptr<qrtc::TQRTCFileTransfer> Other();
    std::weak_ptr<qrtc::TQRTCFileTransfer> m_other, m_own;
    std::vector<std::string> m_sent;
    std::vector<int64_t> m_chunks;
    std::atomic<uint64_t> m_channels{1};
    TWorker m_commands, m_chunkWorker, m_injected;
};

// The name a text or JSON command carries.
std::string CommandName(const std::string& text);

} // namespace ftest
