// The engine's queue and its watchdogs, with two engines in one process:
// insertion order one at a time, folders, pushes nobody asks for, stalled
// streams, peers that go, and the progress of this end's own pushes.
#include "LoopPair.h"

#include "session/files/QRTCFileCommands.h"
#include "session/protocol/QRTCPacketCodec.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

using namespace ftest;
using namespace qrtc;

// Three 700000-byte files are queued in the order c, a, b, so insertion order and name order
// differ. Each item is "path|size", and the ids are collected in the same order to compare with
// what the viewer asked for.
TEST(LoopEngine, QueueRunsInInsertionOrderOneAtATime)
{
    TLoopPair p("order");
    std::vector<std::string> items, ids;
    for (const char* n : {"c.bin", "a.bin", "b.bin"}) {
        // Seeding the pattern with the name's first letter gives each file different bytes, so a
        // mix-up between files would show in the content.
        WriteFile(p.served + "/" + n, PatternBytes(700000, n[0]));
        items.push_back(p.served + "/" + n + "|700000");
        ids.push_back(p.DownloadId(n));
    }
    p.viewer->StartThreadPrepareToRequestRemoteFiles(items, kHostId, p.down, "LNX", true, false);
    for (const auto& id : ids)
        ASSERT_EQ(p.viewerEvents.WaitEnd(id), "Completed");
    // Each asked for only after the one before had ended.
    std::vector<std::string> asked;
    // The file id of every SendMeFile the viewer sent, in sending order; it must equal c, a, b
    // exactly, with no repeat and nothing missing.
    for (const auto& t : p.viewerLink->SentCommands("SendMeFile"))
        asked.push_back(DecodeFileMessage(t)->FileId);
    EXPECT_EQ(asked, ids);
    const auto lines = p.viewerEvents.Lines();
    // Position of a line in the viewer's event log. Comparing positions shows the next file's
    // first 60000 bytes arrived only after the file before it had completed.
    auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
    EXPECT_LT(at("complete " + ids[0] + " Completed"), at("received " + ids[1] + " 60000"));
    EXPECT_LT(at("complete " + ids[1] + " Completed"), at("received " + ids[2] + " 60000"));
}

TEST(LoopEngine, FoldersGoDepthFirstInBothDirections)
{
    TLoopPair p("folders");
    WriteFile(p.local + "/tree/a.txt", "a");
    WriteFile(p.local + "/tree/sub/b.txt", "bb");
    WriteFile(p.local + "/tree/sub/deeper/c.txt", "ccc");
    p.viewer->StartThreadPrepareToTransferLocalFiles({p.local + "/tree"}, kHostId, p.served + "/in", "LNX", "LNX",
                                                     true, false);
    // Waiting for the deepest file and an idle engine together means the tree is listed only after
    // the push has fully ended.
    ASSERT_TRUE(Eventually([&] { return Exists(p.served + "/in/tree/sub/deeper/c.txt") && p.viewer->Idle(); }));
    // The exact list proves every level of the folder is recreated under "in", with no stray file
    // beside it.
    EXPECT_EQ(ListTree(p.served), (std::vector<std::string>{"in/tree/a.txt", "in/tree/sub/b.txt", "in/tree/sub/deeper/c.txt"}));
    EXPECT_EQ(ReadFile(p.served + "/in/tree/sub/deeper/c.txt"), "ccc");

    // A remote folder: asked for with SendMeDir, its "S" list queued into the mirrored folders.
    p.viewer->StartThreadPrepareToRequestRemoteFiles({"." + p.served + "/in/tree"}, kHostId, p.down, "LNX", true, false);
    // The leading "." marks the item as a remote folder; the pulled tree lands in the download
    // folder under its own name, "tree".
    ASSERT_TRUE(Eventually([&] { return Exists(p.down + "/tree/sub/deeper/c.txt") && p.viewer->Idle(); }));
    EXPECT_EQ(ListTree(p.down), (std::vector<std::string>{"tree/a.txt", "tree/sub/b.txt", "tree/sub/deeper/c.txt"}));
    EXPECT_EQ(ReadFile(p.down + "/tree/sub/b.txt"), "bb");
}

TEST(LoopEngine, OwnPushesReportProgressAndCompletion)
{
    TLoopPair p("progress");
    WriteFile(p.local + "/up.bin", PatternBytes(300000, 1));
    const std::string id = p.Upload(p.local + "/up.bin");
    ASSERT_EQ(p.viewerEvents.WaitEnd(id), "Completed");
    // The viewer's own push reports a "sent" event carrying all 300000 bytes.
    EXPECT_TRUE(p.viewerEvents.Has("sent " + id + " 300000"));
    // The host, too, reports the file it received from start to end.
    EXPECT_TRUE(p.hostEvents.WaitFor([&](const auto& lines) {
        return std::find(lines.begin(), lines.end(), "host complete " + id + " Completed 300000/300000") != lines.end();
    }, 5s));
}

