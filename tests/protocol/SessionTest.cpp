// A viewer-role controller and a host-role controller, each over its own
// WebRTC client on the real engine, connected over loopback: the handshake,
// the host's answers, the heartbeat, every message kind in both directions,
// and hostile messages that leave the session answering.
#include "ProtocolFixture.h"

#include "session/engine/QRTCVideQualityParameters.h"
#include "ClientRelay.h"
#include "Wait.h"

#include "session/engine/QRTCVideQualityParameters.h"

using namespace qrtc;
using namespace qrtc::test;
using qora::test::RelaySignalling;
using qora::test::WaitFor;
using namespace std::chrono_literals;

namespace {

// These ids name each side in signalling, in AddPeer and in every send.
const std::string kHostId = "HOSTID", kViewerId = "VIEWERID";

// Every text one side received, in order (recorded before the controller handles it).
struct Wire {
    // Guards texts, because the clients deliver data while the test reads the record.
    std::mutex mu;
    std::vector<std::string> texts;
    void Tap(TWebRtcClientVcl& client)
    {
        auto inner = client.OnReceiveData;
        client.OnReceiveData = [this, inner](const IPeer& p, const std::string& t) {
            {
                std::lock_guard l(mu);
                texts.push_back(t);
            }
            inner(p, t);
        };
    }
    // Counts only whole-text matches, so "|ImAlive|" inside a longer text is not counted.
    int Count(const std::string& t)
    {
        std::lock_guard l(mu);
        return static_cast<int>(std::count(texts.begin(), texts.end(), t));
    }
    // rfind at position 0 is a starts-with test. Only texts beginning with "|" are kept, which
    // drops plain notices such as "ready".
    std::vector<std::string> Commands()
    {
        std::lock_guard l(mu);
        std::vector<std::string> out;
        for (const auto& t : texts)
            if (t.rfind("|", 0) == 0)
                out.push_back(t);
        return out;
    }
};

// Connected and completed are the only statuses these tests treat as a live peer.
bool Up(TPeerConnectionStatus s)
{
    return s == TPeerConnectionStatus::pcCONNECTED || s == TPeerConnectionStatus::pcCOMPLETED;
}

// Each side has its own client on the engine directory and its own controller. The recording
// component stands in for the viewer's window.
struct Session {
    std::shared_ptr<TWebRtcClientVcl> hostClient = TWebRtcClientVcl::Create(PROTOCOL_ENGINE_DIR);
    std::shared_ptr<TWebRtcClientVcl> viewerClient = TWebRtcClientVcl::Create(PROTOCOL_ENGINE_DIR);
    std::shared_ptr<TQRTCDesktopControl> host, viewer;
    std::shared_ptr<RecordingViewer> component = std::make_shared<RecordingViewer>();
    Wire hostWire, viewerWire;
    IPeer hostSidePeer, viewerSidePeer; // the viewer as the host sees it; the host as the viewer sees it

    Session()
    {
        host = TQRTCDesktopControl::Create(hostClient);
        viewer = TQRTCDesktopControl::Create(viewerClient);
        hostWire.Tap(*hostClient);
        viewerWire.Tap(*viewerClient);

        // Joins the two clients' signalling under these ids, so the offer created later can reach
        // the viewer.
        RelaySignalling(*hostClient, kHostId, *viewerClient, kViewerId);
    }
    // The controllers are released before each client closes its call to the other side.
    ~Session()
    {
        host.reset();
        viewer.reset();
        hostClient->CloseCall(kViewerId, true);
        viewerClient->CloseCall(kHostId, true);
    }
};

// Two monitors. The first is 640x480 at the origin with two modes, 640x480 and 320x240. The second
// is 800x600 placed at x = 640. The viewer later expects two resolutions and "320x240" as the
// second.
std::vector<QRTCMonitor> TestDesktop()
{
    return {{0, "test0", 0, 0, 640, 480, {{640, 480, {30}, {32}}, {320, 240, {30}, {32}}}, true},
            {1, "test1", 640, 0, 800, 600, {{800, 600, {30}, {32}}}, false}};
}

} // namespace

