// The client's own bookkeeping (endpoint slots, peers, closing, version 7
// behaviour, the log of a failed binding) against a stand-in engine.
#include "session/engine/WebrtcClientVcl.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace qrtc;

namespace {
// Folder of a named fake engine under the build-defined CLIENT_FAKES_DIR; the client looks for its
// library file inside it.
std::string Fake(const char* name) { return std::string(CLIENT_FAKES_DIR) + "/" + name; }
} // namespace

TEST(ClientFake, EndpointSlotsAddReplaceAndClose)
{
    auto client = TWebRtcClientVcl::Create(Fake("client_fake_complete"));
    ASSERT_TRUE(client->ReadyForConnection()) << client->Errors();
    std::vector<std::string> removed;
    // Records each peer dropped by CloseCall or RemovePeer, to tell which drops raise the event.
    client->OnRemoveRemoteStream = [&](const IPeer& p) { removed.push_back(p->Id()); };
    client->SetActive(true);
    ASSERT_TRUE(client->Active());

    // FindEndPoint returns the lowest free slot, so filling slots in turn yields 0, 1, 2 up to
    // kEndPoints - 1.
    for (int i = 0; i < TWebRtcClientVcl::kEndPoints; ++i) {
        const int slot = client->FindEndPoint();
        ASSERT_EQ(slot, i);
        ASSERT_TRUE(client->AddPeer("P" + std::to_string(i), slot, false, {})) << i;
    }
    // All taken: "none free" is not a slot, and nothing out of range is one.
    EXPECT_EQ(client->FindEndPoint(), 20);
    // With all 20 slots taken FindEndPoint returns 20; AddPeer refuses that, and -1, with a null
    // peer and an unchanged count.
    EXPECT_EQ(client->AddPeer("P20", client->FindEndPoint(), false, {}), nullptr);
    EXPECT_EQ(client->AddPeer("Pneg", -1, false, {}), nullptr);
    EXPECT_EQ(client->CountPeer(), 20);

    // CloseCall raises the removal event before it returns; an unknown id, or P5 a second time,
    // gives false and no event.
    EXPECT_FALSE(client->CloseCall("absent", false));
    EXPECT_TRUE(removed.empty());
    EXPECT_TRUE(client->CloseCall("P5", false));
    EXPECT_EQ(removed, std::vector<std::string>{"P5"});
    EXPECT_EQ(client->FindEndPoint(), 5);
    EXPECT_FALSE(client->CloseCall("P5", false));
    // The engine reporting the remote stream gone drops the peer the same way.
    client->RemovePeer("P6");
    // The second removal finds nothing, so P6 is recorded once.
    client->RemovePeer("P6");
    EXPECT_EQ(removed, (std::vector<std::string>{"P5", "P6"}));
    EXPECT_FALSE(client->ContainPeer("P6"));
    EXPECT_TRUE(client->EndPointTaken(7));
    EXPECT_FALSE(client->EndPointTaken(6));

    // Replacing a peer of the same id frees the old one's slot.
    ASSERT_TRUE(client->AddPeer("P3", 5, false, {}));
    EXPECT_FALSE(client->EndPointTaken(3));
    EXPECT_TRUE(client->EndPointTaken(5));
    // 20 peers less P5 and P6 leaves 18; the replacing P3 adds none.
    EXPECT_EQ(client->CountPeer(), 18);

    // Unknown ids: the description comes back as given.
    const std::string sdp = "v=0\nm=video 9 P 96 98\na=rtpmap:98 H264/90000\n";
    EXPECT_EQ(client->SetAndReorderRemoteSDP("nobody", "offer", sdp), sdp);
    // For a known peer, payload 98, mapped to H264 by the rtpmap line, moves ahead of 96 ("96 98"
    // becomes "98 96"), and each LF becomes CR LF.
    EXPECT_EQ(client->SetAndReorderRemoteSDP("P0", "offer", sdp), "v=0\r\nm=video 9 P 98 96\r\na=rtpmap:98 H264/90000\r\n");

    // Deactivating drops every peer and frees every slot.
    client->SetActive(false);
    EXPECT_EQ(client->CountPeer(), 0);
    EXPECT_EQ(client->FindEndPoint(), 0);
}

