// Tables of the pure rules: identifiers, chunk geometry, compression
// choice, every command in both encodings, names, FILETRANS fields.
#include "session/files/QRTCFileCommands.h"
#include "session/files/QRTCFileControl.h"
#include "session/files/QRTCFileHostEvent.h"
#include "session/files/QRTCFileTypes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <stdlib.h>

using namespace qrtc;

TEST(FileId, BothEndsDeriveTheSameIdFromTheSumOfTheTwoIds)
{
    // The two peer ids are added as numbers (111 + 222 = 333), and the sum goes into the hashed
    // text, so swapping the ids leaves the id unchanged.
    const std::string a = MakeFileId("C:\\data\\a.txt", "D:\\in", "PC", "111", "222");
    EXPECT_EQ(a, MakeFileId("C:\\data\\a.txt", "D:\\in", "PC", "222", "111"));
    // The hashed text is the source and the destination with nothing between them, then the PC
    // delimiter, then the sum.
    const std::string text = "C:\\data\\a.txtD:\\in\\333";
    EXPECT_EQ(a, Md5Hex(text.data(), text.size()));
    EXPECT_TRUE(IsFileId(a));
    // The trailing delimiter is the destination device's, added when missing.
    EXPECT_EQ(a, MakeFileId("C:\\data\\a.txt", "D:\\in\\", "PC", "111", "222"));
    EXPECT_EQ(MakeFileId("/s/a", "/Users/a", "MAC", "1", "2"), MakeFileId("/s/a", "/Users/a/", "MAC", "1", "2"));
    // The device picks the delimiter, so the same paths hash differently under "MAC" and "PC".
    EXPECT_NE(MakeFileId("/s/a", "/Users/a", "MAC", "1", "2"), MakeFileId("/s/a", "/Users/a", "PC", "1", "2"));
    // Signed 32-bit sum with wrap-around.
    const std::string wrapped = "/a/b/-2147483648";
    // 2147483647 + 1 wraps to the value in the text, and '/' is the LNX delimiter.
    EXPECT_EQ(MakeFileId("/a", "/b", "LNX", "2147483647", "1"), Md5Hex(wrapped.data(), wrapped.size()));
    // Characters outside ASCII hash as "?" (two for one outside the basic plane).
    EXPECT_EQ(MakeFileId("/d/\xC3\xA9t\xC3\xA9.txt", "/x", "LNX", "1", "2"), MakeFileId("/d/?t?.txt", "/x", "LNX", "1", "2"));
    EXPECT_EQ(MakeFileId("/d/\xF0\x9F\x98\x80", "/x", "LNX", "1", "2"), MakeFileId("/d/??", "/x", "LNX", "1", "2"));
    // Md5Hex emits uppercase hex, and the lowercase id in the FinalName test is rejected by
    // IsFileId.
    EXPECT_EQ(Md5Hex("abc", 3), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(ChunkGeometry, Table)
{
    // In these rows, last is the size modulo 60000, which is 0 for an empty file or an exact
    // multiple, while lengthOfLast is the real length: 120000 has last 0 but a final chunk of
    // 60000, and 5000000 has 84 chunks with 20000 left over.
    struct Row {
        int64_t size;
        int64_t chunks;
        int last;
        int lengthOfLast;
    } rows[] = {
        {0, 1, 0, 0},           {1, 1, 1, 1},           {59999, 1, 59999, 59999}, {60000, 1, 60000, 60000},
        {60001, 2, 1, 1},       {120000, 2, 0, 60000},  {120001, 3, 1, 1},        {600001, 11, 1, 1},
        {5000000, 84, 20000, 20000},
    };
    for (const auto& r : rows) {
        const auto g = ComputeGeometry(r.size, 60000);
        ASSERT_TRUE(g) << r.size;
        EXPECT_EQ(g->totalChunks, r.chunks) << r.size;
        EXPECT_EQ(g->lastChunkSize, r.last) << r.size;
        EXPECT_EQ(g->Length(g->totalChunks), r.lengthOfLast) << r.size;
        // Offset does not depend on the size: chunk 2 starts at 60000 even when a file has a
        // single chunk.
        EXPECT_EQ(g->Offset(2), 60000);
    }
    // Chunk lengths of 0 and 65536 are refused, and so is a negative size.
    EXPECT_FALSE(ComputeGeometry(10, 0));
    EXPECT_FALSE(ComputeGeometry(10, 65536));
    EXPECT_FALSE(ComputeGeometry(-1, 60000));
    // With one-byte chunks, 2^24 chunks is the most accepted and one more is refused; a huge size
    // is refused at 60000-byte chunks as well.
    EXPECT_TRUE(ComputeGeometry(int64_t(1) << 24, 1));
    EXPECT_FALSE(ComputeGeometry((int64_t(1) << 24) + 1, 1)); // a flood of chunk flags
    EXPECT_FALSE(ComputeGeometry(int64_t(1) << 62, 60000));
}

TEST(Compression, Table)
{
    // A PC peer at version 40301002 gets a choice and one at 40301001 gets none; a LNX peer gets
    // one in the linuxJson form even at version 0, but not in the text form at a higher version. A
    // default peer gets none.
    const TCompressionPeer pcNew{true, 40301002, "PC", false}, pcOld{true, 40301001, "PC", false};
    const TCompressionPeer linuxJson{true, 0, "LNX", true}, linuxText{true, 40805001, "LNX", false};
    EXPECT_EQ(ChooseCompression(pcNew, "C:\\x\\a.txt"), "ZLIB");
    // The file's own extension decides, in any letter case; a ".zip" in a folder name earlier in
    // the path does not.
    EXPECT_EQ(ChooseCompression(pcNew, "C:\\x\\A.ZIP"), "NCOMP");
    EXPECT_EQ(ChooseCompression(linuxJson, "/x/movie.mkv"), "NCOMP");
    EXPECT_EQ(ChooseCompression(linuxJson, "/x/a.Pdf"), "NCOMP");
    EXPECT_EQ(ChooseCompression(linuxJson, "/x.zip/readme"), "ZLIB");
    EXPECT_EQ(ChooseCompression(pcOld, "a.txt"), "");
    EXPECT_EQ(ChooseCompression(linuxText, "a.txt"), "");
    EXPECT_EQ(ChooseCompression(TCompressionPeer{}, "a.txt"), "");
}

TEST(FinalName, OnlyPlainNamesAreCreated)
{
    EXPECT_EQ(SourceFileName("C:\\a\\b.txt", "PC"), "b.txt");
    EXPECT_EQ(SourceFileName("/a/b.txt", "LNX"), "b.txt");
    // Names are split on the source device's delimiter, so on LNX a backslash stays in the name.
    EXPECT_EQ(SourceFileName("/a/b\\c", "LNX"), "b\\c");
    // IsSafeFinalName still refuses such a name, so a backslash name taken from LNX is never
    // created as a file.
    for (const char* bad : {"", ".", "..", "a/b", "b\\c", "x\ty", "x\nz"})
        EXPECT_FALSE(IsSafeFinalName(bad)) << bad;
    EXPECT_FALSE(IsSafeFinalName(std::string("a\0b", 3)));
    // Dots matter only when they make up the whole name, and non-ASCII UTF-8 bytes are accepted.
    for (const char* good : {"a.txt", "..a", "a..", "\xC3\xA9t\xC3\xA9"})
        EXPECT_TRUE(IsSafeFinalName(good)) << good;
    // An id needs 32 characters with uppercase letters: the lowercase one and the 31-character one
    // both fail.
    EXPECT_FALSE(IsFileId("0123456789abcdef0123456789ABCDEF"));
    EXPECT_FALSE(IsFileId("0123456789ABCDEF0123456789ABCDE"));
}

TEST(LastWrite, RoundTripsInLocalTime)
{
    // The fourteen-digit FLastWrite form must come back identical after a round trip, and an empty
    // string parses to nothing.
    const auto t = ParseLastWrite("20240131140327");
    ASSERT_TRUE(t);
    EXPECT_EQ(FormatLastWrite(*t), "20240131140327");
    EXPECT_FALSE(ParseLastWrite(""));
}

namespace {

TFileMessage Sample(const std::string& command)
{
    // Every field is set away from its default, so each table row below shows exactly which fields
    // its command carries and in what order.
    TFileMessage m;
    m.Command = command;
    m.CallerType = 'C';
    m.FileId = "0123456789ABCDEF0123456789ABCDEF";
    m.Fname = "/s/a.txt";
    m.DestPath = "/d";
    m.FileSize = 120001;
    m.Attempt = 2;
    m.LungChunk = 60000;
    m.OnFileTransfer = true;
    m.OnClipboard = false;
    m.FileCompression = "ZLIB";
    m.NChunks = 3;
    m.FCheckSum = "-1";
    m.FLastChunkSize = 1;
    m.FileInUse = false;
    m.FileAttribute = 128;
    m.FLastWrite = "20240131140327";
    m.ReqChunk = 11;
    m.TransferType = "R";
    m.SenderId = "987654321";
    m.FileProg = 60000;
    m.ByteReceive = 60000;
    m.MSEcToReceiveChunk = 7;
    m.RealLengthLastChunk = 60011;
    m.Folder = "/d/new";
    m.FName = "/s/clip.txt";
    m.DeviceType = "LNX";
    return m;
}

} // namespace

TEST(FileCommands, EveryCommandInBothEncodings)
{
    const std::string id = "0123456789ABCDEF0123456789ABCDEF";
    // An empty json string marks a command that has only a text form; EncodeFileMessage with true
    // then falls back to the text.
    struct Row {
        const char* command;
        std::string text, json;
    } rows[] = {
        {"ReceiveFile", "|ReceiveFile|/s/a.txt|/d|2|60000|120001|0|1|",
         R"({"Command":"ReceiveFile","Fname":"/s/a.txt","DestPath":"/d","FileSize":"120001","Attempt":"2","LungChunk":"60000","OnFileTransfer":"1","OnClipboard":"0"})"},
        {"SendMeFile", "|SendMeFile|C|/s/a.txt|" + id + "|/d|2|60000|0|1|ZLIB|",
         R"({"Command":"SendMeFile","CallerType":"C","FileId":")" + id +
             R"(","Fname":"/s/a.txt","DestPath":"/d","Attempt":"2","LungChunk":"60000","OnFileTransfer":"1","OnClipboard":"0","FileCompression":"ZLIB"})"},
        {"FileLocked", "|FileLocked|" + id + "|0|120001|",
         R"({"Command":"FileLocked","FileId":")" + id + R"(","FileSize":"120001","OnFileTransfer":"1"})"},
        {"DCreated", "|DCreated|/d/new|", ""},
        {"InfoFile", "|InfoFile|C|" + id + "|3|-1|120001|1|1|128|0|20240131140327|ZLIB|",
         R"({"Command":"InfoFile","CallerType":"C","FileId":")" + id +
             R"(","NChunks":"3","FCheckSum":"-1","FileSize":"120001","FLastChunkSize":"1","FileInUse":"0","FileAttribute":"128","FLastWrite":"20240131140327","FileCompression":"ZLIB","OnFileTransfer":"1"})"},
        {"FileError", "|FileError|C|" + id + "|", R"({"Command":"FileError","CallerType":"C","FileId":")" + id + R"("})"},
        {"SendFile", "|SendFile|C|" + id + "|", R"({"Command":"SendFile","CallerType":"C","FileId":")" + id + R"("})"},
        {"SendMeChunk", "|SendMeChunk|C|" + id + "|11|-1|",
         R"({"Command":"SendMeChunk","CallerType":"C","FileId":")" + id + R"(","ReqChunk":"11","FCheckSum":"-1"})"},
        {"Checkusum10OK", "|Checkusum10OK|C|" + id + "|11|", ""},
        {"ProgFile", "|ProgFile|" + id + "|987654321|120001|/s/a.txt|/d|R|60000|60000|0|C|7|60011|1|",
         R"({"Command":"ProgFile","CallerType":"C","TransferType":"R","FileId":")" + id +
             R"(","Fname":"/s/a.txt","FileSize":"120001","DestPath":"/d","FileProg":"60000","ByteReceive":"60000","MSEcToReceiveChunk":"7","RealLengthLastChunk":"60011","OnFileTransfer":"1","OnClipboard":"0"})"},
        {"CheckingFile", "|CheckingFile|C|" + id + "|",
         R"({"Command":"CheckingFile","CallerType":"C","FileId":")" + id + R"("})"},
        {"FileComplete", "|FileComplete|C|" + id + "|",
         R"({"Command":"FileComplete","FileId":")" + id + R"(","CallerType":"C"})"},
        {"VerFFailed", "|VerFFailed|C|" + id + "|1|/s/a.txt|120001|R|1|0|",
         R"({"Command":"VerFFailed","CallerType":"C","FileId":")" + id +
             R"(","Fname":"/s/a.txt","FileSize":"120001","FileInUse":"0","OnFileTransfer":"1","OnClipboard":"0","TransferType":"R"})"},
        {"IsVerifyEnded", "|IsVerifyEnded|C|" + id + "|",
         R"({"Command":"IsVerifyEnded","CallerType":"C","FileId":")" + id + R"("})"},
        {"StopTransferFile", "|StopTransferFile|" + id + "|",
         R"({"Command":"StopTransferFile","FileId":")" + id + R"("})"},
        {"STDDFI", "|STDDFI|" + id + "|", ""},
        {"STCLFI", "|STCLFI|" + id + "|", ""},
        {"STRECLI", "|STRECLI|" + id + "|", ""},
        {"RCPFILE", "|RCPFILE|/s/clip.txt|LNX|", ""},
        {"SendMeDir", "|SendMeDir|/s/a.txt|/d|", R"({"Command":"SendMeDir","Fname":"/s/a.txt","DestPath":"/d"})"},
    };
    for (const auto& r : rows) {
        const TFileMessage m = Sample(r.command);
        EXPECT_EQ(EncodeFileMessageText(m), r.text) << r.command;
        EXPECT_EQ(HasJsonForm(r.command), !r.json.empty()) << r.command;
        if (!r.json.empty()) {
            EXPECT_EQ(EncodeFileMessageJson(m), r.json) << r.command;
        }
        EXPECT_EQ(EncodeFileMessage(m, true), r.json.empty() ? r.text : r.json) << r.command;
        // Both forms read back to the fields they carry.
        for (const std::string& text : {r.text, r.json}) {
            if (text.empty())
                continue;
            const auto back = DecodeFileMessage(text);
            ASSERT_TRUE(back) << text;
            EXPECT_EQ(back->Command, r.command);
            const auto again = text[0] == '{' ? EncodeFileMessageJson(*back) : EncodeFileMessageText(*back);
            EXPECT_EQ(again, text) << r.command;
        }
    }
    // After finalization FileComplete carries one more field.
    TFileMessage done = Sample("FileComplete");
    done.AfterFinalization = true;
    EXPECT_EQ(EncodeFileMessageText(done), "|FileComplete|C|" + id + "|0|");
    // An empty destination is left out of JSON.
    TFileMessage noDest = Sample("SendMeFile");
    noDest.DestPath.clear();
    EXPECT_EQ(EncodeFileMessageJson(noDest).find("DestPath"), std::string::npos);
}

