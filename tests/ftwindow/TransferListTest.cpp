// The file-transfer window's decisions without widgets: the transfers list
// and its refresh, the download and upload plans with the relay limit, the
// self-closing delete question, and the remote pane's commands.
#include "session/core/QRTCRemoteBrowser.h"
#include "session/core/QRTCTransferDecisions.h"
#include "session/core/QRTCTransferList.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace qrtc;
using namespace std::chrono_literals;
using Status = TQRTCFileTrasnferStatus;

namespace {

// Fn's lambda captures this, so the clock must outlive whatever holds it; moving t moves the time
// the list or question sees, starting from a non-zero point.
struct TFakeClock {
    std::chrono::steady_clock::time_point t{std::chrono::seconds(1000)};
    std::function<std::chrono::steady_clock::time_point()> Fn()
    {
        return [this] { return t; };
    }
};

} // namespace

TEST(TransferList, RefreshFollowsTheStateTable)
{
    struct Case {
        Status status;
        const char* text;
        char state;
        const char* key;
        bool kept;
    };
    // For each end status: the status text, state letter and sort key after Refresh, and whether
    // the row's progress entry is kept (only Verifying keeps it).
    const Case cases[] = {
        {Status::FTS_Completed, " Completed", 'C', "5", false},
        {Status::FTS_Verifying, " Verifying", 'V', "0", true},
        {Status::FTS_FileError, " Error", 'E', "2", false},
        {Status::FTS_Cancelled, " Cancelled", 'X', "3", false},
        {Status::FTS_FileInUse, " Error: file in use", 'E', "1", false},
    };
    for (const auto& c : cases) {
        TTransferList list;
        // The row's name is the last component of the remote path, and the host ID is shown in
        // groups of three digits.
        list.AddFile("ID1", "123456789", 1000, "/remote/dir/a.txt", "/home/me/", TTRansferType::TTReceive);
        const TTransferRow* row = list.Row("ID1");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->FileName, "a.txt");
        EXPECT_EQ(row->HostText, "123 456 789");
        EXPECT_EQ(row->StatusText, " Waiting");
        EXPECT_EQ(row->SortKey, "4");
        // 370 of 1000 gives 37 %, shown after Refresh as moving ('S') with a bar.
        ASSERT_TRUE(list.Progress("ID1", 370, 1000, 370, false));
        EXPECT_TRUE(list.Refresh());
        EXPECT_EQ(row->StatusText, " 37%");
        EXPECT_EQ(row->State, 'S');
        EXPECT_TRUE(row->ShowsBar());
        list.Complete("ID1", c.status);
        list.Refresh();
        EXPECT_EQ(row->StatusText, c.text) << c.text;
        EXPECT_EQ(row->State, c.state) << c.text;
        EXPECT_EQ(row->SortKey, c.key) << c.text;
        EXPECT_EQ(row->Percent, 100) << c.text;
        EXPECT_FALSE(row->ShowsBar());
        // Every status but Verifying drops the progress entry, whose count is checked here.
        EXPECT_EQ(list.ProgressEntries(), c.kept ? 1u : 0u) << c.text;
    }
}

TEST(TransferList, BarsNeverMoveBackAndEndsWithoutProgressSettleAtOnce)
{
    TTransferList list;
    list.AddFile("A", "1", 1000, "a", "/d/", TTRansferType::TTSend);
    list.AddFile("B", "1", 1000, "b", "/d/", TTRansferType::TTSend);
    list.Progress("A", 600, 1000, 600, true);
    // A lower report after 600 of 1000 leaves the bar at 60 %, and a negative value is refused
    // outright.
    list.Progress("A", 0, 1000, 200, true); // a report from behind
    EXPECT_FALSE(list.Progress("A", 0, 1000, -50, true));
    list.Refresh();
    EXPECT_EQ(list.Row("A")->Percent, 60);
    // A file that fails before any progress (a locked destination).
    list.Complete("B", Status::FTS_FileError);
    EXPECT_EQ(list.Row("B")->State, 'E');
    EXPECT_EQ(list.Row("B")->SortKey, "1");
    // Rows by sort key: moving first, then the failed one.
    const auto rows = list.Rows();
    EXPECT_EQ(rows[0].Id, "A");
    EXPECT_EQ(rows[1].Id, "B");
    EXPECT_EQ(list.ActiveIds(), std::vector<std::string>{"A"});
}

