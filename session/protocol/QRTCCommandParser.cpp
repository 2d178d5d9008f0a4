/*
 * Reads and writes the bar-separated text commands and JSON commands. Text is split into pieces
 * that are read by index with defaults. Integers are parsed strictly, and JSON is parsed only
 * after a nesting-depth check, without exceptions.
 */
#include "session/protocol/QRTCCommandParser.h"

#include "support/UNA_JsonDepth.h"

#include <charconv>

namespace qrtc {

// Text with no bar yields one piece, and an empty text yields one empty piece.
std::vector<std::string> SplitCommand(const std::string& text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t bar = text.find('|', start);
        if (bar == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
}

std::optional<int> ParseDecimal(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars rejects '+', so one leading '+' is skipped, but not before '-', which keeps "+-5"
    // invalid; "+" alone stays and fails.
    if (*first == '+' && text.size() > 1 && text[1] != '-')
        ++first;
    int value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    // end != last rejects trailing characters; out-of-range values set ec.
    if (ec != std::errc() || end != last)
        return std::nullopt;
    return value;
}

int TCommandPieces::Int(size_t i, int def) const
{
    if (i >= m_pieces.size())
        return def;
    return ParseDecimal(m_pieces[i]).value_or(def);
}

std::optional<nlohmann::ordered_json> TryParseJsonCommand(const std::string& text)
{
    // The depth check runs on the raw text, so deeply nested input is refused before it is parsed.
    if (text.empty() || text[0] != '{' || !una::JsonDepthWithin(text))
        return std::nullopt;
    // With exceptions off, malformed text yields a discarded value, which is caught below.
    auto json = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    return json;
}

std::string JsonText(const nlohmann::ordered_json& json, const char* member)
{
    const auto it = json.find(member);
    if (it == json.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

std::string DumpJson(const nlohmann::ordered_json& json)
{
    // Compact output (indent -1) and no ASCII escaping.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string MakeCommand(const std::string& name, const std::vector<std::string>& fields)
{
    // With no fields the result is "|name|".
    std::string text = "|" + name + "|";
    for (const auto& f : fields)
        text += f + "|";
    return text;
}

} // namespace qrtc
