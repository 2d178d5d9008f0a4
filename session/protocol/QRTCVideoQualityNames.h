// Wire names of the video qualities ("VQ_Poor" .. "VQ_Ultra"), and the bridge
// to the presets of the WebRTC client, which keep their own enumeration of
// the same ordinals.
#pragma once

#include "session/engine/QRTCVideQualityParameters.h"
#include "session/protocol/QRTCInterfaces.h"

#include <optional>
#include <string>

namespace qrtc {

inline const char* VideoQualityName(::TQRTCVideoQualty quality)
{
    switch (quality) {
    case ::TQRTCVideoQualty::VQ_Poor: return "VQ_Poor";
    case ::TQRTCVideoQualty::VQ_Lower: return "VQ_Lower";
    case ::TQRTCVideoQualty::VQ_Medium: return "VQ_Medium";
    case ::TQRTCVideoQualty::VQ_Highest: return "VQ_Highest";
    case ::TQRTCVideoQualty::VQ_Ultra: return "VQ_Ultra";
    default: return "";
    }
}

// VQ_NONE has no wire name: nullopt for it and for any unknown name.
inline std::optional<::TQRTCVideoQualty> VideoQualityFromName(const std::string& name)
{
    for (auto q : {::TQRTCVideoQualty::VQ_Poor, ::TQRTCVideoQualty::VQ_Lower, ::TQRTCVideoQualty::VQ_Medium,
                   ::TQRTCVideoQualty::VQ_Highest, ::TQRTCVideoQualty::VQ_Ultra})
        if (name == VideoQualityName(q))
            return q;
    return std::nullopt;
}

inline TQRTCVideoQualty ToPresetQuality(::TQRTCVideoQualty quality)
{
    return static_cast<TQRTCVideoQualty>(static_cast<int>(quality));
}

} // namespace qrtc
