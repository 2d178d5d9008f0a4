/*
 * Pins the exact JSON text that each GF_Msg builder produces for the pipe, and how
 * GF_ParsePipeLine reads incoming lines. Outputs are compared byte for byte, so key order, numbers
 * written as strings and omitted optional keys are all part of what is checked. Further tests
 * cover the clipboard file-list builder, the replacement of invalid UTF-8 and the choice of the
 * incoming command.
 */
#include "hostlink/UN_PipeMessages.h"

#include <gtest/gtest.h>

namespace {

TEST(PipeMessages, ExactBytesOfEveryOutgoingCommand)
{
    // The values are positional, and each one reappears in the same order in the CONSTAT
    // expectation below, which shows how the fields map to keys.
    TConnectionStatMsg stat{"123456789", "g-1", "host", "127.0.0.1", "udp", "srflx", "10.0.0.1", "tcp", "203.0.113.9"};
    // Here true and false come out as OnClipboard "1" and DragDropFile "0", and the numbers 33 and
    // 3 come out as quoted strings.
    TFileTransMsg ft{"ABCDEF", "a.txt", "C:/tmp", 33, "123456789", "SEND", "TRANSFERING", 3, true, false};
    // Numbers are written as JSON strings except the candidate label, which stays a number. An
    // empty video quality becomes VQ_Medium, ADDNOTE omits ticket_solved when it is false, and
    // REFTOP with OPCLOSE omits the progress keys. In INVCON the arguments true, false, true give
    // AllowOnlyVieving "0", AllowFileSharing "0" and ShareClipboard "1".
    const std::pair<std::string, std::string> cases[] = {
        {GF_MsgSEMEFO(4242), R"({"command":"SEMEFO","WinHandle":"4242"})"},
        {GF_MsgWAKEUPME(77), R"({"command":"WAKEUPME","handle":"77"})"},
        {GF_MsgGOFOGRD(), R"({"command":"GOFOGRD"})"},
        {GF_MsgCONTOHOST("123456789"), R"({"command":"CONTOHOST","id":"123456789"})"},
        {GF_MsgCRECHAT("1"), R"({"command":"CRECHAT","id":"1"})"},
        {GF_MsgOPENCHAT("1"), R"({"command":"OPENCHAT","id":"1"})"},
        {GF_MsgAnswer("1", ""), R"({"command":"Answer","id":"1","VideoQuality":"VQ_Medium"})"},
        {GF_MsgAnswer("1", "VQ_Poor"), R"({"command":"Answer","id":"1","VideoQuality":"VQ_Poor"})"},
        {GF_MsgDISTOHOST("1", 65, "s-9"),
         R"({"command":"DISTOHOST","target_host_id":"1","effective_time":"65","session_id":"s-9"})"},
        {GF_MsgUPDSST("1", 12, "SharedScreenShot1", 320, 180, 230400),
         R"({"command":"UPDSST","id":"1","time_passed":"12","img_name":"SharedScreenShot1","img_width":"320","img_height":"180","buff_size":"230400"})"},
        {GF_MsgADDNOTE("1", "s", "fixed it", true),
         R"({"command":"ADDNOTE","id_host":"1","id_session":"s","note":"fixed it","ticket_solved":"1"})"},
        {GF_MsgADDNOTE("1", "s", "n", false), R"({"command":"ADDNOTE","id_host":"1","id_session":"s","note":"n"})"},
        {GF_MsgDISNOTE(), R"({"command":"DISNOTE"})"},
        {GF_MsgCHTHSTA(), R"({"command":"CHTHSTA","status":"3"})"},
        {GF_MsgINVCON("1", true, false, true, {"Monitor 1", "Monitor 2"}),
         R"({"command":"INVCON","idhost":"1","AllowOnlyVieving":"0","AllowFileSharing":"0","ShareClipboard":"1","Monitors":["Monitor 1","Monitor 2"]})"},
        {GF_MsgGRPADB(), R"({"command":"GRPADB"})"},
        {GF_MsgADDTAB("1", "pw", "g7"), R"({"command":"ADDTAB","idhost":"1","passwordhost":"pw","idgroup":"g7"})"},
        {GF_MsgCONSTAT(stat),
         R"({"command":"CONSTAT","RemoteHost":"123456789","GuidHost":"g-1","RemoteCandidateType":"host","RemoteCandidateIp":"127.0.0.1","RemoteCandidateProtocol":"udp","LocalCandidateType":"srflx","LocalCandidateIp":"10.0.0.1","LocalCandidateProtocol":"tcp","RemoteIP":"203.0.113.9"})"},
        {GF_MsgRIGHTS("1", true, false, true),
         R"({"command":"RIGHTS","id":"1","AllowControl":"1","AllowFileSharing":"0","ShareClipboard":"1"})"},
        {GF_MsgCreateSuccess("answer", "v=0\r\na=x/y\r\n"),
         R"({"command":"createsuccess","type":"answer","sdp":"v=0\r\na=x/y\r\n"})"},
        {GF_MsgCandidate(0, "0", "candidate:1 1 UDP 2 127.0.0.1 5000 typ host"),
         R"({"command":"candidate","label":0,"id":"0","candidate":"candidate:1 1 UDP 2 127.0.0.1 5000 typ host"})"},
        {GF_MsgRECEIVECHATMSG(TPipeJson{{"text", "hi"}, {"chatRoomInfo", {{"peers", TPipeJson::array({"a"})}}}}),
         R"({"command":"RECEIVECHATMSG","msgtopeer":{"text":"hi","chatRoomInfo":{"peers":["a"]}}})"},
        {GF_MsgREFTOPFile("F1", "doc.pdf", "Doc"), R"({"command":"REFTOP","id":"F1","FileName":"doc.pdf","TitleDoc":"Doc"})"},
        {GF_MsgREFTOPProgress("F1", "OPSHOWP", 50, 10, 20),
         R"({"command":"REFTOP","id":"F1","op":"OPSHOWP","Progress":"50","Sending":"10","ToSend":"20"})"},
        {GF_MsgREFTOPProgress("F1", "OPCLOSE", 0, 0, 0), R"({"command":"REFTOP","id":"F1","op":"OPCLOSE"})"},
        {GF_MsgFILETRANS(ft),
         R"({"command":"FILETRANS","idfile":"ABCDEF","FileName":"a.txt","destination":"C:/tmp","progress":"33","control":"123456789","operation":"SEND","status":"TRANSFERING","filesize":"3","OnClipboard":"1","DragDropFile":"0"})"},
        {GF_MsgSTOCLIP(), R"({"command":"STOCLIP"})"},
        {GF_MsgAUTOELEVATE("admin", "pw", "dom"),
         R"({"command":"AUTOELEVATE","username":"admin","password":"pw","domain":"dom"})"},
        {GF_MsgPREPARECLIPTXT("1", "PC", "text"),
         R"({"command":"PREPARECLIPFILE","peer":"1","device":"PC","clipboardtype":"CLIPTXT","txt":"text"})"},
    };
    // Every pair is checked, so each mismatch is reported on its own rather than stopping at the
    // first.
    for (const auto& [got, want] : cases)
        EXPECT_EQ(got, want);
}

TEST(PipeMessages, ClipboardFileListKeepsOnlyUsableEntries)
{
    // file1 has type F and fSize 0, and it is the only entry left out of the output. The D entry
    // with an empty filename and zero size is kept.
    const std::string clip = R"({"numfiles":"4",
        "file0":{"filename":"a.txt","fSize":"10","type":"F","lastWrite":"t0","relativepath":"x/"},
        "file1":{"filename":"empty.txt","fSize":"0","type":"F"},
        "file2":{"filename":"","folder":"dir","type":"D","fSize":"0","lastWrite":"t2"},
        "file3":{"filename":"b.bin","fSize":"5","type":"F","folder":"f"}})";
    // fSize becomes filesize, and lastWrite becomes lastWRite, which is an empty string when the
    // input has none. relativepath and folder are copied only when they are present.
    EXPECT_EQ(GF_MsgPREPARECLIPFILE("1", "PC", clip),
              R"({"command":"PREPARECLIPFILE","peer":"1","device":"PC","clipboardtype":"CLIPFILE","files":[)"
              R"({"filename":"a.txt","relativepath":"x/","filesize":"10","type":"F","lastWRite":"t0"},)"
              R"({"filename":"","folder":"dir","filesize":"0","type":"D","lastWRite":"t2"},)"
              R"({"filename":"b.bin","folder":"f","filesize":"5","type":"F","lastWRite":""}]})");
    // When there is no usable entry, the result is an empty string rather than a message with an
    // empty files array.
    EXPECT_EQ(GF_MsgPREPARECLIPFILE("1", "PC", R"({"numfiles":"0"})"), "");
    // A huge count from the remote side only walks the entries present.
    EXPECT_NE(GF_MsgPREPARECLIPFILE("1", "PC", R"({"numfiles":"1000000000","file0":{"filename":"a","fSize":"1"}})"), "");
    // Input that is not JSON also gives an empty string instead of throwing.
    EXPECT_EQ(GF_MsgPREPARECLIPFILE("1", "PC", "not json"), "");
}