// The window's main thread is busy: progress of many chunks meets one queued
// event, which must still carry every byte and the newest total. (A push's
// reports still queued when the file ends are dropped on purpose.)
TEST(LoopEngine, ProgressThroughABusyMainThreadAddsUpToTheFile)
{
    std::mutex lock;
    std::deque<std::function<void()>> queued;
    const auto mainThread = std::this_thread::get_id();
    // Runs what has been posted so far, on the thread the dispatcher counts as main. The queue is
    // swapped out under the lock and run outside it, so work that posts more cannot deadlock; what
    // it posts waits for the next pump.
    auto pump = [&] {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard l(lock);
            now.swap(queued);
        }
        for (auto& work : now)
            work();
    };
    TPairOptions o;
    // Only the test's own thread counts as the main thread, and everything posted is queued for
    // pump to run.
    o.viewerDispatcher = {[mainThread] { return std::this_thread::get_id() == mainThread; },
                          [&](std::function<void()> work) {
                              std::lock_guard l(lock);
                              queued.push_back(std::move(work));
                          }};
    TLoopPair p("busymain", o);
    int64_t bytes = 0, last = -1, events = 0;
    bool backwards = false;
    // Sums the chunk sizes reported and keeps the newest running total. It also notes whether the
    // total ever shrinks, and counts how many reports got through.
    p.viewer->OnReceiveBytes = [&](const std::string&, int64_t chunk, int64_t, int64_t done) {
        bytes += chunk;
        backwards = backwards || done < last;
        last = done;
        ++events;
    };
    constexpr int64_t kChunks = 40;
    // 39 full chunks of 60000 plus a last one of 123 bytes gives 2340123 bytes in 40 chunks.
    const int64_t size = (kChunks - 1) * 60000 + 123;
    WriteFile(p.served + "/d.bin", PatternBytes(size, 5));
    const std::string id = p.Download("d.bin", size);
    // The main thread answers until the chunks flow, then stays away until all have gone.
    ASSERT_TRUE(Eventually([&] {
        pump();
        return !p.hostLink->SentChunkNumbers().empty();
    }));
    ASSERT_TRUE(Eventually([&] { return static_cast<int64_t>(p.hostLink->SentChunkNumbers().size()) == kChunks; }));
    // Gives the viewer time to take in the last chunks while nothing is pumped, so their reports
    // pile up.
    std::this_thread::sleep_for(100ms);
    // WaitEnd with 1ms returns empty while the file has not ended; each pump runs the merged
    // progress and then the completion.
    ASSERT_TRUE(Eventually([&] {
        pump();
        return !p.viewerEvents.WaitEnd(id, 1ms).empty();
    }));
    pump();
    EXPECT_EQ(p.viewerEvents.WaitEnd(id, 1ms), "Completed");
    // Fewer reports than chunks still add up to the file size, so the merged report carried every
    // chunk's bytes and the last total is the full size.
    EXPECT_EQ(bytes, size);
    EXPECT_EQ(last, size);
    EXPECT_FALSE(backwards);
    EXPECT_LT(events, kChunks);
}

TEST(LoopEngine, APushNobodyAsksForFreesItsPlaceAfterAMinute)
{
    TLoopPair p("unanswered", TPairOptions{true, "LNX", false});
    WriteFile(p.local + "/u.bin", "u");
    const std::string id = p.Upload(p.local + "/u.bin");
    // The push is announced and holds its place in the queue. Moving the pair's clock 61 seconds,
    // past the minute, ends it as FileError and frees that place.
    ASSERT_TRUE(Eventually([&] { return p.viewer->AnnouncedCount() == 1; }));
    EXPECT_EQ(p.viewer->NumFileInQueue(), 1);
    p.clock.Advance(61s);
    EXPECT_EQ(p.viewerEvents.WaitEnd(id, 5s), "FileError");
    EXPECT_EQ(p.viewer->NumFileInQueue(), 0);
    EXPECT_TRUE(p.viewer->Idle());
}

