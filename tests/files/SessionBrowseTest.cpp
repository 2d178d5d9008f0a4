// Browsing quorvel-remote-host's served folder over a real session, as a
// "PC" and as a "LNX" remote: listings become rows, new folders, renames
// and deletes land on disk; a hostile or view-only viewer changes nothing.
#include "FilesSession.h"

#include "session/files/QRTCFileListing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace ftest;
using namespace qrtc;
namespace fs = std::filesystem;

namespace {

// One remote flavour: the device name passed to the host, the kind used to build listings, the top
// folder as that device writes it, and its delimiter.
struct TBrowseEnd {
    std::string device;
    TCKindDevice kind;
    std::string top;  // the served folder as the viewer sees it
    char delimiter;
};

const TBrowseEnd kPc{"PC", TCKindDevice::PC, "C:\\", '\\'};
const TBrowseEnd kLnx{"LNX", TCKindDevice::LINUX, "/", '/'};

// The next "L" list (or other type) the viewer got, after `seen` of them.
std::optional<std::vector<std::string>> WaitList(TFilesSession& s, char type, size_t seen, bool otherSystemForm)
{
    std::optional<std::vector<std::string>> items;
    // The result of Eventually is ignored, so on a timeout this returns nullopt and the callers'
    // ASSERT fails.
    Eventually([&] {
        size_t n = 0;
        for (const auto& t : s.Received("list"))
            if (t[5] == type && n++ == seen) {
                items = SplitListItems(t.substr(7), otherSystemForm);
                return true;
            }
        return false;
    });
    return items;
}

std::vector<std::string> Captions(const TFileListing& listing)
{
    std::vector<std::string> out;
    // Sorting a copy leaves listing.Rows in arrival order; the expected captions put ".." first,
    // then folders, then files, each by name.
    auto rows = listing.Rows;
    SortRows(rows, 0, false, listing.DrivesView());
    for (const auto& r : rows)
        out.push_back(r.Caption);
    return out;
}

bool WaitCommands(TFilesSession& s, const std::string& name, size_t count)
{
    return Eventually([&] { return s.Received(name).size() >= count; });
}

void BrowseAndEdit(const TBrowseEnd& end)
{
    TFilesSession s("browse-" + end.device);
    ASSERT_TRUE(s.Start({"--device", end.device}));
    // Every device except PC is read in the other-system list form.
    const bool other = end.kind != TCKindDevice::PC;
    WriteFile(s.served + "/b.txt", "bbb");
    fs::create_directories(s.served + "/sub/deeper");
    WriteFile(s.served + "/sub/deeper/c.txt", "c");
    WriteFile(s.served + "/a.bin", std::string(1025, 'x'));

    // The empty request: the drive on a "PC", the "/" folder elsewhere.
    ASSERT_TRUE(s.SendRawText("|GListFile||"));
    auto items = WaitList(s, 'L', 0, other);
    ASSERT_TRUE(items);
    auto listing = BuildListing(*items, end.kind);
    // On PC the first answer holds only the drive, so a second request for "C:\" fetches the
    // folder and becomes the second L list.
    if (end.kind == TCKindDevice::PC) {
        ASSERT_TRUE(listing.DrivesView());
        ASSERT_EQ(listing.Rows.size(), 1u);
        EXPECT_EQ(listing.Rows[0].Path, "C:\\");
        EXPECT_EQ(listing.Rows[0].TypeText, "Fixed");
        ASSERT_TRUE(s.SendRawText("|GListFile|C:\\|"));
        items = WaitList(s, 'L', 1, other);
        ASSERT_TRUE(items);
        listing = BuildListing(*items, end.kind);
    }
    EXPECT_EQ(listing.Folder, end.top);
    EXPECT_EQ(Captions(listing), (std::vector<std::string>{"..", "sub", "a.bin", "b.txt"}));
    const auto a = std::find_if(listing.Rows.begin(), listing.Rows.end(), [](const TFileRow& r) { return r.Caption == "a.bin"; });
    // Here 1025 bytes show as 2 KB.
    EXPECT_EQ(a->SizeText, "2 KB");
    EXPECT_EQ(a->Path, end.top + "a.bin");

    // "Add Folder" twice, a rename, then deletes both ways.
    const auto folder = end.top + "New Folder";
    ASSERT_TRUE(s.SendRawText("|MkDir|" + folder + "|"));
    ASSERT_TRUE(WaitCommands(s, "DCreated", 1));
    ASSERT_TRUE(s.SendRawText("|MkDir|" + folder + "|"));
    ASSERT_TRUE(WaitCommands(s, "DCreated", 2));
    // A second MkDir with the same name makes "New Folder1", appending a number instead of
    // failing.
    EXPECT_EQ(s.Received("DCreated"), (std::vector<std::string>{"|DCreated|" + folder + "|", "|DCreated|" + folder + "1|"}));
    EXPECT_TRUE(fs::is_directory(s.served + "/New Folder1"));

    ASSERT_TRUE(s.SendRawText("|RFile|" + end.top + "b.txt|" + end.top + "renamed.txt|"));
    ASSERT_TRUE(s.SendRawText("|GListFileOO|" + end.top + "|"));
    // The PC run has already seen two L lists and the other run one, so this index picks the
    // answer to GListFileOO.
    items = WaitList(s, 'L', end.kind == TCKindDevice::PC ? 2 : 1, other);
    ASSERT_TRUE(items);
    EXPECT_EQ(Captions(BuildListing(*items, end.kind)),
              (std::vector<std::string>{"..", "New Folder", "New Folder1", "sub", "a.bin", "renamed.txt"}));
    EXPECT_EQ(ReadFile(s.served + "/renamed.txt"), "bbb");

    // The DFile argument joins a file and a '.'-prefixed folder with '<'; the file comes back in
    // FsDeleted and the folder's removal is awaited as FDeleted.
    ASSERT_TRUE(s.SendRawText("|DFile|" + end.top + "renamed.txt<." + folder + "|"));
    ASSERT_TRUE(WaitCommands(s, "FsDeleted", 1));
    ASSERT_TRUE(WaitCommands(s, "FDeleted", 1));
    EXPECT_EQ(s.Received("FsDeleted")[0], "|FsDeleted|" + end.top + "renamed.txt|");
    EXPECT_FALSE(Exists(s.served + "/renamed.txt"));
    EXPECT_FALSE(fs::exists(s.served + "/New Folder"));

    const auto sub = end.top + "sub";
    // An 'R' list removes a '.'-prefixed folder, a file and a name that does not exist; the 'D'
    // answer names only what was removed.
    ASSERT_TRUE(s.link->SendFileList(kSessionHostId, {"." + sub, end.top + "a.bin", end.top + "none"}, 'R', other));
    items = WaitList(s, 'D', 0, other);
    ASSERT_TRUE(items);
    EXPECT_EQ(*items, (std::vector<std::string>{sub, end.top + "a.bin"}));
    // ListTree lists only files here: it comes back empty while "New Folder1" still exists.
    EXPECT_EQ(ListTree(s.served), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_directory(s.served + "/New Folder1"));
}

} // namespace

