// Named video-quality presets: a quality level to frame rates and bitrates.
#pragma once

#include "session/engine/RTCTVideoConstraints.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qrtc {

// The one enumeration of video qualities, used by the presets, the protocol
// and the window alike.
enum class TQRTCVideoQualty : int { VQ_NONE = 0, VQ_Poor, VQ_Lower, VQ_Medium, VQ_Highest, VQ_Ultra };

// Wire names ("VQ_Poor" .. "VQ_Ultra"); VQ_NONE has none.
inline const char* VideoQualityName(TQRTCVideoQualty quality)
{
    switch (quality) {
    case TQRTCVideoQualty::VQ_Poor: return "VQ_Poor";
    case TQRTCVideoQualty::VQ_Lower: return "VQ_Lower";
    case TQRTCVideoQualty::VQ_Medium: return "VQ_Medium";
    case TQRTCVideoQualty::VQ_Highest: return "VQ_Highest";
    case TQRTCVideoQualty::VQ_Ultra: return "VQ_Ultra";
    default: return "";
    }
}

// nullopt for VQ_NONE's empty name and for any unknown name.
inline std::optional<TQRTCVideoQualty> VideoQualityFromName(const std::string& name)
{
    for (auto q : {TQRTCVideoQualty::VQ_Poor, TQRTCVideoQualty::VQ_Lower, TQRTCVideoQualty::VQ_Medium,
                   TQRTCVideoQualty::VQ_Highest, TQRTCVideoQualty::VQ_Ultra})
        if (name == VideoQualityName(q))
            return q;
    return std::nullopt;
}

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