TEST(ClientFake, VersionSevenHasNoAudioAndASecondStreamReplacesTheFirst)
{
    auto client = TWebRtcClientVcl::Create(Fake("client_fake_v7_no_audio"));
    ASSERT_TRUE(client->ReadyForConnection()) << client->Errors();
    // A version 7 engine gets no audio device modules, so both handles stay 0.
    EXPECT_EQ(client->AdmSystem(), 0u);
    EXPECT_EQ(client->AdmMicrophone(), 0u);
    client->SetActive(true);
    IPeer peer = client->AddPeer("R", 0, false, {});
    ASSERT_TRUE(peer);
    int added = 0;
    client->OnAddRemoteStream = [&](const IPeer& p) { added += p == peer; };

    client->DoAddRemoteStream(peer, 7);
    // The second stream replaces the first: both raise the added event, the client keeps 8 and
    // passes 7 to rtc_destroy_stream, which the fake engine records.
    client->DoAddRemoteStream(peer, 8);
    EXPECT_EQ(added, 2);
    EXPECT_EQ(client->RemoteStream(), 8u);
    EXPECT_EQ(client->RenderPeer(), peer);
    auto lastDestroyed = reinterpret_cast<uint64_t (*)()>(
        ::dlsym(RTLD_DEFAULT, "fake_last_destroyed_stream"));
    // If the symbol is not globally visible, RTLD_NOLOAD returns a handle only to the copy the
    // client already loaded, without loading another.
    if (!lastDestroyed) {
        void* h = ::dlopen((Fake("client_fake_v7_no_audio") + "/libQuorvelQORA.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(h, nullptr);
        lastDestroyed = reinterpret_cast<uint64_t (*)()>(::dlsym(h, "fake_last_destroyed_stream"));
    }
    ASSERT_NE(lastDestroyed, nullptr);
    EXPECT_EQ(lastDestroyed(), 7u);
    // With no log file named, these lines are still held in the early log.
    const std::string log = client->ClientLog().EarlyLog();
    EXPECT_NE(log.find("[SetActive] rtc_create_factory "), std::string::npos);
    EXPECT_NE(log.find("[DoAddRemoteStream] Audio functions not enabled DLL version < 8"), std::string::npos);
}

TEST(ClientFake, FramesRaiseOnlyWhatWasStored)
{
    auto client = TWebRtcClientVcl::Create(Fake("client_fake_complete"));
    client->SetActive(true);
    IPeer peer = client->AddPeer("F", 0, false, {});
    ASSERT_TRUE(peer);
    std::vector<std::pair<int, int>> raised;
    client->OnRenderFrame = [&](const IPeer& p, bool, bool, int, const std::string&, int w, int h) {
        const auto f = p->GetFrame();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->Width(), w);
        EXPECT_EQ(f->Height(), h);
        raised.emplace_back(w, h);
    };
    // 8192 bytes, enough for 64x32 and 32x64 but not the 80000 a 20000x1 frame would need.
    std::vector<uint8_t> px(64 * 32 * 4, 0x7F);
    client->DoRemoteFrame(peer, px.data(), 64, 32);
    client->DoRemoteFrame(peer, px.data(), 20000, 1); // above the cap: refused, nothing raised
    // A null pixel pointer is refused too and raises nothing.
    client->DoRemoteFrame(peer, nullptr, 64, 32);
    // Same byte count as 64x32 but another shape; the handler checks that the stored frame took
    // the new width and height.
    client->DoRemoteFrame(peer, px.data(), 32, 64);
    EXPECT_EQ(raised, (std::vector<std::pair<int, int>>{{64, 32}, {32, 64}}));
}

TEST(ClientFake, FailedBindingIsWrittenWhenTheLogIsNamed)
{
    const auto dir = std::filesystem::temp_directory_path() / ("client-fail-" + std::to_string(::getpid()));
    // No library exists under this folder, so the client stays unbound: AddPeer returns null and
    // SetActive cannot activate it.
    auto client = TWebRtcClientVcl::Create("/nonexistent/userdata");
    EXPECT_FALSE(client->ReadyForConnection());
    EXPECT_EQ(client->Errors(), "Can not find dll in /nonexistent/userdata/libQuorvelQORA.so");
    EXPECT_EQ(client->AddPeer("X", 0, false, {}), nullptr);
    client->SetActive(true);
    EXPECT_FALSE(client->Active());
    // The operator's choice is kept for the audio tracks still to come.
    client->MuteRemoteSystemAudio(true);
    EXPECT_TRUE(client->RemoteAudioMuted());

    // Naming the log file writes what was logged before, the binding error included, into the file
    // CurrentPath returns.
    client->SetLogFileName((dir / "QORA_Client").string());
    std::ifstream in(client->ClientLog().CurrentPath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[Constructor] Start"), std::string::npos);
    EXPECT_NE(text.str().find("[Errors] : Can not find dll in /nonexistent/userdata/libQuorvelQORA.so"),
              std::string::npos);
    EXPECT_NE(text.str().find("[MuteRemoteSystemAudio] FRemoteStream=0, stream non ancora ricevuto"),
              std::string::npos);
    std::filesystem::remove_all(dir);
}