TEST(FileCommands, AbsentKeysAndOddFlagsReadAsTheirDefaults)
{
    const std::string id = "0123456789ABCDEF0123456789ABCDEF";
    auto json = DecodeFileMessage(R"({"Command":"SendMeFile","CallerType":"C","FileId":")" + id + R"(","Fname":"/a"})");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->DestPath, "");
    EXPECT_EQ(json->LungChunk, 1); // chunks of one byte
    EXPECT_EQ(json->Attempt, 1);
    EXPECT_TRUE(json->OnFileTransfer);
    EXPECT_FALSE(json->OnClipboard);
    // A text ReceiveFile without a chunk length decodes to 60000, while SendMeFile in either form
    // defaults to 1.
    auto receive = DecodeFileMessage("|ReceiveFile|/a|/d|1|");
    ASSERT_TRUE(receive);
    EXPECT_EQ(receive->LungChunk, 60000);
    EXPECT_TRUE(receive->OnFileTransfer);
    // In ReceiveFile text only "0" sets OnFileTransfer; "1" and garbage both read as false.
    for (const auto& [flag, window] : {std::pair{"0", true}, {"1", false}, {"x", false}}) {
        auto r = DecodeFileMessage(std::string("|ReceiveFile|/a|/d|1|60000|5|") + flag + "|1|");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->OnFileTransfer, window) << flag;
    }
    auto sendMe = DecodeFileMessage("|SendMeFile|H|/a|" + id + "|/d|1|");
    ASSERT_TRUE(sendMe);
    EXPECT_EQ(sendMe->LungChunk, 1);
    EXPECT_EQ(sendMe->CallerType, 'H');
    // An unknown caller letter decodes to 0 rather than failing.
    EXPECT_EQ(DecodeFileMessage("|SendFile|X|" + id + "|")->CallerType, 0);
    // ProgFile of older peers ends early: each of the last three only when present.
    const std::string head = "|ProgFile|" + id + "|9|100|/a|/d|R|10|20|0|C|";
    auto p12 = DecodeFileMessage(head);
    // Without the trailing fields the time stays 0 and OnFileTransfer is false; one extra field
    // sets only the time, and three also set the real length and the flag.
    EXPECT_EQ(p12->MSEcToReceiveChunk, 0);
    EXPECT_FALSE(p12->OnFileTransfer);
    auto p13 = DecodeFileMessage(head + "5|");
    EXPECT_EQ(p13->MSEcToReceiveChunk, 5);
    EXPECT_EQ(p13->RealLengthLastChunk, 0);
    auto p15 = DecodeFileMessage(head + "5|6|1|");
    EXPECT_EQ(p15->RealLengthLastChunk, 6);
    EXPECT_TRUE(p15->OnFileTransfer);
    EXPECT_EQ(p15->TransferType, "R");
    // A JSON ProgFile without TransferType reads as "U", whereas the text form takes "R" from its
    // field.
    EXPECT_EQ(DecodeFileMessage(R"({"Command":"ProgFile"})")->TransferType, "U");
    // Unknown commands, GListFile, truncated JSON and an oversized id all fail to decode.
    EXPECT_FALSE(DecodeFileMessage(R"({"Command":"Nope"})"));
    EXPECT_FALSE(DecodeFileMessage("|GListFile|/|"));
    EXPECT_FALSE(DecodeFileMessage("{\"Command\":"));
    EXPECT_FALSE(DecodeFileMessage("|SendFile|C|" + std::string(70000, 'A') + "|"));
}

