// Remote Opus audio plays on the default output (a private PulseAudio with a
// null sink, see with-pulseaudio.sh) once playout starts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "engine_pair.h"

using namespace qora_test;

namespace {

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
  for (int i = 0; i < 300; i++) {
    if (playback_streams() == want) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST(EngineAudio, RemoteOpusPlaysOnTheDefaultOutput) {
  rtc_init();
  uint64_t module = rtc_create_audio_module();
  ASSERT_EQ(rtc_audio_module_init(module), 0);
  ASSERT_EQ(rtc_audio_module_init_playout(module), 0) << "the PulseAudio output is not found";
  Peer offerer("host", true), answerer("viewer", false, module);
  offerer.connect_to(&answerer);
  answerer.connect_to(&offerer);
  offerer.add_video_source(160, 120, 15, true);
  offerer.create_channel("c");
  offerer.start_offer();
  ASSERT_TRUE(answerer.wait([&] { return !answerer.remote_streams.empty(); }));
  ASSERT_NE(rtc_get_audiotrack(answerer.remote_streams[0], 1), 0u);
  ASSERT_EQ(rtc_audio_module_start_playout(module), 0);
  EXPECT_EQ(rtc_audio_module_is_playing(module), 1);
  EXPECT_TRUE(wait_streams(1)) << "no playback stream on the output";
  ASSERT_EQ(rtc_close(answerer.pc, 1), 0);
  answerer.pc = 0;
  EXPECT_TRUE(wait_streams(0)) << "the playback stream outlives the connection";
  rtc_audio_module_stop_playout(module);
  rtc_audio_module_terminate(module);
  rtc_destroy_audio_module(module);
}

}  // namespace
