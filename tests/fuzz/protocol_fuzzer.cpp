// libFuzzer target: arbitrary bytes delivered to a peer as one data-channel
// message (the packet router, then the session controller of either role),
// and the same bytes through the command parser and the body readers.
//
// Input: byte 0 picks the receiving role and the sender's version; the rest
// is the message, kind byte first.
#include "session/protocol/QRTCCommandParser.h"
#include "session/protocol/QRTCDesktopControl.h"
#include "session/protocol/QRTCPacketCodec.h"

#include <cstddef>
#include <cstdint>

using namespace qrtc;

namespace {

// Accepts every send; the peers are the two the fuzzer talks through.
class AcceptingTransport : public IPeerTransport {
public:
    std::map<std::string, IPeer> peers;
    IPeer FindPeer(const std::string& id) override
    {
        auto it = peers.find(id);
        return it == peers.end() ? nullptr : it->second;
    }
    bool Send(TPeer&, TPackType, const TBytes&, uint64_t) override { return true; }
    bool SendClipboardEX(TPeer&, const TBytes&, bool, std::string&) override { return true; }
    uint64_t CreateFileChannel(TPeer&, std::string& label) override
    {
        label = "fuzz";
        return 1;
    }
};

// A viewer component that accepts everything it is told.
class NullViewer : public IWinViewer {
public:
    THostPC host;
    std::string IdRemoteHost() const override { return "HOST"; }
    THostPC& HostPC() override { return host; }
    void SetLastContact(std::chrono::steady_clock::time_point) override {}
    std::chrono::steady_clock::time_point LastContact() const override { return {}; }
    bool SendChatMessage(const std::string&) override { return true; }
    std::string SessionId() const override { return {}; }
    void SetSessionId(const std::string&) override {}
    void SetOnlyViewing(bool) override {}
    void SetActiveMonitor(int) override {}
    void SetAdviceToUpdateHost(bool) override {}
    void SetDesktop(int, int) override {}
    int64_t EffectiveConnectionTime() const override { return 0; }
    int64_t RemoteFullVersion() const override { return 0; }
};

struct World {
    std::shared_ptr<TWebRtcClientVcl> client = TWebRtcClientVcl::Create("/nonexistent-engine-folder");
    std::shared_ptr<AcceptingTransport> transport = std::make_shared<AcceptingTransport>();
    std::shared_ptr<TQRTCDesktopControl> control;
    IPeer host, controller; // the remote host (viewer role) and a controlling peer (host role)

    World()
    {
        TDesktopControlDeps deps;
        deps.Sleep = [](std::chrono::milliseconds) {};
        deps.Transport = transport;
        control = TQRTCDesktopControl::Create(client, deps);
        THostEnvironment env;
        env.LoadMonitors = [] {
            return std::vector<QRTCMonitor>{{0, "m0", 0, 0, 800, 600, {{800, 600, {60}, {32}}}, true}};
        };
        env.ChangeCaptureMonitor = [](int) { return true; };
        env.ApplyDisplayMode = [](const QRTCMonitor&, const QRTCTDisplayMode&) { return true; };
        env.GetClipboardText = [] { return std::string("clip"); };
        control->SetHostEnvironment(env);
        control->Connect();
        host = TPeer::Create(client, nullptr, "HOST", 0, "PC", TPeerType::TPType_Host);
        controller = TPeer::Create(client, nullptr, "CTRL", 1, "PC", TPeerType::TPType_Control);
        for (const IPeer& p : {host, controller}) {
            p->SetConnectionStatus(TPeerConnectionStatus::pcCONNECTED);
            transport->peers[p->Id()] = p;
        }
        control->AddDViewer("HOST", std::make_shared<NullViewer>());
        control->AddControl(std::make_shared<TControlPC>("CTRL", TPeerValues{}));
        // Chunks go nowhere: the new procedure's worker only drops them.
        control->OnWriteChunkReceived = [](const IPeer&, const TBytes&) {};
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    const IPeer& peer = (selector & 1) ? world.controller : world.host;
    static const int kVersions[] = {0, 40301001, 40301002, 40504004, 40504005, 40704006};
    peer->SetFullversionRemote(kVersions[(selector >> 1) % 6]);
    peer->SetOnlyWieving((selector & 0x20) != 0);
    peer->SetPrivateMode((selector & 0x40) != 0);
    // A rights command can make a peer view-only: start each input afresh.
    peer->ReceiveMessage(data + 1, size - 1);

    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    const TCommandPieces pieces(body);
    for (size_t i = 0; i < pieces.Count() && i < 16; ++i)
        (void)pieces.Int(i, 0);
    (void)TryParseJsonCommand(body);
    (void)ParseFileChunk(body);
    (void)DecodeCursorIcon(body);
    (void)Utf8ToUtf16LE(body);
    (void)Utf16LEToUtf8(body);
    return 0;
}