TEST(TransferList, CountersAndTheBatch)
{
    TFakeClock clock;
    // The list reads time from the fake clock, so elapsed time and rates are exact.
    TTransferList list(clock.Fn());
    list.AddFile("U", "1", 4000, "u", "/r/", TTRansferType::TTSend);
    list.AddFile("D", "1", 1000, "d", "/l/", TTRansferType::TTReceive);
    // 1000 bytes in 2 s is 500 B/s, i.e. 4000 bit/s, and the remaining 3000 of 4000 bytes take 6
    // s.
    list.Progress("U", 1000, 4000, 1000, true);
    clock.t += 2s;
    auto c = list.Counters();
    EXPECT_EQ(c.Status, TTransferBatchStatus::Transfer);
    EXPECT_EQ(c.ElapsedSeconds, 2);
    EXPECT_EQ(c.SendBitsPerSecond, 4000);
    ASSERT_TRUE(c.SendRemainingSeconds);
    EXPECT_EQ(*c.SendRemainingSeconds, 6);
    // The download has no progress yet, so no receive estimate exists, while its whole 1000 bytes
    // count as still to receive.
    EXPECT_FALSE(c.ReceiveRemainingSeconds);
    EXPECT_EQ(c.FilesToSend, 1);
    EXPECT_EQ(c.BytesToReceive, 1000);

    EXPECT_TRUE(list.Complete("U", Status::FTS_Completed));
    EXPECT_EQ(list.Counters().FilesSent, 1);
    // Verifying holds "Clear list" back.
    list.Progress("D", 1000, 1000, 1000, false);
    list.Complete("D", Status::FTS_Verifying);
    list.Refresh();
    EXPECT_EQ(list.Row("D")->State, 'V');
    // A row still verifying keeps ClearFinished from clearing the list.
    EXPECT_FALSE(list.ClearFinished());
    EXPECT_TRUE(list.Complete("D", Status::FTS_Completed));
    // With the last row complete, the batch is Completed and the list can be cleared.
    EXPECT_EQ(list.Status(), TTransferBatchStatus::Completed);
    EXPECT_EQ(list.Counters().FilesToSend, 0);
    EXPECT_TRUE(list.ClearFinished());
    EXPECT_EQ(list.Count(), 0u);
}

TEST(TransferDecisions, RelayedConnections)
{
    const struct {
        TConnectionRoute route;
        bool relayed;
    } cases[] = {
        {{"host", "host", "udp"}, false},
        {{"srflx", "prflx", "tcp"}, false},
        {{"relay", "host", "udp"}, true},
        {{"host", "relay", "udp"}, true},
        {{"host", "host", "relay"}, true},
        {{"host", "host", ""}, true}, // no statistics yet
        {{"", "", ""}, true},
    };
    // A route counts as relayed when any of the three fields is "relay" or the protocol is still
    // empty.
    for (const auto& c : cases)
        EXPECT_EQ(IsRelayed(c.route), c.relayed) << c.route.LocalCandidateType << "/" << c.route.RemoteCandidateType
                                                 << "/" << c.route.RemoteCandidateProtocol;
}

