/*
 * Routes each message kind to the peer's matching send method, and finds peers and opens file
 * channels through the WebRTC client. The client is held weakly, so the transport never keeps it
 * alive.
 */
#include "session/protocol/QRTCPeerTransport.h"

#include "session/protocol/QRTCPacketCodec.h"

namespace qrtc {

IPeer TClientPeerTransport::FindPeer(const std::string& id)
{
    IPeer peer;
    // Once the client is gone, the default-constructed peer is returned.
    if (auto client = m_client.lock())
        client->GetPeer(id, peer);
    return peer;
}

bool TClientPeerTransport::Send(TPeer& peer, TPackType kind, const TBytes& body, uint64_t channel)
{
    switch (kind) {
    case TPackType::PkT_TXT: return peer.SendDataToPeer(body);
    // Only the first 63000 bytes go out here; longer text has to go through SendClipboardEX in
    // fragments.
    case TPackType::PkT_CLipTXT: return peer.SendClipboard(body.substr(0, kClipboardFragmentBytes));
    case TPackType::PkT_ClipFile: return peer.SendClipboardHDROP(body);
    case TPackType::PkT_FileChunk: return peer.SendDataToPeer(body, channel);
    case TPackType::PkT_Icon: return peer.SendIconToPeer(body);
    case TPackType::PkT_DesktopEvent: return peer.SendDesktopEvent(body);
    case TPackType::PkT_ChatMSG: return peer.SendChatMessage(body);
    case TPackType::PkT_FileToPrintChunk: return peer.SendFileToPrinter(body);
    case TPackType::PkT_FileList:
    case TPackType::PkT_FileListOO: return peer.SendFileListToPeer(body);
    }
    // Reached only for a value outside the listed kinds.
    return false;
}

bool TClientPeerTransport::SendClipboardEX(TPeer& peer, const TBytes& fragment, bool last, std::string& error)
{
    return peer.SednClipboardEX(fragment, last, error);
}

uint64_t TClientPeerTransport::CreateFileChannel(TPeer& peer, std::string& label)
{
    return peer.CreateDataChannelOrdered(label, TQRTCDataChannelPriority::DPC_kLow);
}

} // namespace qrtc
