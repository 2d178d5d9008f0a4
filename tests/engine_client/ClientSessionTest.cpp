// The client and two peers against the real engine over loopback. Each
// remote side is an offering engine connection driven directly in the test,
// signalled through the client's events as the host application would relay
// them; the first streams video from a virtual source.
#include "session/engine/WebrtcClientVcl.h"

#include "ClientRelay.h"
#include "EnginePair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>

using namespace qrtc;
using namespace std::chrono_literals;
using qora::test::WaitFor;

namespace {

// Everything the client raised, by peer id (read under Lock() or in WaitFor).
struct Recorder : qora::test::Monitor {
    // State changes in the order raised, per peer id; a null peer goes under the empty id.
    std::map<std::string, std::vector<TWebrtcState>> states;
    std::vector<std::tuple<std::string, std::string, TBytes>> messages; // peer, event, data
    std::vector<std::pair<int, int>> frameSizes;
    // Render events whose stored frame did not match what the event reported.
    int frameMismatches = 0;
    std::vector<std::string> removed, addedStreams;
    // The value argument of each statistics event.
    std::vector<std::string> statsValues;
    std::vector<std::string> answers; // type + text as handed out
    // ICE candidates the client raised, each also forwarded to the remote side.
    int localCandidates = 0;

    // Exact match on peer, event and bytes, scanning every message recorded so far.
    bool HasMessage(const std::string& peer, const std::string& event, const TBytes& data)
    {
        for (const auto& [p, e, d] : messages)
            if (p == peer && e == event && d == data)
                return true;
        return false;
    }
};

// The remote computer's side: an offering engine peer, signalled through
// the client as the host application would relay it.
struct Offerer {
    // peerId is declared before peer, so it is built first and can name the engine peer; the
    // callbacks capture this and the client, so both must outlive the engine peer's activity.
    Offerer(std::string id, TWebRtcClientVcl& client) : peerId(std::move(id)), peer(peerId)
    {
        // The remote side's offer goes to the client as the host application would relay it; the
        // answer comes back through OnSdpCreateSuccess in Subscribe.
        peer.OnLocalDescription = [this, &client](const std::string& type, const std::string& sdp) {
            client.CreateAnswer(peerId, type, sdp);
        };
        // The line index reaches AddIceCandidate as text.
        peer.OnLocalCandidate = [this, &client](const std::string& mid, int mline, const std::string& text) {
            ++candidatesSent;
            client.AddIceCandidate(peerId, mid, std::to_string(mline), text);
        };
    }
    void Offer()
    {
        // The remote side opens one channel of its own, so the offer carries
        // the data section the viewer's channels then open on.
        peer.CreateChannel("remote_" + peerId, 3);
        peer.StartOffer();
    }
    // Whether the viewer's channel of this label was announced here (under the peer's lock).
    bool Announced(const std::string& label) const
    {
        return std::find(peer.remoteChannels.begin(), peer.remoteChannels.end(), label) != peer.remoteChannels.end();
    }
    // A channel may report open on one side a moment before the other.
    bool SendUntilAccepted(const std::string& label, const std::string& bytes)
    {
        // Retries Send every 100 ms until it succeeds or kWait runs out.
        return WaitFor([&] { return peer.Send(label, bytes); }, qora::test::kWait, 100ms);
    }

    const std::string peerId;
    // Atomic since the candidate callback writes it while the test thread reads it.
    std::atomic<int> candidatesSent{0};
    qora::test::Peer peer;
};

// Builds a w by h buffer of 4-byte pixels, each holding the bytes of bgra lowest first, so
// 0xFF0000FF gives FF 00 00 FF; sizes are multiplied as size_t.
std::vector<uint8_t> Solid(int w, int h, uint32_t bgra)
{
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < px.size(); i += 4)
        for (int b = 0; b < 4; ++b)
            px[i + size_t(b)] = uint8_t(bgra >> (8 * b));
    return px;
}

