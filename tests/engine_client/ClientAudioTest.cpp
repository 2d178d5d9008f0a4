// Remote system audio through the client against the real engine, played on
// a private PulseAudio's null sink (with-pulseaudio.sh): its monitor's level
// shows what the operator would hear, enabled, muted, unmuted and disabled.
#include "session/engine/WebrtcClientVcl.h"

#include "ClientRelay.h"
#include "Wait.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

using namespace qrtc;
using namespace std::chrono_literals;
using qora::test::WaitFor;

namespace {

// Level of 0.2 s of the default output's monitor, in dBFS (-200 for silence).
double OutputLevelDb()
{
    constexpr size_t kBytes = 48000 / 5 * 2;
    FILE* p = popen("parec --raw --format=s16le --channels=1 --rate=48000 -d @DEFAULT_MONITOR@ 2>/dev/null"
                    " | head -c 19200",
                    "r");
    if (!p)
        return 0.0;
    std::vector<int16_t> samples(kBytes / 2);
    const size_t got = fread(samples.data(), 1, kBytes, p);
    pclose(p);
    double sum = 0;
    const size_t n = got / 2;
    for (size_t i = 0; i < n; ++i)
        sum += double(samples[i]) * samples[i];
    const double rms = n ? std::sqrt(sum / double(n)) : 0.0;
    return rms > 0 ? 20.0 * std::log10(rms / 32768.0) : -200.0;
}

bool LevelBecomes(bool loud)
{
    return WaitFor([&] { return loud ? OutputLevelDb() > -40.0 : OutputLevelDb() < -60.0; }, 20s, 100ms);
}

std::vector<uint8_t> Grey(int w, int h)
{
    return std::vector<uint8_t>(size_t(w) * h * 4, 0x80);
}

struct AudioSession {
    std::shared_ptr<TWebRtcClientVcl> host = TWebRtcClientVcl::Create(CLIENT_ENGINE_DIR);
    std::shared_ptr<TWebRtcClientVcl> viewer = TWebRtcClientVcl::Create(CLIENT_ENGINE_DIR);

    explicit AudioSession(bool receiveAudio)
    {
        qora::test::RelaySignalling(*host, "HOST", *viewer, "VIEWER");
        host->SetCameraId(TWebRtcClientVcl::kCameraVirtual);
        host->SetVideoConstraints({160, 120, 15, 5, 300000, 100000, 500000});
        host->SetSystemAudioEnabled(true); // the engine's test tone
        host->SetActive(true);
        host->StartStreaming();
        host->PushLocalFrame(Grey(160, 120).data(), 160, 120, 0);
        auto pc = viewer->PeerConnectionConstraints();
        pc.ReceiveAudio = receiveAudio; // "SystemAudioEnabled" of HELLO
        viewer->SetPeerConnectionConstraints(pc);
        viewer->SetIsControl(true);
        viewer->SetActive(true);
        viewer->AddPeer("HOST", 0, false, {});
        host->AddPeer("VIEWER", 0, true, {});
        host->CreateOffer("VIEWER");
    }
    ~AudioSession()
    {
        viewer->CloseCall("HOST", false);
        host->CloseCall("VIEWER", true);
        host->StopStreaming();
        host->SetActive(false);
        viewer->SetActive(false);
    }
};

TEST(ClientAudio, EnabledPlaysMuteSilencesUnmutePlaysAgain)
{
    AudioSession s(true);
    ASSERT_TRUE(s.host->ReadyForConnection() && s.viewer->ReadyForConnection());
    EXPECT_TRUE(LevelBecomes(true)) << "the remote's tone is not heard: " << OutputLevelDb() << " dBFS";
    s.viewer->MuteRemoteSystemAudio(true);
    EXPECT_TRUE(LevelBecomes(false)) << "still heard while muted: " << OutputLevelDb() << " dBFS";
    s.viewer->MuteRemoteSystemAudio(false);
    EXPECT_TRUE(LevelBecomes(true)) << "not heard again once unmuted: " << OutputLevelDb() << " dBFS";
}

TEST(ClientAudio, DisabledPlaysNothing)
{
    AudioSession s(false);
    IPeer peer;
    ASSERT_TRUE(WaitFor([&] { return s.viewer->GetPeer("HOST", peer) && peer->GetFrame(); }, 20s, 100ms));
    // The stream is there, with its audio: nothing of it may be heard.
    for (int i = 0; i < 10; ++i)
        EXPECT_LT(OutputLevelDb(), -60.0);
}

} // namespace
