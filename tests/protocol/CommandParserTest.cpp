// The "|"-separated command grammar, its defaults, and JSON detection.
#include "session/protocol/QRTCCommandParser.h"
#include "session/engine/QRTCVersionGates.h"
#include "session/engine/QRTCVideQualityParameters.h"

#include <gtest/gtest.h>

using namespace qrtc;

// SplitCommand splits on every bar and keeps every piece. A leading or trailing bar gives an empty
// first or last piece, and two adjacent bars give an empty middle piece. Text with no bar comes
// back as one piece, so "" yields one empty piece rather than none. The "<" and ":" inside a
// MonRes list are not separators.
TEST(CommandParser, SplitsOnEveryBarKeepingEmptyPieces)
{
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"|CORIGHTS|1|0|1|", {"", "CORIGHTS", "1", "0", "1", ""}},
        {"|CORIGHTS|1|0|", {"", "CORIGHTS", "1", "0", ""}},
        {"|ICHMonRes|1920|1080", {"", "ICHMonRes", "1920", "1080"}}, // no closing bar
        {"|A||b|", {"", "A", "", "b", ""}},
        {"|", {"", ""}},
        {"", {""}},
        {"notice", {"notice"}},
        {"|MonRes|0:800x600<1:1024x768<|", {"", "MonRes", "0:800x600<1:1024x768<", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommand(c.text), c.pieces) << c.text;
    // MakeCommand puts a bar before the name and after each part. Its output therefore splits back
    // into an empty piece, the name, the arguments and a closing empty piece. With no arguments it
    // is the name between two bars.
    EXPECT_EQ(MakeCommand("CORIGHTS", {"1", "0", "1"}), "|CORIGHTS|1|0|1|");
    EXPECT_EQ(MakeCommand("RMonRes"), "|RMonRes|");
}

TEST(CommandParser, MissingOrUnreadableFieldsReadAsDefaults)
{
    // Count is nine: the empty piece before the first bar, the seven fields, and the empty piece
    // after the last bar. Int, Text and Flag all take a piece index.
    const TCommandPieces p("|Info|Screen|1920|x|-3|+7|99999999999|");
    EXPECT_EQ(p.Count(), 9u);
    EXPECT_EQ(p.Int(2, 5), 5);   // "Screen"
    EXPECT_EQ(p.Int(3, 0), 1920);
    EXPECT_EQ(p.Int(4, 0), 0);   // "x"
    EXPECT_EQ(p.Int(5, 0), -3);
    // "+7" reads as 7, so a single leading plus is accepted like a single minus.
    EXPECT_EQ(p.Int(6, 0), 7);
    EXPECT_EQ(p.Int(7, 11), 11); // out of range
    EXPECT_EQ(p.Int(8, 4), 4);   // the empty piece after the last bar
    // An index past the last piece gives the default for Int and Text, and false for Flag.
    EXPECT_EQ(p.Int(1000, 9), 9);
    EXPECT_EQ(p.Text(1000, "d"), "d");
    EXPECT_FALSE(p.Flag(1000));
    // Each of these is rejected: surrounding spaces, trailing letters, doubled or mixed signs, a
    // hex prefix and the empty string.
    for (const char* bad : {"", " 1", "1 ", "1a", "--1", "+-1", "0x10"})
        EXPECT_FALSE(ParseDecimal(bad)) << bad;
}

TEST(CommandParser, JsonOnlyWhenItStartsWithABraceAndParsesToAnObject)
{
    const auto json = TryParseJsonCommand(R"({"Command":"LogonActive","Text":"x","N":1})");
    ASSERT_TRUE(json);
    EXPECT_EQ(JsonText(*json, "Command"), "LogonActive");
    // A number member reads back as "", the same as an absent member, so JsonText cannot tell the
    // two apart.
    EXPECT_EQ(JsonText(*json, "N"), ""); // not a string
    EXPECT_EQ(JsonText(*json, "Absent"), "");
    // Detection needs '{' as the very first byte, so a leading space fails. The whole text must
    // also parse to an object; an array, truncated text, a lone brace and a brace inside a bar
    // command are all refused.
    for (const char* notJson : {"{not json", " {\"a\":\"b\"}", "[1,2]", "|{\"a\":1}|", "{", ""})
        EXPECT_FALSE(TryParseJsonCommand(notJson)) << notJson;
    // Invalid UTF-8 inside a string is replaced when dumped, never thrown.
    nlohmann::ordered_json j;
    j["Command"] = "X";
    j["Value"] = std::string("\xFF");
    EXPECT_NO_THROW(DumpJson(j));
    // The 13 characters are the opening brace, the quoted "Command" key, the colon and the start
    // of its value. Command therefore stays the first key, the insertion order that ordered_json
    // keeps.
    EXPECT_EQ(DumpJson(j).substr(0, 13), "{\"Command\":\"X");
}

TEST(VideoQuality, NamesOnTheWire)
{
    EXPECT_EQ(VideoQualityFromName("VQ_Lower"), ::TQRTCVideoQualty::VQ_Lower);
    EXPECT_EQ(VideoQualityFromName("VQ_Ultra"), ::TQRTCVideoQualty::VQ_Ultra);
    // VideoQualityFromName matches only the exact, case-sensitive name with no trimming. VQ_NONE
    // has no wire name, so it neither parses nor prints (it prints as "").
    for (const char* unknown : {"VQ_NONE", "vq_lower", "", "VQ_Lower "})
        EXPECT_FALSE(VideoQualityFromName(unknown)) << unknown;
    EXPECT_STREQ(VideoQualityName(::TQRTCVideoQualty::VQ_Poor), "VQ_Poor");
    EXPECT_STREQ(VideoQualityName(::TQRTCVideoQualty::VQ_NONE), "");
}

TEST(VersionGates, EveryThresholdIsStrictlyGreater)
{
    struct Case {
        int version;
        const char* device;
        int json;
        bool acceptsJson, newChunks, utf16, twoBytes;
    } cases[] = {
        {40704005, "PC", 0, false, true, true, true},
        {40704006, "PC", 0, true, true, true, true},
        {40704006, "MAC", 0, false, false, true, true},
        {40704006, "MAC", 1, true, true, true, true},
        {0, "AND", 1, true, true, false, false},
        {40301001, "PC", 0, false, false, false, false},
        {40301002, "PC", 0, false, true, true, false},
        {40301002, "LNX", 0, false, false, true, false},
        {40504004, "PC", 0, false, true, true, false},
        {40504005, "PC", 0, false, true, true, true},
    };
    // Each row sits just below or just at a gate. For a PC, 40704005 refuses JSON transfer and
    // 40704006 accepts it. For a MAC at the same version, the json flag alone decides JSON
    // transfer and new chunks. An AND device with version 0 and json 1 still gets both. The
    // clipboard gates depend only on the version: UTF-16 from 40301002 and the two-byte prefix
    // from 40504005. An LNX device at 40301002 gets no new chunk procedure while a PC does.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + c.device + " json " + std::to_string(c.json));
        EXPECT_EQ(AcceptsJsonFileTransfer(c.version, c.device, c.json), c.acceptsJson);
        EXPECT_EQ(UsesNewChunkProcedure(c.version, c.device, c.json), c.newChunks);
        EXPECT_EQ(ClipboardIsUtf16(c.version), c.utf16);
        EXPECT_EQ(ClipboardHasTwoBytePrefix(c.version), c.twoBytes);
    }
}
