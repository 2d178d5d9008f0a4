// Messages a hostile or broken peer might send: each is dropped and the
// session keeps answering the heartbeat.
#include "ProtocolFixture.h"

using namespace qrtc;
using namespace qrtc::test;

TEST(HostileMessages, AreDroppedAndTheHeartbeatIsStillAnswered)
{
    // A valid 32-character id. The bad-id case replaces its first four characters with 'Z'.
    const std::string fileId = "0123456789ABCDEF0123456789ABCDEF";
    // The first byte is the kind, as in ReceiveTest: '0' is text, '1' a file chunk, '3' a desktop
    // event, '5' chat, '6' a cursor, '7' a file list, '8' a print chunk and 'C' extended
    // clipboard. Other entries send kind bytes the tests give no handler for.
    const std::vector<std::pair<const char*, TBytes>> hostile = {
        {"empty text", "0"},
        {"bare bar", "0|"},
        {"text with invalid UTF-8", "0|CORIGHTS|1|\xFF|1|"},
        {"text with NUL", std::string("0|Info|Screen|\0|", 16)},
        {"monitor count of 10^9", "0|Info|Screen|1920|1080|1|0|1000000000|"},
        {"active monitor out of range", "0|Info|Screen|1920|1080|1|5|2|"},
        {"negative size", "0|Info|Screen|-1920|1080|1|0|1|"},
        {"huge size", "0|Info|Screen|99999|99999|1|0|1|"},
        {"MonCHA count of 10^9", "0|MonCHA|1000000000|0|"},
        {"MonCHA active beyond count", "0|MonCHA|2|9|"},
        {"overlong resolution list", "0|MonRes|" + std::string(200000, '<') + "|"},
        {"ICHMonRes overflow", "0|ICHMonRes|99999999999999|1|"},
        {"truncated JSON", "0{\"Command\":\"LogonActive\",\"Text\":"},
        {"JSON array", "0[1,2,3]"},
        {"JSON with non-string member", "0{\"Command\":7}"},
        {"truncated chunk header", "1C0123"},
        {"chunk with bad id", "1" + MakeFileChunk('C', "ZZZZ456789ABCDEF0123456789ABCDEF", 1, "x")},
        {"chunk longer than stated", "1" + MakeFileChunk('C', fileId, 1, "abc") + "more"},
        {"chunk shorter than stated", ("1" + MakeFileChunk('C', fileId, 1, "abc")).substr(0, 50)},
        {"print chunk with wrong length", "8" + std::string(18, 'A') + "001001999999abc"},
        {"print chunk non-digit length", "8" + std::string(18, 'A') + "00100100000xabc"},
        {"cursor of ten bytes", "6" + std::string(10, 'A')},
        {"oversize cursor", "6" + std::string(2u << 20, 'A')},
        {"list type only", "7"},
        {"list X", "7Xa"},
        {"extended clipboard without flag", "C"},
        {"odd extended fragment", std::string("C\0C", 3)},
        {"desktop event invalid UTF-8", "3\xC3\x28"},
        {"chat invalid UTF-8", "5\xED\xA0\x80"},
        {"unknown kind", "Q|HeartBeat|GUI|"},
        {"kind byte only", "4"},
    };
    // A default rig is in the host-peer role, so the viewer would receive screen information.
    // Width and height are preset to 800x600 so that any change is visible.
    ControllerRig rig;
    int chunks = 0, clips = 0, chats = 0, events = 0, prints = 0;
    rig.control->OnWriteChunkReceived = [&](const IPeer&, const TBytes&) { ++chunks; };
    rig.control->OnReceiveClipboard = [&](const IPeer&, const std::string&, const std::string&) { ++clips; };
    rig.control->OnReceiveChatMessage = [&](const IPeer&, const std::string&) { ++chats; };
    rig.control->OnReceiveDesktopEvent = [&](const IPeer&, const TBytes&) { ++events; };
    rig.control->OnReceiveFileToPrint = [&](const IPeer&, const std::string&, int, int, int, const std::string&,
                                            const TBytes&) { ++prints; };
    rig.viewer->width = 800;
    rig.viewer->height = 600;
    for (const auto& [what, message] : hostile) {
        SCOPED_TRACE(what);
        // Clear before each message, so Texts holds only the answer to the following heartbeat.
        rig.transport->Clear();
        EXPECT_NO_THROW(rig.Deliver(message));
        rig.Text("|HeartBeat|GUI|");
        // Exactly one "|ImAlive|" per heartbeat shows the peer still parses text after every
        // hostile message.
        EXPECT_EQ(rig.transport->Texts("HOST1"), std::vector<std::string>{"|ImAlive|"});
    }
    // No handler fired. The viewer's size, monitor info, resolution changes, view-only flag and
    // custom cursors are all untouched.
    EXPECT_EQ(chunks + clips + chats + events + prints, 0);
    EXPECT_EQ(rig.viewer->width, 800);
    EXPECT_EQ(rig.viewer->height, 600);
    EXPECT_TRUE(rig.viewer->monitorsInfo.empty());
    EXPECT_TRUE(rig.viewer->resolutionChanges.empty());
    EXPECT_FALSE(rig.viewer->onlyViewing);
    EXPECT_TRUE(rig.viewer->customCursors.empty());
}

