// The viewer's engine against a hostile remote: the test plays the remote
// and sends what a well-behaved one never would. Nothing may be read or
// written outside the viewer's folders, and the engine keeps working.
#include "LoopPair.h"

#include "session/files/QRTCFileCommands.h"
#include "session/protocol/QRTCPacketCodec.h"

#include <gtest/gtest.h>

#include <zlib.h>

using namespace ftest;
using namespace qrtc;

namespace {

// Encodes a message in the JSON command form the engine receives.
std::string Json(TFileMessage m) { return EncodeFileMessageJson(m); }

// A push announcement as the remote would send it; lung is the chunk length, 60000 unless the
// caller sets it.
TFileMessage ReceiveFile(const std::string& fname, const std::string& dest, int64_t size, int64_t lung = 60000)
{
    TFileMessage m;
    m.Command = "ReceiveFile";
    m.Fname = fname;
    m.DestPath = dest;
    m.FileSize = size;
    m.LungChunk = lung;
    m.OnFileTransfer = false;
    return m;
}

std::string Zlib(const std::string& bytes)
{
    // compressBound sizes a buffer large enough for any input. compress2 at level 9 writes the
    // real length into n, and the string is cut to that length.
    uLongf n = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uLong>(bytes.size()), 9);
    out.resize(n);
    return out;
}

// The remote's side of a push, played by the test.
class HostileViewer : public ::testing::Test {
protected:
    // Each test gets a fresh pair, with the viewer on the receiving end.
    HostileViewer() : p("hostile", TPairOptions{true, "LNX", false}) {}

    // Announces a file; returns the id the viewer asked for, or "" when it answered FileError.
    std::string Announce(const TFileMessage& receive)
    {
        // Clears earlier traffic so only the reply to this announcement is looked at. A timeout
        // also leaves the id empty.
        p.viewerLink->ClearSent();
        p.viewerLink->InjectText(Json(receive));
        std::string id;
        Eventually(
            [&] {
                for (const auto& t : p.viewerLink->SentTexts()) {
                    const std::string name = CommandName(t);
                    if (name == "SendMeFile" || name == "FileError" || name == "FileLocked") {
                        id = name == "SendMeFile" ? DecodeFileMessage(t)->FileId : "";
                        return true;
                    }
                }
                return false;
            },
            5s);
        return id;
    }
    void Info(const std::string& id, int64_t size, int64_t chunks, const std::string& compression = "ZLIB")
    {
        TFileMessage m;
        // Sender 'H', checksum "-1", attribute 128 and last-write time are fixed; only the size,
        // chunk count and compression vary.
        m.Command = "InfoFile";
        m.CallerType = 'H';
        m.FileId = id;
        m.NChunks = chunks;
        m.FCheckSum = "-1";
        m.FileSize = size;
        m.FileCompression = compression;
        m.FileAttribute = 128;
        m.FLastWrite = "20200101000000";
        p.viewerLink->InjectText(Json(m));
    }
    void Chunk(const std::string& id, int64_t n, const std::string& data)
    {
        p.viewerLink->InjectChunk(MakeFileChunk('H', id, static_cast<int>(n), data));
    }
    bool AnsweredFileError(const std::string& id)
    {
        // Any FileError naming this id that is sent within 5 seconds counts.
        return Eventually(
            [&] {
                for (const auto& t : p.viewerLink->SentCommands("FileError"))
                    if (DecodeFileMessage(t)->FileId == id)
                        return true;
                return false;
            },
            5s);
    }
    // Nothing outside the viewer's own folders, and nothing at all in the served one.
    void ExpectNothingOutside()
    {
        EXPECT_TRUE(ListTree(p.outside).empty());
        EXPECT_TRUE(ListTree(p.served).empty());
        // Every file under the pair's root must start with desktop/ or local/; rfind at position 0
        // tests the prefix.
        for (const auto& f : ListTree(p.dirs.Path()))
            EXPECT_TRUE(f.rfind("desktop/", 0) == 0 || f.rfind("local/", 0) == 0) << f;
    }
    // The engine still takes a proper push afterwards.
    void ExpectStillWorks()
    {
        const std::string content = PatternBytes(1000, 99);
        // An empty destination puts the file at the top of the desktop folder.
        const std::string id = Announce(ReceiveFile("/r/fine.txt", "", 1000));
        ASSERT_FALSE(id.empty());
        Info(id, 1000, 1, "NCOMP");
        Chunk(id, 1, content);
        EXPECT_EQ(p.viewerEvents.WaitEnd(id, 10s), "Completed");
        EXPECT_EQ(ReadFile(p.desktop + "/fine.txt"), content);
    }

