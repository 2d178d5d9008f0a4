// What the transfer engine needs from the session: the peers, text sends,
// the channels chunks travel on, and their send buffers. The session
// controller provides it (TControllerFileLink); tests put a double here.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qrtc {

struct TFilePeer {
    std::string Id;
    bool IsControl = false;  // the peer controls this end: we are its host
    std::string Device = "PC";
    int FullVersion = 0;
    bool AcceptJson = false; // PeerAcceptJSON, AllowJSONFileTransfer
    bool Up = false;         // connected or completed
    bool Gone = false;       // closed, disconnected or failed
    bool OnlyViewing = false;
    bool ShareFiles = true;
};

class IFilePeerLink {
public:
    virtual ~IFilePeerLink() = default;
    virtual std::string OwnId() = 0;
    virtual std::optional<TFilePeer> FindPeer(const std::string& id) = 0;
    // One command; retried while the channel refuses, up to 3000 ms.
    virtual bool SendText(const std::string& peerId, const std::string& text) = 0;
    // The peer's channel for streamed chunks; 0 when there is none.
    virtual uint64_t StreamChannel(const std::string& peerId) = 0;
    // A new ordered channel of very low priority for one file's requested chunks.
    virtual uint64_t OpenFileChannel(const std::string& peerId) = 0;
    virtual void CloseFileChannel(const std::string& peerId, uint64_t channel) = 0;
    // One whole chunk message (kind byte, header, data) as it is, without a
    // copy; retried while refused for at most `patience`. False when the
    // peer is gone or the channel kept refusing.
    virtual bool SendChunkMessage(const std::string& peerId, uint64_t channel, const std::string& message,
                                  std::chrono::milliseconds patience) = 0;
    // Bytes waiting in the channel's send buffer (0 when unknown).
    virtual int64_t BufferedAmount(uint64_t channel) = 0;
    // The channel's send-buffer limit (0 when unknown).
    virtual int64_t MaxSendQueueSize(uint64_t channel) = 0;
    // Sleeps until the buffered amount falls below `low`, or for at most
    // `limit`; true when it is below.
    virtual bool WaitBufferedBelow(uint64_t channel, int64_t low, std::chrono::milliseconds limit) = 0;
    // A list message ("S": files to fetch): "2" with lines, or the other
    // systems' "7" with items joined by "#".
    virtual bool SendFileList(const std::string& peerId, const std::vector<std::string>& items, char listType,
                              bool otherSystemForm) = 0;
};

} // namespace qrtc
