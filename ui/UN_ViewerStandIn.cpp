/*
 * Holds the viewer state the window sets before a session viewer exists, and logs several of the
 * calls with a common tag. The two identifiers and the last contact time are read and written
 * under m_mutex; the flags and sizes are not. SendChatMessage never sends and returns false.
 */
#include "ui/UN_ViewerStandIn.h"

#include "app/UN_GlobalFunctions.h"

#include <stdexcept>

namespace {
const std::string kTag = "[TQRTCWinViewer.";
} // namespace

std::string TViewerStandIn::IdRemoteHost() const
{
    std::lock_guard lock(m_mutex);
    return m_id;
}

void TViewerStandIn::SetIdRemoteHost(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    m_id = id;
}

void TViewerStandIn::SetLastContact(std::chrono::steady_clock::time_point when)
{
    std::lock_guard lock(m_mutex);
    m_lastContact = when;
    GF_Log(kTag + "SetLastContact]", false);
}

std::chrono::steady_clock::time_point TViewerStandIn::LastContact() const
{
    std::lock_guard lock(m_mutex);
    return m_lastContact;
}

bool TViewerStandIn::SendChatMessage(const std::string& json)
{
    // Logs only the message's length, not its text.
    GF_Log(kTag + "SendChatMessage] no session yet, " + std::to_string(json.size()) + " bytes not sent", false);
    return false;
}

std::string TViewerStandIn::SessionId() const
{
    std::lock_guard lock(m_mutex);
    return m_sessionId;
}

void TViewerStandIn::SetSessionId(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    m_sessionId = id;
}

void TViewerStandIn::SetOnlyViewing(bool on)
{
    m_onlyViewing = on;
    GF_Log(kTag + "SetOnlyViewing] " + (on ? "1" : "0"), false);
}

void TViewerStandIn::SetActiveMonitor(int monitor)
{
    m_activeMonitor = monitor;
}

void TViewerStandIn::SetAdviceToUpdateHost(bool on)
{
    m_advice = on;
}

// Each side may be 0 to 16384: 20000x1080 throws and keeps the previous size, while 0x0 is
// accepted.
void TViewerStandIn::SetDesktop(int width, int height)
{
    // Remote sizes are capped like every frame size.
    if (width < 0 || height < 0 || width > 16384 || height > 16384)
        throw std::invalid_argument("desktop size out of range");
    m_width = width;
    m_height = height;
    GF_Log(kTag + "SetDesktop] " + std::to_string(width) + "x" + std::to_string(height), false);
}
