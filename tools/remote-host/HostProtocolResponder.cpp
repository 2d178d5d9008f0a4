/*
 * Answers the viewer's "|"-delimited text commands: OnText splits a message, picks a branch by its
 * second piece, and then sends a reply through the send callback, changes the shared DesktopModel
 * or calls a session hook. Each reply text is built from the desktop's current state, so a text
 * sent after a monitor or mode change reports the new values. The scripted actions (SwitchMonitor,
 * ChangeResolution, SetPrivacy) run the same code as the viewer's requests, so they notify and
 * announce in the same way. "ImAlive" answers are counted in an atomic.
 */
#include "HostProtocolResponder.h"

#include <charconv>

namespace rhost {

namespace {

const char* Flag(bool on) { return on ? "1" : "0"; }

bool ToInt(const std::string& s, int& out)
{
    // from_chars stops at the first non-digit, and a value out of int range sets an error code.
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // Only a whole, non-empty decimal is accepted: "2" gives 2, "-1" gives -1, but "2x" fails
    // because p stops before the end.
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

} // namespace

HostProtocolResponder::HostProtocolResponder(DesktopModel& desktop, TRights rights, TSend send, THostHooks hooks)
    : m_desktop(desktop), m_rights(rights), m_send(std::move(send)), m_hooks(std::move(hooks))
{
}

// "|A|B|" yields four pieces: "", "A", "B", "". A text with no bar yields one piece, the whole
// text.
std::vector<std::string> HostProtocolResponder::Split(const std::string& text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t bar = text.find('|', start);
        // With npos as the length, substr takes the rest of the text, which becomes the last
        // piece.
        pieces.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            return pieces;
        start = bar + 1;
    }
}

std::string HostProtocolResponder::HeartBeatText(bool gui) { return gui ? "|HeartBeat|GUI|" : "|HeartBeat|NoGUI|"; }

bool HostProtocolResponder::IsCloseReason(const std::string& reason)
{
    for (const char* r : {"CClose", "CCloseTU", "CCloseTR", "CCloseIS", "CCloseDS", "CCloseRS", "CCloseCI"})
        if (reason == r)
            return true;
    return false;
}

std::string HostProtocolResponder::CloseText(const std::string& reason) { return "|" + reason + "|"; }

std::string HostProtocolResponder::ScreenInfoText() const
{
    const TDisplayMode s = m_desktop.ActiveSize();
    // Session flag "1": we never run inside a remote-desktop session.
    return "|Info|Screen|" + std::to_string(s.width) + "|" + std::to_string(s.height) + "|1|" +
           std::to_string(m_desktop.ActiveMonitor()) + "|" + std::to_string(m_desktop.MonitorCount()) + "|";
}

std::string HostProtocolResponder::MonitorResolutionsText() const
{
    std::string list;
    const auto modes = m_desktop.ActiveModes();
    // Two modes 1280x720 and 1920x1080 give "|MonRes|0:1280x720<1:1920x1080<|". Every entry ends
    // with '<', and an empty list gives "|MonRes||".
    for (size_t i = 0; i < modes.size(); ++i)
        list += std::to_string(i) + ":" + std::to_string(modes[i].width) + "x" + std::to_string(modes[i].height) + "<";
    return "|MonRes|" + list + "|";
}

std::string HostProtocolResponder::PrivacyText() const
{
    return std::string("|PRVMode|") + Flag(m_desktop.Privacy()) + "|";
}

std::string HostProtocolResponder::RightsText() const
{
    return std::string("|CORIGHTS|") + Flag(m_rights.viewOnly) + "|" + Flag(m_rights.shareFiles) + "|" +
           Flag(m_rights.privateMode) + "|";
}

void HostProtocolResponder::Notify(const std::string& what, const std::string& detail)
{
    if (m_hooks.notify)
        m_hooks.notify(what, detail);
}

void HostProtocolResponder::OnText(const std::string& text)
{
    // Checking for the leading bar here lets the split below yield at least two pieces, so p[1]
    // exists even for a bare "|".
    if (text.empty() || text[0] != '|')
        return; // a bare notice (or a JSON command): nothing to answer
    const std::vector<std::string> p = Split(text);
    const std::string& cmd = p[1];
    // Pieces past the end read as empty, so a short command such as "|CRBlScr|" matches no value
    // below and is ignored.
    auto piece = [&](size_t i) -> std::string { return i < p.size() ? p[i] : std::string(); };

    if (cmd == "RERIGHTS") {
        m_send(RightsText());
    } else if (cmd == "CRBlScr") {
        const std::string what = piece(2);
        // "2" asks for the state and "0" turns privacy off for any peer. "1" needs the privateMode
        // right, and any other value is ignored.
        if (what == "2")
            m_send(PrivacyText());
        else if (what == "0")
            SetPrivacy(false, {}, {});
        else if (what == "1" && m_rights.privateMode) // only a peer holding the right may hide the screen
            SetPrivacy(true, piece(3), piece(4));
    } else if (cmd == "RMonRes") {
        m_send(MonitorResolutionsText());
    } else if (cmd == "Req") {
        if (piece(2) == "Screen")
            m_send(ScreenInfoText());
    } else if (cmd == "QGUIS") {
        m_send("|GUI|Exp|");
    } else if (cmd == "RHostInfo") {
        m_send("|IHostInfo|");
    } else if (cmd == "ImAlive") {
        ++m_alive;
    } else if (cmd == "ChangeActiveMonitor") {
        int index = -1;
        // A non-numeric index is dropped here. SwitchMonitor rejects numbers outside the monitor
        // range.
        if (ToInt(piece(2), index))
            SwitchMonitor(index);
    } else if (cmd == "CHSRes") {
        ChangeMode(p);
    } else if (cmd == "CVQuality") {
        const std::string q = piece(2);
        // Only these five names reach the hook and the notification. Any other quality is ignored
        // without a reply.
        if (q == "VQ_Poor" || q == "VQ_Lower" || q == "VQ_Medium" || q == "VQ_Highest" || q == "VQ_Ultra") {
            // An unset hook counts as success.
            const bool ok = !m_hooks.applyQuality || m_hooks.applyQuality(q);
            Notify("quality", q + (ok ? "" : " failed"));
        }
    } else if (cmd == "UAreFreezed") {
        if (m_hooks.restartStreaming)
            m_hooks.restartStreaming();
    } else if (cmd == "Exec") {
        if (piece(2) == "CCall") {
            Notify("close", "the viewer closed the call");
            if (m_hooks.closeCall)
                m_hooks.closeCall();
        } else {
            Notify("exec", piece(2)); // update, restart, reverse connection: for the host application
        }
    }
}

bool HostProtocolResponder::SwitchMonitor(int index)
{
    // Switching to the monitor already active returns false and sends nothing.
    if (index < 0 || index >= m_desktop.MonitorCount() || index == m_desktop.ActiveMonitor())
        return false;
    if (m_hooks.switchCapture && !m_hooks.switchCapture(index)) {
        Notify("error", "capture cannot switch to monitor " + std::to_string(index));
        return false;
    }
    if (!m_desktop.SwitchMonitor(index))
        return false;
    Notify("monitor", std::to_string(index));
    // MonRes follows only when CHMon went out, so the viewer never gets the list without the
    // switch notice.
    if (m_send("|CHMon|"))
        m_send(MonitorResolutionsText());
    return true;
}

bool HostProtocolResponder::ChangeMode(const std::vector<std::string>& p)
{
    // "|CHSRes|id|name|monitor|": the monitor piece must be a number.
    int id = -1, monitor = -1;
    // "|CHSRes|3|name|0|" splits into six pieces. Pieces 2 and 4 must both parse as integers.
    if (p.size() < 5 || !ToInt(p[2], id) || !ToInt(p[4], monitor))
        return false;
    if (!m_desktop.ChangeMode(id))
        return false;
    return AnnounceSize();
}

bool HostProtocolResponder::ChangeResolution(int width, int height)
{
    if (!m_desktop.Resize(width, height))
        return false;
    return AnnounceSize();
}

bool HostProtocolResponder::AnnounceSize()
{
    // The size is read after the change, so the announcement carries the mode the desktop actually
    // took.
    const TDisplayMode s = m_desktop.ActiveSize();
    Notify("resolution", std::to_string(s.width) + "x" + std::to_string(s.height));
    // This one text has no closing "|".
    return m_send("|ICHMonRes|" + std::to_string(s.width) + "|" + std::to_string(s.height));
}

bool HostProtocolResponder::SetPrivacy(bool on, const std::string& message, const std::string& title)
{
    const bool was = m_desktop.Privacy();
    m_desktop.SetPrivacy(on);
    // The hook runs even when the state does not change, so a new message or title still reaches
    // the session.
    if (m_hooks.privacyChanged)
        m_hooks.privacyChanged(on, message, title);
    // PRVMode and the notification go out only on a real change. Repeating the current state
    // returns true.
    if (was == on)
        return true;
    Notify("privacy", on ? "on" : "off");
    return m_send(PrivacyText());
}

} // namespace rhost
