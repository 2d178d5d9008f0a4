/*
 * Turns the engine's JSON statistics report into the numbers the statistics box shows.
 * ParseOverlayReport takes the first inbound video entry's byte and frame counters, timestamp and
 * codec, plus the two ends of the selected candidate pair. OnReport takes the difference between
 * successive reports to get kbit/s and decoded frames per second. TakeHostInfoDue and
 * HostInfoAnswered time one host-info request at a time to give the round trip. Text formats
 * everything, showing "-" for anything not yet known. All state is behind one mutex, and the clock
 * is read before the mutex is taken.
 */
#include "session/display/QRTCStatsOverlay.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <stdexcept>

namespace {
using Json = nlohmann::json;
// The size cap is checked before parsing. Nesting past kMaxDepth makes the parse callback throw,
// and every parse error becomes an empty result.
constexpr size_t kMaxReportBytes = 16u << 20;
constexpr int kMaxDepth = 64;

std::string Text(const Json& o, const char* key)
{
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Unsigned values are taken directly; signed and floating values go through double. For example,
// -1 gives empty and 3.7 gives 3.
std::optional<uint64_t> Count(const Json& o, const char* key)
{
    const auto it = o.find(key);
    if (it == o.end() || !it->is_number())
        return std::nullopt;
    if (it->is_number_unsigned())
        return it->get<uint64_t>();
    // A negative count, or a float beyond what 64 bits hold, counts nothing
    // (converting it would be undefined).
    const double value = it->get<double>();
    if (!(value >= 0 && value < 18446744073709551616.0))
        return std::nullopt;
    return static_cast<uint64_t>(value);
}

// Returns the first object of that type. An empty id matches any id.
const Json* Find(const Json& report, const std::string& type, const std::string& id = {})
{
    for (const Json& o : report)
        if (o.is_object() && Text(o, "type") == type && (id.empty() || Text(o, "id") == id))
            return &o;
    return nullptr;
}
} // namespace

std::optional<TOverlayReport> ParseOverlayReport(const std::string& text)
{
    if (text.size() > kMaxReportBytes)
        return std::nullopt;
    Json report;
    try {
        report = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
            if (depth > kMaxDepth)
                throw std::runtime_error("nested too deep");
            return true;
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!report.is_array())
        return std::nullopt;
    TOverlayReport r;
    for (const Json& o : report) {
        // Either "kind" or "mediaType" may mark the entry as video. Only the first such entry is
        // used, because of the break.
        if (!o.is_object() || Text(o, "type") != "inbound-rtp" ||
            (Text(o, "kind") != "video" && Text(o, "mediaType") != "video"))
            continue;
        r.videoBytes = Count(o, "bytesReceived");
        r.framesDecoded = Count(o, "framesDecoded");
        const auto ts = o.find("timestamp");
        if (ts != o.end() && ts->is_number())
            r.timestampMs = ts->get<double>();
        // An empty codecId would let Find match any codec entry, so that match is discarded.
        if (const Json* codec = Find(report, "codec", Text(o, "codecId")); codec && !Text(o, "codecId").empty())
            r.codec = Text(*codec, "mimeType");
        break;
    }
    // The selected pair's two ends, through the transport.
    std::string pairId;
    // The path runs from transport to the selected candidate pair id, then to the candidate pair,
    // then to each candidate. A missing link leaves those fields empty.
    if (const Json* transport = Find(report, "transport"))
        pairId = Text(*transport, "selectedCandidatePairId");
    if (const Json* pair = pairId.empty() ? nullptr : Find(report, "candidate-pair", pairId)) {
        if (const Json* local = Find(report, "local-candidate", Text(*pair, "localCandidateId"))) {
            r.localType = Text(*local, "candidateType");
            r.localProtocol = Text(*local, "protocol");
        }
        if (const Json* remote = Find(report, "remote-candidate", Text(*pair, "remoteCandidateId"))) {
            r.remoteType = Text(*remote, "candidateType");
            r.remoteProtocol = Text(*remote, "protocol");
        }
    }
    return r;
}

TQRTCStatsOverlay::TQRTCStatsOverlay(Clock clock)
    : m_clock(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); })
{
}

void TQRTCStatsOverlay::SetShown(bool on)
{
    std::lock_guard lock(m_lock);
    m_shown = on;
    // Hiding the box forgets the pending ask. An answer that arrives afterwards is then ignored,
    // and the next showing asks at once.
    if (!on) {
        m_hostInfoSent.reset();
        m_lastHostInfoAsk.reset();
    }
}

