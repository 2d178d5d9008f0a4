// The client and two peers against the real engine over loopback. Each
// remote side is an offering engine connection driven directly in the test,
// signalled through the client's events as the host application would relay
// them; the first streams video from a virtual source.
#include "session/engine/WebrtcClientVcl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

using namespace qrtc;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 30s; // generous: the machine is shared

// Everything the client raised, by peer id.
struct Recorder {
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, std::vector<TWebrtcState>> states;
    std::vector<std::tuple<std::string, std::string, TBytes>> messages; // peer, event, data
    std::vector<std::pair<int, int>> frameSizes;
    int frameMismatches = 0;
    std::vector<std::string> removed, addedStreams;
    std::vector<std::string> statsValues;
    std::vector<std::string> answers; // type + text as handed out
    int localCandidates = 0;

    bool Wait(const std::function<bool()>& pred)
    {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, kWait, pred);
    }
    template <typename F>
    void Update(F f)
    {
        {
            std::lock_guard lock(mu);
            f();
        }
        cv.notify_all();
    }
    bool HasMessage(const std::string& peer, const std::string& event, const TBytes& data)
    {
        for (const auto& [p, e, d] : messages)
            if (p == peer && e == event && d == data)
                return true;
        return false;
    }
};

// The remote computer's side: an offering engine connection.
struct Offerer {
    std::shared_ptr<EngineLibrary> e;
    std::string peerId;
    std::shared_ptr<TWebRtcClientVcl> client;
    uint64_t factory = 0, pc = 0, source = 0, stream = 0;
    PeerConnectionCallback pcb{};
    SDPCallback scb{};
    DCCallback dcb{};
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, uint64_t> channels; // the viewer's channels, by label
    std::vector<std::pair<std::string, std::string>> received;
    int iceState = -1;
    std::atomic<int> candidatesSent{0};

