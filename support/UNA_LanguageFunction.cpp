/*
 * Loads a language file into an in-memory INI table and looks translated texts up in it.
 * GF_LoadLanguageIniFromFile reads "Lang<language>" from a folder, converts it to UTF-8 after its
 * byte order mark, parses it with TMemIniFile::Parse and publishes it as a shared_ptr; readers
 * copy that pointer under g_stringsLock, so a table in use stays alive while a new one replaces
 * it. LF_TradStr looks a text up in MESSAGES_STRINGS with brackets, equals signs and quotes
 * escaped as numeric entities, and the form functions look up form and control pairs; results are
 * unescaped and backquotes become apostrophes. Section and key names compare after trimming and
 * ASCII lower-casing. Errors go to an optional callback set by LF_SetLog.
 */
#include "support/UNA_LanguageFunction.h"

#include "support/UNA_Utf8.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

namespace una {
namespace {

// Trims space, tab, CR and LF; a line of only those gives an empty view.
std::string_view TrimView(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// Only ASCII A–Z is lowered; other bytes are kept, so non-ASCII names match only exactly.
std::string Fold(std::string_view s)
{
    std::string out(TrimView(s));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

using una::AppendUtf8;

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian)
{
    constexpr uint32_t kReplacement = 0xFFFD;
    // Reads two bytes at i; callers keep i + 1 inside the input.
    auto unit = [&](size_t i) -> uint32_t {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    };
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        uint32_t u = unit(i);
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 3 < bytes.size()) {
                const uint32_t low = unit(i + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            // An unpaired high surrogate becomes U+FFFD and the unit after it is read on its own.
            u = kReplacement;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            // A low surrogate with no high one before it also becomes U+FFFD.
            u = kReplacement;
        }
        AppendUtf8(out, u);
    }
    // An odd byte count leaves one byte, which becomes U+FFFD.
    if (i < bytes.size()) // a dangling odd byte
        AppendUtf8(out, kReplacement);
    return out;
}

} // namespace

TMemIniFile TMemIniFile::Parse(std::string_view text)
{
    TMemIniFile ini;
    std::map<std::string, std::string>* current = nullptr;
    size_t start = 0;
    // `<=` visits a last line without a newline; start moves past the end after it.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        // Trimming also drops the CR of CRLF line endings.
        const std::string_view line = TrimView(text.substr(start, end - start));
        start = end + 1;
        // Comments count only at the start of a line; a ';' inside a value is kept.
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        // "[ Name ]" becomes section "name"; a repeated header continues the same section.
        if (line.front() == '[' && line.back() == ']') {
            current = &ini.m_sections[Fold(line.substr(1, line.size() - 2))];
            continue;
        }
        const size_t eq = line.find('=');
        // Lines before any section header or without '=' are ignored.
        if (!current || eq == std::string_view::npos)
            continue;
        // The key ends at the first '=', so a value may hold '='; emplace keeps the first value
        // when a key repeats in a section.
        current->emplace(Fold(line.substr(0, eq)), std::string(TrimView(line.substr(eq + 1))));
    }
    return ini;
}

std::optional<std::string> TMemIniFile::Value(std::string_view section, std::string_view key) const
{
    const auto s = m_sections.find(Fold(section));
    if (s == m_sections.end())
        return std::nullopt;
    const auto k = s->second.find(Fold(key));
    if (k == s->second.end())
        return std::nullopt;
    return k->second;
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view key, const std::string& def) const
{
    auto v = Value(section, key);
    // A key present with an empty value returns empty, not `def`.
    return v ? *v : def;
}

std::string DecodeTextFileBytes(std::string_view bytes)
{
    // A UTF-8 byte order mark is dropped, UTF-16 LE and BE ones are converted, and text without a
    // mark is returned unchanged.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return std::string(bytes.substr(3));
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE")
        return Utf16ToUtf8(bytes.substr(2), false);
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF")
        return Utf16ToUtf8(bytes.substr(2), true);
    return std::string(bytes);
}