TEST(ProtocolSession, HandshakeAnswersHeartbeatKindsAndHostileMessages)
{
    Session s;
    // The engine must load before anything else can run; on failure, the client's errors are
    // printed.
    ASSERT_TRUE(s.hostClient->ReadyForConnection()) << s.hostClient->Errors();

    // Host role: the remote host's test desktop, streamed from a virtual source.
    THostEnvironment env;
    env.LoadMonitors = [] { return TestDesktop(); };
    env.ChangeCaptureMonitor = [](int) { return true; };
    env.IsGUIActive = [] { return true; };
    s.host->SetHostEnvironment(env);
    // The host streams from the virtual camera at 320x240 and plays the controlled side. The
    // viewer plays the controlling side.
    s.hostClient->SetCameraId(TWebRtcClientVcl::kCameraVirtual);
    s.hostClient->SetVideoConstraints({320, 240, 15, 5, 300000, 100000, 1000000});
    s.hostClient->SetIsControl(false);
    s.hostClient->SetActive(true);
    s.viewerClient->SetIsControl(true);
    s.viewerClient->SetActive(true);
    s.host->Connect();
    s.viewer->Connect();

    TPeerValues rightsOfViewer; // what the host application grants this viewer
    rightsOfViewer.AllowOnlyWieving = false;
    rightsOfViewer.ShareFiles = true;
    rightsOfViewer.PrivateMode = true;
    rightsOfViewer.FullRemoteVersion = 40704006;
    // The host records the viewer with the rights it grants. The viewer side records the host as a
    // PC further down.
    s.hostSidePeer = s.host->AddPeer(kViewerId, s.hostClient->FindEndPoint(), true, 0, rightsOfViewer);
    ASSERT_TRUE(s.hostSidePeer);
    TPeerValues hostValues;
    hostValues.Device = "PC";
    hostValues.FullRemoteVersion = 40704006;
    s.viewer->AddDViewer(kHostId, s.component);
    s.viewerSidePeer = s.viewer->AddPeer(kHostId, s.viewerClient->FindEndPoint(), false, 0, hostValues);
    ASSERT_TRUE(s.viewerSidePeer);
    // Only the host creates an offer, so the call runs in a single direction.
    s.hostClient->CreateOffer(kViewerId);

    // Connected: the controllers keep each peer's state.
    ASSERT_TRUE(WaitFor([&] {
        return Up(s.hostSidePeer->GetConnectionStatus()) && Up(s.viewerSidePeer->GetConnectionStatus());
    }));
    // Once connected, the viewer component is bound to the peer record the viewer side created.
    EXPECT_EQ(s.component->Peer(), s.viewerSidePeer);
    // The channels open a moment after the connection: wait until a notice goes each way.
    ASSERT_TRUE(WaitFor([&] { return s.viewer->SendText(kHostId, "ready", 100); }));
    ASSERT_TRUE(WaitFor([&] { return s.host->SendText(kViewerId, "ready", 100); }));

    // Handshake: the viewer's requests in their order, the host's answers.
    std::atomic<int> rightsRaised{0};
    s.viewer->OnReceiveRigths = [&](const IPeer&, bool control, bool files) {
        EXPECT_TRUE(control);
        EXPECT_TRUE(files);
        ++rightsRaised;
    };
    // For a PC host and an "LNX" viewer, the host receives the rights request, the blank-screen
    // request with 2, and the resolution request. RequestInfoMonitor then adds the screen request.
    s.viewer->SendConnectedRequests(kHostId, "LNX", ::TQRTCVideoQualty::VQ_Medium);
    s.viewer->RequestInfoMonitor(kHostId);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard l(s.component->mu);
        // This waits for every answer the handshake produces: rights raised once, a privacy event,
        // both resolutions and the monitor information.
        return rightsRaised == 1 && s.component->privateModeEvent.has_value() && s.component->resolutions.size() == 2 &&
               !s.component->monitorsInfo.empty();
    }));
    EXPECT_EQ(s.hostWire.Commands(),
              (std::vector<std::string>{"|RERIGHTS|", "|CRBlScr|2|", "|RMonRes|", "|Req|Screen|"}));
    {
        std::lock_guard l(s.component->mu);
        // These mirror rightsOfViewer: viewing-only off, file sharing on, private mode on. The
        // privacy event still arrives as false.
        EXPECT_FALSE(s.component->onlyViewing);
        EXPECT_TRUE(s.component->fileSharing);
        EXPECT_TRUE(s.component->privateMode);
        EXPECT_EQ(s.component->privateModeEvent, false);
        EXPECT_EQ(s.component->resolutions[1].Name, "320x240");
        // This comes from TestDesktop: two monitors, active monitor 0, size 640x480.
        EXPECT_EQ(s.component->monitorsInfo[0], (std::vector<int>{2, 0, 640, 480}));
        EXPECT_EQ(s.component->width, 640);
    }

    // Heartbeat: answered once, and the host marks the viewer alive.
    IControlPC control;
    // This is the host's record for this viewer. Clearing it first means only a fresh heartbeat
    // answer can mark it alive again.
    ASSERT_TRUE(s.host->Controls().TryGetControl(kViewerId, control));
    control->SetNotAlive();
    ASSERT_TRUE(s.host->SendHeartBeat(kViewerId));
    ASSERT_TRUE(WaitFor([&] { return control->Alive(); }));
    EXPECT_EQ(s.hostWire.Count("|ImAlive|"), 1);
    // The host's IsGUIActive returns true, so its heartbeat reads GUI, and the viewer answers with
    // exactly one "|ImAlive|".
    EXPECT_EQ(s.viewerWire.Count("|HeartBeat|GUI|"), 1);

    // Every kind, viewer to host, through the guarded send.
    std::mutex mu;
    std::vector<std::string> atHost;
    // The receive callbacks run on client threads, so the record is guarded by its own mutex.
    auto record = [&](const std::string& what) {
        std::lock_guard l(mu);
        atHost.push_back(what);
    };
    s.host->OnReceiveChatMessage = [&](const IPeer&, const std::string& t) { record("chat:" + t); };
    s.host->OnReceiveDesktopEvent = [&](const IPeer&, const TBytes& e) { record("event:" + e); };
    s.host->OnReceiveClipboard = [&](const IPeer&, const std::string& f, const std::string& t) {
        record(f + ":" + t.substr(0, 20) + ":" + std::to_string(t.size()));
    };
    s.host->OnReceiveFileList = [&](const IPeer&, char type, const TBytes& d) { record(std::string("list") + type + ":" + d); };
    // Dropping the first 48 bytes of what MakeFileChunk built leaves only the payload, "chunk
    // bytes".
    s.host->OnWriteChunkReceived = [&](const IPeer&, const TBytes& c) { record("chunk:" + c.substr(48)); };
    s.host->OnReceiveFileToPrint = [&](const IPeer&, const std::string& id, int chunk, int n, int, const std::string& sum,
                                       const TBytes& d) {
        // The expected record reads chunk 1 of 2 with data "data" and sum "SUM". The id's first
        // two characters are "PP".
        record("print:" + id.substr(0, 2) + std::to_string(chunk) + "/" + std::to_string(n) + ":" + d + ":" + sum);
    };
    const std::string fileId = "0123456789ABCDEF0123456789ABCDEF";
    uint64_t channel = 0;
    // Same text/binary split as in the send tests, using the controller's default timeout.
    auto send = [&](TPackType kind, const TBytes& data, bool createChannel = false) {
        return s.viewer->SecureSendPackToPeer(kHostId, kind, kind == TPackType::PkT_TXT ? data : "", channel,
                                              createChannel, kind == TPackType::PkT_TXT ? "" : data);
    };
    EXPECT_TRUE(send(TPackType::PkT_ChatMSG, "hello host"));
    EXPECT_TRUE(s.viewer->SendDesktopEvent(kHostId, "MM|10|20|"));
    EXPECT_TRUE(send(TPackType::PkT_FileList, TQRTCDesktopControl::MakePakToSendList({"a.txt", "b"}, 'S')));
    EXPECT_TRUE(send(TPackType::PkT_FileListOO, TQRTCDesktopControl::MakePakToSendList00({"x", "y"}, 'L')));
    EXPECT_TRUE(send(TPackType::PkT_FileToPrintChunk, std::string(18, 'P') + "001002000004dataSUM"));
    EXPECT_TRUE(send(TPackType::PkT_ClipFile, Utf8ToUtf16LE("/tmp/f.txt")));
    // Asking for a channel with the file chunk writes the new channel id back into channel.
    EXPECT_TRUE(send(TPackType::PkT_FileChunk, MakeFileChunk('C', fileId, 0, "chunk bytes"), true));
    EXPECT_NE(channel, 0u);
    // 126001 characters need three clipboard fragments. The host still reports a single CLIPTXT of
    // 126001, so the pieces are joined before delivery.
    const std::string bigClip(126001, 'q');
    EXPECT_TRUE(s.viewer->SecureSendClipboardToPeer(kHostId, Utf8ToUtf16LE(bigClip)));
    const std::vector<std::string> expected = {
        "chat:hello host", "event:MM|10|20|", "listS:a.txt\r\nb\r\n", "listL:x#y", "print:PP1/2:data:SUM",
        "CLIPFILE:/tmp/f.txt:10", "chunk:chunk bytes", "CLIPTXT:" + bigClip.substr(0, 20) + ":126001"};
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard l(mu);
        // The wait uses >= so it cannot hang on an extra message. The sorted comparison below then
        // catches any surplus or mismatch.
        return atHost.size() >= expected.size();
    }));
    {
        std::lock_guard l(mu);
        std::vector<std::string> sorted = atHost, want = expected;
        std::sort(sorted.begin(), sorted.end()); // separate channels: no order between kinds
        std::sort(want.begin(), want.end());
        EXPECT_EQ(sorted, want);
    }

    // Host to viewer: a cursor image and old-style clipboard text.
    std::atomic<int> viewerClips{0};
    s.viewer->OnReceiveClipboard = [&](const IPeer&, const std::string& f, const std::string& t) {
        viewerClips += f == "CLIPTXT" && t == "from host";
    };
    uint64_t none = 0;
    // The cursor image travels as a PkT_Icon. The viewer records it with its PNG bytes unchanged.
    EXPECT_TRUE(s.host->SecureSendPackToPeer(kViewerId, TPackType::PkT_Icon, "", none, false,
                                             EncodeCursorIcon({"CUSTOM", 2, 3, "\x89PNG-bytes"})));
    // The viewer's record of this host is above 40504004: two prefix bytes.
    EXPECT_TRUE(s.host->SecureSendPackToPeer(kViewerId, TPackType::PkT_CLipTXT, "", none, false,
                                             "?" + Utf8ToUtf16LE("from host")));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard l(s.component->mu);
        return !s.component->customCursors.empty() && viewerClips == 1;
    }));
    EXPECT_EQ(s.component->customCursors[0].png, "\x89PNG-bytes");

    // Hostile messages over the wire: dropped, and the heartbeat is still answered.
    const std::vector<std::pair<TPackType, TBytes>> hostile = {
        {TPackType::PkT_TXT, "|Info|Screen|640|480|1|0|1000000000|"},
        {TPackType::PkT_TXT, "|MonRes|" + std::string(50000, '<') + "|"},
        {TPackType::PkT_TXT, "|CORIGHTS|1|\xFF|"},
        {TPackType::PkT_Icon, "short"},
        {TPackType::PkT_FileToPrintChunk, std::string(18, 'P') + "001002999999x"},
        {TPackType::PkT_ChatMSG, "\xC0\xAF"},
    };
    // Every send must succeed, so any rejection happens on the receiving side, not in the guarded
    // send.
    for (const auto& [kind, body] : hostile) {
        uint64_t c = 0;
        EXPECT_TRUE(s.host->SecureSendPackToPeer(kViewerId, kind, kind == TPackType::PkT_TXT ? body : "", c, false,
                                                 kind == TPackType::PkT_TXT ? "" : body));
    }
    // A second heartbeat round proves the viewer still answers after the hostile input. The count
    // of "|ImAlive|" rises from one to two.
    control->SetNotAlive();
    ASSERT_TRUE(s.host->SendHeartBeat(kViewerId));
    ASSERT_TRUE(WaitFor([&] { return control->Alive(); }));
    EXPECT_EQ(s.hostWire.Count("|ImAlive|"), 2);
    {
        std::lock_guard l(s.component->mu);
        // The earlier screen info, cursor and rights are unchanged. The hostile Info, Icon and
        // CORIGHTS messages left no trace.
        EXPECT_EQ(s.component->monitorsInfo.size(), 1u);
        EXPECT_EQ(s.component->customCursors.size(), 1u);
        EXPECT_FALSE(s.component->onlyViewing);
    }
}