TEST(LoopEngine, AStalledStreamEndsAtBothEnds)
{
    TLoopPair p("stall");
    WriteFile(p.local + "/s.bin", PatternBytes(3000000, 2));
    // With 2^40 bytes counted as buffered, the link's WaitBufferedBelow never reports room, so the
    // viewer cannot send a single chunk.
    p.viewerLink->Buffered = int64_t(1) << 40; // the channel never drains
    const std::string id = p.Upload(p.local + "/s.bin");
    // The host's SendFile means the stream was asked for; from then on only the watchdog can end
    // it.
    ASSERT_TRUE(Eventually([&] { return !p.hostLink->SentCommands("SendFile").empty(); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(p.viewerLink->SentChunkNumbers().empty());
    // 31 seconds on the pair's clock passes the stream watchdog, which ends the file as FileError
    // at the sender.
    p.clock.Advance(31s);
    EXPECT_EQ(p.viewerEvents.WaitEnd(id, 10s), "FileError");
    // The sender tells the receiver, which ends the file at once (not after its own minute).
    EXPECT_FALSE(p.viewerLink->SentCommands("FileError").empty());
    EXPECT_TRUE(Eventually([&] { return p.host->Idle(); }, 5s));
    // The receiver's partial file is removed from the served folder.
    EXPECT_FALSE(Exists(p.served + "/s.bin"));
}

TEST(LoopEngine, APeerThatGoesEndsAllItsTransfers)
{
    TLoopPair p("gone");
    WriteFile(p.served + "/g.bin", PatternBytes(30000000, 3));
    p.hostLink->Buffered = int64_t(1) << 40; // the host's stream waits
    const std::string id = p.Download("g.bin", 30000000);
    // Both ends hold the transfer before the peer goes: the viewer in its queue, the host as a
    // requested file.
    ASSERT_TRUE(Eventually([&] { return p.viewer->FilesInQueueCount() == 1 && p.host->RequestFileCount() == 1; }));
    // Marking the peer down and gone at both links makes every later send to it fail, so each
    // engine has to end the transfer on its own.
    p.viewerLink->SetPeerUp(false, true);
    p.hostLink->SetPeerUp(false, true);
    EXPECT_EQ(p.viewerEvents.WaitEnd(id, 5s), "FileError");
    EXPECT_TRUE(Eventually([&] { return p.viewer->Idle() && p.host->Idle(); }, 5s));
    EXPECT_EQ(p.viewer->NumFileInQueue(), 0);
}

TEST(LoopEngine, ClipboardFilesGoToTheSharedMemoryWithinItsRealSize)
{
    TLoopPair p("clipboard", TPairOptions{true, "LNX", false});
    // A clipboard file pushed to us lands in the memory the host application prepared.
    auto announce = [&](const std::string& name, int64_t size, const std::string& expected) {
        TFileMessage m;
        m.Command = "ReceiveFile";
        m.Fname = "/r/" + name;
        m.FileSize = size;
        m.LungChunk = 60000;
        m.OnFileTransfer = false;
        m.OnClipboard = true;
        p.viewerLink->ClearSent();
        p.viewerLink->InjectText(EncodeFileMessageJson(m));
        EXPECT_TRUE(Eventually([&] { return !p.viewerLink->SentCommands("SendMeFile").empty(); }));
        EXPECT_EQ(DecodeFileMessage(p.viewerLink->SentCommands("SendMeFile").at(0))->FileId, expected);
    };
    auto makeMemory = [](const std::string& name, size_t size) {
        // Creates a POSIX shared memory object of the given size; the name needs its leading
        // slash.
        const int fd = ::shm_open(("/" + name).c_str(), O_CREAT | O_RDWR, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
    };
    const std::string content = PatternBytes(70000, 4);
    for (const bool roomy : {true, false}) {
        const std::string name = roomy ? "clip.bin" : "small.bin";
        const std::string id = MakeFileId("/r/" + name, "", "LNX", kViewerId, kHostId);
        // The "F" object receives the file's bytes and the "C" object a table of chunk lengths.
        // The 60000-byte "F" cannot hold 70000 bytes, so that file must end as FileError rather
        // than be cut.
        makeMemory(id + "F", roomy ? 70000 : 60000); // the second is smaller than the file
        makeMemory(id + "C", 4096);
        announce(name, 70000, id);
        TFileMessage info;
        info.Command = "InfoFile";
        info.CallerType = 'H';
        info.FileId = id;
        // 70000 bytes in two chunks: 60000, then 10000.
        info.NChunks = 2;
        info.FileSize = 70000;
        info.FCheckSum = "-1";
        info.FileCompression = "NCOMP";
        p.viewerLink->InjectText(EncodeFileMessageJson(info));
        p.viewerLink->InjectChunk(MakeFileChunk('H', id, 1, content.substr(0, 60000)));
        p.viewerLink->InjectChunk(MakeFileChunk('H', id, 2, content.substr(60000)));
        EXPECT_EQ(p.viewerEvents.WaitEnd(id, 5s), roomy ? "Completed" : "FileError");
        if (roomy) {
            const int fd = ::shm_open(("/" + id + "F").c_str(), O_RDONLY, 0);
            std::string back(70000, '\0');
            EXPECT_EQ(::read(fd, back.data(), back.size()), 70000);
            ::close(fd);
            EXPECT_EQ(back, content);
            const int table = ::shm_open(("/" + id + "C").c_str(), O_RDONLY, 0);
            unsigned char lengths[4] = {};
            EXPECT_EQ(::read(table, lengths, 4), 4);
            ::close(table);
            // Each chunk length takes two little-endian bytes: 60000 in the first two, 10000 in
            // the next two.
            EXPECT_EQ(lengths[0] | (lengths[1] << 8), 60000);
            EXPECT_EQ(lengths[2] | (lengths[3] << 8), 10000);
        }
        ::shm_unlink(("/" + id + "F").c_str());
        ::shm_unlink(("/" + id + "C").c_str());
    }
    EXPECT_TRUE(ListTree(p.desktop).empty()) << "clipboard files never touch the disk";
}

TEST(LoopEngine, EventsArriveOnTheMainThreadAndFinalFilesGetTheirModes)
{
    // The owner's main thread: a worker that runs what is posted to it.
    TWorker mainThread;
    std::thread::id mainId;
    // Posting one job and draining records the worker's thread id as the main thread's.
    mainThread.Post([&] { mainId = std::this_thread::get_id(); });
    mainThread.Drain();
    std::atomic<int> events{0}, elsewhere{0};
    TLoopPair p("mainthread");
    // A second viewer engine with its own dispatcher; Own and Connect tie the pair's two links to
    // it.
    qrtc::TFileTransferDeps deps;
    deps.Link = p.viewerLink;
    deps.Policy = std::make_shared<TViewerFilePolicy>(p.desktop);
    deps.Dispatcher.IsMainThread = [&] { return std::this_thread::get_id() == mainId; };
    deps.Dispatcher.Post = [&](std::function<void()> f) { mainThread.Post(std::move(f)); };
    auto viewer = TQRTCFileTransfer::Create(deps);
    p.viewerLink->Own(viewer);
    p.hostLink->Connect(viewer);
    // Counts every event, and separately those that ran on any thread other than the main one.
    auto count = [&] {
        ++events;
        if (std::this_thread::get_id() != mainId)
            ++elsewhere;
    };
    std::atomic<bool> completed{false};
    viewer->OnAddFileToList = [&](auto&&...) { count(); };
    viewer->OnReceiveBytes = [&](auto&&...) { count(); };
    viewer->OnFileComplete = [&](const std::string&, const std::string&, int64_t, const std::string&, int,
                                 TQRTCFileTrasnferStatus s, int) {
        count();
        if (s == TQRTCFileTrasnferStatus::FTS_Completed)
            completed = true;
    };
    // A read-only source: announced as attribute 1, it arrives without write bits.
    WriteFile(p.served + "/ro.txt", "read only");
    ::chmod((p.served + "/ro.txt").c_str(), 0444);
    // "|9" is the size of "read only" in bytes.
    viewer->StartThreadPrepareToRequestRemoteFiles({p.served + "/ro.txt|9"}, kHostId, p.down, "LNX", true, false);
    ASSERT_TRUE(Eventually([&] { return completed.load(); }));
    EXPECT_GE(events, 4);
    EXPECT_EQ(elsewhere, 0);
    struct stat st {};
    ASSERT_EQ(::stat((p.down + "/ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u & ~CurrentUmask());
    // A writable one gets 0666 less the umask.
    WriteFile(p.served + "/rw.txt", "rw");
    ::chmod((p.served + "/rw.txt").c_str(), 0640);
    completed = false;
    // "|2" is the size of "rw" in bytes.
    viewer->StartThreadPrepareToRequestRemoteFiles({p.served + "/rw.txt|2"}, kHostId, p.down, "LNX", true, false);
    ASSERT_TRUE(Eventually([&] { return completed.load(); }));
    ASSERT_EQ(::stat((p.down + "/rw.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~CurrentUmask());
    // Dropping the engine and then draining the worker lets queued callbacks finish. Those
    // callbacks hold references to this test's locals, so they must run before the locals go.
    viewer.reset();
    mainThread.Drain();
}
