// Host role: the peers that control this computer. Many readers (every
// received command looks its sender up), few writers (connect, disconnect).
#pragma once

#include "session/engine/RTCTypes.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace qrtc {

enum class TControlStatusOnInterface { SCConnected, SCDisplayed, SCDisconnected };

// One controlling peer. The alive flag and the attempt counter are touched
// by the heartbeat thread and the receive thread together: atomics.
class TControlPC {
public:
    TControlPC(const std::string& idRemote, const TPeerValues& values,
               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    const std::string& IdRemote() const { return m_idRemote; }
    bool Alive() const { return m_alive.load() == 1; }
    int Attempt() const { return m_attempt.load(); }
    void SetAlive()
    {
        m_alive.exchange(1);
        m_attempt.exchange(0);
    }
    void SetNotAlive() { m_alive.exchange(0); }
    int IncAttempt() { return m_attempt.fetch_add(1) + 1; }
    void ResetAttempt() { m_attempt.exchange(0); }
    bool IsGUIActive() const { return m_isGUIActive.load() != 0; }
    void SetGUIActive(bool on) { m_isGUIActive.exchange(on ? 1 : 0); }
    bool Disconnected() const { return m_disconnected.load() != 0; }
    void SetDisconnected(bool on) { m_disconnected.exchange(on ? 1 : 0); }
    std::chrono::steady_clock::duration ConnectionTime() const { return std::chrono::steady_clock::now() - m_started; }

    // Informational fields, fixed at creation.
    std::string Ip, IpLan, Computer_name, Computer_descr, Organizzation, Version_remote, Device;
    std::string Connection_date;           // "yyyymmddhhnn"
    std::string Connection_date_Formatted; // "dd/mm/yyyy hh:nn"
    int FullVersionRemote = 0;
    std::atomic<TControlStatusOnInterface> Status_on_interface{TControlStatusOnInterface::SCConnected};
    bool Inverted_Control = false;

private:
    const std::string m_idRemote;
    std::atomic<int> m_alive{1};
    std::atomic<int> m_attempt{0};
    std::atomic<int> m_isGUIActive{1};
    std::atomic<int> m_disconnected{0};
    const std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
};

using IControlPC = std::shared_ptr<TControlPC>;

class TControls {
public:
    int Count() const;
    bool IsControl(const std::string& id) const;
    bool TryGetControl(const std::string& id, IControlPC& control) const;
    std::vector<IControlPC> ToArray() const;
    // Runs fn on one entry under the read lock; false when absent.
    bool WithControl(const std::string& id, const std::function<void(TControlPC&)>& fn) const;

    // Returns the entry it replaced, if any.
    IControlPC AddOrReplace(const IControlPC& control);
    IControlPC RemoveById(const std::string& id);
    bool Remove(const IControlPC& control);
    void Clear();

private:
    mutable std::shared_mutex m_lock;
    std::map<std::string, IControlPC> m_controls;
};

} // namespace qrtc
