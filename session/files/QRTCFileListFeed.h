// Listings on their way from a remote to the window: each peer's "L"
// lists become listings in arrival order, the newest one current; rows
// are handed out in batches (one per event-loop turn) until the listing is
// done or a newer one replaces it. Call ReceiveList in arrival order, from
// the receiving path, never from a thread per message.
#pragma once

#include "session/files/QRTCFileListing.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qrtc {

struct TReceivedListing {
    std::string PeerId;
    uint64_t Generation = 0;
    TFileListing Listing;
};

class TQRTCFileListFeed {
public:
    // An "L" list's body. nullopt when it is dropped (over the size limit)
    // or is a "7" list without items (the view keeps its rows).
    std::optional<TReceivedListing> ReceiveList(const std::string& peerId, const std::string& device,
                                                const std::string& body, bool otherSystemForm);
    // Whether this is still the peer's newest listing.
    bool IsCurrent(const std::string& peerId, uint64_t generation) const;
    // The peer is gone: none of its listings is current.
    void Forget(const std::string& peerId);

private:
    mutable std::mutex m_lock;
    std::map<std::string, uint64_t> m_newest;
    uint64_t m_next = 1;
};

// Rows of one listing, a batch at a time; ends early once the listing is
// no longer current.
class TRowFill {
public:
    TRowFill(const TQRTCFileListFeed& feed, TReceivedListing listing, size_t batch);
    // The next rows to add; empty when done or replaced.
    std::vector<TFileRow> NextBatch();
    bool Done() const { return m_at >= m_listing.Listing.Rows.size(); }
    size_t Filled() const { return m_at; }
    size_t Total() const { return m_listing.Listing.Rows.size(); }

private:
    const TQRTCFileListFeed& m_feed;
    TReceivedListing m_listing;
    size_t m_batch;
    size_t m_at = 0;
};

} // namespace qrtc
