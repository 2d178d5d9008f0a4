/*
 * Maps peer ids to shared peer references behind a shared_mutex. Lookups take the shared lock, and
 * changes take the exclusive one. Removing methods hand the taken peers back rather than dropping
 * them, so a peer's last release can happen in the caller after the lock is gone.
 */
#include "session/engine/RTCPeersConnected.h"

#include "session/engine/RTCTPeerClass.h"

#include <mutex>

namespace qrtc {

int TPeersConnected::Count() const
{
    std::shared_lock lock(m_lock);
    return static_cast<int>(m_peers.size());
}

bool TPeersConnected::Exists(const std::string& id) const
{
    std::shared_lock lock(m_lock);
    return m_peers.count(id) != 0;
}

bool TPeersConnected::TryGetPeer(const std::string& id, IPeer& peer) const
{
    std::shared_lock lock(m_lock);
    auto it = m_peers.find(id);
    if (it == m_peers.end())
        return false;
    peer = it->second;
    return true;
}

std::vector<IPeer> TPeersConnected::ToArray() const
{
    std::shared_lock lock(m_lock);
    std::vector<IPeer> out;
    for (const auto& [id, peer] : m_peers)
        out.push_back(peer);
    return out;
}

// fn runs while the read lock is held, so it must not call back into this object, because
// std::shared_mutex is not recursive.
bool TPeersConnected::WithPeer(const std::string& id, const std::function<void(const IPeer&)>& fn) const
{
    std::shared_lock lock(m_lock);
    auto it = m_peers.find(id);
    if (it == m_peers.end())
        return false;
    fn(it->second);
    return true;
}

IPeer TPeersConnected::AddOrReplace(const IPeer& peer)
{
    if (!peer)
        return nullptr;
    std::unique_lock lock(m_lock);
    // operator[] makes an empty slot for a new id, so old is null when nothing was replaced.
    IPeer& slot = m_peers[peer->Id()];
    IPeer old = std::move(slot);
    slot = peer;
    return old;
}

IPeer TPeersConnected::RemoveById(const std::string& id)
{
    std::unique_lock lock(m_lock);
    auto it = m_peers.find(id);
    if (it == m_peers.end())
        return nullptr;
    IPeer peer = std::move(it->second);
    m_peers.erase(it);
    return peer;
}

bool TPeersConnected::Remove(const IPeer& peer)
{
    if (!peer)
        return false;
    std::unique_lock lock(m_lock);
    auto it = m_peers.find(peer->Id());
    // Erases only when the stored pointer is this very peer; a newer peer that replaced it under
    // the same id stays.
    if (it == m_peers.end() || it->second != peer)
        return false;
    m_peers.erase(it);
    return true;
}

std::vector<IPeer> TPeersConnected::Clear()
{
    std::unique_lock lock(m_lock);
    std::vector<IPeer> out;
    for (auto& [id, peer] : m_peers)
        out.push_back(std::move(peer));
    m_peers.clear();
    return out;
}

IPeer TPeersConnected::GetOrAdd(const std::string& id, const std::function<IPeer()>& factory)
{
    std::unique_lock lock(m_lock);
    auto it = m_peers.find(id);
    if (it != m_peers.end())
        return it->second;
    // The factory runs under the write lock, so two racing callers cannot both create a peer for
    // one id; a null result stores nothing and is returned as is.
    IPeer peer = factory();
    if (peer)
        m_peers.emplace(id, peer);
    return peer;
}

} // namespace qrtc
