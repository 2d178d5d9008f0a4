// Resuming in request mode, and what ends a transfer early: a missing
// source, held locks, stops, a remote that vanishes, lost requests and a
// checksum that does not match.
#include "FilesSession.h"
#include "LoopLink.h"

#include "session/files/QRTCFileCommands.h"

#include <gtest/gtest.h>

#include <set>

#include <fcntl.h>
#include <unistd.h>

using namespace ftest;
using namespace qrtc;

namespace {

const std::vector<std::string> kRequestMode = {"--device", "LNX", "--json-ver", "0"};
const std::vector<std::string> kStreaming = {"--device", "LNX"};
constexpr int64_t kChunk = 60000;

// A lock another open file description holds (an OFD lock: it conflicts
// with this process's own engine too), or a plain POSIX lock of this
// process (what another process, the remote host, sees).
class THeldLock {
public:
    THeldLock(const std::string& path, short type, bool ofd)
    {
        m_fd = ::open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        EXPECT_EQ(::fcntl(m_fd, ofd ? F_OFD_SETLK : F_SETLK, &fl), 0) << path;
    }
    ~THeldLock() { ::close(m_fd); }

private:
    int m_fd = -1;
};

int CountOf(const std::vector<std::string>& texts, int64_t chunk)
{
    int n = 0;
    for (const auto& t : texts)
        n += DecodeFileMessage(t)->ReqChunk == chunk;
    return n;
}

} // namespace