TEST(FileTrans, HostEventsBecomeFiletransFields)
{
    TFileTransReporter r;
    TFileHostEvent e;
    e.IdFile = "ID";
    e.IdHost = "123";
    e.FileName = "a.txt";
    e.FileSize = 3;
    e.TransferType = TTRansferType::TTReceive;
    e.Event = TFT_Event::TFT_Add;
    // With 1 as the second argument a field set comes back; with -1 nothing comes back, though the
    // error line is still written.
    auto f = r.Convert(e, 1);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->status, "WAITING");
    EXPECT_EQ(f->progress, 0);
    EXPECT_EQ(f->operation, "RECEIVE");
    e.Event = TFT_Event::TFT_Progress;
    e.TotalBytesSendedOfFile = 1;
    // 1 of 3 bytes gives 33.
    EXPECT_EQ(r.Convert(e, 1)->progress, 33);
    // The reporter remembers the last progress it gave, so an unchanged value yields nothing.
    EXPECT_FALSE(r.Convert(e, 1)) << "the same progress twice";
    e.TotalBytesSendedOfFile = 99; // a peer's count beyond the size
    // A byte count beyond the size is capped at 100.
    EXPECT_EQ(r.Convert(e, 1)->progress, 100);
    e.Event = TFT_Event::TFT_Complete;
    e.FileStatus = TQRTCFileTrasnferStatus::FTS_Verifying;
    EXPECT_EQ(r.Convert(e, 1)->status, "VERIFING");
    e.FileStatus = TQRTCFileTrasnferStatus::FTS_FileError;
    std::string line;
    auto err = r.Convert(e, 1, &line);
    EXPECT_EQ(err->status, "ERROR");
    EXPECT_EQ(err->progress, 100);
    EXPECT_NE(line.find("ERROR : ID : a.txt"), std::string::npos);
    TFileHostEvent empty = e;
    empty.IdFile = "E";
    empty.FileSize = 0;
    empty.Event = TFT_Event::TFT_Progress;
    // A zero-size file reports 100 straight away.
    EXPECT_EQ(r.Convert(empty, 1)->progress, 100);
    empty.TransferType = TTRansferType::TTSend;
    empty.IdFile = "F";
    EXPECT_EQ(r.Convert(empty, 1)->operation, "SEND");
    line.clear();
    EXPECT_FALSE(r.Convert(e, -1, &line)) << "no host application";
    EXPECT_NE(line.find("ERROR : ID : a.txt"), std::string::npos) << "the error is still logged";
}

