#include "PointerReporter.h"

#include "PngWriter.h"

#include "session/display/QRTCRemoteCursor.h"
#include "session/protocol/QRTCPacketCodec.h"

#include <chrono>

namespace rhost {

std::string PositionCommand(const TPointerState& s, bool capsLock)
{
    return "|Mouse|Position|" + std::to_string(s.x) + "|" + std::to_string(s.y) + "|" + s.name + "|GUI|0|" +
           (capsLock ? "1" : "0") + "|1|1|";
}

void TestPointer::Move(int x, int y)
{
    std::lock_guard lock(m_lock);
    m_state.x = x;
    m_state.y = y;
}

bool TestPointer::SetName(const std::string& name)
{
    if (StandardCursorIndex(name) < 0)
        return false;
    std::lock_guard lock(m_lock);
    m_state.name = name;
    m_state.png.clear();
    m_state.hotX = m_state.hotY = 0;
    return true;
}

bool TestPointer::SetImage(const std::string& image, int hotX, int hotY)
{
    int side = 0;
    std::vector<uint8_t> rgba;
    if (image == "box") {
        side = 16;
        rgba.resize(static_cast<size_t>(side) * side * 4);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = 255;
            rgba[i + 1] = 0;
            rgba[i + 2] = 255;
            rgba[i + 3] = 255;
        }
    } else if (image == "ring") {
        side = 24;
        rgba.assign(static_cast<size_t>(side) * side * 4, 0);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const int dx = 2 * x + 1 - side, dy = 2 * y + 1 - side, d2 = dx * dx + dy * dy;
                if (d2 <= side * side && d2 >= (side - 8) * (side - 8)) {
                    uint8_t* p = &rgba[(static_cast<size_t>(y) * side + x) * 4];
                    p[0] = 0;
                    p[1] = 255;
                    p[2] = 255;
                    p[3] = 255;
                }
            }
    } else {
        return false;
    }
    std::lock_guard lock(m_lock);
    m_state.name = "CUSTOM";
    m_state.png = EncodePngRgba(side, side, rgba);
    m_state.hotX = hotX;
    m_state.hotY = hotY;
    return true;
}

TPointerState TestPointer::State() const
{
    std::lock_guard lock(m_lock);
    return m_state;
}

PointerReporter::PointerReporter(Hooks hooks, bool ownThread) : m_hooks(std::move(hooks))
{
    if (ownThread)
        m_thread = std::thread([this] { Loop(); });
}

PointerReporter::~PointerReporter()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void PointerReporter::Reset()
{
    std::lock_guard lock(m_lock);
    m_last.reset();
}

void PointerReporter::Step()
{
    if (m_hooks.connected && !m_hooks.connected())
        return;
    const std::optional<TPointerState> now = m_hooks.read ? m_hooks.read() : std::nullopt;
    if (!now)
        return;
    std::optional<TPointerState> last;
    {
        std::lock_guard lock(m_lock);
        last = m_last;
    }
    const bool shapeChanged = !last || !last->SameShape(*now);
    if (!shapeChanged && last->x == now->x && last->y == now->y)
        return; // nothing changed: nothing is sent
    if (shapeChanged && now->name == "CUSTOM" && !now->png.empty()) {
        qrtc::TCursorIcon icon;
        icon.name = "CUSTOM";
        icon.hotX = static_cast<uint16_t>(now->hotX);
        icon.hotY = static_cast<uint16_t>(now->hotY);
        icon.png = now->png;
        if (!m_hooks.sendIcon || !m_hooks.sendIcon(qrtc::EncodeCursorIcon(icon)))
            return; // tried again at the next step
    }
    TPointerState report = *now;
    if (report.name == "CUSTOM" && report.png.empty())
        report.name = "OCR_NORMAL";
    if (!m_hooks.sendText || !m_hooks.sendText(PositionCommand(report, false)))
        return;
    std::lock_guard lock(m_lock);
    m_last = now;
}

void PointerReporter::Loop()
{
    std::unique_lock lock(m_lock);
    while (!m_stop) {
        m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stop; });
        if (m_stop)
            break;
        lock.unlock();
        Step();
        lock.lock();
    }
}

} // namespace rhost
