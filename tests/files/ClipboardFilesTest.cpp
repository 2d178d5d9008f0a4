// Clipboard files between two engines in one process: pulls into the host
// application's shared memory, pushes on a remote's paste (RCPFILE) of what
// our clipboard offered only, and a remote that writes past the memory.
#include "LoopPair.h"

#include "session/files/QRTCClipboardAnnounced.h"
#include "session/files/QRTCClipboardMemory.h"
#include "session/files/QRTCFileCommands.h"
#include "session/protocol/QRTCPacketCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ftest;
using namespace qrtc;

namespace {

std::string Md5(const std::string& bytes) { return Md5Hex(bytes.data(), bytes.size()); }

std::string PullId(const TLoopPair& p, const std::string& name)
{
    return MakeFileId(p.served + "/" + name, "", "LNX", kViewerId, kHostId);
}

// What the host application's RECLFI asks for.
void Pull(TLoopPair& p, const std::string& name, int64_t size)
{
    p.viewer->StartThreadPrepareToRequestRemoteFiles({p.served + "/" + name + "|" + std::to_string(size) + "|"},
                                                     kHostId, "", "PC", false, true);
}

// The host events of one file, as "<kind> <Status>".
std::vector<std::string> HostEventsOf(TEventLog& log, const std::string& id)
{
    std::vector<std::string> out;
    static const char* const kKinds[] = {"add", "progress", "complete"};
    for (const auto& e : log.HostEvents())
        if (e.IdFile == id) {
            EXPECT_TRUE(e.OnClipboard) << "clipboard files report as such";
            out.push_back(std::string(kKinds[static_cast<int>(e.Event)]) + " " + StatusText(e.FileStatus));
        }
    return out;
}

// A shared-memory object made by hand (sizes and owner the rule would not give).
void MakeObject(const std::string& name, size_t size, char fill, uid_t owner = ::geteuid())
{
    ::shm_unlink(("/" + name).c_str()); // left by a run that died
    const int fd = ::shm_open(("/" + name).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    const std::string bytes(size, fill);
    ASSERT_EQ(::write(fd, bytes.data(), size), static_cast<ssize_t>(size));
    if (owner != ::geteuid())
        ASSERT_EQ(::fchown(fd, owner, static_cast<gid_t>(-1)), 0);
    ::close(fd);
}

std::string ReadObject(const std::string& name)
{
    const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY, 0);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    std::string out(static_cast<size_t>(st.st_size), '\0');
    [[maybe_unused]] auto n = ::pread(fd, out.data(), out.size(), 0);
    ::close(fd);
    return out;
}

void Unlink(const std::string& id)
{
    ::shm_unlink(("/" + id + "F").c_str());
    ::shm_unlink(("/" + id + "C").c_str());
}

} // namespace

class ClipboardPull : public ::testing::TestWithParam<int64_t> {};