std::string LF_EscapeKey(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Quotes are escaped only when the text starts and ends with one: "\"a\"" gives "&#34;a&#34;".
    const bool quoted = !text.empty() && text.front() == '"' && text.back() == '"';
    for (char c : text) {
        switch (c) {
        // '[', ']' and '=' are escaped because Parse takes bracketed lines as headers and splits
        // keys at the first '='.
        case '[': out += "&#91;"; break;
        case ']': out += "&#93;"; break;
        case '=': out += "&#61;"; break;
        case '"': out += quoted ? "&#34;" : "\""; break;
        default: out += c;
        }
    }
    return out;
}

std::string LF_UnescapeValue(std::string_view text)
{
    // Only these four entities are decoded; any other '&' is copied as it is.
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&#91;", '['}, {"&#93;", ']'}, {"&#61;", '='}, {"&#34;", '"'}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, c] : kEntities) {
                if (text.substr(i, entity.size()) == entity) {
                    out += c;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

} // namespace una

namespace {

std::mutex g_stringsLock;
std::shared_ptr<const una::TMemIniFile> g_strings;

const char* const kMessages = "MESSAGES_STRINGS";

std::string BackquotesToApostrophes(std::string s)
{
    for (char& c : s)
        if (c == '`')
            c = '\'';
    return s;
}

std::string WithTrailingSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// One pass over the text, so a value that itself holds "@2" is not replaced
// again, and "@12" means the twelfth value when there are twelve.
std::string ReplaceParams(const std::string& text, const std::vector<std::string>& values)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '@') {
            out += text[i++];
            continue;
        }
        size_t digitsEnd = i + 1;
        while (digitsEnd < text.size() && text[digitsEnd] >= '0' && text[digitsEnd] <= '9')
            ++digitsEnd;
        // The longest run of digits that names an existing value.
        size_t chosenEnd = 0, index = 0;
        // With 3 values "@12" matches "@1" and keeps the "2"; with 12 values it takes the twelfth;
        // "@0" matches nothing and the '@' is copied.
        size_t number = 0;
        // The scan stops once the number exceeds the value count, so a long digit run cannot
        // overflow.
        for (size_t d = i + 1; d < digitsEnd && number <= values.size(); ++d) {
            number = number * 10 + static_cast<size_t>(text[d] - '0');
            if (number >= 1 && number <= values.size()) {
                chosenEnd = d + 1;
                index = number;
            }
        }
        if (chosenEnd == 0) {
            out += text[i++];
            continue;
        }
        // The inserted value is not scanned again, since i jumps past the digits.
        out += values[index - 1];
        i = chosenEnd;
    }
    return out;
}

std::string Lookup(const std::string& section, const std::string& key, const std::string& def)
{
    // The shared_ptr copy keeps the table alive for this lookup even if another is published
    // meanwhile.
    const auto strings = LF_LanguageStrings();
    return strings ? strings->ReadString(section, key, def) : def;
}

std::mutex g_logLock;
std::function<void(const std::string&, bool)> g_log;

void Log(const std::string& text, bool error)
{
    // Copied under the lock and called outside it, so a callback that calls LF_SetLog does not
    // deadlock.
    std::function<void(const std::string&, bool)> log;
    {
        std::lock_guard<std::mutex> lock(g_logLock);
        log = g_log;
    }
    if (log)
        log(text, error);
}

} // namespace

void LF_SetLog(std::function<void(const std::string& text, bool error)> log)
{
    std::lock_guard<std::mutex> lock(g_logLock);
    // An empty function turns logging off.
    g_log = std::move(log);
}

void LF_SetLanguageStrings(std::shared_ptr<const una::TMemIniFile> strings)
{
    std::lock_guard<std::mutex> lock(g_stringsLock);
    // A null pointer clears the table; lookups then return their defaults.
    g_strings = std::move(strings);
}