    Offerer(std::shared_ptr<EngineLibrary> engine, std::string id, std::shared_ptr<TWebRtcClientVcl> c)
        : e(std::move(engine)), peerId(std::move(id)), client(std::move(c))
    {
        factory = e->rtc_create_factory(e->rtc_create_null_audio_module ? e->rtc_create_null_audio_module() : 0);
        pcb = {this, nullptr, nullptr, &Offerer::OnChannel, &Offerer::OnIce, &Offerer::OnCandidate, nullptr};
        scb = {this, &Offerer::OnSdp, nullptr};
        dcb = {this, &Offerer::OnMessage};
        const uint64_t ice = e->rtc_create_iceservers();
        pc = e->rtc_create_peerconnection(factory, ice, &pcb);
        e->rtc_destroy_iceservers(ice);
    }
    ~Offerer()
    {
        if (pc)
            e->rtc_close(pc, 0);
        if (source)
            e->rtc_destroy_source(source);
        if (stream)
            e->rtc_destroy_stream(stream);
        e->rtc_destroy_factory(factory);
    }
    void AddMedia(int w, int h)
    {
        source = e->rtc_create_virtual_source(w, h, 15, nullptr);
        stream = e->rtc_create_stream(factory, "ARDAMS");
        e->rtc_add_videotrack(stream, e->rtc_create_videotrack(factory, source, "ARDAMSv0"));
        e->rtc_add_audiotrack(stream, e->rtc_create_audiotrack(factory, "ARDAMSa0_system"));
        e->rtc_add_stream(pc, stream);
    }
    void Offer()
    {
        // The remote side opens one channel of its own, so the offer carries
        // the data section the viewer's channels then open on.
        channels["remote_" + peerId] = e->rtc_create_datachannel(pc, ("remote_" + peerId).c_str(), &dcb, 1, 3);
        e->rtc_create_offer(pc, &scb, 0, 0, 0);
    }
    bool Wait(const std::function<bool()>& pred)
    {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, kWait, pred);
    }
    uint64_t Channel(const std::string& label)
    {
        std::lock_guard lock(mu);
        auto it = channels.find(label);
        return it == channels.end() ? 0 : it->second;
    }
    bool Send(const std::string& label, const std::string& bytes)
    {
        return e->rtc_send_dataByte(Channel(label), reinterpret_cast<const uint8_t*>(bytes.data()),
                                    static_cast<int>(bytes.size())) != 0;
    }
    void AnswerArrived(const std::string& type, const std::string& sdp)
    {
        e->rtc_set_sdp(pc, e->rtc_create_sdp(type.c_str(), sdp.c_str()), 0, &scb);
    }
    void CandidateArrived(int label, const std::string& mid, const std::string& text)
    {
        e->rtc_add_candidate(pc, e->rtc_create_candidate(mid.c_str(), label, text.c_str()));
    }

    static void OnSdp(void* arg, uint64_t sdp, int kind)
    {
        auto* o = static_cast<Offerer*>(arg);
        if (kind != 0)
            return;
        o->e->rtc_set_sdp(o->pc, sdp, 1, &o->scb);
        const int tn = o->e->rtc_get_sdpTypeSize(sdp), sn = o->e->rtc_get_sdpSize(sdp);
        std::vector<char> type(size_t(tn) + 1), text(size_t(sn) + 1);
        o->e->rtc_get_sdp_var(sdp, type.data(), tn + 1, text.data(), sn + 1);
        o->client->CreateAnswer(o->peerId, type.data(), text.data());
    }
    static void OnCandidate(void* arg, uint64_t cand)
    {
        auto* o = static_cast<Offerer*>(arg);
        const int mn = o->e->rtc_get_CandidateMidSize(cand), tn = o->e->rtc_get_CandidateSize(cand);
        if (mn < 0 || tn <= 0)
            return;
        std::vector<char> mid(size_t(mn) + 1), text(size_t(tn) + 1);
        int mline = 0;
        if (o->e->rtc_get_candidate_var(cand, &mline, mid.data(), mn + 1, text.data(), tn + 1)) {
            ++o->candidatesSent;
            o->client->AddIceCandidate(o->peerId, mid.data(), std::to_string(mline), text.data());
        }
    }
    static void OnChannel(void* arg, uint64_t channel)
    {
        auto* o = static_cast<Offerer*>(arg);
        char label[256] = {};
        o->e->rtc_get_datachannel_label(channel, label, sizeof label);
        o->e->rtc_datachannel_observe(channel, &o->dcb);
        {
            std::lock_guard lock(o->mu);
            o->channels[label] = channel;
        }
        o->cv.notify_all();
    }
    static void OnIce(void* arg, int state)
    {
        auto* o = static_cast<Offerer*>(arg);
        {
            std::lock_guard lock(o->mu);
            o->iceState = state;
        }
        o->cv.notify_all();
    }
    static void OnMessage(void* arg, const uint8_t* data, int length)
    {
        auto* o = static_cast<Offerer*>(arg);
        {
            std::lock_guard lock(o->mu);
            o->received.emplace_back("", std::string(reinterpret_cast<const char*>(data), size_t(length)));
        }
        o->cv.notify_all();
    }
};

std::vector<uint8_t> Solid(int w, int h, uint32_t bgra)
{
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < px.size(); i += 4)
        for (int b = 0; b < 4; ++b)
            px[i + size_t(b)] = uint8_t(bgra >> (8 * b));
    return px;
}

