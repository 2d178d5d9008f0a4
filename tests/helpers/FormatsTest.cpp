// Number texts, durations and the recursive file walk.
#include "app/UN_Formats.h"
#include "app/UN_GlobalFunctions.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace {

// A comma is the thousands separator here; the cases that show "1,024 KB" or "1,000 Kbps" depend
// on it.
const TNumberFormat kEnglish{","};

TEST(Formats, IdsInGroupsOfThree)
{
    // Digits are regrouped in threes from the left, so a short group lands at the end ("1234"
    // gives "123 4"). Spaces already in the input are dropped before regrouping, so "12 34 56"
    // becomes "123 456".
    const std::pair<std::string, std::string> cases[] = {
        {"123456789", "123 456 789"}, {"1234", "123 4"}, {"", ""}, {"12 34 56", "123 456"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(GF_FormatID(in), out) << in;
}

TEST(Formats, ByteCountsInBinaryUnits)
{
    // Each unit is 1024 times the one before, and counts round up, so 1025 bytes (about 1.001 KB)
    // shows as 2 KB. Values just under a unit stay in the smaller one: 1048575 / 1024 = 1023.999
    // reads as 1,024 KB, and 1073741823 reads as 1024 MB.
    const std::pair<int64_t, std::string> cases[] = {
        {-5, "0KB"},
        {0, "0KB"},
        {1, "1 KB"},
        {1024, "1 KB"},
        {1025, "2 KB"},
        {1048575, "1,024 KB"},
        {1048576, "1 MB"},
        {1572864, "2 MB"},           // 1.5 MB: halves go up
        {1073741823, "1024 MB"},     // just below 2^30, no thousands separator here
        {1073741824, "1 GB"},
        {3221225472LL, "3 GB"},
        {INT64_MAX, "8589934592 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(GF_FormatSize(bytes, kEnglish), text) << bytes;
    // The same count with "." as the separator changes only the separator, so the function takes
    // it from its argument.
    EXPECT_EQ(GF_FormatSize(1048575, TNumberFormat{"."}), "1.024 KB");
}

TEST(Formats, BitRatesInDecimalUnits)
{
    // These units step by 1000 and also round up: 1001 bps is 1.001 Kbps, shown as 2 Kbps, and
    // 1700000 is 1.7 Mbps, shown as 2 Mbps. A negative rate reads as zero.
    const std::pair<int64_t, std::string> cases[] = {
        {-1, "0 Kbps"},
        {0, "0 Kbps"},
        {1, "1 Kbps"},
        {500, "1 Kbps"},
        {1000, "1 Kbps"},
        {1001, "2 Kbps"},
        {999999, "1,000 Kbps"},
        {1000000, "1 Mbps"},
        {1700000, "2 Mbps"},
        {999999999, "1000 Mbps"},
        {1000000000, "1 Gbps"},
        {2500000000LL, "3 Gbps"},
    };
    for (const auto& [bps, text] : cases)
        EXPECT_EQ(GF_FormatSpeed(bps, kEnglish), text) << bps;
}

TEST(Formats, Durations)
{
    // Hours appear only from 3600 seconds up and are not capped, so 360000 s shows as 100 h. For
    // example, 3725 s = 3600 + 120 + 5, which gives 01h 02m 05s.
    const std::pair<int64_t, std::string> cases[] = {
        {0, "00m 00s"},     {59, "00m 59s"},         {65, "01m 05s"},
        {3600, "01h 00m 00s"}, {3725, "01h 02m 05s"}, {360000, "100h 00m 00s"},
    };
    for (const auto& [secs, text] : cases)
        EXPECT_EQ(GF_FormatDuration(secs), text) << secs;

    int64_t h = 0, m = 0, s = 0;
    // 90061 = 25 * 3600 + 60 + 1, so hours are not folded into days.
    GF_SplitSeconds(90061, h, m, s); // 25 h 1 m 1 s
    EXPECT_EQ(h, 25);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(s, 1);
}

TEST(Formats, ThousandsSeparatorOfTheUserIsNeverEmpty)
{
    // The separator comes from the user's settings, so only its presence is checked, whatever
    // locale runs the test.
    EXPECT_FALSE(GF_UserNumberFormat().thousandsSeparator.empty());
    EXPECT_EQ(GF_GroupThousands(1234567, kEnglish), "1,234,567");
    EXPECT_EQ(GF_GroupThousands(123, kEnglish), "123");
}

TEST(Paths, LocalPathsHaveNoExtendedForm)
{
    for (const std::string p : {"/home/u/a b.txt", "relative/x", ""}) {
        EXPECT_EQ(GF_LongPath(p), p);
        EXPECT_EQ(GF_ShortPath(GF_LongPath(p)), p);
    }
}

TEST(Paths, ListFilesRecursiveAddsToWhatIsThere)
{
    qora::test::TempFolder tmp;
    tmp.Write("a.txt", "12345");
    tmp.Write("sub/b.bin", std::string(1000, 'x'));
    tmp.Write("sub/deeper/c", "");
    std::filesystem::create_directory(tmp.File("empty"));
    // A link back to the top would never end if followed; a FIFO would block a reader.
    std::filesystem::create_directory_symlink(tmp.Path(), tmp.File("sub/loop"));
    std::filesystem::create_symlink(tmp.File("a.txt"), tmp.File("link-to-a"));
    ASSERT_EQ(::mkfifo(tmp.File("fifo").c_str(), 0600), 0);

    // The counters and list start non-empty, which shows that the walk adds to them instead of
    // resetting them.
    int32_t count = 1;
    int64_t total = 10;
    std::vector<std::string> list{"earlier"};
    GF_ListFilesRecursive(tmp.Path(), count, total, list); // no trailing slash: one is added

    // Four files count: a.txt, b.bin, the empty c and the link to a.txt. The directory link, the
    // empty folder and the FIFO add nothing.
    EXPECT_EQ(count, 1 + 4);
    // The sizes are 5 for a.txt, 1000 for b.bin, 0 for c, and 5 again through link-to-a.
    EXPECT_EQ(total, 10 + 5 + 1000 + 0 + 5);
    std::vector<std::string> expected{"earlier", tmp.File("a.txt"), tmp.File("sub/b.bin"), tmp.File("sub/deeper/c"),
                                      tmp.File("link-to-a")};
    // Sorting both sides makes the result independent of the order in which the walk visits
    // entries.
    std::sort(list.begin(), list.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list, expected);

    // A folder that does not exist leaves the totals as they were, so count stays at 5.
    GF_ListFilesRecursive(tmp.File("missing"), count, total, list);
    EXPECT_EQ(count, 5);
}

} // namespace
