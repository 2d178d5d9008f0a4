/*
 * Keeps the peers under control, keyed by remote id, behind a reader-writer lock: lookups take it
 * shared, changes take it exclusive. Entries are handles, so TryGetControl and ToArray return
 * handles that stay usable after the lock is released. TControlPC copies a peer's values and
 * stamps its connection time in two text forms.
 */
#include "session/protocol/QRTCControls.h"

#include "support/UNA_LocalTime.h"

#include <cstdio>
#include <mutex>

namespace qrtc {

TControlPC::TControlPC(const std::string& idRemote, const TPeerValues& values,
                       std::chrono::system_clock::time_point now)
    : Ip(values.Ipaddress_public), IpLan(values.Ipaddress_lan), Computer_name(values.Computer_name),
      Computer_descr(values.Computer_descr), Organizzation(values.Organization_name),
      Version_remote(values.VersionRemote), Device(values.Device), FullVersionRemote(values.FullRemoteVersion),
      m_idRemote(idRemote)
{
    const auto t = una::ToLocalTime(now);
    char text[32];
    // The first form is twelve digits, year to minute, the second a day/month/year display; the
    // buffer has room for both.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute);
    Connection_date = text;
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d", t.day, t.month, t.year, t.hour, t.minute);
    Connection_date_Formatted = text;
}

int TControls::Count() const
{
    std::shared_lock lock(m_lock);
    return static_cast<int>(m_controls.size());
}

bool TControls::IsControl(const std::string& id) const
{
    std::shared_lock lock(m_lock);
    return m_controls.count(id) != 0;
}

bool TControls::TryGetControl(const std::string& id, IControlPC& control) const
{
    std::shared_lock lock(m_lock);
    const auto it = m_controls.find(id);
    if (it == m_controls.end())
        return false;
    // Copies the handle out; the caller uses it after the lock is released.
    control = it->second;
    return true;
}

std::vector<IControlPC> TControls::ToArray() const
{
    std::shared_lock lock(m_lock);
    std::vector<IControlPC> all;
    for (const auto& [id, c] : m_controls)
        all.push_back(c);
    return all;
}

bool TControls::WithControl(const std::string& id, const std::function<void(TControlPC&)>& fn) const
{
    std::shared_lock lock(m_lock);
    const auto it = m_controls.find(id);
    if (it == m_controls.end())
        return false;
    // fn runs with the shared lock held, so it must not call AddOrReplace, RemoveById, Remove or
    // Clear on this object.
    fn(*it->second);
    return true;
}

IControlPC TControls::AddOrReplace(const IControlPC& control)
{
    std::unique_lock lock(m_lock);
    // operator[] creates an empty slot when the id is new, so the returned old handle is then
    // empty.
    IControlPC& slot = m_controls[control->IdRemote()];
    IControlPC old = std::move(slot);
    slot = control;
    return old;
}

IControlPC TControls::RemoveById(const std::string& id)
{
    std::unique_lock lock(m_lock);
    const auto it = m_controls.find(id);
    if (it == m_controls.end())
        return nullptr;
    IControlPC c = std::move(it->second);
    m_controls.erase(it);
    return c;
}

bool TControls::Remove(const IControlPC& control)
{
    std::unique_lock lock(m_lock);
    const auto it = m_controls.find(control->IdRemote());
    // Only the very handle stored is removed; an older handle for an id that was since replaced
    // leaves the newer entry in place.
    if (it == m_controls.end() || it->second != control)
        return false;
    m_controls.erase(it);
    return true;
}

void TControls::Clear()
{
    std::unique_lock lock(m_lock);
    m_controls.clear();
}

} // namespace qrtc
