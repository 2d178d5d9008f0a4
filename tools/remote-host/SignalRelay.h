// The relay with the host application: JSON lines on standard input and
// output. Reading turns a line into one request; writing serialises lines
// from any thread so that two never interleave.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string>

namespace rhost {

using Json = nlohmann::ordered_json;

// Longest line we accept: descriptions are a few KiB, so this is generous.
constexpr size_t kMaxRelayLine = 1u << 20;

struct TInbound {
    enum class Kind { Answer, Candidate, Quit, Action, Ignored, Invalid };
    Kind kind = Kind::Invalid;
    std::string sdp;       // Answer
    std::string mid;       // Candidate
    int label = 0;         // Candidate
    std::string candidate; // Candidate
    Json action;           // Action: the whole object ("do" and its members)
    std::string error;     // Invalid: why
};

// One line of standard input. Never throws.
TInbound ParseInbound(const std::string& line);

class TLineWriter {
public:
    explicit TLineWriter(std::function<void(const std::string&)> sink) : m_sink(std::move(sink)) {}
    // Writes one object as one line (invalid UTF-8 replaced, never throws).
    void Write(const Json& j);

private:
    std::mutex m_lock;
    std::function<void(const std::string&)> m_sink;
};

Json OfferLine(const std::string& sdpType, const std::string& sdp);
Json CandidateLine(const std::string& mid, int label, const std::string& candidate);
Json StatusLine(const std::string& state);
Json EventLine(const std::string& what, Json members = Json::object());

} // namespace rhost
