/*
 * Keeps at most one received clipboard entry behind one mutex. setClip overwrites it, and Take
 * moves it out and empties the cache in one locked step, so two callers never both get the same
 * entry.
 */
#include "session/core/QRTCClipboardCache.h"

void TClipBoardReceived::setClip(const std::string& id, const std::string& format, const std::string& text)
{
    std::lock_guard lock(m_lock);
    m_entry = TClipEntry{id, format, text};
}

void TClipBoardReceived::Clear()
{
    std::lock_guard lock(m_lock);
    m_entry.reset();
}

std::optional<TClipEntry> TClipBoardReceived::Take()
{
    std::lock_guard lock(m_lock);
    std::optional<TClipEntry> taken;
    // Swapping with an empty optional hands back the entry and leaves the cache empty under the
    // same lock.
    taken.swap(m_entry);
    return taken;
}

std::string TClipBoardReceived::Format() const
{
    std::lock_guard lock(m_lock);
    return m_entry ? m_entry->format : std::string();
}

bool TClipBoardReceived::Empty() const
{
    std::lock_guard lock(m_lock);
    return !m_entry;
}