TEST(SessionBrowse, AsAPcRemote) { BrowseAndEdit(kPc); }

TEST(SessionBrowse, AsALinuxRemote) { BrowseAndEdit(kLnx); }

TEST(SessionBrowse, HostileViewerChangesNothing)
{
    TFilesSession s("browse-hostile");
    ASSERT_TRUE(s.Start({"--device", "LNX"}));
    WriteFile(s.outside + "/secret.txt", "secret");
    WriteFile(s.served + "/a.txt", "a");
    WriteFile(s.served + "/b.txt", "b");
    // This link inside served points outside, so paths that pass through it are tried as well.
    fs::create_directory_symlink(s.outside, s.served + "/out");
    const auto before = ListTree(s.dirs.Path());

    // The commands try a rename onto an existing name, climbs with "..", the root itself, paths
    // through the link, and absolute paths outside; none of them may change the tree.
    for (const std::string& text :
         {std::string("|RFile|/a.txt|/b.txt|"), std::string("|RFile|/a.txt|/../a.txt|"), std::string("|RFile|/|/x|"),
          std::string("|RFile|/out/secret.txt|/s.txt|"), "|RFile|/a.txt|" + s.outside + "/a.txt|",
          std::string("|DFile|./|"), std::string("|DFile|./out|"), std::string("|DFile|/out/secret.txt|"),
          "|DFile|" + s.outside + "/secret.txt|", std::string("|MkDir|/../made|"), std::string("|MkDir|/out/made|")})
        ASSERT_TRUE(s.SendRawText(text)) << text;
    ASSERT_TRUE(s.link->SendFileList(kSessionHostId, {"./", "./out", "/../outside/secret.txt", "/out/secret.txt"}, 'R', true));
    const auto answer = WaitList(s, 'D', 0, true);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->empty());
    // A listing that climbs out, or that goes through the link, comes back holding only the
    // requested path and no entries.
    ASSERT_TRUE(s.SendRawText("|GListFile|/../outside|"));
    const auto outside = WaitList(s, 'L', 0, true);
    ASSERT_TRUE(outside);
    EXPECT_EQ(*outside, (std::vector<std::string>{"/../outside"}));
    ASSERT_TRUE(s.SendRawText("|GListFile|/out/|"));
    const auto viaLink = WaitList(s, 'L', 1, true);
    ASSERT_TRUE(viaLink);
    EXPECT_EQ(*viaLink, (std::vector<std::string>{"/out/"}));

    EXPECT_TRUE(s.Received("DCreated").empty());
    EXPECT_TRUE(s.Received("FDeleted").empty());
    EXPECT_TRUE(s.Received("FsDeleted").empty());
    EXPECT_EQ(ListTree(s.dirs.Path()), before);
    EXPECT_EQ(ReadFile(s.outside + "/secret.txt"), "secret");
    // The host process survives all of it.
    EXPECT_TRUE(s.HostAlive());
}