TEST_P(ClipboardPull, WritesOnlyIntoTheSharedMemoryAndReportsInOrder)
{
    const int64_t size = GetParam();
    TLoopPair p("clippull");
    const std::string bytes = PatternBytes(size, static_cast<uint32_t>(size));
    WriteFile(p.served + "/f.bin", bytes);
    const std::string id = PullId(p, "f.bin");
    std::string error;
    auto memory = TClipboardMemory::Create(id, size, 60000, error);
    ASSERT_TRUE(memory) << error;
    Pull(p, "f.bin", size);
    ASSERT_EQ(p.viewerEvents.WaitEnd(id), "Completed");
    const auto back = memory->Contents();
    ASSERT_TRUE(back.has_value()) << "every chunk's length is in the table";
    EXPECT_EQ(Md5(*back), Md5(bytes));
    const auto events = HostEventsOf(p.viewerEvents, id);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), "add Transferring");
    EXPECT_EQ(events.back(), "complete Completed");
    for (size_t i = 1; i + 1 < events.size(); ++i)
        EXPECT_TRUE(events[i] == "progress Transferring" || events[i] == "complete Verifying") << events[i];
    EXPECT_FALSE(AnyPartial(p.dirs.Path()));
    EXPECT_TRUE(ListTree(p.desktop).empty());
    EXPECT_TRUE(ListTree(p.down).empty());
    // The receiver never unlinks: the host application reads it afterwards.
    EXPECT_EQ(ReadObject(id + "F").size(), static_cast<size_t>(TClipboardMemory::DataSizeFor(size)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ClipboardPull, ::testing::Values(1, 60000, 60001, 150001, 5 * 1000 * 1000),
                         [](const auto& info) { return std::to_string(info.param); });

// A pull the host application's memory cannot take ends in error, bounded in
// time; the memory keeps what it held and the engine pulls the next file.
TEST(ClipboardPullFailures, EndInErrorWithoutWaitingOrWritingElsewhere)
{
    struct TCase {
        const char* what;
        bool makeMemory;
        int64_t dataSize, tableSize; // 0: the rule's size
        bool otherOwner;
        bool sourceMissing;
    };
    const int64_t size = 150001; // three chunks
    const TCase cases[] = {
        {"objects missing", false, 0, 0, false, false},
        {"data smaller than the file", true, 120000, 0, false, false},
        {"table smaller than the chunks", true, 0, 4, false, false},
        {"another user's objects", true, 0, 0, true, false},
        {"source removed", true, 0, 0, false, true},
    };
    TLoopPair p("clippullfail");
    const std::string bytes = PatternBytes(size, 7);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherOwner && ::geteuid() != 0)
            continue; // only root can hand an object to another user
        const std::string name = std::string(c.what).substr(0, 6) + ".bin";
        if (!c.sourceMissing)
            WriteFile(p.served + "/" + name, bytes);
        const std::string id = PullId(p, name);
        const size_t dataSize = c.dataSize ? c.dataSize : TClipboardMemory::DataSizeFor(size);
        const size_t tableSize = c.tableSize ? c.tableSize : TClipboardMemory::TableSizeFor(size, 60000);
        if (c.makeMemory) {
            MakeObject(id + "F", dataSize, '\x5a', c.otherOwner ? 65534 : ::geteuid());
            MakeObject(id + "C", tableSize, '\x5a', c.otherOwner ? 65534 : ::geteuid());
        }
        Pull(p, name, size);
        const std::string end = p.viewerEvents.WaitEnd(id, 20s);
        if (c.sourceMissing)
            EXPECT_TRUE(end == "FileError" || end == "FileInUse") << end;
        else
            EXPECT_EQ(end, "FileError");
        if (c.otherOwner) {
            EXPECT_TRUE(ReadObject(id + "F") == std::string(dataSize, '\x5a')) << "not a byte in another's memory";
            EXPECT_TRUE(ReadObject(id + "C") == std::string(tableSize, '\x5a'));
        }
        if (c.makeMemory) {
            EXPECT_EQ(ReadObject(id + "F").size(), dataSize) << "the memory is never resized";
            EXPECT_EQ(ReadObject(id + "C").size(), tableSize);
        }
        Unlink(id);
    }
    EXPECT_FALSE(AnyPartial(p.dirs.Path()));
    EXPECT_TRUE(Eventually([&] { return p.viewer->Idle() && p.host->Idle(); }));
    // Still pulls.
    WriteFile(p.served + "/ok.bin", bytes);
    std::string error;
    auto memory = TClipboardMemory::Create(PullId(p, "ok.bin"), size, 60000, error);
    ASSERT_TRUE(memory) << error;
    Pull(p, "ok.bin", size);
    EXPECT_EQ(p.viewerEvents.WaitEnd(PullId(p, "ok.bin")), "Completed");
    EXPECT_EQ(Md5(memory->Contents().value_or("")), Md5(bytes));
}

