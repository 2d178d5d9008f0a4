// Many connections opened and closed leave no thread, descriptor or
// connection behind (run it under ASan/valgrind for memory, see README).
#include <dirent.h>
#include <gtest/gtest.h>

#include <thread>

#include "EnginePair.h"

using namespace qora::test;

namespace {

int count_entries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') n++;
    closedir(d);
  }
  return n;
}

int threads() { return count_entries("/proc/self/task"); }
int fds() { return count_entries("/proc/self/fd"); }

// Waits (bounded) for detached engine threads to finish.
bool settles_to(int (*probe)(), int limit) {
  for (int i = 0; i < 200; i++) {
    if (probe() <= limit) return true;
    std::this_thread::sleep_for(50ms);
  }
  return probe() <= limit;
}

void connected_cycle() {
  Peer offerer("host"), answerer("viewer");
  Connect(offerer, answerer);
  ASSERT_NE(offerer.CreateChannel("c"), 0u);
  answerer.CreateChannel("v");
  offerer.StartOffer();
  ASSERT_TRUE(answerer.WaitFor([&] { return !answerer.remoteChannels.empty(); }));
  offerer.WaitOpen({"c"}, 1s);
  ASSERT_TRUE(offerer.SendText("c", "hello"));
  ASSERT_TRUE(answerer.WaitFor([&] { return !answerer.messages.empty(); }));
}

TEST(EngineCycles, HundredOpenCloseCyclesLeaveNothingBehind) {
  const rtc::Engine engine;
  engine.Init();
  connected_cycle();  // GStreamer's one-time threads and plugins load here
  const int base_threads = threads(), base_fds = fds();
  for (int i = 0; i < 100; i++) {
    rtc::Factory f = engine.CreateFactory();
    rtc::PeerConnection pc = f.CreatePeerConnection({});
    ASSERT_TRUE(pc);
    std::vector<rtc::DataChannel> channels;  // open until the connection closes them
    for (int c = 0; c < 4; c++) {
      channels.push_back(pc.CreateDataChannel("c", {}, true, c));
      ASSERT_TRUE(channels.back());
    }
    ASSERT_EQ(pc.Close(), 0);
    ASSERT_EQ(f.Destroy(), 0);
  }
  for (int i = 0; i < 5; i++) connected_cycle();
  EXPECT_TRUE(settles_to(threads, base_threads + 2)) << threads() << " threads, " << base_threads << " before";
  EXPECT_TRUE(settles_to(fds, base_fds + 2)) << fds() << " descriptors, " << base_fds << " before";
}

}  // namespace