TEST(HostileMessages, DeepOrHugeJsonTextIsRefusedBeforeItIsBuilt)
{
    // About 70,000 levels: copying or dumping it recursively overflows a stack.
    const std::string deep = std::string(70000, '[') + std::string(70000, ']');
    const struct {
        const char* what;
        std::string text;
        const char* logged;
    } cases[] = {
        {"typed text", R"({"Command":"SimulateInput","Value":"x","Layout":)" + deep + "}", "JSON nested deeper than 64"},
        {"file command", R"({"Command":"FileComplete","Id":)" + deep + "}", "JSON nested deeper than 64"},
        {"over the size cap", R"({"Command":"SimulateInput","Value":")" + std::string(300000, 'x') + "\"}",
         "bytes from VIEWER1 refused"},
    };
    // Each case uses a fresh rig. Nesting deeper than 64 is refused before a JSON value is built,
    // and an oversized text is refused by a size cap. Each refusal is logged once and raises
    // nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ControllerRig rig(TPeerType::TPType_Control, "PC", 40704006, "VIEWER1");
        int raised = 0;
        rig.control->OnSimulateInput = [&](const IPeer&, const std::string&) { ++raised; };
        rig.control->OnFileCommand = [&](const IPeer&, const std::string&, const std::string&) { ++raised; };
        EXPECT_NO_THROW(rig.Text(c.text));
        EXPECT_EQ(raised, 0);
        EXPECT_EQ(rig.LogCount(c.logged), 1);
        // The controller still answers.
        rig.Text("|RERIGHTS|");
        // A new peer's default rights read "|CORIGHTS|0|1|0|": not view-only, file sharing on,
        // private mode off.
        EXPECT_EQ(rig.transport->Texts("VIEWER1"), std::vector<std::string>{"|CORIGHTS|0|1|0|"});
    }
    // Sixty-four levels are still a command.
    ControllerRig rig(TPeerType::TPType_Control, "PC", 40704006, "VIEWER1");
    int raised = 0;
    rig.control->OnSimulateInput = [&](const IPeer&, const std::string&) { ++raised; };
    // 63 brackets inside the enclosing object make 64 levels, the deepest that is still accepted
    // and raised.
    rig.Text(R"({"Command":"SimulateInput","Value":"x","Layout":)" + std::string(63, '[') + std::string(63, ']') + "}");
    EXPECT_EQ(raised, 1);
}

TEST(HostileMessages, AFloodOfOneRefusalIsLoggedOnce)
{
    const struct {
        const char* what;
        TBytes message;
        const char* logged;
    } floods[] = {
        {"bad chunk header", "1C0123", "bad chunk from"},
        {"invalid UTF-8 text", "0|x\xFF|", "invalid UTF-8 from"},
        {"bad screen information", "0|Info|Screen|-1|-1|1|0|1|", "bad screen info from"},
        {"cursor of ten bytes", "6" + std::string(10, 'A'), "bad data 10"},
    };
    // A thousand identical bad messages produce a single log line per kind of refusal, so a flood
    // cannot fill the log. The heartbeat is still answered afterwards.
    for (const auto& f : floods) {
        SCOPED_TRACE(f.what);
        ControllerRig rig;
        for (int i = 0; i < 1000; ++i)
            rig.Deliver(f.message);
        EXPECT_EQ(rig.LogCount(f.logged), 1);
        rig.transport->Clear();
        rig.Text("|HeartBeat|GUI|");
        EXPECT_EQ(rig.transport->Texts("HOST1"), std::vector<std::string>{"|ImAlive|"});
    }
}
