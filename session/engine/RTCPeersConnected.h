// Peers by id: many readers, one writer.
#pragma once

#include "session/engine/RTCInterfaces.h"

#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

namespace qrtc {

class TPeersConnected {
public:
    int Count() const;
    bool Exists(const std::string& id) const;
    bool TryGetPeer(const std::string& id, IPeer& peer) const;
    std::vector<IPeer> ToArray() const;
    // Runs fn on the peer under the read lock; false when absent.
    bool WithPeer(const std::string& id, const std::function<void(const IPeer&)>& fn) const;

    // Key = the peer's id. Returns the peer it replaced, if any.
    IPeer AddOrReplace(const IPeer& peer);
    IPeer RemoveById(const std::string& id);
    IPeer ExtractById(const std::string& id) { return RemoveById(id); }
    bool Remove(const IPeer& peer);
    // Takes every peer out and hands them back.
    std::vector<IPeer> Clear();
    IPeer GetOrAdd(const std::string& id, const std::function<IPeer()>& factory);

private:
    mutable std::shared_mutex m_lock;
    std::map<std::string, IPeer> m_peers;
};

} // namespace qrtc
