// Bodies the controller builds and reads: lists, clipboard fragments, cursor
// icons, file-chunk headers, text encodings, the reverse-connection token.
#include "session/protocol/QRTCPacketCodec.h"
#include "session/protocol/QRTCRevConnToken.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace qrtc;

TEST(Codec, ListBuildersFrameTypeAndItems)
{
    // A list is the digit 2, then the type letter, then each item followed by CRLF, and an empty
    // list is just those two characters. The 00 form uses 7 and joins the items with '#', with no
    // trailing separator.
    EXPECT_EQ(MakePakToSendList({"a.txt", "dir"}, 'L'), "2La.txt\r\ndir\r\n");
    EXPECT_EQ(MakePakToSendList({}, 'S'), "2S");
    EXPECT_EQ(MakePakToSendList00({"a", "b", "c"}, 'D'), "7Da#b#c");
    EXPECT_EQ(MakePakToSendList00({"only"}, 'L'), "7Lonly");
    EXPECT_EQ(MakePakToSendList00({"\xC3\xA8"}, 'L'), "7L\xC3\xA8"); // UTF-8 kept as it is
}

// Fragments hold at most 63000 bytes and only the last is marked last. Joining them gives back the
// input.
TEST(Codec, ClipboardFragmentsAtTheSizeLimits)
{
    struct Case {
        size_t size;
        std::vector<size_t> fragments;
    } cases[] = {
        {1, {1}},
        {63000, {63000}},
        {63001, {63000, 1}},
        {126000, {63000, 63000}},
        {126001, {63000, 63000, 1}},
    };
    for (const auto& c : cases) {
        TBytes data(c.size, '\0');
        // i * 7 wraps into a varied byte pattern, so a fragment out of place would fail the join
        // comparison.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 7);
        const auto fragments = SplitClipboardFragments(data);
        ASSERT_EQ(fragments.size(), c.fragments.size()) << c.size;
        TBytes joined;
        for (size_t i = 0; i < fragments.size(); ++i) {
            EXPECT_EQ(fragments[i].bytes.size(), c.fragments[i]) << c.size;
            EXPECT_EQ(fragments[i].last, i + 1 == fragments.size()) << c.size;
            joined += fragments[i].bytes;
        }
        EXPECT_EQ(joined, data);
    }
    EXPECT_TRUE(SplitClipboardFragments("").empty());
}

TEST(Codec, CursorIconNeedsMoreThanTenBytes)
{
    // The layout here is a NUL-ended name, then hotX and hotY as big-endian 16-bit values (01 02
    // gives 0x0102), then PNG bytes. Ten bytes with no PNG data are refused.
    const TBytes ten = std::string("ARROW\0", 6) + std::string("\x01\x02\x00\x05", 4);
    EXPECT_FALSE(DecodeCursorIcon(ten));
    EXPECT_FALSE(DecodeCursorIcon(""));
    const auto icon = DecodeCursorIcon(ten + "P");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->name, "ARROW");
    EXPECT_EQ(icon->hotX, 0x0102);
    EXPECT_EQ(icon->hotY, 5);
    EXPECT_EQ(icon->png, "P");
    // Adding kMaxCursorIconBytes of PNG on top of the header goes over the limit.
    EXPECT_FALSE(DecodeCursorIcon(ten + TBytes(kMaxCursorIconBytes, 'x')));
    // Round trip through the encoder.
    const TCursorIcon big{"CUSTOM", 300, 65535, "\x89PNG"};
    const auto back = DecodeCursorIcon(EncodeCursorIcon(big));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "CUSTOM");
    EXPECT_EQ(back->hotX, 300);
    EXPECT_EQ(back->hotY, 65535);
    EXPECT_EQ(back->png, "\x89PNG");
}

TEST(Codec, FileChunkHeaderIsCheckedAgainstTheBytesReceived)
{
    const std::string id = "0123456789ABCDEF0123456789ABCDEF";
    // The bad cases show the header layout. The caller type is at offset 0, the id at 1 to 32, a
    // 9-digit chunk number at 33 to 41 and a 6-digit length at 42 to 47. The header's length must
    // match the bytes that follow.
    const TBytes good = MakeFileChunk('C', id, 7, "hello");
    ASSERT_EQ(good.size(), kFileChunkHeaderBytes + 5);
    const auto h = ParseFileChunk(good);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->callerType, 'C');
    EXPECT_EQ(h->fileId, id);
    EXPECT_EQ(h->chunkNumber, 7);
    EXPECT_EQ(h->length, 5u);
    // Chunk number 0 with empty data from caller 'H' still parses.
    EXPECT_TRUE(ParseFileChunk(MakeFileChunk('H', id, 0, "")));

    struct Bad {
        const char* what;
        TBytes body;
    } bad[] = {
        {"header cut short", good.substr(0, 47)},
        {"one byte missing", good.substr(0, good.size() - 1)},
        {"one byte too many", good + "x"},
        {"unknown caller", "X" + good.substr(1)},
        {"lower-case id", MakeFileChunk('C', "0123456789abcdef0123456789ABCDEF", 1, "a")},
        {"path in the id", MakeFileChunk('C', "../../../../etc/passwd0000000000", 1, "a")},
        {"sign in the number", good.substr(0, 33) + "-00000007" + good.substr(42)},
        {"blank in the length", good.substr(0, 42) + "00005 " + good.substr(48)},
    };
    for (const auto& b : bad)
        EXPECT_FALSE(ParseFileChunk(b.body)) << b.what;
}