void Subscribe(TWebRtcClientVcl& client, Recorder& rec, std::map<std::string, Offerer*>& remotes)
{
    auto id = [](const IPeer& p) { return p ? p->Id() : std::string(); };
    client.OnStatusChanged = [&, id](const IPeer& p, TWebrtcState s) { rec.Update([&] { rec.states[id(p)].push_back(s); }); };
    client.OnSdpCreateSuccess = [&](const IPeer& p, const std::string& type, const std::string& sdp) {
        rec.Update([&] { rec.answers.push_back(type + "\n" + sdp); });
        remotes.at(p->Id())->AnswerArrived(type, sdp);
    };
    client.OnIceCandidate = [&](const IPeer& p, int label, const std::string& mid, const std::string& cand) {
        rec.Update([&] { ++rec.localCandidates; });
        remotes.at(p->Id())->CandidateArrived(label, mid, cand);
    };
    client.OnAddRemoteStream = [&, id](const IPeer& p) { rec.Update([&] { rec.addedStreams.push_back(id(p)); }); };
    client.OnRemoveRemoteStream = [&, id](const IPeer& p) { rec.Update([&] { rec.removed.push_back(id(p)); }); };
    client.OnGetStats = [&](const IPeer&, const std::string&, int64_t, const std::string&, const std::string&,
                            const std::string& value) { rec.Update([&] { rec.statsValues.push_back(value); }); };
    client.OnRenderFrame = [&](const IPeer& p, bool local, bool, int, const std::string& fid, int w, int h) {
        // The stored frame is the one this event describes.
        const FramePtr f = p ? p->GetFrame() : nullptr;
        const bool ok = !local && p && fid == p->Id() && f && f->Width() == w && f->Height() == h &&
                        f->ByteSize() == size_t(w) * size_t(h) * 4;
        rec.Update([&] {
            rec.frameSizes.emplace_back(w, h);
            if (!ok)
                ++rec.frameMismatches;
        });
    };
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
    EXPECT_GE(client->LibraryVersion().Major, 8);
    EXPECT_NE(client->AdmMicrophone(), 0u);

    Recorder rec;
    std::map<std::string, Offerer*> remotes;
    Subscribe(*client, rec, remotes);
    client->SetIsControl(true);
    client->SetVideoConstraints({0, 0, 30, 5, 1000000, 300000, 5000000});
    client->SetActive(true);
    ASSERT_TRUE(client->Active());
    ASSERT_NE(client->Factory(), 0u);

    auto engine = EngineLibrary::Load(CLIENT_ENGINE_DIR);
    ASSERT_TRUE(engine->Ok());
    TPeerValues values;
    values.FullRemoteVersion = 40504005;

    IPeer peer1 = client->AddPeer("REMOTE1", client->FindEndPoint(), false, values);
    IPeer peer2 = client->AddPeer("REMOTE2", client->FindEndPoint(), false, values);
    ASSERT_TRUE(peer1 && peer2);
    EXPECT_EQ(peer1->EndPoint(), 0);
    EXPECT_EQ(peer2->EndPoint(), 1);
    EXPECT_EQ(client->CountPeer(), 2);
    EXPECT_EQ(peer1->GetFullversionRemote(), 40504005);

    Offerer remote1(engine, "REMOTE1", client), remote2(engine, "REMOTE2", client);
    remotes = {{"REMOTE1", &remote1}, {"REMOTE2", &remote2}};
    remote1.AddMedia(320, 240);
    ASSERT_EQ(engine->rtc_push_frame(remote1.source, Solid(320, 240, 0xFF2040C0).data(), 320, 240, 0), 0);
    remote1.Offer();
    remote2.Offer();

    // Connected, and the viewer's four channels open on each remote side.
    for (Offerer* r : {&remote1, &remote2}) {
        ASSERT_TRUE(r->Wait([&] {
            return r->channels.count("DataChannel_" + r->peerId) && r->channels.count("DataChannelDE_" + r->peerId) &&
                   r->channels.count("DataChannelFB_" + r->peerId) && r->channels.count("DataChannelFT_" + r->peerId);
        })) << r->peerId;
    }
    ASSERT_TRUE(rec.Wait([&] {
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
        std::lock_guard lock(rec.mu);
        ASSERT_EQ(rec.answers.size(), 2u);
        // The copies handed out went through the reordering: CR LF throughout.
        EXPECT_EQ(std::count_if(rec.answers.begin(), rec.answers.end(),
                                [](const std::string& a) { return a.find("\r\nm=video ") != std::string::npos; }),
                  1); // REMOTE1 sends video, REMOTE2 only data
        for (const auto& a : rec.answers) {
            EXPECT_EQ(a.rfind("answer\n", 0), 0u);
            const std::string sdp = a.substr(a.find('\n') + 1);
            EXPECT_EQ(std::count(sdp.begin(), sdp.end(), '\n'), std::count(sdp.begin(), sdp.end(), '\r'));
        }
        EXPECT_GT(rec.localCandidates, 0);
    }
    EXPECT_GT(remote1.candidatesSent.load(), 0);
    EXPECT_GT(remote2.candidatesSent.load(), 0);

    // Messages on each channel reach the event of their kind, with their peer.
    for (Offerer* r : {&remote1, &remote2}) {
        const std::string& id = r->peerId;
        auto sendUntilAccepted = [&](const std::string& label, const std::string& bytes) {
            // A channel may report open on one side a moment before the other.
            for (int i = 0; i < 300 && !r->Send(label, bytes); ++i)
                std::this_thread::sleep_for(100ms);
        };
        sendUntilAccepted("DataChannel_" + id, "0hello " + id);
        sendUntilAccepted("DataChannelDE_" + id, "3MM|10|20|");
        sendUntilAccepted("DataChannelFB_" + id, "2Lfile.txt\r\n");
        sendUntilAccepted("DataChannelFT_" + id, std::string("1C\0chunk", 8));
        sendUntilAccepted("remote_" + id, "5chat from " + id);
        sendUntilAccepted("DataChannel_" + id, std::string("4\x01") + "clip");
    }
    ASSERT_TRUE(rec.Wait([&] {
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
    ASSERT_TRUE(remote2.Wait([&] {
        int found = 0;
        for (const auto& [label, bytes] : remote2.received)
            found += bytes == "0|PING|" || bytes == "3KD|65|";
        return found == 2;
    }));

    // Frames: every event describes the stored frame, also across a size change.
    ASSERT_TRUE(rec.Wait([&] { return !rec.addedStreams.empty(); }));
    EXPECT_EQ(rec.addedStreams.front(), "REMOTE1");
    ASSERT_TRUE(rec.Wait([&] {
        return std::find(rec.frameSizes.begin(), rec.frameSizes.end(), std::pair{320, 240}) != rec.frameSizes.end();
    }));
    ASSERT_EQ(engine->rtc_push_frame(remote1.source, Solid(640, 360, 0xFF30C020).data(), 640, 360, 0), 0);
    ASSERT_TRUE(rec.Wait([&] {
        return std::find(rec.frameSizes.begin(), rec.frameSizes.end(), std::pair{640, 360}) != rec.frameSizes.end();
    }));
    {
        std::lock_guard lock(rec.mu);
        EXPECT_EQ(rec.frameMismatches, 0);
    }
    const FramePtr frame = peer1->GetFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->Width(), 640);
    const uint8_t* px = frame->Pixels() + (size_t(180) * 640 + 320) * 4;
    EXPECT_NEAR(px[1], 0xC0, 48); // green of 0xFF30C020 (BGRA bytes 20 C0 30 FF)
    EXPECT_EQ(px[3], 0xFF);

    // An extra file channel: opens on the remote side under its label and routes like the others.
    std::string label;
    const uint64_t extra = peer1->CreateDataChannelOrdered(label, TQRTCDataChannelPriority::DPC_kLow);
    ASSERT_NE(extra, 0u);
    EXPECT_EQ(label.size(), 18u);
    EXPECT_EQ(peer1->FileTransferChannels(), std::vector<uint64_t>{extra});
    ASSERT_TRUE(remote1.Wait([&] { return remote1.channels.count(label) != 0; }));
    for (int i = 0; i < 300 && !remote1.Send(label, "1extra chunk"); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(rec.Wait([&] { return rec.HasMessage("REMOTE1", "DataByte", "extra chunk"); }));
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
    ASSERT_TRUE(rec.Wait([&] { return !rec.statsValues.empty(); }));
    EXPECT_EQ(rec.statsValues.front().substr(0, 1), "[");

    // Closing: an absent id changes nothing and raises nothing.
    EXPECT_FALSE(client->CloseCall("ABSENT", false));
    {
        std::lock_guard lock(rec.mu);
        EXPECT_TRUE(rec.removed.empty());
    }
    EXPECT_TRUE(client->CloseCall("REMOTE2", false));
    {
        std::lock_guard lock(rec.mu);
        EXPECT_EQ(rec.removed, std::vector<std::string>{"REMOTE2"});
    }
    EXPECT_EQ(client->CountPeer(), 1);
    EXPECT_EQ(client->FindEndPoint(), 1);
    EXPECT_TRUE(client->CloseCall("REMOTE1", true));
    client->SetActive(false);
    EXPECT_EQ(client->Factory(), 0u);
}

// Both roles through the client: a host-role client streams a virtual source
// and offers; the viewer-role client answers and receives its frames.
TEST(ClientSession, HostRoleClientStreamsToViewerClient)
{
    auto host = TWebRtcClientVcl::Create(CLIENT_ENGINE_DIR);
    auto viewer = TWebRtcClientVcl::Create(CLIENT_ENGINE_DIR);
    ASSERT_TRUE(host->ReadyForConnection() && viewer->ReadyForConnection());

    Recorder hostRec, viewerRec;
    host->OnSdpCreateSuccess = [&](const IPeer&, const std::string& type, const std::string& sdp) {
        viewer->CreateAnswer("HOST", type, sdp);
    };
    viewer->OnSdpCreateSuccess = [&](const IPeer&, const std::string& type, const std::string& sdp) {
        host->SetAndReorderRemoteSDP("VIEWER", type, sdp);
    };
    host->OnIceCandidate = [&](const IPeer&, int label, const std::string& mid, const std::string& cand) {
        viewer->AddIceCandidate("HOST", mid, std::to_string(label), cand);
    };
    viewer->OnIceCandidate = [&](const IPeer&, int label, const std::string& mid, const std::string& cand) {
        host->AddIceCandidate("VIEWER", mid, std::to_string(label), cand);
    };
    host->OnStatusChanged = [&](const IPeer& p, TWebrtcState s) { hostRec.Update([&] { hostRec.states[p->Id()].push_back(s); }); };
    host->OnAddLocalStream = [&](const IPeer&) { hostRec.Update([&] { hostRec.addedStreams.push_back("local"); }); };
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

    host->SetCameraId(TWebRtcClientVcl::kCameraVirtual);
    host->SetVideoConstraints({320, 240, 15, 5, 500000, 200000, 1000000});
    host->SetActive(true);
    host->StartStreaming();
    ASSERT_TRUE(host->InStreaming());
    ASSERT_NE(host->LocalVideoTrack(), 0u);
    ASSERT_TRUE(host->PushLocalFrame(Solid(320, 240, 0xFF0000FF).data(), 320, 240, 0));
    EXPECT_TRUE(host->ChangeFPS(10));

    viewer->SetIsControl(true);
    viewer->SetActive(true);
    ASSERT_TRUE(viewer->AddPeer("HOST", 0, false, {}));
    IPeer toViewer = host->AddPeer("VIEWER", 0, true, {});
    ASSERT_TRUE(toViewer);
    EXPECT_EQ(toViewer->LocalVideoTrack(), host->LocalVideoTrack());
    EXPECT_NE(toViewer->SenderInterface(), 0u);
    host->CreateOffer("VIEWER");

    ASSERT_TRUE(viewerRec.Wait([&] {
        return std::find(viewerRec.frameSizes.begin(), viewerRec.frameSizes.end(), std::pair{320, 240}) !=
               viewerRec.frameSizes.end();
    }));
    ASSERT_TRUE(host->PushLocalFrame(Solid(480, 270, 0xFF00FF00).data(), 480, 270, 0));
    ASSERT_TRUE(viewerRec.Wait([&] {
        return std::find(viewerRec.frameSizes.begin(), viewerRec.frameSizes.end(), std::pair{480, 270}) !=
               viewerRec.frameSizes.end();
    }));
    ASSERT_TRUE(hostRec.Wait([&] { return !hostRec.frameSizes.empty() && !hostRec.addedStreams.empty(); }));
    {
        std::lock_guard a(viewerRec.mu), b(hostRec.mu);
        EXPECT_EQ(viewerRec.frameMismatches, 0);
        EXPECT_EQ(hostRec.frameMismatches, 0);
    }
    EXPECT_TRUE(host->LocalFrame());

    // The host's channels reach the viewer too (the viewer observes channels the host opens).
    for (int i = 0; i < 300 && !toViewer->SendDataToPeer("|HELLO|"); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(viewerRec.Wait([&] { return viewerRec.HasMessage("HOST", "Data", "|HELLO|"); }));

    EXPECT_TRUE(viewer->CloseCall("HOST", false));
    EXPECT_TRUE(host->CloseCall("VIEWER", true));
    host->StopStreaming();
    EXPECT_FALSE(host->InStreaming());
    EXPECT_FALSE(host->ChangeFPS(10));
    host->SetActive(false);
    viewer->SetActive(false);
}