TEST(TransferDecisions, DownloadPlans)
{
    auto none = [](const std::string&) { return false; };
    // An empty selection plans nothing.
    EXPECT_EQ(PlanDownload({}, true, none).Step, TTransferStep::Nothing);
    // Items are "path|size" for files; the "./dir" folder is among the three Items but not among
    // the two counted files, and 1e9 + 1e9 lands exactly on the limit.
    auto atLimit = PlanDownload({"/a|1000000000", "/b|1000000000", "./dir"}, true, none);
    EXPECT_EQ(atLimit.Step, TTransferStep::Start);
    EXPECT_EQ(atLimit.FileCount, 2);
    EXPECT_EQ(atLimit.Items.size(), 3u);
    // One byte more, 2 000 000 001 in all, turns the plan into a notice with "2000 MB" as its
    // parameter.
    auto over = PlanDownload({"/a|1000000000", "/b|1000000001"}, true, none);
    EXPECT_EQ(over.Step, TTransferStep::Notice);
    EXPECT_EQ(over.Title, "Notice");
    EXPECT_EQ(over.Params, std::vector<std::string>{"2000 MB"});
    // Not relayed, so a single file over the limit still starts.
    EXPECT_EQ(PlanDownload({"/b|2000000001"}, false, none).Step, TTransferStep::Start);
    // The existing-name check receives just the file name, taken from a Windows-style path.
    auto taken = PlanDownload({"C:\\x\\a.txt|5"}, false, [](const std::string& n) { return n == "a.txt"; });
    EXPECT_EQ(taken.Step, TTransferStep::AskOverwrite);
    EXPECT_EQ(taken.Text,
              "Some files already exist in the destination directory. Are you sure you want to overwrite them?");
}

