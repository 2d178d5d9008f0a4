// Capturing an X display (run under xvfb-run): the source's frames reach the
// local preview of its video track at the asked size.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine_pair.h"

using namespace qora_test;

namespace {

TEST(EngineXCapture, CapturesTheDisplayIntoTheLocalPreview) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  rtc_init();
  ASSERT_EQ(rtc_capturer_count(), 1);
  char name[128];
  EXPECT_GT(rtc_capturer_name(0, name, sizeof name), 0);
  EXPECT_EQ(rtc_create_source(320, 240, 15, 7, 0, 0), 0u) << "there is one capturer only";
  uint64_t src = rtc_create_source(320, 240, 15, 0, 0, 0);
  ASSERT_NE(src, 0u);
  uint64_t factory = rtc_create_factory(0);
  uint64_t track = rtc_create_videotrack(factory, src, "ARDAMSv0");
  ASSERT_NE(track, 0u);
  {
    FrameProbe probe;
    ASSERT_EQ(probe.attach(track), 0);
    ASSERT_TRUE(probe.wait([&] { return probe.frames >= 3; }));
    EXPECT_EQ(probe.width, 320);
    EXPECT_EQ(probe.height, 240);
    EXPECT_TRUE(probe.tight_ok);
  }
  EXPECT_EQ(rtc_set_fps(src, 5), 0);
  EXPECT_EQ(rtc_set_monitor(src, 0), 0);
  EXPECT_EQ(rtc_set_monitor(src, 3), -1) << "one X screen";
  rtc_destroy_video_source(src);
  rtc_destroy_factory(factory);
}

}  // namespace