// The remote plays foul with a clipboard file pushed to us: chunk numbers,
// lengths and sizes beyond the memory write nothing outside it.
TEST(ClipboardPullFailures, ARemoteNeverWritesPastTheMemory)
{
    TLoopPair p("cliphostile", TPairOptions{true, "LNX", false});
    struct TCase {
        const char* what;
        int64_t announced, infoSize, infoChunks; // ReceiveFile's size, InfoFile's size and chunks
        int chunk;                               // the chunk sent
        int64_t length;                          // its length
        size_t shrinkTo = 0;                     // the owner shrinks the memory once it is opened
    };
    const int64_t fileSize = 70000;              // the memory holds this file and a guard band
    const TCase cases[] = {
        {"chunk number beyond the file", fileSize, fileSize, 2, 3, 10000},
        {"chunk number far beyond", fileSize, fileSize, 2, 70000, 10000},
        {"chunk longer than its place", fileSize, fileSize, 2, 2, 60000},
        {"size beyond the object", fileSize, 10 * 60000, 10, 5, 60000},
        {"announced size beyond the object", 10 * 60000, 10 * 60000, 10, 9, 60000},
        {"memory shrunk after it was opened", fileSize, fileSize, 2, 1, 60000, 4096},
    };
    int index = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fname = "/r/hostile" + std::to_string(index++) + ".bin";
        const std::string id = MakeFileId(fname, "", "LNX", kViewerId, kHostId);
        // Sized for the real file, with a guard band the engine must leave alone.
        const size_t dataSize = fileSize + 4096, tableSize = 4096;
        MakeObject(id + "F", dataSize, '\x5a');
        MakeObject(id + "C", tableSize, '\x5a');
        TFileMessage receive;
        receive.Command = "ReceiveFile";
        receive.Fname = fname;
        receive.FileSize = c.announced;
        receive.LungChunk = 60000;
        receive.OnFileTransfer = false;
        receive.OnClipboard = true;
        p.viewerLink->ClearSent();
        p.viewerLink->InjectText(EncodeFileMessageJson(receive));
        ASSERT_TRUE(Eventually([&] { return !p.viewerLink->SentCommands("SendMeFile").empty(); }, 5s));
        if (c.shrinkTo) {
            const int fd = ::shm_open(("/" + id + "F").c_str(), O_RDWR, 0);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.shrinkTo)), 0);
            ::close(fd);
        }
        TFileMessage info;
        info.Command = "InfoFile";
        info.CallerType = 'H';
        info.FileId = id;
        info.NChunks = c.infoChunks;
        info.FileSize = c.infoSize;
        info.FCheckSum = "-1";
        info.FileCompression = "NCOMP";
        p.viewerLink->InjectText(EncodeFileMessageJson(info));
        p.viewerLink->InjectChunk(MakeFileChunk('H', id, c.chunk, std::string(static_cast<size_t>(c.length), 'X')));
        p.viewerLink->Drain();
        std::this_thread::sleep_for(200ms);
        const std::string data = ReadObject(id + "F"), table = ReadObject(id + "C");
        if (c.shrinkTo) {
            // Still here: nothing touched past the memory's new end.
            EXPECT_EQ(p.viewerEvents.WaitEnd(id, 5s), "FileError");
            EXPECT_EQ(data.size(), c.shrinkTo);
            Unlink(id);
            continue;
        }
        ASSERT_EQ(data.size(), dataSize);
        EXPECT_TRUE(data.substr(fileSize) == std::string(dataSize - fileSize, '\x5a')) << "guard band of the data";
        EXPECT_TRUE(table.substr(4) == std::string(tableSize - 4, '\x5a')) << "table past the file's two chunks";
        Unlink(id);
    }
    // The session goes on: a proper clipboard push still lands.
    const std::string fname = "/r/fine.bin";
    const std::string id = MakeFileId(fname, "", "LNX", kViewerId, kHostId);
    Unlink(id); // left by a run that died
    std::string error;
    auto memory = TClipboardMemory::Create(id, 1000, 60000, error);
    ASSERT_TRUE(memory) << error;
    TFileMessage receive;
    receive.Command = "ReceiveFile";
    receive.Fname = fname;
    receive.FileSize = 1000;
    receive.LungChunk = 60000;
    receive.OnClipboard = true;
    p.viewerLink->InjectText(EncodeFileMessageJson(receive));
    ASSERT_TRUE(Eventually([&] { return !p.viewerLink->SentCommands("SendMeFile").empty(); }, 5s));
    TFileMessage info;
    info.Command = "InfoFile";
    info.CallerType = 'H';
    info.FileId = id;
    info.NChunks = 1;
    info.FileSize = 1000;
    info.FCheckSum = "-1";
    info.FileCompression = "NCOMP";
    p.viewerLink->InjectText(EncodeFileMessageJson(info));
    const std::string content = PatternBytes(1000, 3);
    p.viewerLink->InjectChunk(MakeFileChunk('H', id, 1, content));
    EXPECT_EQ(p.viewerEvents.WaitEnd(id, 5s), "Completed");
    EXPECT_EQ(Md5(memory->Contents().value_or("")), Md5(content));
}