TEST(TransferDecisions, UploadPlansCountSparseFilesWithoutReading)
{
    // The folder name carries the process ID, so parallel runs do not collide.
    const auto dir = std::filesystem::temp_directory_path() / ("ftplan-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "sub");
    for (const auto& [name, size] : {std::pair{"limit.bin", 2000000000LL}, std::pair{"over.bin", 2000000001LL}}) {
        const int fd = ::open((dir / name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    std::ofstream(dir / "sub" / "x.txt") << "xx";
    auto none = [](const std::string&) { return false; };
    // A missing target path is checked before the selection, and an empty selection gives its own
    // text.
    EXPECT_EQ(PlanUpload(dir, {"limit.bin"}, "", true, none).Text, "Please select target path");
    EXPECT_EQ(PlanUpload(dir, {}, "/", true, none).Text, "Please select at least one item to transfer");
    auto limit = PlanUpload(dir, {"limit.bin"}, "/", true, none);
    EXPECT_EQ(limit.Step, TTransferStep::Start);
    EXPECT_EQ(limit.TotalBytes, 2000000000);
    EXPECT_EQ(PlanUpload(dir, {"over.bin"}, "/", true, none).Step, TTransferStep::Notice);
    // limit.bin plus the two-byte file in sub makes 2 000 000 002 bytes, so folder contents count
    // toward the limit.
    EXPECT_EQ(PlanUpload(dir, {"limit.bin", "sub"}, "/", true, none).Step, TTransferStep::Notice);
    // An existing folder name asks to overwrite; the plan counts its one file and lists the folder
    // by its full path.
    auto folder = PlanUpload(dir, {"sub"}, "/", true, [](const std::string& n) { return n == "sub"; });
    EXPECT_EQ(folder.Step, TTransferStep::AskOverwrite);
    EXPECT_EQ(folder.FileCount, 1);
    EXPECT_EQ(folder.Items, std::vector<std::string>{(dir / "sub").string()});
    std::filesystem::remove_all(dir);
}

TEST(TransferDecisions, DeleteQuestionAnswersNoWhenItsTimeIsUp)
{
    TFakeClock clock;
    TTimedQuestion q(kDeleteQuestionLimit, clock.Fn());
    // The limit is 10 s, all of it remaining at the start.
    EXPECT_EQ(q.Remaining(), 10000ms);
    clock.t += 9999ms;
    // An answer 1 ms before the limit is taken; a second answer after it is not.
    EXPECT_TRUE(q.Answer(true));
    EXPECT_FALSE(q.Answer(false));
    clock.t += 1ms;
    // At exactly 10 s nothing remains and even a yes is refused.
    EXPECT_EQ(q.Remaining(), 0ms);
    EXPECT_FALSE(q.Answer(true));
}

TEST(RemoteBrowser, CommandsPerDevice)
{
    for (const bool pc : {true, false}) {
        std::vector<std::string> sent;
        TRemoteBrowserLink link;
        link.SendText = [&](const std::string& t) {
            sent.push_back(t);
            return true;
        };
        // The fake list sender encodes the type letter, then "7" or "2" for the flag, then each
        // item after ":".
        link.SendList = [&](const std::vector<std::string>& items, char type, bool oo) {
            std::string all = std::string(1, type) + (oo ? "7" : "2");
            for (const auto& i : items)
                all += ":" + i;
            sent.push_back(all);
            return true;
        };
        TRemoteBrowser b(link, pc ? "PC" : "LNX");
        const std::string top = pc ? "C:\\" : "/";
        const std::string d = pc ? "\\" : "/";
        // The first element is the folder; the attribute-16 entry is listed as a folder, so rows
        // are "..", "sub", "f.txt".
        const TFileListing l = BuildListing({top + "a" + d, "F|f.txt|20240131235959|32|10", "F|sub|20240131235959|16|0"},
                                            b.Kind());
        b.BeginListing(l.Folder);
        b.AppendRows(l.Rows);
        b.EndListing();
        ASSERT_EQ(b.Rows().size(), 3u);
        EXPECT_EQ(b.Rows()[1].Caption, "sub");

        EXPECT_TRUE(b.Open(b.Rows()[1]));
        EXPECT_TRUE(b.OneLevelUp());
        // A name with a "/" and a rename of ".." are both refused without sending anything.
        EXPECT_FALSE(b.Rename(b.Rows()[2], "x/y"));
        EXPECT_FALSE(b.Rename(b.Rows()[0], "up"));
        EXPECT_TRUE(b.Rename(b.Rows()[2], "g.txt"));
        EXPECT_TRUE(b.CreateNewDirectory("New Folder"));
        EXPECT_TRUE(b.Delete({b.Rows()[0], b.Rows()[1], b.Rows()[2]}));
        // Folders come out prefixed with "." and files suffixed with "|size"; ".." is left out.
        EXPECT_EQ(TRemoteBrowser::SelectedItems(b.Rows()),
                  (std::vector<std::string>{"." + top + "a" + d + "sub", top + "a" + d + "f.txt|10"}));
        // One command per accepted call in order, ending with the delete list, whose flag digit
        // differs between PC and LNX.
        const std::vector<std::string> expected{
            "|GListFile|" + top + "a" + d + "sub" + d + "|",
            "|GListFile|" + top + "|",
            "|RFile|" + top + "a" + d + "f.txt|" + top + "a" + d + "g.txt|",
            "|GListFile|" + top + "a" + d + "|",
            "|MkDir|" + top + "a" + d + "New Folder|",
            std::string("R") + (pc ? "2" : "7") + ":." + top + "a" + d + "sub:" + top + "a" + d + "f.txt",
        };
        EXPECT_EQ(sent, expected);

        // Answers touch rows of the folder on display only.
        EXPECT_EQ(b.AddDirectory(top + "elsewhere" + d + "New Folder", "20250101000000"), -1);
        EXPECT_GE(b.AddDirectory(top + "a" + d + "New Folder", "20250101000000"), 0);
        EXPECT_EQ(b.AddDirectory(top + "a" + d + "New Folder", "20250101000000"), -1);
        // Only paths inside the displayed folder are removed, so the f.txt under b leaves this
        // folder's f.txt in place.
        b.RemoveFiles({top + "b" + d + "f.txt", top + "a" + d + "sub"});
        EXPECT_TRUE(b.HasCaption("f.txt"));
        EXPECT_FALSE(b.HasCaption("sub"));
        EXPECT_GE(b.AddFile(top + "a" + d + "up.bin", 5, "20250101000000"), 0);
        // Two clicks on size sort it descending: ".." and the folder stay first, then f.txt (10
        // bytes) ahead of up.bin (5 bytes).
        b.ClickColumn(2);
        b.ClickColumn(2);
        EXPECT_TRUE(b.Descending());
        EXPECT_EQ(b.Rows()[0].Caption, "..");
        EXPECT_EQ(b.Rows()[1].Caption, "New Folder");
        EXPECT_EQ(b.Rows()[2].Caption, "f.txt");
    }
}