    TLoopPair p;
};

} // namespace

TEST_F(HostileViewer, NamesAndDestinationsOfAPush)
{
    // Names that come to nothing, or that carry a backslash, newline or NUL, are refused; the NUL
    // row needs its length 6 to keep the NUL. A name with ".." keeps only its last part. A
    // destination outside the desktop falls back to the desktop, while one inside it is kept.
    struct Row {
        std::string fname, dest;
        std::string landsAt; // "" refused
    } rows[] = {
        {"/r/..", "", ""},
        {"/r/.", "", ""},
        {"/r/", "", ""},
        {"/r/a\\b", "", ""},
        {"/r/a\nb", "", ""},
        {std::string("/r/a\0b", 6), "", ""},
        {"/r/../../../etc/cron", "", "desktop/cron"},
        {"/r/a.txt", p.outside, "desktop/a.txt"},
        {"/r/b.txt", "../../outside", "desktop/b.txt"},
        {"/r/c.txt", p.desktop + "/../outside", "desktop/c.txt"},
        {"/r/d.txt", p.desktop + "/in/deeper", "desktop/in/deeper/d.txt"},
        {"/r/e.txt", "in/../../x", "desktop/e.txt"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.fname + " -> " + r.dest);
        // Each row is a 3-byte push of "abc" in one uncompressed chunk.
        const std::string id = Announce(ReceiveFile(r.fname, r.dest, 3));
        if (r.landsAt.empty()) {
            EXPECT_TRUE(id.empty());
            continue;
        }
        ASSERT_FALSE(id.empty());
        Info(id, 3, 1, "NCOMP");
        Chunk(id, 1, "abc");
        EXPECT_EQ(p.viewerEvents.WaitEnd(id, 10s), "Completed");
        // landsAt is relative to the pair's root.
        EXPECT_EQ(ReadFile(p.dirs.Path() + "/" + r.landsAt), "abc");
    }
    ExpectNothingOutside();
    ExpectStillWorks();
}

TEST_F(HostileViewer, NumbersChunksAndBombs)
{
    // Chunk sizes outside 1..65535 are refused before anything is made.
    EXPECT_TRUE(Announce(ReceiveFile("/r/z0", "", 10, 0)).empty());
    EXPECT_TRUE(Announce(ReceiveFile("/r/z7", "", 10, 70000)).empty());
    // A geometry that does not add up, or a size no disk holds.
    struct Info_ {
        // 180000 bytes need 3 chunks of 60000, so 4 and 0 do not add up, and 2^62 bytes cannot fit
        // one chunk. 900000000000 bytes are exactly 15000000 chunks of 60000, so only that size is
        // refused.
        int64_t size, chunks;
    } infos[] = {{180000, 4},
                 {180000, 0},
                 {int64_t(1) << 62, 1},
                 {int64_t(1) << 50, (int64_t(1) << 50) / 60000},
                 {int64_t(900) * 1000 * 1000 * 1000, 15000000}}; // more than the disk holds
    for (const auto& i : infos) {
        // The announcement always says 180000; the InfoFile that follows brings the mismatching
        // geometry. Names differ by chunk count, so each row gets its own id.
        const std::string id = Announce(ReceiveFile("/r/n" + std::to_string(i.chunks), "", 180000));
        ASSERT_FALSE(id.empty());
        Info(id, i.size, i.chunks);
        EXPECT_TRUE(AnsweredFileError(id)) << i.size << " in " << i.chunks;
        EXPECT_EQ(p.viewerEvents.WaitEnd(id, 5s), "FileError");
    }
    // Chunks: number 0 and one past the end, oversize, a zip bomb, a repeat.
    const std::string good = PatternBytes(60000, 3);
    // Each file is 180000 bytes in 3 chunks. Numbers 0 and 4 lie outside 1..3, and 60001 or 59999
    // bytes miss the 60000 the chunk unpacks to. The bomb is 52428800 zero bytes packed small, and
    // repeat sends chunk 1 twice.
    struct Bad {
        const char* what;
        int64_t n;
        std::string data;
        bool first; // a proper chunk 1 goes before
    } bad[] = {
        {"zero", 0, Zlib(good), false},
        {"past", 4, Zlib(good), false},
        {"oversize", 1, Zlib(good + "x"), false},
        {"bomb", 1, Zlib(std::string(50 << 20, '\0')), false},
        {"short", 1, Zlib(good.substr(1)), false},
        {"repeat", 1, Zlib(good), true},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        const std::string id = Announce(ReceiveFile(std::string("/r/") + b.what, "", 180000));
        ASSERT_FALSE(id.empty());
        Info(id, 180000, 3);
        if (b.first)
            Chunk(id, 1, Zlib(good));
        Chunk(id, b.n, b.data);
        EXPECT_TRUE(AnsweredFileError(id));
        EXPECT_EQ(p.viewerEvents.WaitEnd(id, 5s), "FileError");
        // What was written stays within the file's own chunks.
        for (const auto& f : ListTree(p.desktop))
            EXPECT_LE(static_cast<int64_t>(ReadFile(p.desktop + "/" + f).size()), 180000) << f;
    }
    // A chunk for a file that is not held, and ids that are not ids.
    const std::string stranger = Md5Hex("x", 1);
    Chunk(stranger, 1, "abc");
    EXPECT_TRUE(AnsweredFileError(stranger));
    p.viewerLink->ClearSent();
    // A short id, an id for no file, a path where an id belongs, and an InfoFile with every field
    // empty: none of them may be answered.
    for (const char* text : {"|SendFile|C|abc|", "|FileError|C|0123456789abcdef0123456789abcdef|",
                             "|StopTransferFile|../../../../etc/passwd|", "|InfoFile|H|||||||||||"})
        p.viewerLink->InjectText(text);
    EXPECT_TRUE(p.viewerLink->SentTexts().empty());
    EXPECT_TRUE(Eventually([&] { return p.viewer->Idle(); }));
    ExpectNothingOutside();
    ExpectStillWorks();
}