// Routes every client event into rec and forwards answers and client candidates to the Offerer of
// that peer id; remotes must hold each id before its offer starts, as at() throws on a missing
// one.
void Subscribe(TWebRtcClientVcl& client, Recorder& rec, std::map<std::string, Offerer*>& remotes)
{
    auto id = [](const IPeer& p) { return p ? p->Id() : std::string(); };
    client.OnStatusChanged = [&, id](const IPeer& p, TWebrtcState s) { rec.Update([&] { rec.states[id(p)].push_back(s); }); };
    client.OnSdpCreateSuccess = [&](const IPeer& p, const std::string& type, const std::string& sdp) {
        rec.Update([&] { rec.answers.push_back(type + "\n" + sdp); });
        remotes.at(p->Id())->peer.AcceptDescription(type, sdp);
    };
    client.OnIceCandidate = [&](const IPeer& p, int label, const std::string& mid, const std::string& cand) {
        rec.Update([&] { ++rec.localCandidates; });
        remotes.at(p->Id())->peer.AcceptCandidate(mid, label, cand);
    };
    client.OnAddRemoteStream = [&, id](const IPeer& p) { rec.Update([&] { rec.addedStreams.push_back(id(p)); }); };
    client.OnRemoveRemoteStream = [&, id](const IPeer& p) { rec.Update([&] { rec.removed.push_back(id(p)); }); };
    client.OnGetStats = [&](const IPeer&, const std::string&, int64_t, const std::string&, const std::string&,
                            const std::string& value) { rec.Update([&] { rec.statsValues.push_back(value); }); };
    client.OnRenderFrame = [&](const IPeer& p, bool local, bool, int, const std::string& fid, int w, int h) {
        // The stored frame is the one this event describes.
        const FramePtr f = p ? p->GetFrame() : nullptr;
        // A frame matches when it is remote, belongs to the named peer and its stored size agrees;
        // 320x240, for example, must hold 320*240*4 = 307200 bytes.
        const bool ok = !local && p && fid == p->Id() && f && f->Width() == w && f->Height() == h &&
                        f->ByteSize() == size_t(w) * size_t(h) * 4;
        rec.Update([&] {
            rec.frameSizes.emplace_back(w, h);
            if (!ok)
                ++rec.frameMismatches;
        });
    };
    // Makes a handler that records bytes under the given event name, so the six data events differ
    // only by label.
    auto bytesEvent = [&, id](const char* name) {
        return [&rec, id, name](const IPeer& p, const TBytes& d) {
            rec.Update([&] { rec.messages.emplace_back(id(p), name, d); });
        };
    };
    client.OnReceiveData = bytesEvent("Data");
    client.OnReceiveDataByte = bytesEvent("DataByte");
    client.OnReceiveDesktopEvent = bytesEvent("DesktopEvent");
    client.OnReceiveFilesList = bytesEvent("FilesList");
    client.OnReceiveChatMessage = bytesEvent("Chat");
    client.OnReceiveCliBoard = bytesEvent("Clipboard");
}

} // namespace

