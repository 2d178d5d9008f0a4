/*
 * Drives a TPeer with raw messages and records, through RecordingClient, which IWebrtcClient
 * callback each one reaches and with what bytes. The kind byte at the front selects the callback,
 * and some kinds carry a second letter or a fixed-width header. Extended clipboard text arrives as
 * UTF-16 fragments that the peer assembles and hands over once. Further tests cover the
 * assembler's staleness and size cap, peer defaults, the JSON file transfer rule, and
 * TPeersConnected as a store keyed by peer id.
 */
#include "session/engine/RTCTPeerClass.h"
#include "session/engine/RTCPeersConnected.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qrtc;

namespace {

// Records which client operation a message reached, with what.
class RecordingClient : public IWebrtcClient {
public:
    struct Call {
        std::string op;
        TBytes data;
    };
    std::vector<Call> calls;
    bool clipboardEvent = true; // stands for "OnReceiveCliBoard is assigned"

    void Add(const char* op, const TBytes& d) { calls.push_back({op, d}); }
    void RemovePeer(const std::string& id) override { Add("RemovePeer", id); }
    void DoReceiveData(const IPeer&, const std::string& t) override { Add("Data", t); }
    void DoReceiveDataByte(const IPeer&, const TBytes& d) override { Add("DataByte", d); }
    void DoReceiveFilesList(const IPeer&, const TBytes& d) override { Add("FilesList", d); }
    // The type letter and the data are joined with '|' so that one string can be compared.
    void DoReceiveFilesListFOO(const IPeer&, char t, const TBytes& d) override { Add("FilesListFOO", std::string(1, t) + "|" + d); }
    void DoReceiveFilesToDelete(const IPeer&, const TBytes& d) override { Add("FilesToDelete", d); }
    void DoReceiveFilesDeleted(const IPeer&, const TBytes& d) override { Add("FilesDeleted", d); }
    void DoReceiveFilesToSend(const IPeer&, const TBytes& d) override { Add("FilesToSend", d); }
    void DoReceiveDesktopEvent(const IPeer&, const TBytes& d) override { Add("DesktopEvent", d); }
    void DoReceiveClipboard(const IPeer&, const TBytes& d) override { Add("Clipboard", d); }
    // Instead of logging, the fragment goes back to the peer, which assembles it; only what the
    // peer reports afterwards lands in calls.
    void DoReceiveClipboardEX(const IPeer& p, const TBytes& d) override
    {
        if (clipboardEvent)
            p->ReceiveClipboardEX(d);
    }
    void DoReceiveClipboardHDROP(const IPeer&, const TBytes& d) override { Add("ClipboardHDROP", d); }
    void DoReceiveChatMessage(const IPeer&, const TBytes& d) override { Add("Chat", d); }
    void DoReceiveCustomScreenIcon(const IPeer&, const TBytes& d) override { Add("Icon", d); }
    void DoStatusChanged(const IPeer&, TWebrtcState) override {}
    void DoReceiveFileToPrint(const IPeer&, const std::string& id, int chunk, int n, int size, const std::string& sum,
                              const TBytes& d) override
    {
        // Fields are joined with '|' in the order id, chunk, count, size, checksum, data.
        Add("Print", id + "|" + std::to_string(chunk) + "|" + std::to_string(n) + "|" + std::to_string(size) + "|" +
                         sum + "|" + d);
    }
    // The connection, stream and lookup callbacks do nothing, and GetPeer and ContainPeer report
    // no peer.
    void DoCreateSuccess(const IPeer&, uint64_t) override {}
    void DoAddRemoteStream(const IPeer&, uint64_t) override {}
    void AddStream(uint64_t) override {}
    void DoAddIceCandidate(const IPeer&, uint64_t) override {}
    uint64_t CreatePeerConnection(const PeerConnectionCallback&) override { return 0; }
    void DoRemoteFrame(const IPeer&, const uint8_t*, int, int) override {}
    void DoRemoteFrameStored(const IPeer&, const FramePtr&) override {}
    bool GetPeer(const std::string&, IPeer&) override { return false; }
    bool ContainPeer(const std::string&) override { return false; }
    int CountPeer() override { return 0; }
};

// Widens ASCII to UTF-16LE by appending a zero byte after each character: "CC" becomes "C\0C\0".
TBytes U16(const std::string& ascii)
{
    TBytes out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

struct Fixture {
    std::shared_ptr<RecordingClient> client = std::make_shared<RecordingClient>();
    // The fourth argument is the endpoint, as the EndPoint check in
    // PeersConnectedKeysByIdAndHandsEntriesBack shows.
    IPeer peer = TPeer::Create(client, nullptr, "P1", 0, "PC", TPeerType::TPType_Host);
    void Receive(const TBytes& m) { peer->ReceiveMessage(reinterpret_cast<const uint8_t*>(m.data()), m.size()); }
};

} // namespace

TEST(ClientPeer, MessagesRouteByKindByte)
{
    // Built with an explicit length, because a string literal would stop at the NUL.
    const std::string nul("\0", 1);
    // The kind byte is always stripped. "2" takes a second letter D, L, R or S that is stripped
    // too, while any other letter stays in the FilesList data. "7" is passed on with its letter
    // for L, but "7X" and a bare "7" are dropped. "8" has an 18-character id, a 3-digit chunk, a
    // 3-digit count and a 6-digit length, then that many data bytes, then the checksum. Unknown
    // kinds and broken headers reach no callback.
    const struct {
        TBytes message;
        const char* op; // nullptr: dropped
        TBytes data;
    } table[] = {
        {"0|HELLO|", "Data", "|HELLO|"},
        {"1C" + nul + "chunk", "DataByte", "C" + nul + "chunk"},
        {"2Dx\r\n", "FilesDeleted", "x\r\n"},
        {"2Lx\r\n", "FilesList", "x\r\n"},
        {"2Rx\r\n", "FilesToDelete", "x\r\n"},
        {"2Sx\r\n", "FilesToSend", "x\r\n"},
        {"2Xx\r\n", "FilesList", "Xx\r\n"},
        {"2", "FilesList", ""},
        {"3MM|1|2|", "DesktopEvent", "MM|1|2|"},
        {"4abc", "Clipboard", "abc"},
        {"5hi", "Chat", "hi"},
        {"6icon", "Icon", "icon"},
        {"7Lone#two", "FilesListFOO", "L|one#two"},
        {"7Xone", nullptr, ""},
        {"7", nullptr, ""},
        {"9" + U16("f"), "ClipboardHDROP", U16("f")},
        {"8ABCDEFGHIJKLMNOPQR001002000003xyzSUM", "Print", "ABCDEFGHIJKLMNOPQR|1|2|3|SUM|xyz"},
        {"8ABCDEFGHIJKLMNOPQR001002000009xyz", nullptr, ""}, // length beyond the message
        {"8ABCDEFGHIJKLMNOPQR00100200000", nullptr, ""},      // header cut short
        {"8ABCDEFGHIJKLMNOPQR0010020000-1xyz", nullptr, ""},  // not digits
        {"Z??", nullptr, ""},
    };
    for (const auto& row : table) {
        // A fresh Fixture per row, so calls from earlier rows never count.
        Fixture f;
        f.Receive(row.message);
        if (!row.op) {
            EXPECT_TRUE(f.client->calls.empty()) << row.message;
            continue;
        }
        ASSERT_EQ(f.client->calls.size(), 1u) << row.message;
        EXPECT_EQ(f.client->calls[0].op, row.op) << row.message;
        EXPECT_EQ(f.client->calls[0].data, row.data) << row.message;
    }
}

TEST(ClientPeer, ClipboardTextLosesOneOrTwoBytesByRemoteVersion)
{
    // With remote version 40504004 only the kind byte is removed; with 40504005 the byte after it
    // goes as well.
    for (const auto& [version, expected] : {std::pair{40504004, "xabc"}, std::pair{40504005, "abc"}}) {
        Fixture f;
        f.peer->SetFullversionRemote(version);
        f.Receive("4xabc");
        ASSERT_EQ(f.client->calls.size(), 1u);
        EXPECT_EQ(f.client->calls[0].data, expected) << version;
    }
}

TEST(ClientPeer, ExtendedClipboardIsHandedOverOnceWithTheLastFragment)
{
    Fixture f;
    // These fragments start with UTF-16 "CC" rather than a kind digit and reach
    // DoReceiveClipboardEX; the marker is stripped and the rest is kept.
    f.Receive(U16("CC") + U16("Hel"));
    f.Receive(U16("CC") + U16("lo"));
    EXPECT_TRUE(f.peer->ClipboardInProgress());
    EXPECT_TRUE(f.client->calls.empty());
    // "CE" ends the transfer: "Hel", "lo" and " you" are joined and handed over in a single call.
    f.Receive(U16("CE") + U16(" you"));
    ASSERT_EQ(f.client->calls.size(), 1u);
    EXPECT_EQ(f.client->calls[0].data, U16("Hello you"));
    EXPECT_FALSE(f.peer->ClipboardInProgress());
    // After a finished transfer, a lone "CE" fragment is a complete text by itself.
    f.Receive(U16("CE") + U16("new"));
    EXPECT_EQ(f.client->calls.back().data, U16("new"));

    // Without a clipboard subscriber nothing accumulates.
    Fixture g;
    // When the client does not pass fragments on, the peer never starts a transfer.
    g.client->clipboardEvent = false;
    g.Receive(U16("CC") + U16("x"));
    EXPECT_FALSE(g.peer->ClipboardInProgress());
}

TEST(ClientPeer, ClipboardTextOfASenderThatGaveUpGoesStale)
{
    Fixture f;
    // The clock starts one hour after its epoch, and the lambda reads now by reference, so
    // advancing now moves the peer's clock.
    auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    f.peer->SetClipboardClock([&] { return now; });
    f.Receive(U16("CC") + U16("abandoned "));
    now += TClipboardAssembler::kStaleAfter; // a fragment just in time still belongs to it
    f.Receive(U16("CC") + U16("part "));
    // More than kStaleAfter has passed since the last fragment, so the transfer counts as
    // abandoned.
    now += TClipboardAssembler::kStaleAfter + std::chrono::seconds(1);
    EXPECT_FALSE(f.peer->ClipboardInProgress());
    // A plain clipboard text is never held back by a transfer in the middle.
    f.Receive("4plain");
    // The abandoned text is not prefixed, so "fresh" is handed over on its own.
    f.Receive(U16("CE") + U16("fresh"));
    ASSERT_EQ(f.client->calls.size(), 2u);
    EXPECT_EQ(f.client->calls[0].data, "plain");
    EXPECT_EQ(f.client->calls[1].data, U16("fresh"));
}

TEST(ClientPeer, ClipboardTextBeyondTheCapIsDroppedUpToItsLastFragment)
{
    // A cap of 8 bytes; Add(data, length, last) returns text only for the last fragment of a
    // transfer that stayed within the cap.
    TClipboardAssembler small(8);
    EXPECT_FALSE(small.Add("abcdef", 6, false));
    EXPECT_FALSE(small.Add("ghij", 4, false)); // 10 bytes: over the cap
    EXPECT_FALSE(small.Add("kl", 2, true));    // the rest of it, still dropped
    // The transfer after a dropped one starts clean and is returned whole.
    EXPECT_EQ(small.Add("ok", 2, true), std::optional<std::string>("ok"));
}

TEST(ClientPeer, AttributesAndJsonFileTransferRule)
{
    // PC is allowed from version 40704006 but not at 40704005. MAC with JSON version 0 is refused
    // even at 50000000, yet allowed with JSON version 1 at version 0.
    const struct {
        const char* device;
        int version, json;
        bool allowed;
    } table[] = {
        {"PC", 40704005, 0, false}, {"PC", 40704006, 0, true}, {"MAC", 50000000, 0, false}, {"MAC", 0, 1, true},
    };
    for (const auto& row : table) {
        auto client = std::make_shared<RecordingClient>();
        IPeer peer = TPeer::Create(client, nullptr, "id", 3, row.device, TPeerType::TPType_Control);
        // A new peer shares the clipboard and files, is not view-only and starts in pcNEW.
        EXPECT_TRUE(peer->GetShareClipboard());
        EXPECT_TRUE(peer->GetShareFiles());
        EXPECT_FALSE(peer->GetOnlyWieving());
        EXPECT_EQ(peer->GetConnectionStatus(), TPeerConnectionStatus::pcNEW);
        peer->SetFullversionRemote(row.version);
        peer->SetJSonVer(row.json);
        EXPECT_EQ(peer->GetAllowJSONFileTransfer(), row.allowed) << row.device << " " << row.version;
    }
}

TEST(ClientPeer, PeersConnectedKeysByIdAndHandsEntriesBack)
{
    auto client = std::make_shared<RecordingClient>();
    TPeersConnected peers;
    IPeer a = TPeer::Create(client, nullptr, "A", 0, "PC", TPeerType::TPType_Host);
    IPeer a2 = TPeer::Create(client, nullptr, "A", 1, "PC", TPeerType::TPType_Host);
    // AddOrReplace returns the entry it replaced, or nullptr when the id was new; a2 takes the
    // place of a under "A".
    EXPECT_EQ(peers.AddOrReplace(a), nullptr);
    EXPECT_EQ(peers.AddOrReplace(a2), a);
    EXPECT_EQ(peers.Count(), 1);
    int seen = 0;
    EXPECT_TRUE(peers.WithPeer("A", [&](const IPeer& p) { seen = p->EndPoint(); }));
    EXPECT_EQ(seen, 1);
    // Remove(a) returns false and leaves a2 stored, because a is no longer the entry held for "A".
    EXPECT_FALSE(peers.Remove(a));
    // GetOrAdd calls the factory only for a missing id and returns the stored entry.
    EXPECT_EQ(peers.GetOrAdd("B", [&] { return TPeer::Create(client, nullptr, "B", 2, "PC", TPeerType::TPType_Host); })->Id(), "B");
    // ExtractById hands back the entry it removed; removing "A" again finds nothing.
    EXPECT_EQ(peers.ExtractById("A"), a2);
    EXPECT_EQ(peers.RemoveById("A"), nullptr);
    // Clear returns the entries it removed, here only "B".
    EXPECT_EQ(peers.Clear().size(), 1u);
    EXPECT_EQ(peers.Count(), 0);
}