TEST(SessionResume, PartialOfTwentyFiveGoodChunksResumesAtChunk21)
{
    TFilesSession s("resume");
    ASSERT_TRUE(s.Start(kRequestMode));
    const std::string bytes = PatternBytes(30 * kChunk, 7);
    WriteFile(s.served + "/r.bin", bytes);
    const std::string id = s.DownloadId(s.served + "/r.bin");
    WriteFile(s.down + "/" + id + ".qrpf", bytes.substr(0, 25 * kChunk));
    s.Download(s.served + "/r.bin", static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(s.events.WaitEnd(id), "Completed");
    EXPECT_EQ(ReadFile(s.down + "/r.bin"), bytes);
    // Several requests are in flight, so chunks may come out of order, and
    // a slow machine may see one twice after its re-request.
    const auto chunks = s.ReceivedChunks();
    const std::set<int64_t> distinct(chunks.begin(), chunks.end());
    ASSERT_FALSE(distinct.empty());
    EXPECT_EQ(*distinct.begin(), 21);
    EXPECT_EQ(distinct.size(), 10u);
    EXPECT_EQ(s.Received("Checkusum10OK").size(), 2u);
    EXPECT_FALSE(AnyPartial(s.down));
}

TEST(SessionResume, OlderDestinationIsReusedBySetsAndStaleLongerPartialEndsAtTheRightSize)
{
    TFilesSession s("reuse");
    ASSERT_TRUE(s.Start(kRequestMode));
    // An older copy at the destination: the first twenty chunks still match.
    const std::string fresh = PatternBytes(30 * kChunk, 9);
    WriteFile(s.served + "/old.bin", fresh);
    WriteFile(s.down + "/old.bin", fresh.substr(0, 20 * kChunk) + PatternBytes(5 * kChunk, 10));
    const std::string id = s.Download(s.served + "/old.bin", static_cast<int64_t>(fresh.size()));
    ASSERT_EQ(s.events.WaitEnd(id), "Completed");
    EXPECT_EQ(ReadFile(s.down + "/old.bin"), fresh);
    const auto chunks = s.ReceivedChunks();
    const std::set<int64_t> distinct(chunks.begin(), chunks.end());
    EXPECT_EQ(distinct.size(), 10u);
    ASSERT_FALSE(distinct.empty());
    EXPECT_EQ(*distinct.begin(), 21);

    // A partial file left longer than the file: every set matches, nothing
    // travels, and the result is cut to the file's size.
    s.ClearReceived();
    const std::string small = PatternBytes(30 * kChunk + 7, 11);
    WriteFile(s.served + "/long.bin", small);
    const std::string id2 = s.DownloadId(s.served + "/long.bin");
    WriteFile(s.down + "/" + id2 + ".qrpf", small + PatternBytes(100000, 12));
    s.Download(s.served + "/long.bin", static_cast<int64_t>(small.size()));
    ASSERT_EQ(s.events.WaitEnd(id2), "Completed");
    EXPECT_EQ(ReadFile(s.down + "/long.bin"), small);
    EXPECT_TRUE(s.ReceivedChunks().empty() || s.ReceivedChunks() == std::vector<int64_t>{31});
    EXPECT_FALSE(AnyPartial(s.down));
}

TEST(SessionResume, SetAfterChunksInFlightGoesAloneAndCoversItsTenChunks)
{
    TFilesSession s("sets");
    ASSERT_TRUE(s.Start(kRequestMode));
    // The destination differs in its first ten chunks only: those travel,
    // several asked at once, and the sets of chunks 11 and 21 are asked
    // with nothing of theirs in flight (a chunk a set covers would arrive twice).
    const std::string fresh = PatternBytes(30 * kChunk, 13);
    WriteFile(s.served + "/sets.bin", fresh);
    WriteFile(s.down + "/sets.bin", PatternBytes(10 * kChunk, 14) + fresh.substr(10 * kChunk));
    const std::string id = s.Download(s.served + "/sets.bin", static_cast<int64_t>(fresh.size()));
    ASSERT_EQ(s.events.WaitEnd(id), "Completed");
    EXPECT_EQ(ReadFile(s.down + "/sets.bin"), fresh);
    // A chunk late on a loaded machine is asked again (1300 ms): only chunks of
    // the first ten may travel, whatever the number of twins.
    const auto chunks = s.ReceivedChunks();
    EXPECT_EQ(std::set<int64_t>(chunks.begin(), chunks.end()), (std::set<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(s.Received("Checkusum10OK").size(), 2u);
    EXPECT_FALSE(AnyPartial(s.down));
}

TEST(SessionFailure, MissingSourceAndHeldLocks)
{
    TFilesSession s("locks");
    ASSERT_TRUE(s.Start(kStreaming));
    // No such file at the remote.
    EXPECT_EQ(s.events.WaitEnd(s.Download(s.served + "/missing.bin", 10)), "FileError");

    // The remote's source held with a write lock by another process.
    WriteFile(s.served + "/held.bin", PatternBytes(70000, 1));
    {
        THeldLock lock(s.served + "/held.bin", F_WRLCK, false);
        EXPECT_EQ(s.events.WaitEnd(s.Download(s.served + "/held.bin", 70000)), "FileInUse");
    }
    EXPECT_FALSE(Exists(s.down + "/held.bin"));

    // Our destination held (any lock): nothing travels, the old file stays.
    WriteFile(s.served + "/dest.bin", PatternBytes(70000, 2));
    WriteFile(s.down + "/dest.bin", "old");
    s.ClearReceived();
    {
        THeldLock lock(s.down + "/dest.bin", F_RDLCK, true);
        EXPECT_EQ(s.events.WaitEnd(s.Download(s.served + "/dest.bin", 70000)), "FileInUse");
    }
    EXPECT_EQ(ReadFile(s.down + "/dest.bin"), "old");
    EXPECT_TRUE(s.ReceivedChunks().empty());

    // A local source held for writing is reported in use and never announced.
    WriteFile(s.local + "/up.bin", PatternBytes(1000, 3));
    {
        THeldLock lock(s.local + "/up.bin", F_WRLCK, true);
        EXPECT_EQ(s.events.WaitEnd(s.Upload(s.local + "/up.bin")), "FileInUse");
    }
    EXPECT_TRUE(s.link->Sent("ReceiveFile").empty());
    EXPECT_FALSE(Exists(s.served + "/up.bin"));
    EXPECT_TRUE(Eventually([&] { return s.files->Idle() && s.files->NumFileInQueue() == 0; }));
    // Nothing of this stopped the queue: a free file still goes.
    WriteFile(s.served + "/free.bin", "free");
    EXPECT_EQ(s.events.WaitEnd(s.Download(s.served + "/free.bin", 4)), "Completed");
}

TEST(SessionFailure, StopsQueuedAndRunningEachWay)
{
    TFilesSession s("stops");
    ASSERT_TRUE(s.Start(kStreaming));
    // Both big files take seconds whatever the machine: the stops land mid-transfer.
    s.ChunkDelayMs = 10;
    s.link->ChunkDelayMs = 10;
    const int64_t big = 40 << 20;
    WriteFile(s.served + "/big.bin", PatternBytes(big, 1));
    WriteFile(s.served + "/next.bin", PatternBytes(1000, 2));
    // Two downloads: the second waits for the first and is stopped in the queue.
    s.files->StartThreadPrepareToRequestRemoteFiles(
        {s.served + "/big.bin|" + std::to_string(big), s.served + "/next.bin|1000"}, kSessionHostId, s.down, "LNX",
        true, false);
    const std::string a = s.DownloadId(s.served + "/big.bin");
    const std::string b = s.DownloadId(s.served + "/next.bin");
    ASSERT_TRUE(s.events.WaitFor([&](const auto& lines) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind("received " + a, 0) == 0; });
    }));
    s.files->StopTransferFile(b, "Q", "C");
    EXPECT_EQ(s.events.WaitEnd(b), "Cancelled");
    // The running download stops at both ends; its partial file stays for a later resume.
    s.files->StopTransferFile(a, "Q", "C");
    EXPECT_EQ(s.events.WaitEnd(a), "Cancelled");
    EXPECT_TRUE(s.WaitHostFile([&](const Json& j) {
        return j.value("event", "") == "complete" && j.value("id", "") == a && j.value("status", "") == "Cancelled";
    }));
    for (const auto& t : s.link->Sent("SendMeFile"))
        EXPECT_EQ(DecodeFileMessage(t)->FileId, a) << "the queued file never left";
    EXPECT_FALSE(Exists(s.down + "/big.bin"));
    EXPECT_TRUE(Exists(s.down + "/" + a + ".qrpf"));

    // A running upload, stopped here: the remote ends it as well.
    WriteFile(s.local + "/up.bin", PatternBytes(big, 3));
    const std::string u = s.Upload(s.local + "/up.bin");
    ASSERT_TRUE(s.events.WaitFor([&](const auto& lines) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind("sent " + u, 0) == 0; });
    }));
    s.files->StopTransferFile(u, "Q", "H");
    EXPECT_EQ(s.events.WaitEnd(u), "Cancelled");
    EXPECT_TRUE(s.WaitHostFile([&](const Json& j) {
        return j.value("event", "") == "complete" && j.value("id", "") == u && j.value("status", "") == "Cancelled";
    }));
    EXPECT_FALSE(Exists(s.served + "/up.bin"));
    EXPECT_TRUE(Eventually([&] { return s.files->Idle() && s.files->NumFileInQueue() == 0; }));
    EXPECT_TRUE(s.HostAlive());
}

