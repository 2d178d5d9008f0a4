// Remote browsing on the viewer: list items to rows, their order, and the
// path rules of going up, renaming and "SendMeDir" destinations.
#include "session/files/QRTCFileBrowsePaths.h"
#include "session/files/QRTCFileListFeed.h"
#include "session/files/QRTCFileListing.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qrtc;

namespace {

// Gathers each row's Caption in order, for comparing whole lists.
std::vector<std::string> Captions(const std::vector<TFileRow>& rows)
{
    std::vector<std::string> captions;
    for (const auto& row : rows)
        captions.push_back(row.Caption);
    return captions;
}

} // namespace

// The flag picks the form: false splits on CR LF and true on '#'; either way the first item is the
// folder.
TEST(BrowseListing, SplitsBothFormsAndDropsOversizedLists)
{
    EXPECT_EQ(*SplitListItems("C:\\a\r\nF|x|20240131235959|32|5\r\n", false),
              (std::vector<std::string>{"C:\\a", "F|x|20240131235959|32|5"}));
    EXPECT_EQ(*SplitListItems("/a/#F|x|20240131235959|32|5", true),
              (std::vector<std::string>{"/a/", "F|x|20240131235959|32|5"}));
    // An empty '#' list has no item at all.
    EXPECT_TRUE(SplitListItems("", true)->empty());
    // A "2" list is always handed over, even with only its folder line.
    EXPECT_EQ(*SplitListItems("", false), (std::vector<std::string>{""}));
    // A list of exactly kMaxFileListBytes is accepted, and one byte more is refused in both forms.
    EXPECT_TRUE(SplitListItems(std::string(kMaxFileListBytes, 'a'), false).has_value());
    EXPECT_FALSE(SplitListItems(std::string(kMaxFileListBytes + 1, 'a'), false).has_value());
    EXPECT_FALSE(SplitListItems(std::string(kMaxFileListBytes + 1, '#'), true).has_value());
}