TEST_F(HostileViewer, UnsolicitedSetConfirmationsMarkNothing)
{
    const std::string content = PatternBytes(180000, 5);
    const std::string id = Announce(ReceiveFile("/r/set.bin", "", 180000));
    ASSERT_FALSE(id.empty());
    Info(id, 180000, 3, "NCOMP");
    // "You already hold chunks 1 to 10": we never asked.
    p.viewerLink->InjectText("|Checkusum10OK|H|" + id + "|1|");
    // WaitFor returning false means no Verifying line appeared within half a second, so the claim
    // was not acted on.
    EXPECT_FALSE(p.viewerEvents.WaitFor(
        [&](const auto& lines) { return std::find(lines.begin(), lines.end(), "host complete " + id + " Verifying 180000/180000") != lines.end(); },
        500ms));
    // All three chunks must still be taken, which shows no chunk had been marked as held.
    for (int n = 1; n <= 3; ++n)
        Chunk(id, n, content.substr(static_cast<size_t>(n - 1) * 60000, 60000));
    EXPECT_EQ(p.viewerEvents.WaitEnd(id, 10s), "Completed");
    EXPECT_EQ(ReadFile(p.desktop + "/set.bin"), content);
}

TEST_F(HostileViewer, RefusedCommandsAndForeignLists)
{
    WriteFile(p.local + "/secret.txt", "secret");
    // The viewer serves nothing of its own on request.
    TFileMessage pull;
    // A pull of a local file with sender 'C' must be refused with FileError.
    pull.Command = "SendMeFile";
    pull.CallerType = 'C';
    pull.FileId = Md5Hex("pull", 4);
    pull.Fname = p.local + "/secret.txt";
    pull.LungChunk = 60000;
    p.viewerLink->InjectText(Json(pull));
    EXPECT_TRUE(AnsweredFileError(pull.FileId));
    // A folder request and an RCPFILE request for the same local data; both must get no InfoFile,
    // ReceiveFile or list in reply.
    TFileMessage dir;
    dir.Command = "SendMeDir";
    dir.Fname = p.local;
    dir.DestPath = "/x";
    p.viewerLink->InjectText(Json(dir));
    p.viewerLink->InjectText("|RCPFILE|" + p.local + "/secret.txt|LNX|");
    // A push the viewer never announced is not served, nor one announced twice.
    TFileMessage sendMe = pull;
    // An 'H' SendMeFile for an id the viewer never announced.
    sendMe.CallerType = 'H';
    sendMe.FileId = Md5Hex("never", 5);
    p.viewerLink->InjectText(Json(sendMe));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(p.viewerLink->SentCommands("InfoFile").empty());
    EXPECT_TRUE(p.viewerLink->SentCommands("ReceiveFile").empty());
    // The link records lists as "list ..." texts, so no "list" anywhere means no list went out.
    for (const auto& t : p.viewerLink->SentTexts())
        EXPECT_EQ(t.find("list"), std::string::npos) << t;

    // An "S" list: only files under the folder asked for, into our folder.
    p.viewer->StartThreadPrepareToRequestRemoteFiles({"./srv/x"}, kHostId, p.down, "LNX", true, false);
    ASSERT_TRUE(Eventually([&] { return !p.viewerLink->SentCommands("SendMeDir").empty(); }));
    p.viewerLink->ClearSent();
    // Entries are split by '#', each as "path|size|destination". One climbs out of /srv/x, one
    // lies in /srv/y, and two point outside the download folder. Only /srv/x/sub/ok, with a
    // destination inside the folder, is valid.
    p.viewerLink->InjectList('S',
                             "/srv/x/../../etc/passwd|10|" + p.down + "/x#/srv/y/other|10|" + p.down + "/x#/srv/x/a|3|" +
                                 p.down + "/../outside#/srv/x/b|3|/etc#/srv/x/sub/ok|3|" + p.down + "/x/sub",
                             true);
    ASSERT_TRUE(Eventually([&] { return !p.viewerLink->SentCommands("SendMeFile").empty(); }));
    // The second gives any further, wrong request time to be sent.
    std::this_thread::sleep_for(1s);
    const auto asked = p.viewerLink->SentCommands("SendMeFile");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(DecodeFileMessage(asked[0])->Fname, "/srv/x/sub/ok");
    // The destination comes back with a trailing slash.
    EXPECT_EQ(DecodeFileMessage(asked[0])->DestPath, p.down + "/x/sub/");
    // A list nobody asked for is dropped.
    p.viewerLink->ClearSent();
    p.viewerLink->InjectList('S', "/srv/x/c|3|" + p.down + "/x", true);
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(p.viewerLink->SentCommands("SendMeFile").empty());
    // Ends the outstanding folder request so nothing is left running.
    p.viewer->StopSendingAllFiles();
    ExpectNothingOutside();
}

