// The desktop the host streams: monitors with their display modes, the
// active monitor and whether video runs. For the test desktop it also paints
// the frames; an X display is one fixed monitor whose modes cannot change.
// (The privacy screen is the engine's: it blackens the source's frames.)
#pragma once

#include "MotionScene.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace rhost {

struct TDisplayMode {
    int width = 0, height = 0;
    bool operator==(const TDisplayMode&) const = default;
};

struct TMonitor {
    std::string name;
    TDisplayMode size;
    std::vector<TDisplayMode> modes;
};

class DesktopModel {
public:
    // monitors 1..4 of the test desktop, the first one width x height;
    // fixed: one monitor of that size whose mode never changes (X display).
    DesktopModel(int monitors, int width, int height, bool fixed);

    int MonitorCount() const;
    int ActiveMonitor() const;
    TDisplayMode ActiveSize() const;
    std::vector<TDisplayMode> ActiveModes() const;
    std::vector<TMonitor> Monitors() const;
    bool Fixed() const { return m_fixed; }

    // Makes monitor `index` the active one; false for an index out of range.
    bool SelectMonitor(int index);
    // Gives monitor `index` one of its own display modes; false otherwise or when fixed.
    bool ApplyMode(int index, TDisplayMode mode);
    // The active monitor takes any size 16..4096 a side (test desktop only).
    bool Resize(int width, int height);

    bool VideoOn() const;
    void SetVideoOn(bool on);

    // The next picture of the active monitor; false when there is nothing
    // to push (video off, or an X display).
    bool NextFrame(std::vector<uint8_t>& pixels, int& width, int& height);
    uint64_t FramesPainted() const;
    // The active monitor shows the high-motion scene instead of the test desktop.
    void SetMotionScene(bool on);

private:
    mutable std::mutex m_lock;
    std::vector<TMonitor> m_monitors;
    int m_active = 0;
    bool m_fixed = false;
    bool m_videoOn = true;
    uint64_t m_frame = 0;
    bool m_motion = false;
    MotionScene m_motionScene;
};

} // namespace rhost
