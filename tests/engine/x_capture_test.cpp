// Capturing an X display (run under xvfb-run): the source's frames reach the
// local preview of its video track at the asked size.
#include <gtest/gtest.h>

#include <cstdlib>

#include "EnginePair.h"

using namespace qora::test;

namespace {

TEST(EngineXCapture, CapturesTheDisplayIntoTheLocalPreview) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const rtc::Engine engine;
  engine.Init();
  ASSERT_EQ(engine.CapturerCount(), 1);
  EXPECT_FALSE(engine.CapturerName(0).empty());
  EXPECT_FALSE(engine.CreateCaptureSource(320, 240, 15, 7, 0)) << "there is one capturer only";
  rtc::VideoSource src = engine.CreateCaptureSource(320, 240, 15, 0, 0);
  ASSERT_TRUE(src);
  rtc::Factory factory = engine.CreateFactory();
  rtc::Track track = factory.CreateVideoTrack(src, "ARDAMSv0");
  ASSERT_TRUE(track);
  {
    FrameProbe probe;
    ASSERT_TRUE(probe.Attach(track));
    ASSERT_TRUE(probe.WaitFor([&] { return probe.frames >= 3; }));
    EXPECT_EQ(probe.width, 320);
    EXPECT_EQ(probe.height, 240);
    EXPECT_TRUE(probe.alphaOpaque);
  }
  EXPECT_EQ(src.SetFps(5), 0);
  EXPECT_EQ(src.SetMonitor(0), 0);
  EXPECT_EQ(src.SetMonitor(3), -1) << "one X screen";
}

}  // namespace
