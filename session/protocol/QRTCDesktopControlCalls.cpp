// Closing and resetting calls on the viewer side.
#include "session/protocol/QRTCDesktopControl.h"

#include "session/engine/WebrtcClientVcl.h"

namespace qrtc {

// Looks up the viewer bound to the peer and passes the host's reason to DisconnectedByTheHost. An
// unknown id is only logged. Any std::exception is logged here and never reaches the caller.
void TQRTCDesktopControl::HostCloseConnection(const std::string& idPeer, TReasonsToDisconnect reason)
{
    try {
        auto viewer = getViewer(idPeer);
        if (!viewer) {
            Log("[ClientWebRTCReceiveData]: DView not found " + idPeer);
            return;
        }
        viewer->DisconnectedByTheHost(reason);
        Log("[ClientWebRTCReceiveData]: DView " + idPeer + " set HostCloseConnection");
    } catch (const std::exception& e) {
        LogError(std::string("[ClientWebRTCReceiveData] EX ") + e.what());
    }
}

// The viewer is removed and returned on every path, even when the peer is unknown or closing the
// call threw. The close notice is sent with a 3000 timeout, and only when the peer exists and
// sendCloseMsg is set.
std::shared_ptr<IWinViewer> TQRTCDesktopControl::CloseViewerCall(const std::string& id, bool sendCloseMsg)
{
    try {
        if (GetPeer(id)) {
            if (sendCloseMsg)
                SendText(id, "|Exec|CCall|", 3000);
            Log("[CloseCall]: Perr " + id + " removed");
            auto client = m_client.lock();
            if (!client || !client->CloseCall(id, false))
                Log("[CloseCall]: not done " + id);
        } else {
            Log("[CloseCall]: Perr " + id + " not found");
        }
    } catch (const std::exception& e) {
        LogError(std::string("[CloseCall] EX: ") + e.what());
    }
    return RemoveViewer(id);
}

bool TQRTCDesktopControl::ResetCalltoReconnect(const std::string& id, bool sendClosingMsg)
{
    try {
        if (!GetPeer(id)) {
            Log("[ResetCalltoReconnect]: Perr " + id + " not found");
            return false;
        }
        if (sendClosingMsg)
            SendTextOnce(id, "|Exec|CCall|");
        // The inner catch takes any exception from CloseCall, so the viewer is still unbound from
        // its peer.
        try {
            if (auto client = m_client.lock())
                client->CloseCall(id, false);
        } catch (...) {
            // The call is gone either way; the peer is unbound below.
        }
        // Unlike CloseViewerCall, the viewer is kept and only its peer is cleared. HandleHeartBeat
        // binds the sender again when the next heartbeat finds Peer() null.
        if (auto viewer = getViewer(id))
            viewer->SetPeer(nullptr);
    } catch (const std::exception& e) {
        LogError(std::string("[ResetCalltoReconnect] EX: ") + e.what());
    }
    return false;
}

} // namespace qrtc
