/*
 * Keeps the ordered ICE server list and joins a server URL from its parts.
 */
#include "session/engine/RTCTIceServers.h"

namespace qrtc {

TIceServer& TIceServers::Add()
{
    return m_items.emplace_back();
}

std::string BuildIceServerUrl(const std::string& type, const std::string& address, int port,
                              const std::string& transport)
{
    // For example, turn, h, 0 and tcp give turn:h?transport=tcp.
    std::string url = type + ":" + address;
    if (port != 0)
        url += ":" + std::to_string(port);
    if (!transport.empty())
        url += "?transport=" + transport;
    return url;
}

} // namespace qrtc
