// Named video-quality presets: a quality level to frame rates and bitrates.
#pragma once

#include "session/engine/RTCTVideoConstraints.h"

#include <map>
#include <mutex>

namespace qrtc {

enum class TQRTCVideoQualty { VQ_NONE = 0, VQ_Poor, VQ_Lower, VQ_Medium, VQ_Highest, VQ_Ultra };

struct TQRTCVideoQualityParameter {
    int MinFramerate = 0;
    int MaxFramerate = 0;
    int StartBitRate = 0; // bit/s
    int MaxBitRate = 0;
    int MinBitRate = 0;
    bool operator==(const TQRTCVideoQualityParameter&) const = default;
};

class TQRTCVideoQualitySettings {
public:
    TQRTCVideoQualitySettings();
    // The level's preset; a level without one gives the VQ_NONE preset.
    TQRTCVideoQualityParameter GetVideoParameters(TQRTCVideoQualty quality) const;

private:
    mutable std::mutex m_lock;
    std::map<TQRTCVideoQualty, TQRTCVideoQualityParameter> m_presets;
};

// The one table of the process.
const TQRTCVideoQualitySettings& VideoQualitySettings();

// Copies the five preset values into the constraints, leaving the capture size.
void CopyPresetToConstraints(const TQRTCVideoQualityParameter& preset, TVideoConstraints& constraints);

} // namespace qrtc