TEST(ClientSession, AnswersTwoOfferingPeersRoutesMessagesAndFrames)
{
    auto client = TWebRtcClientVcl::Create(CLIENT_ENGINE_DIR);
    ASSERT_TRUE(client->ReadyForConnection()) << client->Errors();
    // Version 8 or later is needed for the audio checks further on.
    EXPECT_GE(client->LibraryVersion().Major, 8);
    EXPECT_NE(client->AdmMicrophone(), 0u);

    Recorder rec;
    std::map<std::string, Offerer*> remotes;
    Subscribe(*client, rec, remotes);
    client->SetIsControl(true);
    client->SetVideoConstraints({0, 0, 30, 5, 1000000, 300000, 5000000});
    client->SetActive(true);
    ASSERT_TRUE(client->Active());
    // Activation creates the factory; deactivation at the end sets it back to 0.
    ASSERT_NE(client->Factory(), 0u);

    TPeerValues values;
    // AddPeer keeps these values on the peer, read back below.
    values.FullRemoteVersion = 40504005;

    // Each FindEndPoint runs before its AddPeer takes the slot, so the peers get slots 0 and 1.
    IPeer peer1 = client->AddPeer("REMOTE1", client->FindEndPoint(), false, values);
    IPeer peer2 = client->AddPeer("REMOTE2", client->FindEndPoint(), false, values);
    ASSERT_TRUE(peer1 && peer2);
    EXPECT_EQ(peer1->EndPoint(), 0);
    EXPECT_EQ(peer2->EndPoint(), 1);
    EXPECT_EQ(client->CountPeer(), 2);
    EXPECT_EQ(peer1->GetFullversionRemote(), 40504005);

    Offerer remote1("REMOTE1", *client), remote2("REMOTE2", *client);
    // Filled before any offer, as the lookups in Subscribe need.
    remotes = {{"REMOTE1", &remote1}, {"REMOTE2", &remote2}};
    // Only REMOTE1 gets media; its first frame is pushed before offering, and Push returns 0 on
    // success.
    remote1.peer.AddMedia(320, 240, 15, "ARDAMSa0_system");
    ASSERT_EQ(remote1.peer.Source().Push(Solid(320, 240, 0xFF2040C0).data(), 320, 240), 0);
    remote1.Offer();
    remote2.Offer();

    // Connected, and the viewer's four channels open on each remote side.
    for (Offerer* r : {&remote1, &remote2}) {
        ASSERT_TRUE(r->peer.WaitFor([&] {
            return r->Announced("DataChannel_" + r->peerId) && r->Announced("DataChannelDE_" + r->peerId) &&
                   r->Announced("DataChannelFB_" + r->peerId) && r->Announced("DataChannelFT_" + r->peerId);
        })) << r->peerId;
    }
    // For each peer the first state raised must be CONNECTING, with CONNECTED or COMPLETED at some
    // point after.
    ASSERT_TRUE(rec.WaitFor([&] {
        for (const char* id : {"REMOTE1", "REMOTE2"}) {
            const auto& s = rec.states[id];
            if (s.empty() || s.front() != TWebrtcState::CONNECTING)
                return false;
            if (std::find(s.begin(), s.end(), TWebrtcState::CONNECTED) == s.end() &&
                std::find(s.begin(), s.end(), TWebrtcState::COMPLETED) == s.end())
                return false;
        }
        return true;
    }));

    {
        auto lock = rec.Lock();
        ASSERT_EQ(rec.answers.size(), 2u);
        // The copies handed out went through the reordering: CR LF throughout.
        EXPECT_EQ(std::count_if(rec.answers.begin(), rec.answers.end(),
                                [](const std::string& a) { return a.find("\r\nm=video ") != std::string::npos; }),
                  1); // REMOTE1 sends video, REMOTE2 only data
        for (const auto& a : rec.answers) {
            // Each record starts with the type answer and a line break, as Subscribe stores it.
            EXPECT_EQ(a.rfind("answer\n", 0), 0u);
            const std::string sdp = a.substr(a.find('\n') + 1);
            // Equal counts of LF and CR mean every line ends in CR LF.
            EXPECT_EQ(std::count(sdp.begin(), sdp.end(), '\n'), std::count(sdp.begin(), sdp.end(), '\r'));
        }
        EXPECT_GT(rec.localCandidates, 0);
    }
    EXPECT_GT(remote1.candidatesSent.load(), 0);
    EXPECT_GT(remote2.candidatesSent.load(), 0);

    // Messages on each channel reach the event of their kind, with their peer.
    for (Offerer* r : {&remote1, &remote2}) {
        const std::string& id = r->peerId;
        // The first byte picks the event and is stripped: 0 Data, 3 DesktopEvent, 2 FilesList, 1
        // DataByte, 5 Chat, 4 Clipboard; for FilesList and Clipboard the next byte is dropped as
        // well.
        ASSERT_TRUE(r->SendUntilAccepted("DataChannel_" + id, "0hello " + id));
        ASSERT_TRUE(r->SendUntilAccepted("DataChannelDE_" + id, "3MM|10|20|"));
        ASSERT_TRUE(r->SendUntilAccepted("DataChannelFB_" + id, "2Lfile.txt\r\n"));
        // Built with its length so the NUL byte survives; 7 bytes arrive, with only the 1 removed.
        ASSERT_TRUE(r->SendUntilAccepted("DataChannelFT_" + id, std::string("1C\0chunk", 8)));
        // Chat goes over the remote side's own channel rather than one the viewer opened.
        ASSERT_TRUE(r->SendUntilAccepted("remote_" + id, "5chat from " + id));
        ASSERT_TRUE(r->SendUntilAccepted("DataChannel_" + id, std::string("4\x01") + "clip"));
    }
    ASSERT_TRUE(rec.WaitFor([&] {
        for (const std::string id : {"REMOTE1", "REMOTE2"})
            if (!rec.HasMessage(id, "Data", "hello " + id) || !rec.HasMessage(id, "DesktopEvent", "MM|10|20|") ||
                !rec.HasMessage(id, "FilesList", "file.txt\r\n") ||
                !rec.HasMessage(id, "DataByte", std::string("C\0chunk", 7)) ||
                !rec.HasMessage(id, "Chat", "chat from " + id) || !rec.HasMessage(id, "Clipboard", "clip"))
                return false;
        return true;
    }));

    // And the other way: the viewer's sends arrive framed.
    EXPECT_TRUE(peer2->SendDataToPeer("|PING|"));
    EXPECT_TRUE(peer2->SendDesktopEvent("KD|65|"));
    ASSERT_TRUE(remote2.peer.WaitFor([&] {
        int found = 0;
        for (const auto& [label, bytes] : remote2.peer.messages)
            found += bytes == "0|PING|" || bytes == "3KD|65|";
        return found == 2;
    }));

    // Frames: every event describes the stored frame, also across a size change.
    ASSERT_TRUE(rec.WaitFor([&] { return !rec.addedStreams.empty(); }));
    // Only REMOTE1 sends media, so its stream is the first added.
    EXPECT_EQ(rec.addedStreams.front(), "REMOTE1");
    ASSERT_TRUE(rec.WaitFor([&] {
        return std::find(rec.frameSizes.begin(), rec.frameSizes.end(), std::pair{320, 240}) != rec.frameSizes.end();
    }));
    // A size change: the stored frame and the events must switch to 640x360 together.
    ASSERT_EQ(remote1.peer.Source().Push(Solid(640, 360, 0xFF30C020).data(), 640, 360), 0);
    ASSERT_TRUE(rec.WaitFor([&] {
        return std::find(rec.frameSizes.begin(), rec.frameSizes.end(), std::pair{640, 360}) != rec.frameSizes.end();
    }));
    {
        auto lock = rec.Lock();
        EXPECT_EQ(rec.frameMismatches, 0);
    }
    const FramePtr frame = peer1->GetFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->Width(), 640);
    // The centre pixel of 640x360, at row 180 and column 320, sits at byte offset (180*640+320)*4
    // = 462080.
    const uint8_t* px = frame->Pixels() + (size_t(180) * 640 + 320) * 4;
    EXPECT_NEAR(px[1], 0xC0, 48); // green of 0xFF30C020 (BGRA bytes 20 C0 30 FF)
    EXPECT_EQ(px[3], 0xFF);

    // An extra file channel: opens on the remote side under its label and routes like the others.
    std::string label;
    // Fills label with the new channel's name and returns its handle; the channel is listed as a
    // file-transfer channel until it is closed.
    const uint64_t extra = peer1->CreateDataChannelOrdered(label, TQRTCDataChannelPriority::DPC_kLow);
    ASSERT_NE(extra, 0u);
    EXPECT_EQ(label.size(), 18u);
    EXPECT_EQ(peer1->FileTransferChannels(), std::vector<uint64_t>{extra});
    ASSERT_TRUE(remote1.peer.WaitFor([&] { return remote1.Announced(label); }));
    // Prefix 1 routes to DataByte, as on the fixed file-transfer channel.
    ASSERT_TRUE(remote1.SendUntilAccepted(label, "1extra chunk"));
    ASSERT_TRUE(rec.WaitFor([&] { return rec.HasMessage("REMOTE1", "DataByte", "extra chunk"); }));
    peer1->CloseDataChannel(extra);
    EXPECT_TRUE(peer1->FileTransferChannels().empty());

    // Remote audio plays out (on the null output here) and can be muted.
    EXPECT_NE(peer1->RemoteAudioTrack(), 0u);
    EXPECT_NE(client->ClientLog().EarlyLog().find("[DoAddRemoteStream] Init playout SUCCESS on FAdmMicrophone"),
              std::string::npos);
    client->MuteRemoteSystemAudio(true);
    EXPECT_TRUE(client->RemoteAudioMuted());
    client->MuteRemoteSystemAudio(false);
    EXPECT_FALSE(client->RemoteAudioMuted());

    // Statistics: the whole report as a JSON array.
    client->GetStats("REMOTE1");
    ASSERT_TRUE(rec.WaitFor([&] { return !rec.statsValues.empty(); }));
    EXPECT_EQ(rec.statsValues.front().substr(0, 1), "[");

    // Closing: an absent id changes nothing and raises nothing.
    EXPECT_FALSE(client->CloseCall("ABSENT", false));
    {
        auto lock = rec.Lock();
        EXPECT_TRUE(rec.removed.empty());
    }
    // The removal event is raised before CloseCall returns, as it is checked without waiting.
    EXPECT_TRUE(client->CloseCall("REMOTE2", false));
    {
        auto lock = rec.Lock();
        EXPECT_EQ(rec.removed, std::vector<std::string>{"REMOTE2"});
    }
    EXPECT_EQ(client->CountPeer(), 1);
    // The freed slot 1 of REMOTE2 is the lowest free one again.
    EXPECT_EQ(client->FindEndPoint(), 1);
    EXPECT_TRUE(client->CloseCall("REMOTE1", true));
    client->SetActive(false);
    EXPECT_EQ(client->Factory(), 0u);
}