TEST(SessionFailure, RemoteKilledMidStreamEndsTheFileWhenItsTimeIsUp)
{
    TFilesSession s("killed");
    ASSERT_TRUE(s.Start(kStreaming));
    const int64_t big = 60 << 20;
    WriteFile(s.served + "/big.bin", PatternBytes(big, 4));
    const std::string id = s.Download(s.served + "/big.bin", big);
    ASSERT_TRUE(s.events.WaitFor([&](const auto& lines) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind("received " + id, 0) == 0; });
    }));
    s.host.Kill();
    // Nothing more comes; a minute later (on the engine's clock) the file ends in error.
    std::this_thread::sleep_for(500ms);
    s.clock.Advance(61s);
    EXPECT_EQ(s.events.WaitEnd(id, 30s), "FileError");
    EXPECT_TRUE(Exists(s.down + "/" + id + ".qrpf")) << "kept for a later resume";
    EXPECT_TRUE(Eventually([&] { return s.files->Idle() && s.files->NumFileInQueue() == 0; }));
}

TEST(SessionFailure, LostChunkRequestsAreRepeatedThenGivenUp)
{
    TFilesSession s("lost");
    ASSERT_TRUE(s.Start(kRequestMode));
    const std::string bytes = PatternBytes(5 * kChunk, 5);
    WriteFile(s.served + "/l.bin", bytes);
    // The first request for chunk 2 is lost: asked again, and the file completes.
    std::atomic<int> dropped{0};
    s.link->FilterText = [&](std::string& t) {
        if (CommandName(t) == "SendMeChunk" && DecodeFileMessage(t)->ReqChunk == 2 && dropped == 0) {
            ++dropped;
            return false;
        }
        return true;
    };
    const std::string id = s.Download(s.served + "/l.bin", static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(s.events.WaitEnd(id), "Completed");
    EXPECT_EQ(ReadFile(s.down + "/l.bin"), bytes);
    EXPECT_EQ(CountOf(s.link->Sent("SendMeChunk"), 2), 2);

    // Every request for chunk 3 lost: three requests, then the file ends in error.
    s.link->Clear();
    s.link->FilterText = [&](std::string& t) {
        return !(CommandName(t) == "SendMeChunk" && DecodeFileMessage(t)->ReqChunk == 3);
    };
    WriteFile(s.served + "/m.bin", bytes);
    const std::string id2 = s.Download(s.served + "/m.bin", static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(s.events.WaitEnd(id2), "FileError");
    EXPECT_EQ(CountOf(s.link->Sent("SendMeChunk"), 3), 3);
    EXPECT_FALSE(Exists(s.down + "/m.bin"));
    s.link->FilterText = nullptr;
    EXPECT_TRUE(s.HostAlive());
}

TEST(SessionFailure, ChecksumMismatchRemovesThePartial)
{
    TFilesSession s("checksum");
    ASSERT_TRUE(s.Start(kRequestMode)); // a text peer sends the whole file's MD5
    const std::string bytes = PatternBytes(3 * kChunk + 5, 6);
    WriteFile(s.served + "/c.bin", bytes);
    s.FilterIncoming = [](const std::string& name, std::string& text) {
        if (name == "InfoFile") {
            auto m = *DecodeFileMessage(text);
            EXPECT_EQ(m.FCheckSum.size(), 32u) << "a text peer gets the whole file's MD5";
            m.FCheckSum = Md5Hex("not the file", 12);
            text = EncodeFileMessageText(m);
        }
        return true;
    };
    const std::string id = s.Download(s.served + "/c.bin", static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(s.events.WaitEnd(id), "FileError");
    EXPECT_FALSE(Exists(s.down + "/c.bin"));
    EXPECT_FALSE(AnyPartial(s.down));
    // The sender hears of it too.
    EXPECT_TRUE(s.WaitHostFile([&](const Json& j) {
        return j.value("event", "") == "complete" && j.value("id", "") == id && j.value("status", "") == "FileError";
    }));
}
