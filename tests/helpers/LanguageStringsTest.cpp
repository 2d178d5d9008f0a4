// Language files: parsing, escapes, parameters, loading and the shipped files.
#include "support/UNA_LanguageFunction.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

// A language file as translators write it: CRLF lines, a comment, spaces
// around '=', escaped keys, a backquote, parameters and form sections.
const char* const kFixture =
    "\xEF\xBB\xBF; test strings\r\n"
    "[MESSAGES_STRINGS]\r\n"
    "Close the remote connection ? = Chiudere la connessione remota ?\r\n"
    "a&#61;b means &#91;x&#93;=a&#61;b significa &#91;x&#93;\r\n"
    "&#34;Quoted&#34;=&#34;Citato&#34;\r\n"
    "An error occurred while inserting a note=Errore durante l`inserimento\r\n"
    "Add @1 (@2) to group @3 of your address book?=Aggiungere @1 (@2) al gruppo @3? @1!\r\n"
    "Conferma=Confirm\r\n"
    "empty=\r\n"
    "\r\n"
    "[DesktopView]\r\n"
    "LAB_status=Connesso &#91;sicuro&#93;\r\n"
    "Addatag1=Aggiungi &#61; tag\r\n"
    "[DesktopView_HINTS]\r\n"
    "butFVFileTrasfer=Trasferisci file\r\n";

class LanguageStrings : public ::testing::Test {
protected:
    // Clearing the global strings before and after each test keeps one test's loaded language from
    // changing another's results.
    void SetUp() override { LF_SetLanguageStrings(nullptr); }
    void TearDown() override { LF_SetLanguageStrings(nullptr); }

    void LoadFixture()
    {
        // The fixture is saved as LangTest, so loading "Test" from this folder shows that the
        // loader adds the "Lang" prefix to the name.
        m_tmp.Write("LangTest", kFixture);
        // An ASSERT in a void helper returns only from the helper, so the calling test still runs
        // its checks if the load fails.
        ASSERT_TRUE(GF_LoadLanguageIniFromFile("Test", m_tmp.Path()));
    }

    qora::test::TempFolder m_tmp;
};

TEST_F(LanguageStrings, MessagesAreFoundByTheirEscapedEnglishText)
{
    LoadFixture();
    // A lookup escapes the English text before searching, so "a=b means [x]" matches the key
    // written with &#61;, &#91; and &#93;, and the value is unescaped on the way out. A text with
    // no entry comes back as given, with backquotes turned into apostrophes. An entry with an
    // empty value yields an empty string, not the key.
    const std::pair<std::string, std::string> cases[] = {
        {"Close the remote connection ?", "Chiudere la connessione remota ?"},
        {"CLOSE THE REMOTE CONNECTION ?", "Chiudere la connessione remota ?"}, // keys ignore case
        {"a=b means [x]", "a=b significa [x]"},
        {"\"Quoted\"", "\"Citato\""},
        {"An error occurred while inserting a note", "Errore durante l'inserimento"},
        {"Not in the file", "Not in the file"},
        {"Not in the file, with a `", "Not in the file, with a '"},
        {"empty", ""},
        {"", ""},
    };
    for (const auto& [english, shown] : cases)
        EXPECT_EQ(LF_TradStr(english), shown) << english;
}

TEST_F(LanguageStrings, ParametersAreReplacedEverywhereInOnePass)
{
    LoadFixture();
    // @1 appears twice in the translation, and both occurrences take the first value.
    EXPECT_EQ(LF_TradStrParams("Add @1 (@2) to group @3 of your address book?", {"PC-01", "123 456 789", "Lab"}),
              "Aggiungere PC-01 (123 456 789) al gruppo Lab? PC-01!");
    // A value that holds a placeholder is not replaced again; a missing value stays literal.
    EXPECT_EQ(LF_TradStrParams("@1 and @2 and @3", {"x@2", "y"}), "x@2 and y and @3");
    // Ten values or more: "@10" is the tenth value, not the first followed by 0.
    std::vector<std::string> ten{"a", "b", "c", "d", "e", "f", "g", "h", "i", "J"};
    // With ten values, @11 has no value of its own, so it reads as @1 followed by a literal 1,
    // giving "a1".
    EXPECT_EQ(LF_TradStrParams("@10 @1 @11", ten), "J a a1");
    // The backquote inside the parameter value also comes out as an apostrophe.
    EXPECT_EQ(LF_TradStrParams("Notes on the work session with @1", {"it`s PC-01"}),
              "Notes on the work session with it's PC-01");
}

