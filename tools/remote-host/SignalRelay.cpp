/*
 * Turns one line of relay input into a TInbound and builds the JSON objects sent back.
 * ParseInbound checks the length first, then the JSON syntax, then that the value is an object. It
 * then dispatches on the "type" text: answers and candidates copy their members out, actions keep
 * the whole object, unknown types come back as Ignored, and every failure comes back as Invalid
 * with a reason. TLineWriter serialises outside its lock and holds the lock only while handing the
 * text to the sink.
 */
#include "SignalRelay.h"

namespace rhost {

namespace {

TInbound Invalid(std::string why)
{
    TInbound r;
    r.kind = TInbound::Kind::Invalid;
    r.error = std::move(why);
    return r;
}

// Leaves out untouched and returns false when the key is missing or not a string, so callers can
// ignore the result and keep a default.
bool TextMember(const Json& j, const char* key, std::string& out)
{
    auto it = j.find(key);
    if (it == j.end() || !it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

} // namespace

TInbound ParseInbound(const std::string& line)
{
    if (line.size() > kMaxRelayLine)
        return Invalid("line too long");
    Json j;
    try {
        j = Json::parse(line);
    } catch (const std::exception&) {
        return Invalid("not JSON");
    }
    if (!j.is_object())
        return Invalid("not a JSON object");
    std::string type;
    // A missing or non-string "type" leaves type empty, which can only match the "do" check below
    // or end as Ignored.
    TextMember(j, "type", type);
    TInbound r;
    if (type == "answer") {
        if (!TextMember(j, "sdp", r.sdp) || r.sdp.empty())
            return Invalid("answer without sdp");
        r.kind = TInbound::Kind::Answer;
        return r;
    }
    if (type == "candidate") {
        if (!TextMember(j, "candidate", r.candidate) || r.candidate.empty())
            return Invalid("candidate without text");
        TextMember(j, "id", r.mid);
        const auto label = j.find("label");
        // The label may be an integer or a string of digits; without one it stays 0. A string must
        // be consumed whole by stoi, so "12x" stops after two characters and is refused.
        if (label != j.end() && label->is_number_integer()) {
            const auto v = label->get<int64_t>();
            if (v < 0 || v > 1000)
                return Invalid("candidate label out of range");
            r.label = static_cast<int>(v);
        } else if (label != j.end() && label->is_string()) {
            try {
                size_t used = 0;
                const std::string s = label->get<std::string>();
                r.label = std::stoi(s, &used);
                if (used != s.size() || r.label < 0 || r.label > 1000)
                    return Invalid("candidate label out of range");
            } catch (const std::exception&) {
                return Invalid("candidate label not a number");
            }
        }
        r.kind = TInbound::Kind::Candidate;
        return r;
    }
    if (type == "quit") {
        r.kind = TInbound::Kind::Quit;
        return r;
    }
    if (type == "action" || (type.empty() && j.contains("do"))) {
        if (!j.contains("do") || !j["do"].is_string())
            return Invalid("action without \"do\"");
        r.kind = TInbound::Kind::Action;
        r.action = std::move(j);
        return r;
    }
    r.kind = TInbound::Kind::Ignored;
    return r;
}

void TLineWriter::Write(const Json& j)
{
    // Indent -1 keeps the object on one line, and the replace handler turns invalid UTF-8 into
    // replacement characters instead of throwing.
    const std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard lock(m_lock);
    m_sink(text);
}

Json OfferLine(const std::string& sdpType, const std::string& sdp)
{
    return Json{{"type", "offer"}, {"payload", {{"type", sdpType}, {"sdp", sdp}}}};
}

Json CandidateLine(const std::string& mid, int label, const std::string& candidate)
{
    return Json{{"type", "candidate"}, {"payload", {{"id", mid}, {"label", label}, {"candidate", candidate}}}};
}

Json StatusLine(const std::string& state) { return Json{{"type", "status"}, {"state", state}}; }

Json EventLine(const std::string& what, Json members)
{
    Json j{{"type", "event"}, {"what", what}};
    // Members are copied to the top level after "type" and "what", so a member with either name
    // overwrites it.
    for (auto& [k, v] : members.items())
        j[k] = v;
    return j;
}

} // namespace rhost
