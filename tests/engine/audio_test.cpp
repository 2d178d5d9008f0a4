// Remote Opus audio plays on the default output (a private PulseAudio with a
// null sink, see with-pulseaudio.sh) once playout starts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "EnginePair.h"

using namespace qora::test;

namespace {

// Counts the lines that `pactl list short sink-inputs` prints, one per playback stream on the
// server. It returns -1 when the command cannot be started, so a missing pactl never matches any
// stream count that is waited for.
int playback_streams() {
  FILE* p = popen("pactl list short sink-inputs 2>/dev/null", "r");
  if (!p) return -1;
  int n = 0;
  char line[512];
  while (fgets(line, sizeof line, p)) n++;
  pclose(p);
  return n;
}

bool wait_streams(int want) {
  // Polls up to 300 times, 100 ms apart, so the count has about 30 seconds to reach want before
  // this gives up.
  for (int i = 0; i < 300; i++) {
    if (playback_streams() == want) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST(EngineAudio, RemoteOpusPlaysOnTheDefaultOutput) {
  const rtc::Engine engine;
  engine.Init();
  rtc::AudioModule module = engine.CreateAudioModule();
  ASSERT_EQ(module.Init(), 0);
  ASSERT_EQ(module.InitPlayout(), 0) << "the PulseAudio output is not found";
  Peer offerer("host"), answerer("viewer", &module);
  Connect(offerer, answerer);
  offerer.AddMedia(160, 120, 15, "ARDAMSa0");
  offerer.CreateChannel("c");
  offerer.StartOffer();
  ASSERT_TRUE(answerer.WaitFor([&] { return !answerer.remoteStreams.empty(); }));
  {
    auto lk = answerer.Lock();
    ASSERT_TRUE(answerer.remoteStreams[0].AudioTrack());
  }
  // Playout starts only once the answerer holds a remote audio track, so the sink input checked
  // next comes from that track.
  ASSERT_EQ(module.StartPlayout(), 0);
  EXPECT_TRUE(module.IsPlaying());
  EXPECT_TRUE(wait_streams(1)) << "no playback stream on the output";
  // Closing the connection must also remove the sink input, which is why the count is then
  // expected to fall back to zero.
  ASSERT_EQ(answerer.CloseConnection(true), 0);
  EXPECT_TRUE(wait_streams(0)) << "the playback stream outlives the connection";
  module.StopPlayout();
  module.Terminate();
}

}  // namespace
