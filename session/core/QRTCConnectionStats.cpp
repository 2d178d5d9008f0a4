/*
 * Parses an engine statistics report and follows its chain of references. The transport's
 * selectedCandidatePairId names a candidate-pair, and that pair's localCandidateId and
 * remoteCandidateId name the two candidates whose type, address and protocol fill the record. Each
 * broken link is logged with the ids found so far and returns nullopt. A parse error or a limit
 * throws, and the single catch logs it the same way.
 */
#include "session/core/QRTCConnectionStats.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {
using Json = nlohmann::json;
const std::string kTag = "[TTHCreateAndSendStat.Execute] ";
constexpr size_t kMaxReportBytes = 16u << 20;
constexpr int kMaxDepth = 64;

// A string field is returned as is and a number as its JSON text (5 gives "5"). A missing key, a
// non-object or any other kind of value gives an empty string, so callers only test for emptiness.
std::string Text(const Json& o, const char* key)
{
    if (!o.is_object())
        return {};
    const auto it = o.find(key);
    if (it == o.end())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number())
        return it->dump();
    return {};
}

// The first object of the type (and id, when given).
const Json* First(const Json& report, const char* type, const std::string& id = {})
{
    // With an empty id, the first object of the type wins; when several share an id, the first in
    // report order wins.
    for (const Json& o : report)
        if (Text(o, "type") == type && (id.empty() || Text(o, "id") == id))
            return &o;
    return nullptr;
}

// Engines name the address "ip" or "address".
std::string Address(const Json& c)
{
    const std::string ip = Text(c, "ip");
    return ip.empty() ? Text(c, "address") : ip;
}
} // namespace

std::optional<CT_StatRecord> GF_ExtractConnectionStats(const std::string& reportText,
                                                       const std::function<void(const std::string&, bool)>& log)
{
    try {
        // Size is checked before parsing, so an oversized text is never parsed. The parse callback
        // throws as soon as nesting passes kMaxDepth. Both exceptions end in the catch below.
        if (reportText.size() > kMaxReportBytes)
            throw std::runtime_error("report too large");
        const Json report = Json::parse(reportText, [](int depth, Json::parse_event_t, Json&) {
            if (depth > kMaxDepth)
                throw std::runtime_error("report nested too deep");
            return true;
        });
        if (!report.is_array())
            throw std::runtime_error("report is not an array");
        std::string pairId;
        // Only the first transport naming a selected pair counts; later transports are not read.
        for (const Json& o : report)
            if (Text(o, "type") == "transport" && !Text(o, "selectedCandidatePairId").empty()) {
                pairId = Text(o, "selectedCandidatePairId");
                break;
            }
        if (pairId.empty()) {
            log(kTag + "selectedCandidatePairId NOT FOUND", true);
            return std::nullopt;
        }
        const Json* pair = First(report, "candidate-pair", pairId);
        // A missing pair and a pair lacking either id are refused alike.
        const std::string localId = pair ? Text(*pair, "localCandidateId") : std::string();
        const std::string remoteId = pair ? Text(*pair, "remoteCandidateId") : std::string();
        if (localId.empty() || remoteId.empty()) {
            log(kTag + "candidate-pair NOT FOUND or missing local/remote ids. sel=" + pairId, true);
            return std::nullopt;
        }
        CT_StatRecord r;
        if (const Json* local = First(report, "local-candidate", localId)) {
            r.LocalCandidateType = Text(*local, "candidateType");
            r.LocalCandidateIp = Address(*local);
            r.LocalCandidateProtocol = Text(*local, "protocol");
        }
        if (const Json* remote = First(report, "remote-candidate", remoteId)) {
            r.RemoteCandidateType = Text(*remote, "candidateType");
            r.RemoteCandidateIp = Address(*remote);
            r.RemoteCandidateProtocol = Text(*remote, "protocol");
        }
        // A candidate that is not found leaves its three fields empty, so this one check covers
        // both missing and incomplete candidates.
        if (r.LocalCandidateType.empty() || r.LocalCandidateIp.empty() || r.LocalCandidateProtocol.empty() ||
            r.RemoteCandidateType.empty() || r.RemoteCandidateIp.empty() || r.RemoteCandidateProtocol.empty()) {
            log(kTag + "Missing candidate details. sel=" + pairId + " localId=" + localId + " remoteId=" + remoteId,
                true);
            return std::nullopt;
        }
        log(kTag + "SendConnectionStats sel=" + pairId, false);
        return r;
    } catch (const std::exception& e) {
        log(kTag + "EX " + e.what(), true);
        return std::nullopt;
    }
}