TEST_F(LanguageStrings, FormControlsAndHintsHaveTheirOwnSections)
{
    LoadFixture();
    // Captions are looked up in the section named after the form, keyed by control name. An
    // unknown control or an unknown form falls back to the designed text.
    EXPECT_EQ(LF_FormCaption("DesktopView", "LAB_status", "designed"), "Connesso [sicuro]");
    EXPECT_EQ(LF_FormCaption("DesktopView", "MinButton", "designed"), "designed");
    EXPECT_EQ(LF_FormCaption("OtherForm", "LAB_status", "designed"), "designed");
    // Hints come from the form's _HINTS section only, so a caption key such as LAB_status gives no
    // hint.
    EXPECT_EQ(LF_FormHint("DesktopView", "butFVFileTrasfer", "Transfer Files"), "Trasferisci file");
    EXPECT_EQ(LF_FormHint("DesktopView", "LAB_status", "no hint"), "no hint");
    // Menu items take their text as written.
    EXPECT_EQ(LF_FormMenuCaption("DesktopView", "Addatag1", "Add a tag"), "Aggiungi &#61; tag");
}

TEST_F(LanguageStrings, StandardDialogTextsDefaultToItalian)
{
    // With no language loaded, the dialog texts are the built-in Italian words.
    const TStandardDialogTexts none = LF_StandardDialogTexts();
    EXPECT_EQ(none.Confirm, "Conferma");
    EXPECT_EQ(none.Yes, "Si");
    EXPECT_EQ(none.No, "No");
    EXPECT_EQ(none.Warning, "Attenzione");
    EXPECT_EQ(none.Cancel, "Annulla");
    EXPECT_EQ(none.Retry, "Riprova");
    LoadFixture();
    // Only Confirm changes, through the fixture's Conferma=Confirm message. Yes has no entry and
    // keeps its default.
    EXPECT_EQ(LF_StandardDialogTexts().Confirm, "Confirm");
    EXPECT_EQ(LF_StandardDialogTexts().Yes, "Si");
}

TEST_F(LanguageStrings, AFailedLoadKeepsThePreviousStrings)
{
    LoadFixture();
    // Each refused load below must leave the fixture's strings in place, which the last two checks
    // confirm.
    EXPECT_FALSE(GF_LoadLanguageIniFromFile("Missing", m_tmp.Path()));
    // The value names a file in the folder, never a path elsewhere.
    m_tmp.Write("elsewhere/LangX", "[MESSAGES_STRINGS]\nempty=taken\n");
    std::filesystem::create_directory(m_tmp.File("Lang")); // so that Lang/.. would resolve
    // With the prefix this becomes Lang/../elsewhere/LangX, which would resolve to the planted
    // file because the Lang folder exists, so the load must refuse it.
    EXPECT_FALSE(GF_LoadLanguageIniFromFile("/../elsewhere/LangX", m_tmp.Path()));
    // The six bytes include a NUL. Cut at the NUL, the name would be "Test", which names the
    // loadable LangTest, so the whole string must be honoured or refused.
    EXPECT_FALSE(GF_LoadLanguageIniFromFile(std::string("Test\0x", 6), m_tmp.Path()));
    std::filesystem::create_directory(m_tmp.File("LangDir"));
    // LangDir exists but is a directory, so nothing is read from it.
    EXPECT_FALSE(GF_LoadLanguageIniFromFile("Dir", m_tmp.Path()));
    EXPECT_EQ(LF_TradStr("Close the remote connection ?"), "Chiudere la connessione remota ?");
    // The empty value is still the fixture's, not "taken" from the refused file.
    EXPECT_EQ(LF_TradStr("empty"), "");
}