// Both roles through the client: a host-role client streams a virtual source
// and offers; the viewer-role client answers and receives its frames.
TEST(ClientSession, HostRoleClientStreamsToViewerClient)
{
    // Two clients on the same engine folder, signalled to each other through RelaySignalling under
    // the given peer ids.
    auto host = TWebRtcClientVcl::Create(CLIENT_ENGINE_DIR);
    auto viewer = TWebRtcClientVcl::Create(CLIENT_ENGINE_DIR);
    ASSERT_TRUE(host->ReadyForConnection() && viewer->ReadyForConnection());

    Recorder hostRec, viewerRec;
    qora::test::RelaySignalling(*host, "HOST", *viewer, "VIEWER");
    host->OnStatusChanged = [&](const IPeer& p, TWebrtcState s) { hostRec.Update([&] { hostRec.states[p->Id()].push_back(s); }); };
    host->OnAddLocalStream = [&](const IPeer&) { hostRec.Update([&] { hostRec.addedStreams.push_back("local"); }); };
    // The host's own preview frames must come as local, with no peer and an empty id.
    host->OnRenderFrame = [&](const IPeer& p, bool local, bool, int, const std::string& id, int w, int h) {
        hostRec.Update([&] {
            hostRec.frameSizes.emplace_back(w, h);
            if (!local || p || !id.empty())
                ++hostRec.frameMismatches;
        });
    };
    viewer->OnRenderFrame = [&](const IPeer& p, bool, bool, int, const std::string&, int w, int h) {
        const FramePtr f = p->GetFrame();
        viewerRec.Update([&] {
            viewerRec.frameSizes.emplace_back(w, h);
            if (!f || f->Width() != w || f->Height() != h)
                ++viewerRec.frameMismatches;
        });
    };
    viewer->OnReceiveData = [&](const IPeer& p, const std::string& t) {
        viewerRec.Update([&] { viewerRec.messages.emplace_back(p->Id(), "Data", t); });
    };

    // The virtual camera takes its frames from PushLocalFrame.
    host->SetCameraId(TWebRtcClientVcl::kCameraVirtual);
    host->SetVideoConstraints({320, 240, 15, 5, 500000, 200000, 1000000});
    host->SetActive(true);
    // Streaming is already running when the peer is added, and that peer is expected to carry the
    // same local video track.
    host->StartStreaming();
    ASSERT_TRUE(host->InStreaming());
    ASSERT_NE(host->LocalVideoTrack(), 0u);
    ASSERT_TRUE(host->PushLocalFrame(Solid(320, 240, 0xFF0000FF).data(), 320, 240, 0));
    // Changing the frame rate succeeds only while streaming; after StopStreaming it returns false.
    EXPECT_TRUE(host->ChangeFPS(10));

    viewer->SetIsControl(true);
    viewer->SetActive(true);
    ASSERT_TRUE(viewer->AddPeer("HOST", 0, false, {}));
    IPeer toViewer = host->AddPeer("VIEWER", 0, true, {});
    ASSERT_TRUE(toViewer);
    EXPECT_EQ(toViewer->LocalVideoTrack(), host->LocalVideoTrack());
    EXPECT_NE(toViewer->SenderInterface(), 0u);
    // The host side makes the offer, and the viewer answers through the relay.
    host->CreateOffer("VIEWER");

    ASSERT_TRUE(viewerRec.WaitFor([&] {
        return std::find(viewerRec.frameSizes.begin(), viewerRec.frameSizes.end(), std::pair{320, 240}) !=
               viewerRec.frameSizes.end();
    }));
    // A new size must reach the viewer as frames of that size.
    ASSERT_TRUE(host->PushLocalFrame(Solid(480, 270, 0xFF00FF00).data(), 480, 270, 0));
    ASSERT_TRUE(viewerRec.WaitFor([&] {
        return std::find(viewerRec.frameSizes.begin(), viewerRec.frameSizes.end(), std::pair{480, 270}) !=
               viewerRec.frameSizes.end();
    }));
    // The host also shows its own preview and raises the local stream event.
    ASSERT_TRUE(hostRec.WaitFor([&] { return !hostRec.frameSizes.empty() && !hostRec.addedStreams.empty(); }));
    {
        // Both recorders are locked while their counters are read.
        auto a = viewerRec.Lock();
        auto b = hostRec.Lock();
        EXPECT_EQ(viewerRec.frameMismatches, 0);
        EXPECT_EQ(hostRec.frameMismatches, 0);
    }
    EXPECT_TRUE(host->LocalFrame());

    // The host's channels reach the viewer too (the viewer observes channels the host opens).
    ASSERT_TRUE(WaitFor([&] { return toViewer->SendDataToPeer("|HELLO|"); }, qora::test::kWait, 100ms));
    ASSERT_TRUE(viewerRec.WaitFor([&] { return viewerRec.HasMessage("HOST", "Data", "|HELLO|"); }));

    // Both sides close, then streaming stops and both clients are deactivated.
    EXPECT_TRUE(viewer->CloseCall("HOST", false));
    EXPECT_TRUE(host->CloseCall("VIEWER", true));
    host->StopStreaming();
    EXPECT_FALSE(host->InStreaming());
    EXPECT_FALSE(host->ChangeFPS(10));
    host->SetActive(false);
    viewer->SetActive(false);
}
