// Contract of the engine library between two real engine peer connections
// (offerer streaming, answerer as the viewer) over loopback.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "engine_pair.h"

using namespace qora_test;
using nlohmann::json;

namespace {

const char* kViewerLabels[] = {"DataChannel_x", "DataChannelDE_x", "DataChannelFB_x", "DataChannelFT_x"};
const char* kHostLabels[] = {"host-ctrl", "host-bulk", "host-a", "host-b"};
constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00, kWhite = 0xFFFFFFFF;

// Pushes frames of the current size and colours until stopped.
class Pusher {
 public:
  Pusher(uint64_t source, int w, int h, uint32_t l, uint32_t r) : source_(source) { set(w, h, l, r); }
  ~Pusher() { stop(); }
  void set(int w, int h, uint32_t l, uint32_t r) {
    std::lock_guard<std::mutex> lk(mu_);
    w_ = w;
    h_ = h;
    frame_ = two_colour_frame(w, h, l, r);
  }
  void start() {
    thread_ = std::thread([this] {
      while (!stop_) {
        {
          std::lock_guard<std::mutex> lk(mu_);
          rtc_push_frame(source_, frame_.data(), w_, h_, 0);
        }
        std::this_thread::sleep_for(33ms);
      }
    });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  uint64_t source_;
  std::mutex mu_;
  int w_ = 0, h_ = 0;
  std::vector<uint8_t> frame_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ConnectedPair : public ::testing::Test {
 protected:
  void SetUp() override {
    offerer.connect_to(&answerer);
    answerer.connect_to(&offerer);
    // The viewer makes its four channels before any offer exists.
    for (auto* l : kViewerLabels) {
      uint64_t ch = answerer.create_channel(l, 3);
      ASSERT_NE(ch, 0u);
      uint8_t b = 1;
      EXPECT_EQ(rtc_send_dataByte(ch, &b, 1), 0) << "send before open must be refused";
      EXPECT_EQ(rtc_get_datachannel_state(ch), RTC_DC_CONNECTING);
    }
    offerer.add_video_source(320, 240, 30, true);
    pusher = std::make_unique<Pusher>(offerer.source, 320, 240, kRed, kBlue);
    pusher->start();
    for (auto* l : kHostLabels) ASSERT_NE(offerer.create_channel(l), 0u);
    offerer.start_offer();
    ASSERT_TRUE(answerer.wait([&] { return answerer.remote_channels.size() == 4; })) << "host channels not announced";
    ASSERT_TRUE(all_open(offerer, kHostLabels)) << "offerer's channels did not open";
    ASSERT_TRUE(all_open(answerer, kViewerLabels)) << "answerer's channels did not open in-band";
  }

  static bool all_open(Peer& p, const char* const (&labels)[4]) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      int open = 0;
      {
        auto lk = p.lock();
        for (auto* l : labels) {
          auto it = p.sinks.find(l);
          if (it != p.sinks.end() && rtc_get_datachannel_state(it->second->handle) == RTC_DC_OPEN) open++;
        }
      }
      if (open == 4) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  uint64_t handle(Peer& p, const std::string& label) {
    auto lk = p.lock();
    return p.sink_for(label)->handle;
  }

  Peer offerer{"host", true};
  Peer answerer{"viewer", false};
  std::unique_ptr<Pusher> pusher;
};

TEST_F(ConnectedPair, ChannelsOpenBothWaysAndAnnounceTheRemoteOnes) {
  // The offerer sees the viewer's four channels as remote ones, and the other way round.
  ASSERT_TRUE(offerer.wait([&] { return offerer.remote_channels.size() == 4; }));
  std::set<std::string> seen;
  for (uint64_t ch : offerer.remote_channels) {
    char label[64];
    rtc_get_datachannel_label(ch, label, sizeof label);
    seen.insert(label);
  }
  EXPECT_EQ(seen, std::set<std::string>(std::begin(kViewerLabels), std::end(kViewerLabels)));
  EXPECT_TRUE(all_open(offerer, kViewerLabels));
  EXPECT_TRUE(all_open(answerer, kHostLabels));
}

TEST_F(ConnectedPair, MessagesArriveIntactAndInOrderBothWays) {
  struct Case {
    const char* from_label;
    bool from_viewer;
    int size;
    bool text;
  };
  const Case cases[] = {
      {"DataChannel_x", true, 1, true},        {"DataChannelDE_x", true, 65536, false},
      {"DataChannelFT_x", true, 1000, false},  {"host-ctrl", false, 65536, false},
      {"host-bulk", false, 17, true},          {"DataChannelFB_x", true, 65536, true},
  };
  int n = 0;
  std::map<std::string, std::vector<std::string>> sent;  // label -> messages in order
  for (const auto& c : cases) {
    Peer& from = c.from_viewer ? answerer : offerer;
    uint64_t ch = handle(from, c.from_label);
    for (int seq = 0; seq < 5; seq++) {
      std::string m(size_t(c.size), '\0');
      for (int i = 0; i < c.size; i++) m[size_t(i)] = char(c.text ? 'a' + (i + seq) % 26 : (i * 7 + seq) & 0xFF);
      m[0] = char(c.text ? 'A' + seq : seq);  // order marker; binary ones hold NULs
      int ok = c.text ? rtc_send_data(ch, m.data(), int(m.size()))
                      : rtc_send_dataByte(ch, reinterpret_cast<const uint8_t*>(m.data()), int(m.size()));
      ASSERT_EQ(ok, 1) << c.from_label << " size " << c.size;
      sent[c.from_label].push_back(m);
      n++;
    }
  }
  auto received = [&](Peer& p, const std::string& label) {
    std::vector<std::string> out;
    for (auto& m : p.messages)
      if (m.first == label) out.push_back(m.second);
    return out;
  };
  for (auto& kv : sent) {
    bool from_viewer = kv.first.rfind("Data", 0) == 0;
    Peer& to = from_viewer ? offerer : answerer;
    ASSERT_TRUE(to.wait([&] { return received(to, kv.first).size() >= kv.second.size(); }))
        << "missing messages on " << kv.first;
    auto lk = to.lock();
    EXPECT_EQ(received(to, kv.first), kv.second) << "content or order differs on " << kv.first;
  }
  int64_t maxq = 0, ms = 0, mr = 0, bs = 0, br = 0;
  ASSERT_EQ(rtc_get_dc_statistics(handle(answerer, "DataChannelDE_x"), &maxq, &ms, &mr, &bs, &br), 1);
  EXPECT_EQ(ms, 5);
  EXPECT_EQ(bs, 5 * 65536);
  EXPECT_GT(maxq, 0);
  EXPECT_GE(rtc_get_buffered_amount(handle(answerer, "DataChannelDE_x")), 0);
}

TEST_F(ConnectedPair, RefusesOversizedAndEmptyMessages) {
  uint64_t ch = handle(answerer, "DataChannel_x");
  std::vector<uint8_t> big(300 * 1024, 1);
  EXPECT_EQ(rtc_send_dataByte(ch, big.data(), int(big.size())), 0);
  EXPECT_EQ(rtc_send_dataByte(ch, big.data(), 0), 0);
  EXPECT_EQ(rtc_send_dataByte(ch, nullptr, 10), 0);
  ASSERT_EQ(rtc_close_datachannel(ch), 0);
  EXPECT_EQ(rtc_send_dataByte(ch, big.data(), 10), 0) << "a closed channel refuses";
  EXPECT_EQ(rtc_close_datachannel(ch), -1);
}

TEST_F(ConnectedPair, FramesArriveWithSizeAndColoursAndFollowASizeChange) {
  ASSERT_TRUE(answerer.wait([&] { return !answerer.remote_streams.empty(); }));
  uint64_t stream = answerer.remote_streams[0];
  uint64_t video = rtc_get_videotrack(stream, 0);
  ASSERT_NE(video, 0u);
  EXPECT_NE(rtc_get_audiotrack(stream, 1), 0u) << "the offerer sends audio too";
  EXPECT_EQ(rtc_get_videotrack(stream, 1), 0u);
  FrameProbe probe;
  ASSERT_EQ(probe.attach(video), 0);
  ASSERT_TRUE(probe.wait([&] { return probe.frames >= 10 && probe.width == 320; }));
  EXPECT_EQ(probe.height, 240);
  EXPECT_TRUE(colour_near(probe.pixel(80, 120), kRed)) << std::hex << probe.pixel(80, 120);
  EXPECT_TRUE(colour_near(probe.pixel(240, 120), kBlue)) << std::hex << probe.pixel(240, 120);

  pusher->set(640, 360, kGreen, kWhite);
  ASSERT_TRUE(probe.wait([&] { return probe.width == 640 && probe.height == 360; }));
  ASSERT_TRUE(probe.wait([&] { return probe.frames >= 20; }));
  EXPECT_TRUE(colour_near(probe.pixel(100, 300), kGreen)) << std::hex << probe.pixel(100, 300);
  EXPECT_TRUE(colour_near(probe.pixel(600, 10), kWhite)) << std::hex << probe.pixel(600, 10);
  {
    std::lock_guard<std::mutex> lk(probe.mu);
    EXPECT_TRUE(probe.tight_ok) << "alpha must be 0xFF";
    ASSERT_GE(probe.sizes_set.size(), 2u);
    EXPECT_EQ(probe.sizes_set.front(), std::make_pair(320, 240));
    EXPECT_EQ(probe.sizes_set.back(), std::make_pair(640, 360));
  }
  // The black screen is a flag the source honours: black picture, then back.
  ASSERT_EQ(rtc_set_activate_BlackScreen(offerer.source, "Please wait", "viewer"), 0);
  EXPECT_TRUE(probe.wait([&] {
    uint32_t v;
    std::memcpy(&v, probe.last.data() + (size_t(10) * size_t(probe.width) + 10) * 4, 4);
    return colour_near(v, 0xFF000000, 30);
  })) << "black screen not seen";
  ASSERT_EQ(rtc_set_deactivate_BlackScreen(offerer.source), 0);
  EXPECT_TRUE(probe.wait([&] {
    uint32_t v;
    std::memcpy(&v, probe.last.data() + (size_t(10) * size_t(probe.width) + 10) * 4, 4);
    return colour_near(v, kGreen);
  })) << "picture not back after the black screen";

  // Switched off locally, the track stops delivering.
  ASSERT_EQ(rtc_track_setstate(video, 0), 0);
  std::this_thread::sleep_for(300ms);  // let frames already decoded drain
  int before;
  {
    std::lock_guard<std::mutex> lk(probe.mu);
    before = probe.frames;
  }
  std::this_thread::sleep_for(500ms);
  {
    std::lock_guard<std::mutex> lk(probe.mu);
    EXPECT_EQ(probe.frames, before);
  }
  rtc_track_setstate(video, 1);
  ASSERT_TRUE(probe.wait([&] { return probe.frames > before; }));
}

TEST_F(ConnectedPair, ARenegotiationKeepsVideoAndChannels) {
  ASSERT_TRUE(answerer.wait([&] { return !answerer.remote_streams.empty(); }));
  FrameProbe probe;
  probe.attach(rtc_get_videotrack(answerer.remote_streams[0], 0));
  ASSERT_TRUE(probe.wait([&] { return probe.frames >= 5; }));
  offerer.start_offer();  // a re-offer on a live connection
  std::this_thread::sleep_for(1s);
  int before;
  {
    std::lock_guard<std::mutex> lk(probe.mu);
    before = probe.frames;
  }
  EXPECT_TRUE(probe.wait([&] { return probe.frames >= before + 10; })) << "video stopped after the re-offer";
  auto lk = answerer.lock();
  EXPECT_EQ(answerer.remote_streams.size(), 1u) << "the same stream, not a second one";
  EXPECT_EQ(answerer.remote_channels.size(), 4u) << "channels are not announced again";
  EXPECT_EQ(answerer.set_sdp_failures, 0);
  EXPECT_EQ(answerer.create_sdp_failures, 0);
  lk.unlock();
  uint64_t ch = handle(answerer, "DataChannel_x");
  EXPECT_EQ(rtc_get_datachannel_state(ch), RTC_DC_OPEN);
  EXPECT_EQ(rtc_send_data(ch, "still here", 10), 1);
  EXPECT_TRUE(offerer.wait([&] {
    for (auto& m : offerer.messages)
      if (m.second == "still here") return true;
    return false;
  }));
}

struct StatsSink {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> values;
  bool complete = false;
  StatsCallback record{};
};

TEST_F(ConnectedPair, StatsReportNamesTheSelectedPairAndInboundVideo) {
  ASSERT_TRUE(answerer.wait([&] { return !answerer.remote_streams.empty(); }));
  FrameProbe probe;
  probe.attach(rtc_get_videotrack(answerer.remote_streams[0], 0));
  ASSERT_TRUE(probe.wait([&] { return probe.frames >= 5; }));

  StatsSink sink;
  sink.record.arg = &sink;
  sink.record.pc = &sink;
  sink.record.get_stats = [](void* arg, void* pc, const char*, int64_t ts, const char*, const char*, const char* v) {
    auto* s = static_cast<StatsSink*>(arg);
    EXPECT_EQ(pc, arg);
    EXPECT_GT(ts, 0);
    std::lock_guard<std::mutex> lk(s->mu);
    s->values.push_back(v ? v : "");
  };
  sink.record.complete = [](void* arg, void*) {
    auto* s = static_cast<StatsSink*>(arg);
    std::lock_guard<std::mutex> lk(s->mu);
    s->complete = true;
    s->cv.notify_all();
  };
  ASSERT_EQ(rtc_get_stats(answerer.pc, &sink.record), 0);
  std::unique_lock<std::mutex> lk(sink.mu);
  ASSERT_TRUE(sink.cv.wait_for(lk, kWait, [&] { return sink.complete; }));
  ASSERT_EQ(sink.values.size(), 1u) << "one call with the whole report";
  json report = json::parse(sink.values[0]);
  ASSERT_TRUE(report.is_array());
  std::map<std::string, json> by_type;
  std::map<std::string, json> by_id;
  for (auto& s : report) {
    by_type[s["type"]] = s;
    by_id[s["id"]] = s;
  }
  ASSERT_TRUE(by_type.count("transport"));
  ASSERT_TRUE(by_type["transport"].contains("selectedCandidatePairId"));
  json pair = by_id[by_type["transport"]["selectedCandidatePairId"].get<std::string>()];
  ASSERT_EQ(pair["type"], "candidate-pair");
  json local = by_id[pair["localCandidateId"].get<std::string>()];
  json remote = by_id[pair["remoteCandidateId"].get<std::string>()];
  EXPECT_EQ(local["type"], "local-candidate");
  EXPECT_EQ(remote["type"], "remote-candidate");
  for (auto* c : {&local, &remote}) {
    EXPECT_EQ((*c)["ip"], "127.0.0.1");
    EXPECT_EQ((*c)["candidateType"], "host");
    EXPECT_EQ((*c)["protocol"], "udp");
  }
  // Our own candidate is the one we signalled: its port appears in our candidates.
  bool ours = false;
  {
    auto plk = answerer.lock();
    for (auto& c : answerer.local_candidates)
      if (c.find(" " + std::to_string(local["port"].get<int>()) + " typ") != std::string::npos) ours = true;
  }
  EXPECT_TRUE(ours) << "local and remote candidates are swapped";
  ASSERT_TRUE(by_type.count("inbound-rtp"));
  bool video = false;
  for (auto& s : report)
    if (s["type"] == "inbound-rtp" && s["kind"] == "video") {
      video = true;
      EXPECT_GT(s["framesDecoded"].get<int>(), 0);
      EXPECT_GT(s["bytesReceived"].get<int64_t>(), 0);
    }
  EXPECT_TRUE(video);
  bool audio = false;
  for (auto& s : report)
    if (s["type"] == "inbound-rtp" && s["kind"] == "audio") audio = s["packetsReceived"].get<int64_t>() > 0;
  EXPECT_TRUE(audio) << "the offerer's Opus audio arrives";
}

TEST_F(ConnectedPair, SendsAboveTheHighWaterMarkAreRefusedAndNothingAcceptedIsLost) {
  uint64_t ch = handle(answerer, "DataChannelFT_x");
  std::string m(60000, '\0');
  int accepted = 0;
  bool refused = false;
  // Queue far faster than loopback drains, until the engine says no.
  for (int i = 0; i < 2000 && !refused; i++) {
    m[0] = char(i & 0xFF);
    m[1] = char(i >> 8);
    if (rtc_send_dataByte(ch, reinterpret_cast<const uint8_t*>(m.data()), int(m.size())))
      accepted++;
    else
      refused = true;
  }
  EXPECT_TRUE(refused) << "2000 x 60000 bytes were all queued";
  EXPECT_GT(rtc_get_buffered_amount(ch), 0);
  auto count = [&] {
    int n = 0;
    for (auto& msg : offerer.messages)
      if (msg.first == "DataChannelFT_x") n++;
    return n;
  };
  ASSERT_TRUE(offerer.wait([&] { return count() == accepted; }, 60s)) << "accepted messages went missing";
  auto lk = offerer.lock();
  int i = 0;
  for (auto& msg : offerer.messages)
    if (msg.first == "DataChannelFT_x") {
      EXPECT_EQ(uint8_t(msg.second[0]) | (uint8_t(msg.second[1]) << 8), i) << "out of order";
      i++;
    }
}

TEST_F(ConnectedPair, IceStatesAndCandidatesStayOnLoopback) {
  ASSERT_TRUE(answerer.wait([&] {
    for (int s : answerer.ice_states)
      if (s == RTC_ICE_CONNECTED || s == RTC_ICE_COMPLETED) return true;
    return false;
  }));
  auto lk = answerer.lock();
  // new (optional) -> checking -> connected/completed, never a stray value.
  auto checking = std::find(answerer.ice_states.begin(), answerer.ice_states.end(), RTC_ICE_CHECKING);
  auto up = std::find_if(answerer.ice_states.begin(), answerer.ice_states.end(),
                         [](int s) { return s == RTC_ICE_CONNECTED || s == RTC_ICE_COMPLETED; });
  EXPECT_TRUE(checking < up) << "checking is reported before connected";
  for (int s : answerer.ice_states) {
    EXPECT_GE(s, 0);
    EXPECT_LE(s, 7);
  }
  ASSERT_FALSE(answerer.local_candidates.empty());
  for (auto& c : answerer.local_candidates) EXPECT_NE(c.find(" 127.0.0.1 "), std::string::npos) << c;
}

TEST_F(ConnectedPair, ClosingFromInsideCallbacksNeitherDeadlocksNorCallsBackAfterwards) {
  // A channel handler closes its own channel on the first message.
  ChannelSink* sink;
  {
    auto lk = offerer.lock();
    sink = offerer.sink_for("DataChannel_x");
  }
  std::atomic<int> after_close{0};
  std::atomic<bool> closed{false};
  sink->on_message = [&](ChannelSink& s, const std::string&) {
    if (closed) after_close++;
    EXPECT_EQ(rtc_close_datachannel(s.handle), 0);
    closed = true;
    offerer.notify();
  };
  uint64_t ch = handle(answerer, "DataChannel_x");
  for (int i = 0; i < 20; i++) rtc_send_data(ch, "ping", 4);
  ASSERT_TRUE(offerer.wait([&] { return closed.load(); }));

  // The viewer's connection closes itself from inside a callback.
  std::atomic<bool> pc_closed{false};
  std::atomic<int> calls_after{0};
  ChannelSink* viewer_sink;
  {
    auto lk = answerer.lock();
    viewer_sink = answerer.sink_for("host-ctrl");
  }
  viewer_sink->on_message = [&](ChannelSink&, const std::string&) {
    if (pc_closed) {
      calls_after++;
      return;
    }
    EXPECT_EQ(rtc_close(answerer.pc, 0), 0);
    pc_closed = true;
    answerer.notify();
  };
  uint64_t host_ch = handle(offerer, "host-ctrl");
  for (int i = 0; i < 20; i++) rtc_send_data(host_ch, "bye", 3);
  ASSERT_TRUE(answerer.wait([&] { return pc_closed.load(); }));
  answerer.pc = 0;
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(calls_after.load(), 0);
  EXPECT_EQ(after_close.load(), 0);
}

}  // namespace
