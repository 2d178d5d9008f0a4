// Language strings: one INI-format language file shared with the host
// application. Free messages are looked up by their English text in
// MESSAGES_STRINGS; controls by form and control name (hints in the form's
// "_HINTS" section). A missing file, section or key leaves the English text.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace una {

// An INI text held in memory. Section and key names are trimmed and compare
// without regard to ASCII case; the first occurrence of a key wins; values
// are trimmed; lines starting with ';' or '#' and lines before the first
// section are ignored.
class TMemIniFile {
public:
    static TMemIniFile Parse(std::string_view utf8Text);

    std::optional<std::string> Value(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, const std::string& def) const;

private:
    // folded section name -> (folded key -> value)
    std::map<std::string, std::map<std::string, std::string>> m_sections;
};

// File bytes to UTF-8: a UTF-8 byte-order mark is dropped, UTF-16 (LE or BE
// by its mark) is converted; anything else is taken as UTF-8 already.
std::string DecodeTextFileBytes(std::string_view bytes);

// INI keys cannot hold '[', ']' or '=', and an INI reader strips the quotes
// around a fully quoted text, so message keys are stored with entities.
std::string LF_EscapeKey(std::string_view text);
std::string LF_UnescapeValue(std::string_view text);

} // namespace una

// Loads folder + "Lang" + language (the language value taken literally, no
// extension). On any failure the previously loaded strings stay and false is
// returned. A language value holding a path separator or NUL is refused.
bool GF_LoadLanguageIniFromFile(const std::string& language, const std::string& folder);

// Where the language functions write their log lines (the viewer's log;
// nothing until set).
void LF_SetLog(std::function<void(const std::string& text, bool error)> log);

// Replaces the loaded strings (nullptr = none loaded); for tests and for
// callers that build their own.
void LF_SetLanguageStrings(std::shared_ptr<const una::TMemIniFile> strings);
std::shared_ptr<const una::TMemIniFile> LF_LanguageStrings();

// Translation of a message; the English text when there is none.
std::string LF_TradStr(const std::string& text);
// As LF_TradStr, then "@1", "@2", ... become values[0], values[1], ...
std::string LF_TradStrParams(const std::string& text, const std::vector<std::string>& values);

// Control texts of a form: caption (section = form name) and hint (section =
// form name + "_HINTS"); current is returned when the file has no entry.
// Unescaped, with '`' shown as an apostrophe.
std::string LF_FormCaption(const std::string& form, const std::string& control, const std::string& current);
std::string LF_FormHint(const std::string& form, const std::string& control, const std::string& current);
// Menu items take their value as written (no entities), '`' still becomes '\''.
std::string LF_FormMenuCaption(const std::string& form, const std::string& control, const std::string& current);

// Captions and buttons of the standard message dialogs. Their keys are the
// Italian words, so without a translation the Italian word itself is shown.
struct TStandardDialogTexts {
    std::string Warning, Error, Information, Confirm;
    std::string Yes, No, OK, Cancel, Retry;
};
TStandardDialogTexts LF_StandardDialogTexts();
