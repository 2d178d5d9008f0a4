/*
 * Keeps the streamed desktop's monitors, its active monitor and its video switch behind one mutex,
 * and paints the active monitor's frames on demand. The constructor builds the monitors once, and
 * none is ever added or removed. The active index changes only through SelectMonitor's range
 * check, so it always names a monitor. ApplyMode and Resize change a monitor's size, and NextFrame
 * reads that size on its next call. A fixed model refuses both and never paints.
 */
#include "DesktopModel.h"

#include "TestDesktop.h"

#include <algorithm>

namespace rhost {

namespace {

// The monitor's own size comes first, then each standard mode it does not already equal. For
// example, 1024x768 gives 1024x768, 1280x720, 800x600 and 640x360.
std::vector<TDisplayMode> ModesFor(TDisplayMode own)
{
    std::vector<TDisplayMode> modes{own};
    for (TDisplayMode m : {TDisplayMode{1280, 720}, {1024, 768}, {800, 600}, {640, 360}})
        if (std::find(modes.begin(), modes.end(), m) == modes.end())
            modes.push_back(m);
    return modes;
}

} // namespace

DesktopModel::DesktopModel(int monitors, int width, int height, bool fixed) : m_fixed(fixed)
{
    // Unless fixed, which always gives one monitor, the count is clamped: 0 gives one monitor and
    // 9 gives four. Monitor 0 takes the given size, and monitors 1 to 3 take the kOthers sizes in
    // order.
    const int count = fixed ? 1 : std::clamp(monitors, 1, 4);
    static constexpr TDisplayMode kOthers[3] = {{1024, 768}, {800, 600}, {1280, 1024}};
    for (int i = 0; i < count; ++i) {
        TMonitor m;
        m.name = "TEST-" + std::to_string(i);
        m.size = i == 0 ? TDisplayMode{width, height} : kOthers[i - 1];
        m.modes = fixed ? std::vector<TDisplayMode>{m.size} : ModesFor(m.size);
        m_monitors.push_back(std::move(m));
    }
}

int DesktopModel::MonitorCount() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_monitors.size());
}

int DesktopModel::ActiveMonitor() const
{
    std::lock_guard lock(m_lock);
    return m_active;
}

TDisplayMode DesktopModel::ActiveSize() const
{
    std::lock_guard lock(m_lock);
    return m_monitors[static_cast<size_t>(m_active)].size;
}

std::vector<TDisplayMode> DesktopModel::ActiveModes() const
{
    std::lock_guard lock(m_lock);
    return m_monitors[static_cast<size_t>(m_active)].modes;
}

std::vector<TMonitor> DesktopModel::Monitors() const
{
    std::lock_guard lock(m_lock);
    return m_monitors;
}

bool DesktopModel::SelectMonitor(int index)
{
    std::lock_guard lock(m_lock);
    if (index < 0 || index >= static_cast<int>(m_monitors.size()))
        return false;
    m_active = index;
    return true;
}

bool DesktopModel::ApplyMode(int index, TDisplayMode mode)
{
    std::lock_guard lock(m_lock);
    if (m_fixed || index < 0 || index >= static_cast<int>(m_monitors.size()))
        return false;
    TMonitor& m = m_monitors[static_cast<size_t>(index)];
    // Only a mode from the monitor's own list is accepted. Resize does not add its sizes to that
    // list.
    if (std::find(m.modes.begin(), m.modes.end(), mode) == m.modes.end())
        return false;
    m.size = mode;
    return true;
}

bool DesktopModel::Resize(int width, int height)
{
    std::lock_guard lock(m_lock);
    if (m_fixed || width < 16 || height < 16 || width > 4096 || height > 4096)
        return false;
    m_monitors[static_cast<size_t>(m_active)].size = {width, height};
    return true;
}

bool DesktopModel::VideoOn() const
{
    std::lock_guard lock(m_lock);
    return m_videoOn;
}

void DesktopModel::SetVideoOn(bool on)
{
    std::lock_guard lock(m_lock);
    m_videoOn = on;
}

void DesktopModel::SetMotionScene(bool on)
{
    std::lock_guard lock(m_lock);
    m_motion = on;
}

uint64_t DesktopModel::FramesPainted() const
{
    std::lock_guard lock(m_lock);
    return m_frame;
}

bool DesktopModel::NextFrame(std::vector<uint8_t>& pixels, int& width, int& height)
{
    // The lock stays held while painting, so every other call waits for the frame. width and
    // height are set before Paint runs. m_frame grows by one on each call that reaches Paint,
    // whether or not Paint reports success.
    std::lock_guard lock(m_lock);
    if (m_fixed || !m_videoOn)
        return false;
    const TDisplayMode size = m_monitors[static_cast<size_t>(m_active)].size;
    width = size.width;
    height = size.height;
    if (m_motion)
        return m_motionScene.Paint(pixels, width, height, m_frame++);
    return TestDesktop::Paint(pixels, width, height, m_active, m_frame++);
}

} // namespace rhost