TEST(LanguageFile, ByteOrderMarkDecidesTheEncoding)
{
    // "[S]\nk=è" in UTF-16 LE and BE, with a character outside the BMP.
    const std::u16string text = u"[S]\nk=\u00E8\U0001F600";
    // Each UTF-16 unit is written low byte first for LE and high byte first for BE. The character
    // above U+FFFF takes two surrogate units, which decoding must join into one UTF-8 character.
    std::string le = "\xFF\xFE", be = "\xFE\xFF";
    for (char16_t c : text) {
        le += static_cast<char>(c & 0xFF);
        le += static_cast<char>(c >> 8);
        be += static_cast<char>(c >> 8);
        be += static_cast<char>(c & 0xFF);
    }
    for (const std::string& bytes : {le, be}) {
        const auto ini = una::TMemIniFile::Parse(una::DecodeTextFileBytes(bytes));
        EXPECT_EQ(ini.ReadString("S", "k", "?"), "\xC3\xA8\xF0\x9F\x98\x80");
    }
    // A UTF-8 byte order mark is stripped, and text without a mark passes through unchanged.
    EXPECT_EQ(una::DecodeTextFileBytes("\xEF\xBB\xBFplain"), "plain");
    EXPECT_EQ(una::DecodeTextFileBytes("plain"), "plain");
}

TEST(LanguageFile, KeysAreEscapedAndValuesUnescaped)
{
    // '=', '[' and ']' are escaped anywhere in the key.
    EXPECT_EQ(una::LF_EscapeKey("a=b [c]"), "a&#61;b &#91;c&#93;");
    // When the text both starts and ends with a double quote, every quote in it is escaped,
    // including the inner ones.
    EXPECT_EQ(una::LF_EscapeKey("\"q\" x \"y\""), "&#34;q&#34; x &#34;y&#34;");
    EXPECT_EQ(una::LF_EscapeKey("say \"hi\" now"), "say \"hi\" now"); // quotes only matter around the whole text
    // Unescaping covers only the four entities that key escaping produces, so &#35; stays as
    // written.
    EXPECT_EQ(una::LF_UnescapeValue("&#91;&#93;&#61;&#34;&#35;"), "[]=\"&#35;");
}

// The shipped files: both parse, carry the same keys in the same sections,
// and the Italian one translates every message the English one lists.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each key is prefixed with its section header line, so the sets compare section and key together.
// Lines split on '\n' keep any '\r', and both files go through the same split. A line without '='
// is kept whole.
std::set<std::string> KeysOf(const std::string& text)
{
    std::set<std::string> keys;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            section = line;
            continue;
        }
        keys.insert(section + line.substr(0, line.find('=')));
    }
    return keys;
}

TEST(ShippedLanguageFiles, EnglishAndItalianCoverTheSameTexts)
{
    const std::string en = ReadFile(QORA_LANG_SOURCE_DIR "/LangEN");
    const std::string it = ReadFile(QORA_LANG_SOURCE_DIR "/LangIT");
    ASSERT_FALSE(en.empty());
    ASSERT_FALSE(it.empty());
    // Only keys and sections are compared; the translations differ.
    EXPECT_EQ(KeysOf(en), KeysOf(it));

    qora::test::TempFolder tmp;
    tmp.Write("LangEN", en);
    tmp.Write("LangIT", it);
    ASSERT_TRUE(GF_LoadLanguageIniFromFile("EN", tmp.Path()));
    EXPECT_EQ(LF_StandardDialogTexts().Confirm, "Confirm");
    EXPECT_EQ(LF_StandardDialogTexts().Yes, "Yes");
    // The text asked for ends with a space that the answer lacks, which shows that the entry was
    // found rather than the text echoed back.
    EXPECT_EQ(LF_TradStr("Disconnected by the remote client due to user change.  You will be reconnected in another tab.. "),
              "Disconnected by the remote client due to user change.  You will be reconnected in another tab..");

    ASSERT_TRUE(GF_LoadLanguageIniFromFile("IT", tmp.Path()));
    EXPECT_EQ(LF_TradStr("Connection in progress..."), "Connessione in corso...");
    EXPECT_EQ(LF_TradStr("An error occurred while inserting a note"),
              "Si è verificato un errore durante l'inserimento della nota");
    EXPECT_EQ(LF_TradStrParams("Notes on the work session with @1", {"PC-01 (123 456 789)"}),
              "Note sulla sessione di lavoro con PC-01 (123 456 789)");
    EXPECT_EQ(LF_FormHint("DesktopView", "butFVFileTrasfer", "Transfer Files"), "Trasferisci file");
    // "Sì" here, against the built-in "Si", shows that the Italian file's own entry was used.
    EXPECT_EQ(LF_StandardDialogTexts().Yes, "Sì");
    // This test has no fixture to clear the global strings, so it clears them itself.
    LF_SetLanguageStrings(nullptr);
}

} // namespace