TEST(SessionBrowse, WithoutFileRightsNothingHappens)
{
    // Two ways to withhold file rights, each run in a fresh session.
    for (const std::vector<std::string>& rights : {std::vector<std::string>{"--view-only", "1"},
                                                   std::vector<std::string>{"--share-files", "0"}}) {
        TFilesSession s("browse-norights");
        auto args = rights;
        args.insert(args.begin(), {"--device", "PC"});
        ASSERT_TRUE(s.Start(args));
        WriteFile(s.served + "/a.txt", "abc");
        const auto before = ListTree(s.dirs.Path());
        for (const char* text : {"|GListFile||", "|GListFileOO|C:\\|", "|RFile|C:\\a.txt|C:\\z.txt|", "|DFile|C:\\a.txt|",
                                 "|MkDir|C:\\New Folder|"})
            ASSERT_TRUE(s.SendRawText(text));
        ASSERT_TRUE(s.link->SendFileList(kSessionHostId, {"C:\\a.txt"}, 'R', false));
        // A download after them is refused in turn; by then they were all handled.
        EXPECT_EQ(s.events.WaitEnd(s.Download(s.served + "/a.txt", 3)), "FileError");
        // No command was answered with a list or an acknowledgement, and the tree is unchanged.
        EXPECT_TRUE(s.Received("list").empty());
        EXPECT_TRUE(s.Received("DCreated").empty());
        EXPECT_TRUE(s.Received("FsDeleted").empty());
        EXPECT_EQ(ListTree(s.dirs.Path()), before);
    }
}

// What a "PC" remote lists, transfers take: its "C:\" paths both ways.
TEST(SessionBrowse, PcPathsTransfer)
{
    TFilesSession s("browse-pc-transfer");
    ASSERT_TRUE(s.Start({"--device", "PC"}));
    fs::create_directories(s.served + "/sub");
    const auto bytes = PatternBytes(150000, 7);
    WriteFile(s.served + "/sub/c.bin", bytes);
    WriteFile(s.local + "/up.txt", "uploaded");

    // Paths in "C:\" form map onto the served folder, so "C:\sub\c.bin" is served/sub/c.bin, and
    // the same holds for an upload's destination.
    EXPECT_EQ(s.events.WaitEnd(s.Download("C:\\sub\\c.bin", 150000)), "Completed");
    EXPECT_EQ(ReadFile(s.down + "/c.bin"), bytes);
    EXPECT_EQ(s.events.WaitEnd(s.Upload(s.local + "/up.txt", "C:\\sub\\")), "Completed");
    EXPECT_EQ(ReadFile(s.served + "/sub/up.txt"), "uploaded");

    // A folder tree in that form: its "S" list names "C:\" paths the viewer takes.
    fs::create_directories(s.served + "/tree/inner");
    WriteFile(s.served + "/tree/t.txt", "top");
    WriteFile(s.served + "/tree/inner/i.txt", "inner");
    // A leading '.' asks for a folder with size 0; completion is checked on disk, not through the
    // returned id.
    s.Download(".C:\\tree", 0);
    EXPECT_TRUE(Eventually([&] { return Exists(s.down + "/tree/inner/i.txt") && Exists(s.down + "/tree/t.txt"); }));
    EXPECT_EQ(ReadFile(s.down + "/tree/t.txt"), "top");
    EXPECT_EQ(ReadFile(s.down + "/tree/inner/i.txt"), "inner");

    // Climbing out in that form is refused as any other path is.
    WriteFile(s.outside + "/secret.txt", "secret");
    // "C:\..\" climbs out of the served root and is refused both as a download source and as an
    // upload destination, so outside still holds only secret.txt.
    EXPECT_EQ(s.events.WaitEnd(s.Download("C:\\..\\outside\\secret.txt", 6)), "FileError");
    EXPECT_EQ(s.events.WaitEnd(s.Upload(s.local + "/up.txt", "C:\\..\\outside\\")), "FileError");
    EXPECT_EQ(ListTree(s.outside), std::vector<std::string>{"secret.txt"});
}