TEST(BrowseListing, TextsOfSizesDatesAndAttributes)
{
    // Sizes up to 1 GiB are shown in KB, rounded up, with thousands separators: 1025 bytes give 2
    // KB and 1073741824 give 1,048,576 KB. Above that they are GB rounded to nearest, so 1.5 GiB
    // is 2 GB and one byte less is 1 GB. Negative sizes show 0 KB.
    const std::vector<std::pair<int64_t, std::string>> sizes = {
        {0, "0 KB"}, {1, "1 KB"}, {1024, "1 KB"}, {1025, "2 KB"}, {1073741824, "1,048,576 KB"},
        {1073741825, "1 GB"}, {1610612736, "2 GB"}, {1610612735, "1 GB"}, {-5, "0 KB"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(FileSizeText(bytes), text) << bytes;

    // yyyymmddhhmmss becomes dd/mm/yyyy hh:mm; anything but exactly 14 digits gives "".
    EXPECT_EQ(FileDateText("20240131235959"), "31/01/2024 23:59");
    for (const char* bad : {"", "2024013123595", "202401312359590", "2024013123595x", "2024-1-31 23:59"})
        EXPECT_EQ(FileDateText(bad), "") << bad;

    // Bits 0x01, 0x02, 0x04 and 0x20 give R, H, S and A, shown in the order A R H S; 0x10 adds no
    // letter.
    EXPECT_EQ(AttributeLetters(0x27), "ARHS");
    EXPECT_EQ(AttributeLetters(0x10), "");
    EXPECT_EQ(AttributeLetters(0x21), "AR");
    // Drive type numbers 3, 5 and 6 have names; any other number reads "unknown".
    EXPECT_EQ(DriveTypeName(3), "Fixed");
    EXPECT_EQ(DriveTypeName(6), "RAM Disk");
    EXPECT_EQ(DriveTypeName(42), "unknown");
}

TEST(BrowseListing, DrivesView)
{
    // An empty folder item means the drives view; each D item is drive|total|free|type|name.
    const auto listing = BuildListing({"", "D|C:|500107862016|1073741825|3|System", "D|E:|0|0|5|", "D|F:|x|y|9|USB|stick"},
                                      TCKindDevice::PC);
    ASSERT_TRUE(listing.DrivesView());
    ASSERT_EQ(listing.Rows.size(), 3u);
    const auto& c = listing.Rows[0];
    EXPECT_EQ(c.Kind, TFileRowKind::Drive);
    EXPECT_EQ(c.Caption, "System");
    EXPECT_EQ(c.TypeText, "Fixed");
    // 500107862016 bytes are about 465.8 GiB and show as 466 GB; DateText carries the free space.
    EXPECT_EQ(c.SizeText, "466 GB");
    EXPECT_EQ(c.DateText, "1 GB");
    // The path is the drive with a backslash appended, and IconKey is '*' followed by the type
    // number.
    EXPECT_EQ(c.Path, "C:\\");
    EXPECT_STREQ(c.KindText(), "drv");
    EXPECT_EQ(c.Bytes, 500107862016);
    EXPECT_EQ(c.FreeBytes, 1073741825);
    EXPECT_EQ(c.IconKey, "*3");
    EXPECT_EQ(listing.Rows[1].Caption, "E:"); // no display name: the drive
    EXPECT_EQ(listing.Rows[1].TypeText, "CD/DVD-ROM");
    // Fields after the type are joined back with '|', so a display name may contain it.
    EXPECT_EQ(listing.Rows[2].Caption, "USB|stick");
    EXPECT_EQ(listing.Rows[2].Bytes, 0); // unreadable sizes read 0
    EXPECT_EQ(listing.Rows[2].TypeText, "unknown");
}

TEST(BrowseListing, FolderViewBothForms)
{
    struct Case {
        TCKindDevice kind;
        std::string folder;
        std::string expectedPrefix;
    };
    // A folder without a trailing separator gets one before each name: '\' for PC and '/' for MAC
    // and LINUX.
    for (const auto& c : {Case{TCKindDevice::PC, "C:\\a", "C:\\a\\"}, Case{TCKindDevice::PC, "C:\\a\\", "C:\\a\\"},
                          Case{TCKindDevice::LINUX, "/a/", "/a/"}, Case{TCKindDevice::MAC, "/a", "/a/"}}) {
        // Each F item is name|stamp|attributes|size; attributes 16 make a folder, and 39 is 0x27.
        const auto listing = BuildListing({c.folder, "F|docs|20240131235959|16|0", "F|big.tar.gz|20240131235959|39|1073741825",
                                           "F|empty|20240131235959|32|0", "F|edge.Txt|20240131235959|32|1073741824"},
                                          c.kind);
        ASSERT_EQ(listing.Rows.size(), 5u);
        const auto& up = listing.Rows[0];
        EXPECT_EQ(up.Kind, TFileRowKind::Up);
        EXPECT_EQ(up.Path, "..");
        EXPECT_EQ(up.TypeText, "Up");
        EXPECT_STREQ(up.KindText(), "dir");
        const auto& docs = listing.Rows[1];
        EXPECT_EQ(docs.Kind, TFileRowKind::Folder);
        EXPECT_EQ(docs.TypeText, "File Folder");
        EXPECT_EQ(docs.SizeText, "");
        EXPECT_EQ(docs.Bytes, 0);
        EXPECT_EQ(docs.Path, c.expectedPrefix + "docs");
        const auto& big = listing.Rows[2];
        // The type text comes from the last extension, uppercased; a name without an extension
        // reads "File".
        EXPECT_EQ(big.TypeText, ".GZ File");
        EXPECT_EQ(big.SizeText, "1 GB");
        EXPECT_EQ(big.AttrText, "ARHS");
        EXPECT_EQ(big.DateText, "31/01/2024 23:59");
        EXPECT_EQ(big.Stamp, "20240131235959");
        EXPECT_EQ(listing.Rows[3].TypeText, "File");
        EXPECT_EQ(listing.Rows[3].SizeText, "0 KB");
        EXPECT_EQ(listing.Rows[4].SizeText, "1,048,576 KB");
        // IconKey is the uppercased extension.
        EXPECT_EQ(listing.Rows[4].IconKey, ".TXT");
    }
}

TEST(BrowseListing, HostileItems)
{
    const auto listing = BuildListing({"/r/",
                                       "F|a|b|c",                          // under five fields
                                       "F|x|y|z|w|20240131235959|32|7",    // "|" in the name
                                       "F|bad date|2024|32|1",             // date of 4 digits
                                       "F|neg|20240131235959|32|-9",       // negative size
                                       "F||20240131235959|32|1",           // no name
                                       "F|..|20240131235959|16|0",         // a second up row
                                       "D|C:|1|1|3|drive in a folder view",
                                       "X|what|20240131235959|32|1",
                                       ""},
                                      TCKindDevice::LINUX);
    // Five items are dropped and counted: too few fields, no name, "..", a drive in a folder view,
    // and the unknown kind X. The trailing empty item is dropped too but is not among the five.
    EXPECT_EQ(Captions(listing.Rows), (std::vector<std::string>{"..", "x|y|z|w", "bad date", "neg"}));
    // With extra fields, the last three are read from the end and the rest is rejoined as the
    // name.
    EXPECT_EQ(listing.Rows[1].Path, "/r/x|y|z|w");
    EXPECT_EQ(listing.Rows[1].Bytes, 7);
    // A bad date keeps the row but leaves both DateText and Stamp empty.
    EXPECT_EQ(listing.Rows[2].DateText, "");
    EXPECT_EQ(listing.Rows[2].Stamp, "");
    EXPECT_EQ(listing.Rows[3].Bytes, 0);
    EXPECT_EQ(listing.SkippedItems, 5u);
    // Without a folder item there is no ".." row either.
    EXPECT_TRUE(BuildListing({}, TCKindDevice::PC).Rows.empty());
}

TEST(BrowseListing, DeviceKinds)
{
    EXPECT_EQ(KindFromDevice("MAC", TCKindDevice::PC), TCKindDevice::MAC);
    EXPECT_EQ(KindFromDevice("LNX", TCKindDevice::PC), TCKindDevice::LINUX);
    EXPECT_EQ(KindFromDevice("PC", TCKindDevice::LINUX), TCKindDevice::PC);
    // An unknown device name falls back to the kind passed in.
    EXPECT_EQ(KindFromDevice("AMIGA", TCKindDevice::MAC), TCKindDevice::MAC);
}

// Every column in both directions: ".." first, folders before files, then
// the column's order (reversed when descending).
TEST(BrowseSort, EveryColumnAndDirection)
{
    const auto listing = BuildListing({"/d/",
                                       "F|b.txt|20230101000000|32|300",
                                       "F|A.doc|20240101000000|33|100",
                                       "F|zeta|20220101000000|16|0",
                                       "F|Alpha|20250101000000|16|0",
                                       "F|\xC3\xA9t\xC3\xA9.txt|20210101000000|32|200",   // beyond U+00FF's prefixes
                                       "F|\xE4\xB8\xAD.bin|nodate|32|50"},
                                      TCKindDevice::LINUX);
    // As the expected orders show, the columns compare by name ignoring case (0), type text (1),
    // size (2), date, with a missing date first (3), and attribute value (4).
    struct Case {
        int column;
        bool descending;
        std::vector<std::string> order;
    };
    const std::string ete = "\xC3\xA9t\xC3\xA9.txt", zh = "\xE4\xB8\xAD.bin";
    // Equal values go by name ascending in either direction.
    const std::vector<Case> cases = {
        {0, false, {"..", "Alpha", "zeta", "A.doc", "b.txt", ete, zh}},
        {0, true, {"..", "zeta", "Alpha", zh, ete, "b.txt", "A.doc"}},
        {1, false, {"..", "Alpha", "zeta", zh, "A.doc", "b.txt", ete}},
        {1, true, {"..", "Alpha", "zeta", "b.txt", ete, "A.doc", zh}},
        {2, false, {"..", "Alpha", "zeta", zh, "A.doc", ete, "b.txt"}},
        {2, true, {"..", "Alpha", "zeta", "b.txt", ete, "A.doc", zh}},
        {3, false, {"..", "zeta", "Alpha", zh, ete, "b.txt", "A.doc"}},
        {3, true, {"..", "Alpha", "zeta", zh, "A.doc", "b.txt", ete}},
        {4, false, {"..", "Alpha", "zeta", "b.txt", ete, zh, "A.doc"}},
        {4, true, {"..", "Alpha", "zeta", "A.doc", "b.txt", ete, zh}},
    };
    for (const auto& c : cases) {
        auto rows = listing.Rows;
        // The rows are reversed first, so ties cannot keep their order by chance and must be
        // broken by name.
        std::reverse(rows.begin(), rows.end());
        // The last argument is false: a folder listing, not drives.
        SortRows(rows, c.column, c.descending, false);
        EXPECT_EQ(Captions(rows), c.order) << "column " << c.column << (c.descending ? " descending" : " ascending");
    }
}

TEST(BrowseSort, DrivesByPathAndFreeSpace)
{
    const auto listing = BuildListing({"", "D|E:|10|300|2|Stick", "D|C:|30|100|3|System", "D|D:|20|200|5|Disc"},
                                      TCKindDevice::PC);
    auto rows = listing.Rows;
    // With the drives flag, column 0 orders by path C:, D:, E:, column 3 by free space 100, 200,
    // 300, and column 2 by total size, here descending 30, 20, 10.
    SortRows(rows, 0, false, true);
    EXPECT_EQ(Captions(rows), (std::vector<std::string>{"System", "Disc", "Stick"}));
    SortRows(rows, 3, false, true);
    EXPECT_EQ(Captions(rows), (std::vector<std::string>{"System", "Disc", "Stick"}));
    SortRows(rows, 3, true, true);
    EXPECT_EQ(Captions(rows), (std::vector<std::string>{"Stick", "Disc", "System"}));
    SortRows(rows, 2, true, true);
    EXPECT_EQ(Captions(rows), (std::vector<std::string>{"System", "Disc", "Stick"}));
}

TEST(BrowsePaths, OneLevelUpPerDevice)
{
    struct Case {
        TCKindDevice kind;
        std::string from, to;
    };
    // From a drive root or a bare drive, one level up is "", the drives view, as it is from "/".
    // Other results keep their trailing separator.
    for (const auto& c : std::vector<Case>{{TCKindDevice::PC, "C:\\", ""},
                                           {TCKindDevice::PC, "C:", ""},
                                           {TCKindDevice::PC, "C:\\a\\b\\", "C:\\a\\"},
                                           {TCKindDevice::PC, "C:\\a\\b", "C:\\a\\"},
                                           {TCKindDevice::PC, "C:\\a\\", "C:\\"},
                                           {TCKindDevice::PC, "", ""},
                                           {TCKindDevice::PC, "\\", ""},
                                           {TCKindDevice::LINUX, "/a/b/", "/a/"},
                                           {TCKindDevice::MAC, "/a/b", "/a/"},
                                           {TCKindDevice::LINUX, "/a/", "/"},
                                           {TCKindDevice::LINUX, "/", ""},
                                           {TCKindDevice::LINUX, "", ""}})
        EXPECT_EQ(OneLevelUp(c.from, c.kind), c.to) << c.from;
}

TEST(BrowsePaths, RenameNames)
{
    // Refused: empty names, "." and "..", either separator, '|', CR and LF; "..." and '#' are
    // allowed.
    for (const char* bad : {"", ".", "..", "a\\b", "a/b", "a|b", "a\rb", "a\nb"})
        EXPECT_FALSE(IsAcceptableRename(bad)) << bad;
    for (const char* good : {"a", "...", "new name.txt", "\xC3\xA9t\xC3\xA9", "a#b"})
        EXPECT_TRUE(IsAcceptableRename(good)) << good;

    // The last path component is replaced, keeping the device's separator.
    EXPECT_EQ(RenamedPath("C:\\a\\old.txt", "new.txt", TCKindDevice::PC), "C:\\a\\new.txt");
    EXPECT_EQ(RenamedPath("/a/old", "new", TCKindDevice::MAC), "/a/new");
    EXPECT_EQ(RenamedPath("/a/old", "new", TCKindDevice::LINUX), "/a/new");
    // A bad new name, a ".." path or an empty path gives no result.
    EXPECT_FALSE(RenamedPath("/a/old", "../x", TCKindDevice::LINUX));
    EXPECT_FALSE(RenamedPath("..", "x", TCKindDevice::LINUX));
    EXPECT_FALSE(RenamedPath("", "x", TCKindDevice::PC));
}

TEST(BrowsePaths, SendMeDirDestinations)
{
    const std::string local = "/home/u/Downloads";
    struct Case {
        std::string destination, sent;
        std::optional<std::string> expected;
    };
    // A destination must start with the sent folder, with or without its trailing separator, and
    // continue past a separator. The rest, split on either separator, is appended to local with
    // '/'.
    const std::vector<Case> cases = {
        {"C:\\dl\\tree", "C:\\dl\\", local + "/tree"},
        {"C:\\dl\\tree\\sub\\deep", "C:\\dl\\", local + "/tree/sub/deep"},
        {"C:\\dl\\tree/sub", "C:\\dl", local + "/tree/sub"},
        {"/dl/tree", "/dl/", local + "/tree"},
        {"C:\\dl\\", "C:\\dl\\", std::nullopt},              // nothing after it
        {"C:\\other\\tree", "C:\\dl\\", std::nullopt},       // not what we sent
        {"C:\\dltree", "C:\\dl", std::nullopt},              // a sibling sharing the prefix
        {"C:\\dl\\..\\..\\etc", "C:\\dl\\", std::nullopt},
        {"C:\\dl\\tree\\..", "C:\\dl\\", std::nullopt},
        {"C:\\dl\\tree\\.\\x", "C:\\dl\\", std::nullopt},
        {"C:\\dl\\tree\\\\x", "C:\\dl\\", std::nullopt},
        {"C:\\dl\\/etc", "C:\\dl\\", std::nullopt},          // an absolute path after it
        {"C:\\dl\\tr\x01" "ee", "C:\\dl\\", std::nullopt},
        {std::string("C:\\dl\\tr\0ee", 11), "C:\\dl\\", std::nullopt},
        {"C:\\dl\\tree", "", std::nullopt},
    };
    // Refused: an empty remainder, a different folder or one that merely shares the prefix, "." or
    // ".." or empty components, an absolute remainder, control bytes including NUL, and an empty
    // sent folder.
    for (const auto& c : cases)
        EXPECT_EQ(SendDestinationFolder(c.destination, c.sent, local), c.expected) << c.destination;

    // A send item is path|size|destination.
    const auto item = ParseSendItem("C:\\src\\tree\\a.txt|12|C:\\dl\\tree");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Path, "C:\\src\\tree\\a.txt");
    EXPECT_EQ(item->Size, 12);
    EXPECT_EQ(item->Destination, "C:\\dl\\tree");
    // Refused: missing fields, an empty path, and a size that is not a non-negative number.
    for (const char* bad : {"", "a", "a|1", "|1|d", "a|x|d", "a|-1|d"})
        EXPECT_FALSE(ParseSendItem(bad)) << bad;
}

// Each peer's newest listing is the current one; a newer one stops the
// fill of an older one between batches, another peer's does not.
TEST(BrowseFeed, NewestListingWinsAndCancelsTheFill)
{
    TQRTCFileListFeed feed;
    std::string body = "C:\\big";
    for (int i = 0; i < 250; ++i)
        body += "\r\nF|f" + std::to_string(1000 + i) + ".txt|20240131235959|32|1";
    // ReceiveList takes the peer id, the device, the body and the '#' flag; 250 files plus ".."
    // give 251 rows.
    auto first = feed.ReceiveList("p1", "PC", body, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Listing.Rows.size(), 251u);
    EXPECT_EQ(first->Listing.Rows[0].Caption, "..");
    EXPECT_EQ(first->Listing.Rows[1].Caption, "f1000.txt"); // name ascending on arrival

    // Hands out this listing's rows 100 at a time, for as long as the listing stays current for
    // its peer.
    TRowFill fill(feed, *first, 100);
    EXPECT_EQ(fill.NextBatch().size(), 100u);
    ASSERT_TRUE(feed.ReceiveList("p2", "LNX", "/x/#F|a|20240131235959|32|1", true));
    EXPECT_EQ(fill.NextBatch().size(), 100u); // another peer's listing changes nothing
    const auto second = feed.ReceiveList("p1", "PC", "C:\\small\r\nF|a|20240131235959|32|1", false);
    ASSERT_TRUE(second);
    // p1's newer listing stops the fill: no more rows come, it is not Done, and Filled stays at
    // 200.
    EXPECT_TRUE(fill.NextBatch().empty());
    EXPECT_FALSE(fill.Done());
    EXPECT_EQ(fill.Filled(), 200u);

    TRowFill next(feed, *second, 100);
    // The new listing holds ".." and one file.
    EXPECT_EQ(next.NextBatch().size(), 2u);
    EXPECT_TRUE(next.Done());

    // Dropped: a "7" list of no item, and one over the limit; the current listing stays.
    EXPECT_FALSE(feed.ReceiveList("p1", "MAC", "", true));
    // Refused lists return nothing and leave the second listing current.
    EXPECT_FALSE(feed.ReceiveList("p1", "PC", std::string(kMaxFileListBytes + 1, 'x'), false));
    EXPECT_TRUE(feed.IsCurrent("p1", second->Generation));
    // Forget drops the peer, so none of its generations is current any more.
    feed.Forget("p1");
    EXPECT_FALSE(feed.IsCurrent("p1", second->Generation));
}
