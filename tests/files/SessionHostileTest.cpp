// quorvel-remote-host against a hostile viewer: the test sends over a real
// session what a well-behaved viewer never would. Nothing outside the
// served folder is read or written, and the session stays alive.
#include "FilesSession.h"
#include "LoopLink.h"

#include "session/files/QRTCFileCommands.h"
#include "session/protocol/QRTCPacketCodec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <zlib.h>

using namespace ftest;
using namespace qrtc;

namespace {

// Compresses at level 9 into a buffer sized by compressBound, then trims it to the length
// compress2 writes back into n, giving the ZLIB payloads the pushed chunks below carry.
std::string Zlib(const std::string& bytes)
{
    uLongf n = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uLong>(bytes.size()), 9);
    out.resize(n);
    return out;
}

// Polls every FileError the viewer side has received until one carries this file id; it returns
// false only after the limit, 10 s by default, runs out.
bool AnsweredFileError(TFilesSession& s, const std::string& id, std::chrono::milliseconds limit = 10s)
{
    return Eventually(
        [&] {
            for (const auto& t : s.Received("FileError"))
                if (DecodeFileMessage(t)->FileId == id)
                    return true;
            return false;
        },
        limit);
}

// The raw requests below are built field by field and sent in this JSON form, so each one reaches
// the host exactly as written here.
std::string JsonText(TFileMessage m) { return EncodeFileMessageJson(m); }

} // namespace

