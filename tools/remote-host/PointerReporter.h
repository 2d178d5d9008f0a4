// The host's pointer reports to the viewer: every 100 ms the pointer is
// read, and only a change is reported, a new custom image first
// (PkT_Icon: "CUSTOM", hot spot, PNG) and then "|Mouse|Position|...|".
// Where the pointer comes from is injected: the test desktop's own pointer
// (it follows the viewer's replayed input; an action sets its shape), or an
// X display's through XFixes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace rhost {

struct TPointerState {
    int x = 0, y = 0;        // in pixels of the active monitor
    std::string name = "OCR_NORMAL"; // a standard name, or "CUSTOM" with png
    std::string png;
    int hotX = 0, hotY = 0;
    bool SameShape(const TPointerState& o) const
    {
        return name == o.name && png == o.png && hotX == o.hotX && hotY == o.hotY;
    }
};

// "|Mouse|Position|x|y|name|GUI|0|caps|1|1|"
std::string PositionCommand(const TPointerState& s, bool capsLock);

// The pointer of the test desktop: moved by replayed input, shaped by actions.
class TestPointer {
public:
    void Move(int x, int y);
    // A standard name; false for a name outside the set.
    bool SetName(const std::string& name);
    // A built-in image ("box": 16 x 16 magenta, "ring"); false for others.
    bool SetImage(const std::string& image, int hotX, int hotY);
    TPointerState State() const;

private:
    mutable std::mutex m_lock;
    TPointerState m_state;
};

class PointerReporter {
public:
    struct Hooks {
        std::function<std::optional<TPointerState>()> read;
        std::function<bool(const std::string& iconBody)> sendIcon;
        std::function<bool(const std::string& text)> sendText;
        std::function<bool()> connected;
    };
    // ownThread false: nothing runs until Step() is called (tests).
    explicit PointerReporter(Hooks hooks, bool ownThread = true);
    ~PointerReporter();
    // The next report sends everything again (a new connection).
    void Reset();
    // One step (the thread calls it every 100 ms; tests call it directly).
    void Step();

private:
    void Loop();
    Hooks m_hooks;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::optional<TPointerState> m_last; // what the viewer has
    std::thread m_thread;
};

} // namespace rhost
