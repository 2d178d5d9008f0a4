// The face of the WebRTC client that its peers see. A peer holds it weakly
// and calls it from the engine's threads.
#pragma once

#include "session/engine/Frame.h"
#include "session/engine/RTCTypes.h"

#include "QuorvelQORA.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qrtc {

class TPeer;
using IPeer = std::shared_ptr<TPeer>; // a counted reference to a peer
using TBytes = std::string;           // raw bytes, binary-safe

class IWebrtcClient {
public:
    virtual ~IWebrtcClient() = default;

    virtual void RemovePeer(const std::string& id) = 0;
    virtual void DoReceiveData(const IPeer& peer, const std::string& text) = 0;
    virtual void DoReceiveDataByte(const IPeer& peer, const TBytes& data) = 0;
    virtual void DoReceiveFilesList(const IPeer& peer, const TBytes& data) = 0;
    virtual void DoReceiveFilesListFOO(const IPeer& peer, char listType, const TBytes& data) = 0;
    virtual void DoReceiveFilesToDelete(const IPeer& peer, const TBytes& data) = 0;
    virtual void DoReceiveFilesDeleted(const IPeer& peer, const TBytes& data) = 0;
    virtual void DoReceiveFilesToSend(const IPeer& peer, const TBytes& data) = 0;
    virtual void DoReceiveDesktopEvent(const IPeer& peer, const TBytes& data) = 0;
    virtual void DoReceiveClipboard(const IPeer& peer, const TBytes& data) = 0;
    virtual void DoReceiveClipboardEX(const IPeer& peer, const TBytes& data) = 0;
    virtual void DoReceiveClipboardHDROP(const IPeer& peer, const TBytes& data) = 0;
    virtual void DoReceiveChatMessage(const IPeer& peer, const TBytes& data) = 0;
    virtual void DoReceiveCustomScreenIcon(const IPeer& peer, const TBytes& data) = 0;
    virtual void DoStatusChanged(const IPeer& peer, TWebrtcState state) = 0;
    virtual void DoReceiveFileToPrint(const IPeer& peer, const std::string& idfile, int chunk, int numchunk,
                                      int chunkSize, const std::string& checksum, const TBytes& data) = 0;
    virtual void DoCreateSuccess(const IPeer& peer, uint64_t description) = 0;
    virtual void DoAddRemoteStream(const IPeer& peer, uint64_t stream) = 0;
    virtual void AddStream(uint64_t pc) = 0;
    virtual void DoAddIceCandidate(const IPeer& peer, uint64_t candidate) = 0;
    virtual uint64_t CreatePeerConnection(const PeerConnectionCallback& callback) = 0;
    // A decoded remote frame on the engine's thread (valid during the call).
    virtual void DoRemoteFrame(const IPeer& peer, const uint8_t* pixels, int width, int height) = 0;
    // A remote frame already stored by the peer (a lent one, not copied).
    virtual void DoRemoteFrameStored(const IPeer& peer, const FramePtr& frame) = 0;
    virtual bool GetPeer(const std::string& peerId, IPeer& peer) = 0;
    virtual bool ContainPeer(const std::string& peerId) = 0;
    virtual int CountPeer() = 0;
};

} // namespace qrtc