TEST(SessionHostile, TheRemoteHostKeepsToItsFolder)
{
    TFilesSession s("hostile");
    ASSERT_TRUE(s.Start({"--device", "LNX"}));
    namespace fs = std::filesystem;
    WriteFile(s.outside + "/secret.txt", "secret");
    WriteFile(s.served + "/ok.txt", "ok");
    // Both links sit inside the served folder but point outside it, so any lookup that follows
    // links would leave the folder.
    fs::create_symlink(s.outside + "/secret.txt", s.served + "/link.txt");
    fs::create_directory_symlink(s.outside, s.served + "/dirlink");
    const auto servedBefore = ListTree(s.served);

    // Files outside the folder, however they are named, are never read.
    for (const std::string& path : {std::string("/etc/hostname"), s.outside + "/secret.txt",
                                    s.served + "/../outside/secret.txt", s.served + "/link.txt",
                                    s.served + "/dirlink/secret.txt", std::string("secret.txt"), s.served}) {
        SCOPED_TRACE(path);
        TFileMessage m;
        m.Command = "SendMeFile";
        m.CallerType = 'C';
        // The id is the MD5 of the path, so each refused request's FileError can be matched to its
        // own path.
        m.FileId = Md5Hex(path.data(), path.size());
        m.Fname = path;
        m.DestPath = s.down;
        m.LungChunk = 60000;
        m.FileCompression = "NCOMP";
        ASSERT_TRUE(s.SendRawText(JsonText(m)));
        EXPECT_TRUE(AnsweredFileError(s, m.FileId));
    }
    // No InfoFile at all shows that none of the refused requests got as far as describing a file.
    EXPECT_TRUE(s.Received("InfoFile").empty());
    // Nor listed ("/" names the served folder itself; "/.." climbs out of it).
    for (const std::string& folder : {s.outside, s.served + "/dirlink", std::string("/.."), s.served + "/.."}) {
        TFileMessage m;
        m.Command = "SendMeDir";
        m.Fname = folder;
        m.DestPath = s.down;
        // These requests get no check of their own; the single list counted below shows that none
        // of them produced a listing.
        ASSERT_TRUE(s.SendRawText(JsonText(m)));
    }
    // The folder itself lists its files only, links not followed.
    s.SendRawText("|SendMeDir|" + s.served + "|" + s.down + "|");
    ASSERT_TRUE(Eventually([&] { return !s.Received("list").empty(); }));
    // Gives late answers to the refused SendMeDir requests time to arrive before exactly one list
    // is demanded.
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(s.Received("list").size(), 1u);
    // An entry reads path, size and destination; ok.txt holds two bytes, and the destination gains
    // the served folder's own name.
    EXPECT_NE(s.Received("list")[0].find(s.served + "/ok.txt|2|" + s.down + "/served"), std::string::npos);
    // A listing that descended dirlink would name dirlink/secret.txt, so the word's absence shows
    // that the directory link was not followed.
    EXPECT_EQ(s.Received("list")[0].find("secret"), std::string::npos);

    // Pushes: names and destinations outside are refused, numbers outside their range too.
    struct Push {
        std::string fname, dest;
        int64_t lung;
    } pushes[] = {
        {"/v/..", s.served, 60000},        {"/v/a\\b", s.served, 60000},
        {"/v/x.txt", "/../outside", 60000},   {"/v/y.txt", s.served + "/../outside", 60000},
        {"/v/z.txt", "../outside", 60000}, {"/v/w.txt", s.served + "/dirlink", 60000},
        {"/v/l0.txt", s.served, 0},        {"/v/l7.txt", s.served, 70000},
    };
    for (const auto& p : pushes) {
        SCOPED_TRACE(p.fname + " -> " + p.dest);
        TFileMessage m;
        m.Command = "ReceiveFile";
        m.Fname = p.fname;
        m.DestPath = p.dest;
        m.FileSize = 3;
        m.LungChunk = p.lung;
        ASSERT_TRUE(s.SendRawText(JsonText(m)));
        // The FileError is matched by the id MakeFileId derives from name, destination, device and
        // the two session ids.
        EXPECT_TRUE(AnsweredFileError(s, MakeFileId(p.fname, p.dest, "LNX", kSessionHostId, kSessionViewerId)));
    }

    // Chunks of a push: out of range, oversize, a bomb, short; a geometry that does not add up.
    const std::string good = PatternBytes(60000, 1);
    // The size and chunk count go into the InfoFile, while n is the chunk number sent and data its
    // compressed bytes. With 180000 bytes in 60000-byte chunks there are 3 chunks, so n of 0 and 4
    // fall outside 1..3; "oversize" inflates to 64000 bytes, "short" to 59991, and "bomb" packs 50
    // MiB of zeros into a small payload.
    struct Bad {
        const char* what;
        int64_t size, chunks, n;
        std::string data;
    } bad[] = {
        {"zero", 180000, 3, 0, Zlib(good)},
        {"past", 180000, 3, 4, Zlib(good)},
        {"oversize", 180000, 3, 1, Zlib(good + std::string(4000, 'x'))},
        {"bomb", 180000, 3, 1, Zlib(std::string(50 << 20, '\0'))},
        {"short", 180000, 3, 1, Zlib(good.substr(9))},
        {"chunks", 180000, 99, 1, Zlib(good)},
        {"huge", int64_t(1) << 62, 1, 1, Zlib(good)},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        const std::string fname = std::string("/v/") + b.what + ".bin";
        TFileMessage r;
        r.Command = "ReceiveFile";
        r.Fname = fname;
        r.DestPath = s.served;
        r.FileSize = 180000;
        r.LungChunk = 60000;
        ASSERT_TRUE(s.SendRawText(JsonText(r)));
        const std::string id = MakeFileId(fname, s.served, "LNX", kSessionHostId, kSessionViewerId);
        // The InfoFile answers the host's own SendMeFile for this push, so it is sent only once
        // that request has been seen.
        ASSERT_TRUE(Eventually([&] {
            for (const auto& t : s.Received("SendMeFile"))
                if (DecodeFileMessage(t)->FileId == id)
                    return true;
            return false;
        }));
        TFileMessage info;
        info.Command = "InfoFile";
        info.CallerType = 'H';
        info.FileId = id;
        info.NChunks = b.chunks;
        info.FCheckSum = "-1";
        info.FileSize = b.size;
        info.FileCompression = "ZLIB";
        ASSERT_TRUE(s.SendRawText(JsonText(info)));
        // Only the consistent geometry (3 chunks of 180000 bytes) is led on to SendFile and a
        // chunk; "chunks" and "huge" must fail on the InfoFile alone.
        if (b.chunks == 3 && b.size == 180000) {
            ASSERT_TRUE(Eventually([&] {
                for (const auto& t : s.Received("SendFile"))
                    if (DecodeFileMessage(t)->FileId == id)
                        return true;
                return false;
            }));
            ASSERT_TRUE(s.SendRawChunk(MakeFileChunk('H', id, static_cast<int>(b.n), b.data)));
        }
        EXPECT_TRUE(AnsweredFileError(s, id));
        // The host records the failure as well, so the push ends at both sides.
        EXPECT_TRUE(s.WaitHostFile([&](const Json& j) {
            return j.value("event", "") == "complete" && j.value("id", "") == id && j.value("status", "") == "FileError";
        }));
    }
    // Nothing was written outside, and inside nothing grew beyond a chunk's worth.
    EXPECT_EQ(ListTree(s.outside), std::vector<std::string>{"secret.txt"});
    EXPECT_EQ(ReadFile(s.outside + "/secret.txt"), "secret");
    // 180000 is the announced size; the bomb's 50 MiB, had it been written, would break this
    // bound.
    for (const auto& f : ListTree(s.served))
        EXPECT_LE(ReadFile(s.served + "/" + f).size(), 180000u) << f;
    // Every refused download named this folder as its destination, so it must stay empty.
    EXPECT_TRUE(ListTree(s.down).empty());

    // A repeated SendFile streams the file once.
    const std::string content = PatternBytes(600001, 2);
    WriteFile(s.served + "/twice.bin", content);
    const std::string twice = s.DownloadId(s.served + "/twice.bin");
    s.ClearReceived();
    // Each InfoFile from the host triggers two extra SendFile requests for the same id, so the
    // host is asked to stream the file more than once.
    s.FilterIncoming = [&](const std::string& name, std::string&) {
        if (name == "InfoFile")
            for (int i = 0; i < 2; ++i)
                s.SendRawText("|SendFile|C|" + twice + "|");
        return true;
    };
    s.Download(s.served + "/twice.bin", 600001);
    ASSERT_EQ(s.events.WaitEnd(twice), "Completed");
    EXPECT_EQ(ReadFile(s.down + "/twice.bin"), content);
    // Eleven chunks is one stream; a second stream would roughly double the count.
    EXPECT_EQ(s.ReceivedChunks().size(), 11u);
    s.FilterIncoming = nullptr;
    EXPECT_TRUE(s.HostAlive());
    // A plain download after all of this shows the session still serves files.
    EXPECT_EQ(s.events.WaitEnd(s.Download(s.served + "/ok.txt", 2)), "Completed");
}

TEST(SessionHostile, AViewOnlyViewerGetsNoFiles)
{
    TFilesSession s("viewonly");
    // In view-only mode both directions must end in FileError, and the missing InfoFile shows the
    // host never described the file.
    ASSERT_TRUE(s.Start({"--device", "LNX", "--view-only", "1"}));
    WriteFile(s.served + "/a.txt", "abc");
    WriteFile(s.local + "/b.txt", "def");
    EXPECT_EQ(s.events.WaitEnd(s.Download(s.served + "/a.txt", 3)), "FileError");
    EXPECT_EQ(s.events.WaitEnd(s.Upload(s.local + "/b.txt")), "FileError");
    EXPECT_FALSE(Exists(s.down + "/a.txt"));
    EXPECT_FALSE(Exists(s.served + "/b.txt"));
    EXPECT_TRUE(s.Received("InfoFile").empty());
}
