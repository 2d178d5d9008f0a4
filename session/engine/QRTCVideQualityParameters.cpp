/*
 * Builds the fixed quality-level presets once and hands them out by level. A missing level falls
 * back to VQ_NONE, and CopyPresetToConstraints moves a preset's rates into encoder constraints.
 */
#include "session/engine/QRTCVideQualityParameters.h"

namespace qrtc {

TQRTCVideoQualitySettings::TQRTCVideoQualitySettings()
{
    using Q = TQRTCVideoQualty;
    // Each entry lists min fps, max fps, start, max and min bit/s. For example, VQ_Medium gives
    // 10-15 fps, starting at 1.5 Mbit/s within 1-2 Mbit/s.
    m_presets = {
        {Q::VQ_NONE, {5, 30, 1000000, 5000000, 300000}},
        {Q::VQ_Poor, {1, 5, 300000, 800000, 200000}},
        {Q::VQ_Lower, {2, 10, 800000, 1500000, 400000}},
        {Q::VQ_Medium, {10, 15, 1500000, 2000000, 1000000}},
        {Q::VQ_Highest, {10, 30, 2000000, 3000000, 1000000}},
        {Q::VQ_Ultra, {15, 30, 5000000, 8000000, 3000000}},
    };
}

TQRTCVideoQualityParameter TQRTCVideoQualitySettings::GetVideoParameters(TQRTCVideoQualty quality) const
{
    std::lock_guard lock(m_lock);
    auto it = m_presets.find(quality);
    if (it == m_presets.end())
        it = m_presets.find(TQRTCVideoQualty::VQ_NONE);
    return it->second;
}

const TQRTCVideoQualitySettings& VideoQualitySettings()
{
    // This is built on first call, and the language makes that first initialisation thread-safe.
    static const TQRTCVideoQualitySettings settings;
    return settings;
}

void CopyPresetToConstraints(const TQRTCVideoQualityParameter& preset, TVideoConstraints& constraints)
{
    constraints.MinFramerate = preset.MinFramerate;
    constraints.MaxFramerate = preset.MaxFramerate;
    constraints.StartBitRate = preset.StartBitRate;
    constraints.MaxBitRate = preset.MaxBitRate;
    constraints.MinBitRate = preset.MinBitRate;
}

} // namespace qrtc
