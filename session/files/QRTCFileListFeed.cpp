/*
 * Parses, builds and sorts a peer's listing outside the lock, then stamps it under the lock with a
 * new generation recorded as that peer's newest. A row filler checks this stamp before each batch
 * and stops handing out rows once a newer listing or Forget has displaced it.
 */
#include "session/files/QRTCFileListFeed.h"

#include <algorithm>

namespace qrtc {

std::optional<TReceivedListing> TQRTCFileListFeed::ReceiveList(const std::string& peerId, const std::string& device,
                                                               const std::string& body, bool otherSystemForm)
{
    const auto items = SplitListItems(body, otherSystemForm);
    if (!items || items->empty())
        return std::nullopt;
    TReceivedListing received;
    received.PeerId = peerId;
    received.Listing = BuildListing(*items, KindFromDevice(device, TCKindDevice::PC));
    SortRows(received.Listing.Rows, 0, false, received.Listing.DrivesView());
    std::lock_guard lock(m_lock);
    // Generations start at 1 and only grow, so a listing left at Generation 0 is never current.
    received.Generation = m_next++;
    m_newest[peerId] = received.Generation;
    return received;
}

bool TQRTCFileListFeed::IsCurrent(const std::string& peerId, uint64_t generation) const
{
    std::lock_guard lock(m_lock);
    const auto it = m_newest.find(peerId);
    return it != m_newest.end() && it->second == generation;
}

void TQRTCFileListFeed::Forget(const std::string& peerId)
{
    std::lock_guard lock(m_lock);
    m_newest.erase(peerId);
}

// A batch of 0 becomes 1, so each call on a current listing advances.
TRowFill::TRowFill(const TQRTCFileListFeed& feed, TReceivedListing listing, size_t batch)
    : m_feed(feed), m_listing(std::move(listing)), m_batch(std::max<size_t>(1, batch))
{
}

std::vector<TFileRow> TRowFill::NextBatch()
{
    // A replaced listing yields an empty batch while Done stays false.
    if (Done() || !m_feed.IsCurrent(m_listing.PeerId, m_listing.Generation))
        return {};
    // Handed rows are not read again: moved, not copied.
    auto& rows = m_listing.Listing.Rows;
    // With 250 rows and a batch of 100, successive calls yield 100, 100 and 50 rows, then empty.
    const auto end = std::min(rows.size(), m_at + m_batch);
    std::vector<TFileRow> batch(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(m_at)),
                                std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end)));
    m_at = end;
    return batch;
}

} // namespace qrtc
