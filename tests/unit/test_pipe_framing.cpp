/*
 * Checks that TPipeLineAssembler turns any chunking of a byte stream into whole lines. Feed
 * returns the lines completed so far with their CR LF or bare LF removed, keeps the unfinished
 * tail that PendingBytes reports, and discards a line that grows past the constructor's limit,
 * counting it in DroppedLines.
 */
#include "hostlink/UN_PipeFraming.h"

#include <gtest/gtest.h>

namespace {

TEST(PipeFraming, MessageSplitAtEveryPositionIsDeliveredOnce)
{
    const std::string wire = "{\"command\":\"HELLO\"}\r\n{\"command\":\"GOFOGRD\"}\r\n";
    // cut runs from 0 to wire.size() inclusive, so the cases where the first or the second Feed is
    // empty are both covered.
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        TPipeLineAssembler a;
        auto lines = a.Feed(wire.data(), cut);
        auto rest = a.Feed(wire.data() + cut, wire.size() - cut);
        lines.insert(lines.end(), rest.begin(), rest.end());
        ASSERT_EQ(lines.size(), 2u) << "cut at " << cut;
        EXPECT_EQ(lines[0], "{\"command\":\"HELLO\"}");
        EXPECT_EQ(lines[1], "{\"command\":\"GOFOGRD\"}");
        EXPECT_EQ(a.PendingBytes(), 0u);
    }
}

TEST(PipeFraming, ByteByByteAndBareLineFeeds)
{
    const std::string wire = "a\r\nb\n\r\nc";
    TPipeLineAssembler a;
    std::vector<std::string> lines;
    for (char c : wire)
        for (auto& l : a.Feed(&c, 1))
            lines.push_back(l);
    // A bare LF ends a line just as CR LF does, so "b\n" gives "b" and the following "\r\n" gives
    // an empty line.
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", ""}));
    // The final "c" has no terminator yet, so it stays pending.
    EXPECT_EQ(a.PendingBytes(), 1u);
}

TEST(PipeFraming, OverlongLineIsDroppedAndTheNextOneSurvives)
{
    TPipeLineAssembler a(16);
    const std::string junk(40, 'x');
    EXPECT_TRUE(a.Feed(junk.data(), junk.size()).empty());
    EXPECT_TRUE(a.Feed(junk.data(), junk.size()).empty());
    EXPECT_LE(a.PendingBytes(), 16u);
    const std::string tail = "yyy\r\nok\r\n";
    const auto lines = a.Feed(tail.data(), tail.size());
    // With a limit of 16, the 80 x bytes and the yyy after them make up one overlong line, so its
    // terminator discards it and only "ok" is delivered.
    EXPECT_EQ(lines, (std::vector<std::string>{"ok"}));
    EXPECT_EQ(a.DroppedLines(), 1u);
}

} // namespace