// A remote's paste gets a file our clipboard offered, into its own memory;
// anything else is answered like a locked file and read from nowhere.
TEST(ClipboardPush, OnlyOfferedFilesArePushedOnAPaste)
{
    auto announced = std::make_shared<TClipboardAnnouncedFiles>();
    TPairOptions o;
    o.announced = announced;
    TLoopPair p("clippush", o);
    const std::string offered = p.local + "/offered.txt", folder = p.dirs.Sub("local/copied"),
                      below = folder + "/inner.bin", secret = p.local + "/secret.txt";
    WriteFile(offered, PatternBytes(150001, 1));
    WriteFile(below, PatternBytes(5000, 2));
    WriteFile(secret, "secret");
    WriteFile(p.outside + "/elsewhere.txt", "elsewhere");
    ASSERT_EQ(::symlink((p.outside + "/elsewhere.txt").c_str(), (folder + "/link.txt").c_str()), 0);
    // SECLFIL's description names a file; the older list a folder.
    const std::string description = R"({"numfiles":"2","file0":{"filename":")" + offered +
                                     R"(","fSize":"150001","type":"F"},"file1":{"filename":"relative.txt","fSize":"1"}})";
    announced->Replace(TAnnouncedSource::Description, DescriptionPaths(description));
    announced->Replace(TAnnouncedSource::OlderList, {{folder, true}});

    auto paste = [&](const std::string& path) {
        // The remote prepares its memory, then asks.
        const std::string id = MakeFileId(path, "", "LNX", kHostId, kViewerId);
        std::string error;
        struct stat st {};
        auto memory = TClipboardMemory::Create(id, ::stat(path.c_str(), &st) == 0 ? st.st_size : 1, 60000, error);
        EXPECT_TRUE(memory) << error;
        p.hostLink->ClearSent();
        p.viewerLink->ClearSent();
        p.viewerLink->InjectText("|RCPFILE|" + path + "|LNX|");
        return std::make_pair(id, std::move(memory));
    };
    for (const std::string& path : {offered, below}) {
        SCOPED_TRACE(path);
        auto [id, memory] = paste(path);
        ASSERT_EQ(p.viewerEvents.WaitEnd(id), "Completed");
        ASSERT_EQ(p.hostEvents.WaitEnd(id), "Completed");
        EXPECT_EQ(Md5(memory->Contents().value_or("")), Md5(ReadFile(path)));
        const auto events = HostEventsOf(p.viewerEvents, id);
        EXPECT_EQ(events.front(), "add Transferring");
        EXPECT_EQ(events.back(), "complete Completed");
    }
    for (const std::string& path : {secret, folder + "/link.txt", p.outside + "/elsewhere.txt",
                                    std::string("relative.txt"), folder, p.local + "/../local/secret.txt"}) {
        SCOPED_TRACE(path);
        auto [id, memory] = paste(path);
        ASSERT_TRUE(Eventually([&] { return !p.viewerLink->SentCommands("STRECLI").empty(); }, 5s));
        EXPECT_EQ(DecodeFileMessage(p.viewerLink->SentCommands("STRECLI")[0])->FileId, id);
        EXPECT_TRUE(p.viewerLink->SentCommands("ReceiveFile").empty());
        // The remote's engine turns it into the end of its paste.
        EXPECT_TRUE(p.hostEvents.WaitFor([](const auto& lines) {
            return std::count(lines.begin(), lines.end(), "stopclip") > 0;
        }, 5s));
    }
    // A newer description replaces the older one.
    announced->Replace(TAnnouncedSource::Description, {});
    auto [id, memory] = paste(offered);
    EXPECT_TRUE(Eventually([&] { return !p.viewerLink->SentCommands("STRECLI").empty(); }, 5s));
    EXPECT_FALSE(AnyPartial(p.dirs.Path()));
    EXPECT_TRUE(ListTree(p.served).empty()) << "clipboard pushes never touch the remote's disk";
}
