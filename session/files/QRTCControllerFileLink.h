// The transfer engine's link to a real session: peers and text sends
// through the session controller, chunk messages straight to the engine
// library (one message, no copy on our side), and ConnectFileTransfer,
// which hands the controller's file commands, chunks and "S" lists to the
// engine.
#pragma once

#include "session/engine/WebrtcClientVcl.h"
#include "session/files/QRTCFilePeerLink.h"
#include "session/files/QRTCFileTransfer.h"
#include "session/protocol/QRTCDesktopControl.h"

#include <memory>

namespace qrtc {

class TControllerFileLink : public IFilePeerLink {
public:
    TControllerFileLink(std::weak_ptr<TQRTCDesktopControl> controller, std::weak_ptr<TWebRtcClientVcl> client)
        : m_controller(std::move(controller)), m_client(std::move(client))
    {
    }
    std::string OwnId() override;
    std::optional<TFilePeer> FindPeer(const std::string& id) override;
    bool SendText(const std::string& peerId, const std::string& text) override;
    uint64_t StreamChannel(const std::string& peerId) override;
    uint64_t OpenFileChannel(const std::string& peerId) override;
    void CloseFileChannel(const std::string& peerId, uint64_t channel) override;
    bool SendChunkMessage(const std::string& peerId, uint64_t channel, const std::string& message,
                          std::chrono::milliseconds patience) override;
    int64_t BufferedAmount(uint64_t channel) override;
    int64_t MaxSendQueueSize(uint64_t channel) override;
    bool WaitBufferedBelow(uint64_t channel, int64_t low, std::chrono::milliseconds limit) override;
    bool SendFileList(const std::string& peerId, const std::vector<std::string>& items, char listType,
                      bool otherSystemForm) override;

private:
    IPeer Peer(const std::string& id);
    std::shared_ptr<EngineLibrary> Engine();

    std::weak_ptr<TQRTCDesktopControl> m_controller;
    std::weak_ptr<TWebRtcClientVcl> m_client;
};

// Chains the engine after whatever the controller's OnFileCommand,
// OnWriteChunkReceived, OnReceiveFileList and OnPeerConnectionStatusChange
// already do. Call before the controller's Connect. The controller holds
// the engine weakly.
void ConnectFileTransfer(TQRTCDesktopControl& controller, const std::shared_ptr<TQRTCFileTransfer>& engine);

} // namespace qrtc
