// Received messages, fed to a peer as the engine delivers them: each kind
// reaches its handler with its body, malformed ones are dropped.
#include "ProtocolFixture.h"

#include "session/engine/QRTCVideQualityParameters.h"

using namespace qrtc;
using namespace qrtc::test;

namespace {

// UTF-16LE bytes, the clipboard encoding from 40301002 on.
TBytes U16(const std::string& utf8) { return Utf8ToUtf16LE(utf8); }

} // namespace

TEST(ReceivePackets, EachKindReachesItsEvent)
{
    ControllerRig rig;
    std::vector<std::string> seen;
    auto& c = *rig.control;
    c.OnReceiveChatMessage = [&](const IPeer&, const std::string& t) { seen.push_back("chat:" + t); };
    c.OnReceiveClipboard = [&](const IPeer&, const std::string& f, const std::string& t) { seen.push_back(f + ":" + t); };
    c.OnReceiveFileList = [&](const IPeer&, char type, const TBytes& d) { seen.push_back(std::string("list") + type + ":" + d); };
    c.OnReceiveFileToPrint = [&](const IPeer&, const std::string& id, int chunk, int n, int size, const std::string& sum,
                                 const TBytes& d) {
        seen.push_back("print:" + id + "|" + std::to_string(chunk) + "|" + std::to_string(n) + "|" +
                       std::to_string(size) + "|" + d + "|" + sum);
    };
    // The chunk handler receives the whole chunk. Dropping the 48-byte header that MakeFileChunk
    // builds leaves only the data.
    c.OnWriteChunkReceived = [&](const IPeer&, const TBytes& d) { seen.push_back("chunk:" + d.substr(48)); };
    rig.peer->SetFullversionRemote(40301001); // old chunk procedure: written on the delivering thread

    const std::string fileId = "0123456789ABCDEF0123456789ABCDEF";
    struct Case {
        TBytes message;
        std::string expected; // empty: dropped
    } cases[] = {
        {"5hello", "chat:hello"},
        {"5bad\xFF", ""},
        {"2Lfile\r\n", "listL:file\r\n"},
        {"2Dgone\r\n", "listD:gone\r\n"},
        {"2Rdel\r\n", "listR:del\r\n"},
        {"2Ssend\r\n", "listS:send\r\n"},
        {"2Xodd\r\n", "listL:Xodd\r\n"}, // unknown type kept in the body
        {"7La#b", "listL:a#b"},
        {"7Xa#b", ""},
        {"7", ""},
        {"8" + std::string(18, 'F') + "001002000003abcSUM", "print:" + std::string(18, 'F') + "|1|2|3|abc|SUM"},
        {"8" + std::string(18, 'F') + "001002000009abcSUM", ""}, // stated length beyond the bytes
        {"8" + std::string(18, 'F') + "00100200000", ""},        // header cut short
        {"1" + MakeFileChunk('C', fileId, 1, "data"), "chunk:data"},
        {"1" + MakeFileChunk('C', fileId, 1, "data") + "x", ""},
        {"4plain", "CLIPTXT:plain"}, // UTF-8 from a peer not above 40301001
        {"9" + U16("/tmp/a.txt"), "CLIPFILE:/tmp/a.txt"},
        {"Z what", ""},
    };
    // Each row is delivered alone; an empty expected means no handler may fire. With kind 2, an
    // unknown type falls back to L and keeps X in the body, while kind 7 drops it. A print chunk
    // is an 18-character id, a 3-digit chunk, 3-digit count and 6-digit size, the data, then the
    // checksum. So "001002000003abcSUM" gives chunk 1, count 2, size 3, data "abc" and sum "SUM".
    // A stated size beyond the bytes present is dropped.
    for (const auto& k : cases) {
        seen.clear();
        rig.Deliver(k.message);
        if (k.expected.empty())
            EXPECT_TRUE(seen.empty()) << k.message;
        else
            EXPECT_EQ(seen, std::vector<std::string>{k.expected}) << k.message;
    }
}

TEST(ReceivePackets, ClipboardPrefixAndEncodingFollowTheSendersVersion)
{
    struct Case {
        int version;
        TBytes message;
        std::string text;
    } cases[] = {
        {40301001, "4ab", "ab"},                        // one byte stripped, UTF-8
        {40301002, "4" + U16("ab"), "ab"},              // one byte stripped, UTF-16
        {40504004, "4" + U16("ab"), "ab"},
        {40504005, "4?" + U16("ab"), "ab"},             // two bytes stripped
    };
    // Each case gets a rig at that version. From 40301002 the text is UTF-16, and from 40504005
    // one extra byte follows the kind, matching ClipboardIsUtf16 and ClipboardHasTwoBytePrefix.
    for (const auto& c : cases) {
        ControllerRig rig(TPeerType::TPType_Host, "PC", c.version);
        std::vector<std::string> texts;
        rig.control->OnReceiveClipboard = [&](const IPeer&, const std::string&, const std::string& t) { texts.push_back(t); };
        rig.Deliver(c.message);
        EXPECT_EQ(texts, std::vector<std::string>{c.text}) << c.version;
    }
}

