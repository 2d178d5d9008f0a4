// The desktop the host streams, as the protocol sees it: monitors with their
// display modes, the active monitor, the privacy screen and whether video
// runs. For the test desktop it also paints the frames; an X display is one
// fixed monitor whose modes cannot change.
#pragma once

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
    bool Fixed() const { return m_fixed; }

    // False (nothing changes) for an index out of range or already active.
    bool SwitchMonitor(int index);
    // Display mode `index` of the active monitor; false when out of range or fixed.
    bool ChangeMode(int index);
    // Any size 16..4096 a side for the test desktop; false when fixed.
    bool Resize(int width, int height);

    bool Privacy() const;
    void SetPrivacy(bool on);
    bool VideoOn() const;
    void SetVideoOn(bool on);

    // The next picture of the active monitor (black while private); false
    // when there is nothing to push (video off, or an X display).
    bool NextFrame(std::vector<uint8_t>& pixels, int& width, int& height);
    uint64_t FramesPainted() const;

private:
    mutable std::mutex m_lock;
    std::vector<TMonitor> m_monitors;
    int m_active = 0;
    bool m_fixed = false;
    bool m_privacy = false;
    bool m_videoOn = true;
    uint64_t m_frame = 0;
};

} // namespace rhost