std::shared_ptr<const una::TMemIniFile> LF_LanguageStrings()
{
    std::lock_guard<std::mutex> lock(g_stringsLock);
    return g_strings;
}

bool GF_LoadLanguageIniFromFile(const std::string& language, const std::string& folder)
{
    // Language "EN" and folder "lang" give "lang/LangEN".
    const std::string path = WithTrailingSlash(folder) + "Lang" + language;
    // The value comes from the host application: it names a file, never a path.
    if (language.find('/') != std::string::npos || language.find('\0') != std::string::npos) {
        Log("[GF_LoadLanguageIniFromFile] Invalid language name: " + language, true);
        return false;
    }
    struct stat st{};
    // stat follows links; a directory or other non-regular entry is refused.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        Log("[GF_LoadLanguageIniFromFile] File not found: " + path, true);
        return false;
    }
    try {
        // Binary, so CRs and the byte order mark reach the decoder unchanged.
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw std::runtime_error(std::strerror(errno));
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // Only a hard read error fails; an empty file parses to an empty table.
        if (in.bad())
            throw std::runtime_error("read error");
        // The table is complete before it is published, so readers never see half of it.
        auto ini = std::make_shared<const una::TMemIniFile>(
            una::TMemIniFile::Parse(una::DecodeTextFileBytes(bytes.str())));
        // The previous table is replaced only on success; any failure keeps it.
        LF_SetLanguageStrings(std::move(ini));
        return true;
    } catch (const std::exception& e) {
        Log("[GF_LoadLanguageIniFromFile] Error loading " + path + ": " + e.what(), true);
        return false;
    }
}

std::string LF_TradStr(const std::string& text)
{
    // Empty text returns empty without a lookup.
    if (text.empty())
        return {};
    std::string value = text;
    try {
        // The escaped text is the key and the text itself the default, so an untranslated text
        // comes back as it was.
        value = Lookup(kMessages, una::LF_EscapeKey(text), text);
    } catch (const std::exception& e) {
        Log(std::string("[UN_LanguageFunction.LF_TradStr] - Error: ") + e.what(), true);
    }
    // Unescaping also applies when the default was returned.
    return BackquotesToApostrophes(una::LF_UnescapeValue(value));
}

std::string LF_TradStrParams(const std::string& text, const std::vector<std::string>& values)
{
    std::string translated = text;
    try {
        translated = LF_TradStr(text);
    } catch (...) {
    }
    // Backquotes are converted again after substitution, so those in the values become apostrophes
    // too.
    return BackquotesToApostrophes(ReplaceParams(translated, values));
}

std::string LF_FormCaption(const std::string& form, const std::string& control, const std::string& current)
{
    // Captions use the form as section, the control as key and the current caption as default.
    return BackquotesToApostrophes(una::LF_UnescapeValue(Lookup(form, control, current)));
}

std::string LF_FormHint(const std::string& form, const std::string& control, const std::string& current)
{
    // Hints live in the form's section with "_HINTS" appended.
    return BackquotesToApostrophes(una::LF_UnescapeValue(Lookup(form + "_HINTS", control, current)));
}

std::string LF_FormMenuCaption(const std::string& form, const std::string& control, const std::string& current)
{
    // Unlike captions and hints, menu captions are not unescaped.
    return BackquotesToApostrophes(Lookup(form, control, current));
}

TStandardDialogTexts LF_StandardDialogTexts()
{
    TStandardDialogTexts t;
    // Each text is looked up by its fixed key in MESSAGES_STRINGS; an untranslated one returns the
    // key itself.
    t.Warning = LF_TradStr("Attenzione");
    t.Error = LF_TradStr("Errore");
    t.Information = LF_TradStr("Informazione");
    t.Confirm = LF_TradStr("Conferma");
    t.Yes = LF_TradStr("Si");
    t.No = LF_TradStr("No");
    t.OK = LF_TradStr("OK");
    t.Cancel = LF_TradStr("Annulla");
    t.Retry = LF_TradStr("Riprova");
    return t;
}
