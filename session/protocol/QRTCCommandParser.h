// Text commands: "|" + name + "|" + each field + "|". No escaping, so a
// field never holds "|". Everything read here comes from the remote side:
// a missing or unreadable field reads as its default.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace qrtc {

// Splits on every "|", keeping empty pieces: "|A|b|" gives "", "A", "b", "".
std::vector<std::string> SplitCommand(const std::string& text);

// Reads piece i, or the default when there is no such piece.
class TCommandPieces {
public:
    explicit TCommandPieces(const std::string& text) : m_pieces(SplitCommand(text)) {}
    size_t Count() const { return m_pieces.size(); }
    std::string Text(size_t i, const std::string& def = {}) const { return i < m_pieces.size() ? m_pieces[i] : def; }
    // A decimal integer (optional sign, digits only, in int range), else def.
    int Int(size_t i, int def = 0) const;
    bool Flag(size_t i) const { return Text(i) == "1"; }
    const std::vector<std::string>& All() const { return m_pieces; }

private:
    std::vector<std::string> m_pieces;
};

// Strict decimal integer; nullopt for anything else (blank, "12a", overflow).
std::optional<int> ParseDecimal(const std::string& text);

// A text is a JSON command exactly when it starts with "{" and parses to an
// object nested no deeper than una::kMaxJsonDepth.
std::optional<nlohmann::ordered_json> TryParseJsonCommand(const std::string& text);

// A JSON member read as text ("$.Value" style); empty when absent or not a string.
std::string JsonText(const nlohmann::ordered_json& json, const char* member);

// Dumps JSON the way every builder must: invalid UTF-8 replaced, never thrown.
std::string DumpJson(const nlohmann::ordered_json& json);

// Builds "|" + name + "|" + fields each followed by "|".
std::string MakeCommand(const std::string& name, const std::vector<std::string>& fields = {});

} // namespace qrtc
