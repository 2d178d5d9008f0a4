// Many connections opened and closed leave no thread, descriptor or
// connection behind (run it under ASan/valgrind for memory, see README).
#include <dirent.h>
#include <gtest/gtest.h>

#include <thread>

#include "engine_pair.h"

using namespace qora_test;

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
  Peer offerer("host", true), answerer("viewer", false);
  offerer.connect_to(&answerer);
  answerer.connect_to(&offerer);
  uint64_t ch = offerer.create_channel("c");
  answerer.create_channel("v");
  offerer.start_offer();
  ASSERT_TRUE(answerer.wait([&] { return !answerer.remote_channels.empty(); }));
  for (int i = 0; i < 50 && rtc_get_datachannel_state(ch) != RTC_DC_OPEN; i++) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(rtc_send_data(ch, "hello", 5), 1);
  ASSERT_TRUE(answerer.wait([&] { return !answerer.messages.empty(); }));
}

TEST(EngineCycles, HundredOpenCloseCyclesLeaveNothingBehind) {
  rtc_init();
  connected_cycle();  // GStreamer's one-time threads and plugins load here
  const int base_threads = threads(), base_fds = fds();
  for (int i = 0; i < 100; i++) {
    uint64_t f = rtc_create_factory(0);
    uint64_t pc = rtc_create_peerconnection(f, 0, nullptr);
    ASSERT_NE(pc, 0u);
    for (int c = 0; c < 4; c++) ASSERT_NE(rtc_create_datachannel(pc, "c", nullptr, 1, c), 0u);
    ASSERT_EQ(rtc_close(pc, 0), 0);
    ASSERT_EQ(rtc_destroy_factory(f), 0);
  }
  for (int i = 0; i < 5; i++) connected_cycle();
  EXPECT_TRUE(settles_to(threads, base_threads + 2)) << threads() << " threads, " << base_threads << " before";
  EXPECT_TRUE(settles_to(fds, base_fds + 2)) << fds() << " descriptors, " << base_fds << " before";
}

}  // namespace