bool TQRTCStatsOverlay::Shown() const
{
    std::lock_guard lock(m_lock);
    return m_shown;
}

void TQRTCStatsOverlay::OnReport(const std::string& text)
{
    const auto report = ParseOverlayReport(text);
    if (!report)
        return;
    const auto now = m_clock();
    std::lock_guard lock(m_lock);
    // Rates appear only from the second parsed report on. Example: bytes go from 1,000,000 to
    // 1,250,000 over 2 s, giving 250,000 × 8 / 1000 / 2 = 1000 kbit/s. An interval of 50 ms or
    // less, or a counter that went backwards, leaves the previous rate in place.
    if (m_last && m_lastReportAt) {
        // The report's own timestamps when both have one, else our clock.
        double seconds = std::chrono::duration<double>(now - *m_lastReportAt).count();
        if (report->timestampMs > 0 && m_last->timestampMs > 0 && report->timestampMs > m_last->timestampMs)
            seconds = (report->timestampMs - m_last->timestampMs) / 1000.0;
        if (seconds > 0.05) {
            if (report->videoBytes && m_last->videoBytes && *report->videoBytes >= *m_last->videoBytes)
                m_kbps = (*report->videoBytes - *m_last->videoBytes) * 8.0 / 1000.0 / seconds;
            if (report->framesDecoded && m_last->framesDecoded && *report->framesDecoded >= *m_last->framesDecoded)
                m_decodedPerSecond = (*report->framesDecoded - *m_last->framesDecoded) / seconds;
        }
    }
    // The report is kept even when no rate was computed, so the next report is measured against
    // this one.
    m_last = report;
    m_lastReportAt = now;
}

void TQRTCStatsOverlay::SetPaintedPerSecond(int paints)
{
    std::lock_guard lock(m_lock);
    m_painted = paints;
}

bool TQRTCStatsOverlay::TakeHostInfoDue()
{
    const auto now = m_clock();
    std::lock_guard lock(m_lock);
    // Example with a 2000 ms period: an ask at t=0 makes a call at 1.5 s return false and one at
    // 2.1 s return true. Each new ask restarts the timing, so the round trip is measured from the
    // latest ask.
    if (!m_shown || (m_lastHostInfoAsk && now - *m_lastHostInfoAsk < kHostInfoPeriod))
        return false;
    m_lastHostInfoAsk = now;
    m_hostInfoSent = now;
    return true;
}

void TQRTCStatsOverlay::HostInfoAnswered()
{
    const auto now = m_clock();
    std::lock_guard lock(m_lock);
    if (!m_hostInfoSent)
        return; // an answer nobody asked for (or asked before the box was shown)
    m_rttMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *m_hostInfoSent).count());
    // Clearing the send time makes a duplicate answer leave the round trip unchanged.
    m_hostInfoSent.reset();
}

std::string TQRTCStatsOverlay::Text() const
{
    std::lock_guard lock(m_lock);
    // snprintf truncates anything past the 160-byte line buffer.
    char line[160];
    std::string text;
    const auto number = [](const std::optional<double>& v, const char* format) {
        if (!v)
            return std::string("-");
        char b[32];
        std::snprintf(b, sizeof b, format, *v);
        return std::string(b);
    };
    std::snprintf(line, sizeof line, "Frames: %d painted/s, %s decoded/s\n", m_painted,
                  number(m_decodedPerSecond, "%.0f").c_str());
    text += line;
    std::snprintf(line, sizeof line, "Video: %s kbit/s\n", number(m_kbps, "%.0f").c_str());
    text += line;
    // Shows "-" until the first answered ask.
    text += "Round trip: " + (m_rttMs ? std::to_string(*m_rttMs) + " ms" : std::string("-")) + "\n";
    const auto orDash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
    text += "Codec: " + orDash(m_last ? m_last->codec : std::string()) + "\n";
    if (m_last)
        text += "Local: " + orDash(m_last->localType) + " " + orDash(m_last->localProtocol) +
                ", remote: " + orDash(m_last->remoteType) + " " + orDash(m_last->remoteProtocol);
    else
        text += "Local: -, remote: -";
    return text;
}

std::string TQRTCStatsOverlay::Codec() const
{
    std::lock_guard lock(m_lock);
    return m_last ? m_last->codec : std::string();
}
