// The statistics box over the picture: what it shows, from the engine's
// statistics report (read once a second while shown), the panel's paints
// and the round trip of "|RHostInfo|" -> "IHostInfo" (the engine reports no
// round-trip time), asked every 2 s while shown. Plain C++ on an injected clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// What one report holds for the box. Empty when the report does not parse
// (above 16 MiB, nested deeper than 64, not an array).
struct TOverlayReport {
    std::optional<uint64_t> videoBytes, framesDecoded;
    double timestampMs = 0; // the inbound video's timestamp (0: none)
    std::string codec;      // the video codec's mimeType, e.g. "video/H264"
    std::string localType, localProtocol, remoteType, remoteProtocol;
};
std::optional<TOverlayReport> ParseOverlayReport(const std::string& report);

class TQRTCStatsOverlay {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kHostInfoPeriod{2000};
    explicit TQRTCStatsOverlay(Clock clock = nullptr);

    void SetShown(bool on);
    bool Shown() const;
    // A statistics report (engine thread).
    void OnReport(const std::string& report);
    // Paints in the last second (the panel counts them).
    void SetPaintedPerSecond(int paints);
    // True (once per period) when "|RHostInfo|" should go now; the send is noted.
    bool TakeHostInfoDue();
    void HostInfoAnswered();
    std::string Text() const;
    // The video codec's mimeType of the last report (empty: none yet).
    std::string Codec() const;

private:
    Clock m_clock;
    mutable std::mutex m_lock;
    bool m_shown = false;
    int m_painted = 0;
    std::optional<double> m_decodedPerSecond, m_kbps;
    std::optional<TOverlayReport> m_last;
    std::optional<std::chrono::steady_clock::time_point> m_lastReportAt;
    std::optional<std::chrono::steady_clock::time_point> m_hostInfoSent, m_lastHostInfoAsk;
    std::optional<int> m_rttMs;
};
