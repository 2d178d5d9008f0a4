// How the session controller finds a peer and hands one message to it. The
// default goes through the WebRTC client and the peer's own send methods
// (which add the kind byte); tests put a recording transport in its place.
#pragma once

#include "session/engine/WebrtcClientVcl.h"
#include "session/protocol/QRTCPackType.h"

#include <memory>
#include <string>

namespace qrtc {

class IPeerTransport {
public:
    virtual ~IPeerTransport() = default;
    virtual IPeer FindPeer(const std::string& id) = 0;
    // One message of one kind; true when the engine accepted it. channel is
    // used for PkT_FileChunk only.
    virtual bool Send(TPeer& peer, TPackType kind, const TBytes& body, uint64_t channel) = 0;
    virtual bool SendClipboardEX(TPeer& peer, const TBytes& fragment, bool last, std::string& error) = 0;
    // A new ordered low-priority channel for a file's chunks; 0 on failure.
    virtual uint64_t CreateFileChannel(TPeer& peer, std::string& label) = 0;
};

class TClientPeerTransport : public IPeerTransport {
public:
    explicit TClientPeerTransport(std::weak_ptr<TWebRtcClientVcl> client) : m_client(std::move(client)) {}
    IPeer FindPeer(const std::string& id) override;
    bool Send(TPeer& peer, TPackType kind, const TBytes& body, uint64_t channel) override;
    bool SendClipboardEX(TPeer& peer, const TBytes& fragment, bool last, std::string& error) override;
    uint64_t CreateFileChannel(TPeer& peer, std::string& label) override;

private:
    std::weak_ptr<TWebRtcClientVcl> m_client;
};

} // namespace qrtc