TEST(PipeMessages, InvalidUtf8IsReplacedNotThrown)
{
    // 0xFF is not valid UTF-8. The builder writes U+FFFD (EF BF BD) in its place and keeps the
    // bytes around it.
    const std::string msg = GF_MsgCRECHAT(std::string("a\xff" "b"));
    EXPECT_NE(msg.find("a\xEF\xBF\xBD" "b"), std::string::npos);
}

TEST(PipeMessages, IncomingCommandAndMsgOverride)
{
    EXPECT_EQ(GF_ParsePipeLine(R"({"command":"HELLO"})").command, "HELLO");
    // A msg key takes the place of command when both are present, and it also works on its own.
    EXPECT_EQ(GF_ParsePipeLine(R"({"command":"HELLO","msg":"message"})").command, "message");
    EXPECT_EQ(GF_ParsePipeLine(R"({"msg":"message"})").command, "message");
    // Malformed JSON clears parsed and fills error instead of throwing.
    const TPipeIncoming bad = GF_ParsePipeLine("{not json");
    EXPECT_FALSE(bad.parsed);
    EXPECT_FALSE(bad.error.empty());
    // Valid JSON that is not an object also counts as not parsed.
    EXPECT_FALSE(GF_ParsePipeLine("[1,2]").parsed);
    const TPipeIncoming n = GF_ParsePipeLine(R"({"command":"X","port":3478,"flag":true})");
    // GF_JsonTextOr renders non-string values as their JSON text, so the number 3478 reads as
    // "3478" and the boolean as "true".
    EXPECT_EQ(GF_JsonTextOr(n.doc, "port"), "3478");
    EXPECT_EQ(GF_JsonTextOr(n.doc, "flag"), "true");
}

} // namespace
