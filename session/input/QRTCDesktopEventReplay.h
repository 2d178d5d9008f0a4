// Replays one received input event on this computer through an injector: the
// controlled side's interpreter of the event texts and of "SimulateInput".
//
// Everything here comes from the other side and is untrusted: malformed
// pieces are skipped or read as 0, pointer positions are clamped to the
// active monitor, and nothing throws for bad text.
#pragma once

#include "session/input/QRTCDesktopEvents.h"
#include "session/input/QRTCInputInjector.h"

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace qrtc {

// What a controlling peer may do, looked up when its input is executed.
struct TPeerInputRights {
    bool known = false;       // the peer is (still) connected to us
    bool onlyViewing = false; // view-only: its input is refused
    bool shareFiles = false;  // may drop files (MouseTrap)
};

struct TReplayHooks {
    // This computer's X layout name ("us", "it", ...); "us" when unset.
    std::function<std::string()> localLayout{};
    // The monitor the controller sees; the whole screen when unset.
    std::function<TScreenArea()> activeMonitor{};
    // Rights of a peer (MouseTrap needs file sharing).
    std::function<TPeerInputRights(const std::string& peerId)> rights{};
    // Files are about to be dropped at the pointer for this peer.
    std::function<void(const std::string& peerId)> onDropPath{};
    std::function<void(const std::string& line)> log{};
    // The short pauses of some key sequences; a real sleep when unset.
    std::function<void(std::chrono::milliseconds)> sleep{};
};

// Largest text a "SimulateInput" may type (code points).
constexpr size_t kMaxSimulateInputChars = 100000;

class QRTCDesktopEventReplay {
public:
    QRTCDesktopEventReplay(IInputInjector& injector, TReplayHooks hooks);

    void Execute(std::string_view text, const std::string& peerId);
    void ExecuteJson(std::string_view json, const std::string& peerId);
    // Lets go of every key and button this replay holds down (a controller
    // left, or its rights changed).
    void ReleaseAll();

    TModifierFlags HeldModifiers() const { return {m_alt, m_ctrl, m_shift}; }

private:
    struct Pieces;
    void Mouse(const Pieces& p);
    void MouseTrap(const std::string& peerId);
    void NewKey(const Pieces& p, std::string_view kind);
    void ClassicKey(const Pieces& p, bool down);
    void LegacyKey(const Pieces& p, std::string_view text);
    void SpecialKey(std::string_view name);
    void ResetKey(const Pieces& p);
    void ReleaseSpecialKeys();

    // Presses or releases a Windows virtual key on this keyboard and tracks
    // the held modifiers; false when no key here matches it.
    bool PressVirtualKey(int virtualKey, bool down);
    void Stroke(int virtualKey);
    // Runs `action` with these modifiers held; releases the ones it pressed.
    template <typename F>
    void WithModifiers(TModifierFlags wanted, F&& action);
    void TypeOnDown(bool down, std::string_view utf8);
    void MoveTo(std::string_view x, std::string_view y);
    bool LayoutsEqualByKlid(std::string_view klid) const;
    // This computer's layout table; nullptr for layouts we only know by name.
    const TKeyboardLayout* HostLayoutTable() const;
    const TKeyboardLayout& HostKeys() const;
    void Log(const std::string& line) const;
    void Sleep(std::chrono::milliseconds ms) const;

    IInputInjector& m_injector;
    TReplayHooks m_hooks;
    bool m_alt = false, m_ctrl = false, m_shift = false;
    std::set<int> m_pressedKeys;
    std::set<TMouseButton> m_pressedButtons;
};

// An event text as it may appear in a log: typed characters are left out.
std::string EventTextForLog(std::string_view text);

} // namespace qrtc