// With several chunk requests in flight, a re-requested chunk's late twin
// may arrive after the last chunk finished and released the file.
TEST(FileControl, ATwinAfterTheFileWasReleasedIsADuplicate)
{
    char folder[] = "/tmp/qfcontrol-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    TFileControlInit init;
    init.FileName = "/s/a.bin";
    init.IdPeer = "p";
    init.DeviceSource = init.DeviceDest = "LNX";
    init.DestPath = std::string(folder) + "/";
    init.FinalName = "a.bin";
    // Two full chunks, so chunk 2 is the last one.
    init.FileSize = 2 * kChunkSize;
    std::string error;
    auto f = TFileControl::CreateReceiver(init, error);
    ASSERT_TRUE(f) << error;
    const std::string chunk(static_cast<size_t>(kChunkSize), 'x');
    int64_t written = 0;
    EXPECT_EQ(f->WriteChunk(chunk.data(), chunk.size(), 1, "", written, error), TWriteOutcome::Written) << error;
    EXPECT_EQ(f->WriteChunk(chunk.data(), chunk.size(), 2, "", written, error), TWriteOutcome::Written) << error;
    f->ReleaseFile();
    // After ReleaseFile, the repeated chunk 2 must come back as Duplicate instead of reopening the
    // file or failing.
    EXPECT_EQ(f->WriteChunk(chunk.data(), chunk.size(), 2, "", written, error), TWriteOutcome::Duplicate);
    std::filesystem::remove_all(folder);
}