TEST_F(HostileViewer, RepeatedSendFileStreamsOnce)
{
    // 600001 bytes are ten chunks of 60000 and one of a single byte: 11 in all.
    const std::string content = PatternBytes(600001, 8);
    WriteFile(p.local + "/up.bin", content);
    p.viewer->StartThreadPrepareToTransferLocalFiles({p.local + "/up.bin"}, kHostId, "/remote/in", "LNX", "LNX", true,
                                                     false);
    ASSERT_TRUE(Eventually([&] { return !p.viewerLink->SentCommands("ReceiveFile").empty(); }));
    // Built from the same inputs the viewer used, this is the id it announced.
    const std::string id = MakeFileId(p.local + "/up.bin", "/remote/in", "LNX", kViewerId, kHostId);
    TFileMessage sendMe;
    sendMe.Command = "SendMeFile";
    sendMe.CallerType = 'H';
    sendMe.FileId = id;
    sendMe.Fname = "/etc/passwd"; // ignored: the viewer sends what it announced
    sendMe.LungChunk = 60000;
    sendMe.FileCompression = "NCOMP";
    p.viewerLink->InjectText(Json(sendMe));
    p.viewerLink->InjectText(Json(sendMe)); // once only
    ASSERT_TRUE(Eventually([&] { return p.viewerLink->SentCommands("InfoFile").size() == 1; }));
    const auto info = *DecodeFileMessage(p.viewerLink->SentCommands("InfoFile")[0]);
    EXPECT_EQ(info.FileSize, 600001);
    // Three SendFile requests for the same id must start a single stream.
    for (int i = 0; i < 3; ++i)
        p.viewerLink->InjectText("|SendFile|H|" + id + "|");
    ASSERT_TRUE(Eventually([&] { return p.viewerLink->SentChunkNumbers().size() >= 11; }));
    std::this_thread::sleep_for(300ms);
    // Still 11 chunks after 300ms, so no second stream began.
    EXPECT_EQ(p.viewerLink->SentChunkNumbers().size(), 11u);
    EXPECT_EQ(p.viewerLink->SentCommands("InfoFile").size(), 1u);
    // The remote's FileComplete ends the push as Completed.
    p.viewerLink->InjectText("|FileComplete|H|" + id + "|0|");
    EXPECT_EQ(p.viewerEvents.WaitEnd(id, 5s), "Completed");
}