TEST(ReceivePackets, ExtendedClipboardIsDecodedOnceWhenComplete)
{
    ControllerRig rig(TPeerType::TPType_Host, "PC", 40504005);
    std::vector<std::string> texts;
    rig.control->OnReceiveClipboard = [&](const IPeer&, const std::string& f, const std::string& t) {
        EXPECT_EQ(f, "CLIPTXT");
        texts.push_back(t);
    };
    const std::string more("C\0C\0", 4), last("C\0E\0", 4);
    // Fragments prefixed "C\0C\0" are held back.
    rig.Deliver(more + U16("Hello, "));
    rig.Deliver(more + U16("wide "));
    EXPECT_TRUE(texts.empty());
    // "C\0E\0" closes the transfer. The fragments are joined and decoded once, so the three-byte
    // euro sign arrives whole.
    rig.Deliver(last + U16("world \xE2\x82\xAC"));
    EXPECT_EQ(texts, std::vector<std::string>{"Hello, wide world \xE2\x82\xAC"});
    // A closing fragment with nothing pending yields just its own text, so the buffer was emptied
    // after the last completion.
    rig.Deliver(last + U16("next"));
    EXPECT_EQ(texts.back(), "next");
}

TEST(ReceivePackets, PlainClipboardTextIsNotHeldBackByAnUnfinishedTransfer)
{
    ControllerRig rig(TPeerType::TPType_Host, "PC", 40504005);
    std::vector<std::string> texts;
    rig.control->OnReceiveClipboard = [&](const IPeer&, const std::string&, const std::string& t) { texts.push_back(t); };
    // This transfer never ends, yet each later plain clipboard message is delivered at once on its
    // own.
    rig.Deliver(std::string("C\0C\0", 4) + U16("the sender gave up here"));
    rig.Deliver("4?" + U16("later copy"));
    rig.Deliver("4?" + U16("and another"));
    EXPECT_EQ(texts, (std::vector<std::string>{"later copy", "and another"}));
}

TEST(ReceivePackets, CursorIconNeedsMoreThanTenBytes)
{
    ControllerRig rig;
    // Six name bytes with a trailing space, then the hot spot as two big-endian 16-bit values, 3
    // and 4. Ten bytes alone carry no image.
    const TBytes header = std::string("ARROW ", 6) + std::string("\x00\x03\x00\x04", 4);
    rig.Deliver("6" + header);
    EXPECT_TRUE(rig.viewer->customCursors.empty());
    EXPECT_EQ(rig.LogCount("[ClientWebRTCReceiveCustomScreenIcon] bad data 10"), 1);
    // One more byte is enough. It becomes the png, and the name is delivered without its trailing
    // space.
    rig.Deliver("6" + header + "P");
    ASSERT_EQ(rig.viewer->customCursors.size(), 1u);
    EXPECT_EQ(rig.viewer->customCursors[0].name, "ARROW");
    EXPECT_EQ(rig.viewer->customCursors[0].hotX, 3);
    EXPECT_EQ(rig.viewer->customCursors[0].hotY, 4);
    EXPECT_EQ(rig.viewer->customCursors[0].png, "P");
}

TEST(ReceivePackets, DesktopEventsOnlyFromAControllingPeerAllowedToControl)
{
    ControllerRig host(TPeerType::TPType_Control);
    std::vector<std::string> events;
    host.control->OnReceiveDesktopEvent = [&](const IPeer&, const TBytes& e) { events.push_back(e); };
    const IPeer other = host.AddPeer("CTRL2", TPeerType::TPType_Control, "PC", 40704006);
    // Only the valid, non-empty event reaches the handler. Invalid UTF-8 is logged once, and a
    // bare kind byte is dropped.
    host.Deliver("3MM|10|20|");
    host.Deliver("3MM|\xC3|");
    host.Deliver("3");
    EXPECT_EQ(events, std::vector<std::string>{"MM|10|20|"});
    EXPECT_EQ(host.LogCount("[ClientWebRTCReceiveDesktopEvent] Invalid UTF-8: "), 1);
    // The accepted event names the last acting peer and raises its notice.
    EXPECT_EQ(host.control->IDControlLastAction(), "HOST1");
    // The accepted event records its sender as the last acting peer and raises one TPE_DeskEvent
    // notice.
    EXPECT_EQ(host.peerEvents, (std::vector<std::pair<std::string, TPerrEvent>>{{"HOST1", TPerrEvent::TPE_DeskEvent}}));
    host.Deliver("3MM|12|22|", other);
    EXPECT_EQ(host.control->IDControlLastAction(), "CTRL2");
    other->SetOnlyWieving(true);
    // Once CTRL2 is view-only, its event is dropped, and neither the last acting peer nor the
    // notices change.
    host.Deliver("3MM|11|21|", other);
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(host.control->IDControlLastAction(), "CTRL2");
    EXPECT_EQ(host.peerEvents.size(), 2u);
    // DropPathExecuted raises TPE_DropPath for the named peer.
    host.control->DropPathExecuted("HOST1");
    EXPECT_EQ(host.peerEvents.back(), (std::pair<std::string, TPerrEvent>{"HOST1", TPerrEvent::TPE_DropPath}));

    // A viewer never carries out input sent to it by its host.
    ControllerRig viewer;
    viewer.control->OnReceiveDesktopEvent = [&](const IPeer&, const TBytes& e) { events.push_back(e); };
    // A rig with a host peer is in the viewer role. An event from the host raises nothing and
    // records no acting peer.
    viewer.Deliver("3KD|65|");
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(viewer.control->IDControlLastAction(), "");
}