TEST(Codec, FileIdIsExactly32UpperCaseHexDigits)
{
    EXPECT_TRUE(IsValidFileId("0123456789ABCDEF0123456789ABCDEF"));
    // The last bad string holds a NUL, which ends the const char* early, so it is checked as a
    // 16-character id.
    for (const char* bad : {"", "0123456789ABCDEF0123456789ABCDE", "0123456789ABCDEF0123456789ABCDEF0",
                            "0123456789ABCDEF0123456789ABCDEG", "0123456789abcdef0123456789abcdef",
                            "0123456789ABCDEF/123456789ABCDEF", "0123456789ABCDEF\0""123456789ABCDE"})
        EXPECT_FALSE(IsValidFileId(bad)) << bad;
}

TEST(Codec, TextEncodings)
{
    EXPECT_TRUE(IsValidUtf8("plain \xC3\xA8 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    // These are rejected: a lone lead byte, an overlong form, an encoded surrogate, a code point
    // above U+10FFFF, a byte never used in UTF-8, and a sequence cut off at the end.
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\xE2\x82"})
        EXPECT_FALSE(IsValidUtf8(bad)) << bad;
    const std::string text = "Ab \xC3\xA8 \xF0\x9F\x98\x80";
    // ASCII letters become their byte followed by 0, and the four-byte emoji survives the round
    // trip as a surrogate pair.
    const TBytes u16 = Utf8ToUtf16LE(text);
    EXPECT_EQ(u16.substr(0, 4), std::string("A\0b\0", 4));
    EXPECT_EQ(Utf16LEToUtf8(u16), text);
    // A lone surrogate and a dangling byte do not stop the decoder.
    EXPECT_EQ(Utf16LEToUtf8(std::string("\x00\xD8" "A\0" "B", 5)), "\xEF\xBF\xBD" "A");
}

TEST(RevConnToken, ScramblesExpiryIdAndPasswordWithTheKey)
{
    TRevConnKey key{};
    ASSERT_TRUE(ParseRevConnKey("0102030405060708", key));
    EXPECT_EQ(key[0], 1);
    EXPECT_EQ(key[7], 8);
    // 2026-01-02 03:04:05 UTC; the token carries the time one hour later.
    const auto now = std::chrono::system_clock::from_time_t(1767323045);
    const std::string token = MakeRevConnToken(now, "123456789", "pw", key);
    // The time is written as 14 digits, followed by the 9-character id and the 2-character
    // password. Each byte is combined with the key and written as two hex digits, giving 50
    // characters.
    EXPECT_EQ(token.size(), 2 * (14 + 9 + 2));
    EXPECT_EQ(token.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(DecodeRevConnToken(token, key), "20260102040405123456789pw");
    // First byte: '2' (0x32) xor 0x01 = 0x33.
    EXPECT_EQ(token.substr(0, 2), "33");

    // A key is exactly 16 hex digits, so 15, 17 or a non-hex digit fail.
    for (const char* bad : {"", "010203040506070", "01020304050607080", "0102030405060G08"})
        EXPECT_FALSE(ParseRevConnKey(bad, key)) << bad;
}

TEST(RevConnToken, KeyComesFromTheEnvironmentWhenWellFormed)
{
    // The comma operator clears the variable before reading, which captures the built-in key for
    // the comparisons below.
    const TRevConnKey builtIn = (unsetenv("QORA_REVCONN_KEY"), RevConnKey());
    setenv("QORA_REVCONN_KEY", "a1b2c3d4e5f60718", 1);
    // Lower-case hex is accepted, and a malformed value falls back to the built-in key instead of
    // failing.
    EXPECT_EQ(RevConnKey(), (TRevConnKey{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}));
    setenv("QORA_REVCONN_KEY", "not a key", 1);
    EXPECT_EQ(RevConnKey(), builtIn);
    unsetenv("QORA_REVCONN_KEY");
}
