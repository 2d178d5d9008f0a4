/*
 * Parses a JSON statistics report and returns the candidate pair that the first transport object
 * names as selected, with the type, address and protocol of its local and remote candidates. Each
 * hop is found by matching the "id" text: transport, then pair, then the local and remote
 * candidates. A failure at any hop gives an empty result rather than a partial record.
 */
#include "app/UN_ConnectionStats.h"

#include <nlohmann/json.hpp>

namespace {
using Json = nlohmann::json;

std::string Text(const Json& o, const char* key)
{
    if (!o.is_object() || !o.contains(key))
        return {};
    const Json& v = o[key];
    if (v.is_string())
        return v.get<std::string>();
    // A number comes back as its JSON text, so 3478 gives "3478"; other kinds of value give empty.
    if (v.is_number())
        return v.dump();
    return {};
}

const Json* FindById(const Json& report, const std::string& id)
{
    // Linear scan that returns the first object whose id text matches, so any later duplicate is
    // never seen.
    for (const Json& o : report)
        if (Text(o, "id") == id)
            return &o;
    return nullptr;
}
} // namespace

std::optional<CT_StatRecord> GF_SelectedCandidatePair(const std::string& reportJson)
{
    Json report;
    try {
        report = Json::parse(reportJson);
    } catch (...) {
        return std::nullopt;
    }
    if (!report.is_array())
        return std::nullopt;
    std::string pairId;
    // The first transport names the pair in use.
    for (const Json& o : report)
        if (Text(o, "type") == "transport") {
            pairId = Text(o, "selectedCandidatePairId");
            break;
        }
    const Json* pair = pairId.empty() ? nullptr : FindById(report, pairId);
    if (!pair)
        return std::nullopt;
    const Json* local = FindById(report, Text(*pair, "localCandidateId"));
    const Json* remote = FindById(report, Text(*pair, "remoteCandidateId"));
    if (!local || !remote)
        return std::nullopt;
    auto ip = [](const Json& c) {
        const std::string a = Text(c, "ip");
        // Falls back to "address" when "ip" is missing or empty.
        return a.empty() ? Text(c, "address") : a;
    };
    CT_StatRecord r;
    r.RemoteCandidateType = Text(*remote, "candidateType");
    r.RemoteCandidateIp = ip(*remote);
    r.RemoteCandidateProtocol = Text(*remote, "protocol");
    r.LocalCandidateType = Text(*local, "candidateType");
    r.LocalCandidateIp = ip(*local);
    r.LocalCandidateProtocol = Text(*local, "protocol");
    // A pair whose remote candidate has no type is treated as not found.
    if (r.RemoteCandidateType.empty())
        return std::nullopt;
    return r;
}
