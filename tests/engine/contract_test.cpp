// Contract of the engine library between two real engine peer connections
// (offerer streaming, answerer as the viewer) over loopback.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "EnginePair.h"

using namespace qora::test;
using nlohmann::json;

namespace {

// Every viewer label starts with "Data" and no host label does.
// MessagesArriveIntactAndInOrderBothWays relies on that prefix to tell which peer sent a message.
const std::vector<std::string> kViewerLabels = {"DataChannel_x", "DataChannelDE_x", "DataChannelFB_x",
                                                "DataChannelFT_x"};
const std::vector<std::string> kHostLabels = {"host-ctrl", "host-bulk", "host-a", "host-b"};
// Colours are packed with 0xFF in the top byte, the same layout as the 0xFF000000 black that is
// checked against the probe later.
constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00, kWhite = 0xFFFFFFFF;

// Pushes frames of the current size and colours until stopped.
class Pusher {
 public:
  // The first frame is built here, but nothing is pushed until start. source_ is held by
  // reference, so the source must outlive the Pusher.
  Pusher(const rtc::VideoSource& source, int w, int h, uint32_t l, uint32_t r) : source_(source) { set(w, h, l, r); }
  ~Pusher() { stop(); }
  // Size and pixels are swapped together under mu_. The pusher thread therefore never pushes a
  // buffer whose length disagrees with w_ and h_.
  void set(int w, int h, uint32_t l, uint32_t r) {
    std::lock_guard<std::mutex> lk(mu_);
    w_ = w;
    h_ = h;
    frame_ = TwoColourFrame(w, h, l, r);
  }
  void start() {
    // Pushes the current frame about every 33 ms, roughly 30 frames a second, until stop_ is set.
    thread_ = std::thread([this] {
      while (!stop_) {
        {
          std::lock_guard<std::mutex> lk(mu_);
          // Push runs while mu_ is held, so a concurrent set waits until this push returns.
          source_.Push(frame_.data(), w_, h_);
        }
        std::this_thread::sleep_for(33ms);
      }
    });
  }
  // Safe to call twice, since the destructor calls it again after an explicit stop, because join
  // runs only while the thread is joinable. stop_ is never cleared, so after stop, a new start's
  // thread exits at once.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  const rtc::VideoSource& source_;
  std::mutex mu_;
  int w_ = 0, h_ = 0;
  std::vector<uint8_t> frame_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The video track of the first stream the peer received (waits for it).
rtc::Track FirstRemoteVideo(Peer& p) {
  // Returns an empty Track when no stream arrives within WaitFor's timeout; callers assert on the
  // result.
  if (!p.WaitFor([&] { return !p.remoteStreams.empty(); })) return {};
  // remoteStreams is filled from engine callbacks, so it is read only under the peer's lock.
  auto lk = p.Lock();
  return p.remoteStreams[0].VideoTrack();
}

// Every test starts from two connected peers, four open channels created by each side, and video
// being pushed from the offerer.
class ConnectedPair : public ::testing::Test {
 protected:
  void SetUp() override {
    Connect(offerer, answerer);
    // The viewer makes its four channels before any offer exists.
    for (const auto& l : kViewerLabels) {
      // Until negotiation these channels stay CONNECTING and sends are refused; they open in-band
      // once the offer and answer complete.
      ASSERT_NE(answerer.CreateChannel(l, 3), 0u);
      EXPECT_FALSE(answerer.Send(l, "\x01")) << "send before open must be refused";
      EXPECT_EQ(answerer.ChannelState(l), RTC_DC_CONNECTING);
    }
    offerer.AddMedia(320, 240, 30, "ARDAMSa0");
    // The pusher starts before the offer, so frames are already being pushed when the remote video
    // track comes up.
    pusher = std::make_unique<Pusher>(offerer.Source(), 320, 240, kRed, kBlue);
    pusher->start();
    for (const auto& l : kHostLabels) ASSERT_NE(offerer.CreateChannel(l), 0u);
    offerer.StartOffer();
    // The answerer sees the host's four labels as remote channels, announced through the engine.
    ASSERT_TRUE(answerer.WaitFor([&] { return answerer.remoteChannels.size() == 4; })) << "host channels not announced";
    ASSERT_TRUE(offerer.WaitOpen(kHostLabels)) << "offerer's channels did not open";
    ASSERT_TRUE(answerer.WaitOpen(kViewerLabels)) << "answerer's channels did not open in-band";
  }

  Peer offerer{"host"};
  Peer answerer{"viewer"};
  std::unique_ptr<Pusher> pusher;
};

TEST_F(ConnectedPair, ChannelsOpenBothWaysAndAnnounceTheRemoteOnes) {
  // The offerer sees the viewer's four channels as remote ones, and the other way round.
  // The labels are read back from the engine as each channel is announced.
  ASSERT_TRUE(offerer.WaitFor([&] { return offerer.remoteChannels.size() == 4; }));
  // The wait above requires exactly four announcements, so set equality with four labels also
  // rules out a duplicate.
  std::set<std::string> seen;
  {
    auto lk = offerer.Lock();
    seen.insert(offerer.remoteChannels.begin(), offerer.remoteChannels.end());
  }
  EXPECT_EQ(seen, std::set<std::string>(kViewerLabels.begin(), kViewerLabels.end()));
  EXPECT_TRUE(offerer.WaitOpen(kViewerLabels));
  EXPECT_TRUE(answerer.WaitOpen(kHostLabels));
}

TEST_F(ConnectedPair, MessagesArriveIntactAndInOrderBothWays) {
  struct Case {
    const char* from_label;
    bool from_viewer;
    int size;
    bool text;
  };
  // Both directions, text and binary, and sizes from 1 to 65536 bytes; each case sends five
  // messages, 30 in all.
  const Case cases[] = {
      {"DataChannel_x", true, 1, true},        {"DataChannelDE_x", true, 65536, false},
      {"DataChannelFT_x", true, 1000, false},  {"host-ctrl", false, 65536, false},
      {"host-bulk", false, 17, true},          {"DataChannelFB_x", true, 65536, true},
  };
  int n = 0;
  std::map<std::string, std::vector<std::string>> sent;  // label -> messages in order
  for (const auto& c : cases) {
    Peer& from = c.from_viewer ? answerer : offerer;
    for (int seq = 0; seq < 5; seq++) {
      std::string m(size_t(c.size), '\0');
      // Text cycles through 'a' to 'z' offset by seq. Binary uses (i*7+seq)&0xFF, so it holds zero
      // bytes: for example i=0 and seq=0 give 0.
      for (int i = 0; i < c.size; i++) m[size_t(i)] = char(c.text ? 'a' + (i + seq) % 26 : (i * 7 + seq) & 0xFF);
      // The first byte numbers the message, so reordering shows even where bodies look alike. For
      // example, text message 2 starts with 'C' and binary message 2 with byte 2.
      m[0] = char(c.text ? 'A' + seq : seq);  // order marker; binary ones hold NULs
      bool ok = c.text ? from.SendText(c.from_label, m) : from.Send(c.from_label, m);
      ASSERT_TRUE(ok) << c.from_label << " size " << c.size;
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
    // Direction comes from the label prefix: "Data" labels were sent by the viewer and arrive at
    // the offerer.
    bool from_viewer = kv.first.rfind("Data", 0) == 0;
    Peer& to = from_viewer ? offerer : answerer;
    // Waits for at least as many messages as were sent, then demands exact equality, so an extra,
    // missing, altered or reordered message fails.
    ASSERT_TRUE(to.WaitFor([&] { return received(to, kv.first).size() >= kv.second.size(); }))
        << "missing messages on " << kv.first;
    auto lk = to.Lock();
    EXPECT_EQ(received(to, kv.first), kv.second) << "content or order differs on " << kv.first;
  }
  auto stats = answerer.ChannelStatistics("DataChannelDE_x");
  ASSERT_TRUE(stats);
  // Five 65536-byte binary messages were sent on this channel, so bytesSent must be 5 × 65536 =
  // 327680.
  EXPECT_EQ(stats->messagesSent, 5);
  EXPECT_EQ(stats->bytesSent, 5 * 65536);
  EXPECT_GT(stats->maxSendQueueSize, 0);
  EXPECT_GE(answerer.BufferedAmount("DataChannelDE_x"), 0);
}

TEST_F(ConnectedPair, RefusesOversizedAndEmptyMessages) {
  const std::string label = "DataChannel_x";
  const uint64_t ch = answerer.ChannelHandle(label);
  std::string big(4 * 1024 * 1024 + 1, 1);  // one byte over what another engine takes
  EXPECT_FALSE(answerer.Send(label, big));
  // A zero-length view over the same buffer checks that an empty message is refused.
  EXPECT_FALSE(answerer.Send(label, std::string_view(big.data(), 0)));
  // The rest speaks to the C interface itself: a null buffer, a stale handle.
  EXPECT_EQ(rtc_send_dataByte(ch, nullptr, 10), 0);
  ASSERT_EQ(answerer.CloseChannel(label), 0);
  // ch still holds the closed channel's handle. A send on it returns 0, and closing it again
  // returns -1.
  EXPECT_EQ(rtc_send_dataByte(ch, reinterpret_cast<const uint8_t*>(big.data()), 10), 0) << "a closed channel refuses";
  EXPECT_EQ(rtc_close_datachannel(ch), -1);
}

TEST_F(ConnectedPair, FramesArriveWithSizeAndColoursAndFollowASizeChange) {
  ASSERT_TRUE(answerer.WaitFor([&] { return !answerer.remoteStreams.empty(); }));
  rtc::StreamView stream;
  {
    auto lk = answerer.Lock();
    stream = answerer.remoteStreams[0];
  }
  rtc::Track video = stream.VideoTrack();
  ASSERT_TRUE(video);
  EXPECT_TRUE(stream.AudioTrack()) << "the offerer sends audio too";
  // Index 1 asks for a second video track, which this stream does not have.
  EXPECT_FALSE(stream.VideoTrack(1));
  FrameProbe probe;
  ASSERT_TRUE(probe.Attach(video));
  ASSERT_TRUE(probe.WaitFor([&] { return probe.frames >= 10 && probe.width == 320; }));
  EXPECT_EQ(probe.height, 240);
  // x=80 and x=240 are the middles of the two halves of the 320-wide frame; x=80 must show kRed
  // and x=240 kBlue.
  EXPECT_TRUE(ColourNear(probe.Pixel(80, 120), kRed)) << std::hex << probe.Pixel(80, 120);
  EXPECT_TRUE(ColourNear(probe.Pixel(240, 120), kBlue)) << std::hex << probe.Pixel(240, 120);

  pusher->set(640, 360, kGreen, kWhite);
  ASSERT_TRUE(probe.WaitFor([&] { return probe.width == 640 && probe.height == 360; }));
  ASSERT_TRUE(probe.WaitFor([&] { return probe.frames >= 20; }));
  // In the 640×360 frame, (100,300) lies in the half that must show kGreen and (600,10) in the
  // half that must show kWhite.
  EXPECT_TRUE(ColourNear(probe.Pixel(100, 300), kGreen)) << std::hex << probe.Pixel(100, 300);
  EXPECT_TRUE(ColourNear(probe.Pixel(600, 10), kWhite)) << std::hex << probe.Pixel(600, 10);
  {
    auto lk = probe.Lock();
    EXPECT_TRUE(probe.alphaOpaque) << "alpha must be 0xFF";
    // sizesSet lists the sizes the probe saw in order, so it must begin at 320×240 and end at
    // 640×360.
    ASSERT_GE(probe.sizesSet.size(), 2u);
    EXPECT_EQ(probe.sizesSet.front(), std::make_pair(320, 240));
    EXPECT_EQ(probe.sizesSet.back(), std::make_pair(640, 360));
  }
  // The black screen is a flag the source honours: black picture, then back.
  ASSERT_EQ(offerer.Source().ActivateBlackScreen("Please wait", "viewer"), 0);
  // Black is checked with a wider tolerance of 30 on ColourNear, polled at pixel (10,10).
  EXPECT_TRUE(probe.WaitFor([&] { return ColourNear(probe.PixelLocked(10, 10), 0xFF000000, 30); }))
      << "black screen not seen";
  ASSERT_EQ(offerer.Source().DeactivateBlackScreen(), 0);
  EXPECT_TRUE(probe.WaitFor([&] { return ColourNear(probe.PixelLocked(10, 10), kGreen); }))
      << "picture not back after the black screen";

  // Switched off locally, the track stops delivering.
  ASSERT_EQ(video.SetEnabled(false), 0);
  // After disabling, frames still in flight get 300 ms. The count must then stay fixed for a
  // further 500 ms.
  std::this_thread::sleep_for(300ms);  // let frames already decoded drain
  int before;
  {
    auto lk = probe.Lock();
    before = probe.frames;
  }
  std::this_thread::sleep_for(500ms);
  {
    auto lk = probe.Lock();
    EXPECT_EQ(probe.frames, before);
  }
  video.SetEnabled(true);
  // Re-enabling must resume delivery, shown by the count rising past its frozen value.
  ASSERT_TRUE(probe.WaitFor([&] { return probe.frames > before; }));
}

// A lender keeps decoded frames without a copy: a kept frame's pixels stay
// as they were while newer frames (other colours, same size, so the decoder's
// buffers come round again) arrive, until it is released, exactly once.
TEST_F(ConnectedPair, LentFramesStayIntactUntilReleasedOnce) {
  rtc::Track video = FirstRemoteVideo(answerer);
  ASSERT_TRUE(video);
  struct Kept {
    uint64_t handle;
    const uint8_t* pixels;
    std::vector<uint8_t> copy;
  };
  struct Lender {
    std::mutex mu;
    std::vector<Kept> kept;
    int offered = 0;
  } lender;
  // The callback returns 1 to keep a frame and 0 to leave it with the engine. A kept frame's w*h*4
  // bytes are copied, for example 320*240*4 = 307200.
  const VideoFrameLender record{&lender, nullptr, [](void* arg, uint64_t frame, const uint8_t* px, int w, int h) {
                                  auto& l = *static_cast<Lender*>(arg);
                                  std::lock_guard<std::mutex> lk(l.mu);
                                  ++l.offered;
                                  // At most three frames are kept, so every later offer is
                                  // declined while those three stay out.
                                  if (l.kept.size() >= 3) return 0;  // declined: stays with the engine
                                  l.kept.push_back({frame, px, std::vector<uint8_t>(px, px + size_t(w) * size_t(h) * 4)});
                                  return 1;
                                }};
  ASSERT_EQ(rtc_add_frame_lender(video.Handle(), &record), 0);
  auto wait_offered = [&](int n) {
    for (int i = 0; i < 2000; i++) {
      {
        std::lock_guard<std::mutex> lk(lender.mu);
        if (lender.offered >= n) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  ASSERT_TRUE(wait_offered(3));
  // New colours at the same size mean a reused decoder buffer would hold bytes that differ from
  // the saved copy.
  pusher->set(320, 240, kGreen, kWhite);
  // Reaching 40 offers shows decoding went on while three frames were still held.
  ASSERT_TRUE(wait_offered(40)) << "frames stopped once three were kept";
  // The lender is removed with nullptr before the checks, so no callback runs against the record
  // while its frames are examined.
  ASSERT_EQ(rtc_add_frame_lender(video.Handle(), nullptr), 0);
  std::lock_guard<std::mutex> lk(lender.mu);
  ASSERT_EQ(lender.kept.size(), 3u);
  for (const auto& k : lender.kept) {
    EXPECT_EQ(std::memcmp(k.pixels, k.copy.data(), k.copy.size()), 0) << "a kept frame was overwritten";
    EXPECT_EQ(rtc_release_frame(k.handle), 0);
    // Each kept handle is released exactly once; a second release returns -1.
    EXPECT_EQ(rtc_release_frame(k.handle), -1) << "released twice";
  }
  EXPECT_EQ(rtc_release_frame(0), -1);
  // Handle 0 and a track's handle are both refused by rtc_release_frame.
  EXPECT_EQ(rtc_release_frame(video.Handle()), -1) << "a track is not a frame";
}

TEST_F(ConnectedPair, ARenegotiationKeepsVideoAndChannels) {
  FrameProbe probe;
  ASSERT_TRUE(probe.Attach(FirstRemoteVideo(answerer)));
  ASSERT_TRUE(probe.WaitFor([&] { return probe.frames >= 5; }));
  // After the re-offer, a one-second pause sets a baseline; at least ten more frames must then
  // arrive.
  offerer.StartOffer();  // a re-offer on a live connection
  std::this_thread::sleep_for(1s);
  int before;
  {
    auto lk = probe.Lock();
    before = probe.frames;
  }
  EXPECT_TRUE(probe.WaitFor([&] { return probe.frames >= before + 10; })) << "video stopped after the re-offer";
  auto lk = answerer.Lock();
  EXPECT_EQ(answerer.remoteStreams.size(), 1u) << "the same stream, not a second one";
  EXPECT_EQ(answerer.remoteChannels.size(), 4u) << "channels are not announced again";
  EXPECT_EQ(answerer.setDescriptionFailures, 0);
  EXPECT_EQ(answerer.createDescriptionFailures, 0);
  // The remote lists are read under the lock, which is released before the channel is used again.
  lk.unlock();
  EXPECT_EQ(answerer.ChannelState("DataChannel_x"), RTC_DC_OPEN);
  EXPECT_TRUE(answerer.SendText("DataChannel_x", "still here"));
  EXPECT_TRUE(offerer.WaitFor([&] {
    for (auto& m : offerer.messages)
      if (m.second == "still here") return true;
    return false;
  }));
}

// get_stats appends each value under mu; complete sets the flag and wakes the waiter through cv.
struct StatsSink {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> values;
  bool complete = false;
  StatsCallback record{};
};

TEST_F(ConnectedPair, StatsReportNamesTheSelectedPairAndInboundVideo) {
  FrameProbe probe;
  ASSERT_TRUE(probe.Attach(FirstRemoteVideo(answerer)));
  ASSERT_TRUE(probe.WaitFor([&] { return probe.frames >= 5; }));

  // The stats record itself is the contract here: spoken to in C.
  StatsSink sink;
  sink.record.arg = &sink;
  // pc is set to the sink as well, so the callback can check that pc comes back exactly as given.
  sink.record.pc = &sink;
  sink.record.get_stats = [](void* arg, void* pc, const char*, int64_t ts, const char*, const char*, const char* v) {
    auto* s = static_cast<StatsSink*>(arg);
    EXPECT_EQ(pc, arg);
    EXPECT_GT(ts, 0);
    std::lock_guard<std::mutex> lk(s->mu);
    // A null value is stored as an empty string, which would then fail the JSON parse below.
    s->values.push_back(v ? v : "");
  };
  sink.record.complete = [](void* arg, void*) {
    auto* s = static_cast<StatsSink*>(arg);
    std::lock_guard<std::mutex> lk(s->mu);
    s->complete = true;
    s->cv.notify_all();
  };
  ASSERT_EQ(rtc_get_stats(answerer.Connection().Handle(), &sink.record), 0);
  std::unique_lock<std::mutex> lk(sink.mu);
  ASSERT_TRUE(sink.cv.wait_for(lk, kWait, [&] { return sink.complete; }));
  // The whole report must come as one JSON array in a single get_stats call.
  ASSERT_EQ(sink.values.size(), 1u) << "one call with the whole report";
  json report = json::parse(sink.values[0]);
  ASSERT_TRUE(report.is_array());
  std::map<std::string, json> by_type;
  std::map<std::string, json> by_id;
  for (auto& s : report) {
    // The maps keep the last entry of each type or id, so by_type serves only presence and the
    // single transport; inbound-rtp entries are found by scanning report.
    by_type[s["type"]] = s;
    by_id[s["id"]] = s;
  }
  ASSERT_TRUE(by_type.count("transport"));
  ASSERT_TRUE(by_type["transport"].contains("selectedCandidatePairId"));
  // Follows ids from the transport to its selected candidate pair, then to the pair's local and
  // remote candidates.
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
    auto plk = answerer.Lock();
    for (auto& c : answerer.localCandidates)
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
      // The video's codec entry names its mimeType.
      const std::string codecId = s.value("codecId", "");
      bool named = false;
      for (auto& c : report)
        if (c["type"] == "codec" && c.value("id", "") == codecId)
          named = c.value("mimeType", "").rfind("video/", 0) == 0 && c.value("mimeType", "").size() > 6;
      EXPECT_TRUE(named) << "codec entry for " << codecId;
    }
  EXPECT_TRUE(video);
  bool audio = false;
  for (auto& s : report)
    if (s["type"] == "inbound-rtp" && s["kind"] == "audio") audio = s["packetsReceived"].get<int64_t>() > 0;
  EXPECT_TRUE(audio) << "the offerer's Opus audio arrives";
}

TEST_F(ConnectedPair, SendsAboveTheHighWaterMarkAreRefusedAndNothingAcceptedIsLost) {
  const std::string label = "DataChannelFT_x";
  std::string m(60000, '\0');
  int accepted = 0;
  bool refused = false;
  // Queue far faster than loopback drains, until the engine says no.
  for (int i = 0; i < 2000 && !refused; i++) {
    // Bytes 0 and 1 hold i in little-endian order. For example i=300 gives m[0]=44 and m[1]=1, and
    // the largest i, 1999, still fits.
    m[0] = char(i & 0xFF);
    m[1] = char(i >> 8);
    if (answerer.Send(label, m))
      accepted++;
    else
      refused = true;
  }
  EXPECT_TRUE(refused) << "2000 x 60000 bytes were all queued";
  EXPECT_GT(answerer.BufferedAmount(label), 0);
  auto count = [&] {
    int n = 0;
    for (auto& msg : offerer.messages)
      if (msg.first == "DataChannelFT_x") n++;
    return n;
  };
  // Every accepted message must arrive, with up to 60 s allowed for the backlog to drain over
  // loopback.
  ASSERT_TRUE(offerer.WaitFor([&] { return count() == accepted; }, 60s)) << "accepted messages went missing";
  auto lk = offerer.Lock();
  int i = 0;
  for (auto& msg : offerer.messages)
    if (msg.first == "DataChannelFT_x") {
      // Rebuilds each message's index from its first two bytes; they must count up from 0 with no
      // gap.
      EXPECT_EQ(uint8_t(msg.second[0]) | (uint8_t(msg.second[1]) << 8), i) << "out of order";
      i++;
    }
}

TEST_F(ConnectedPair, IceStatesAndCandidatesStayOnLoopback) {
  ASSERT_TRUE(answerer.WaitFor([&] {
    for (int s : answerer.iceStates)
      if (s == RTC_ICE_CONNECTED || s == RTC_ICE_COMPLETED) return true;
    return false;
  }));
  auto lk = answerer.Lock();
  // new (optional) -> checking -> connected/completed, never a stray value.
  auto checking = std::find(answerer.iceStates.begin(), answerer.iceStates.end(), RTC_ICE_CHECKING);
  auto up = std::find_if(answerer.iceStates.begin(), answerer.iceStates.end(),
                         [](int s) { return s == RTC_ICE_CONNECTED || s == RTC_ICE_COMPLETED; });
  // If checking was never reported, find returns end, which is not before up, so this fails.
  EXPECT_TRUE(checking < up) << "checking is reported before connected";
  for (int s : answerer.iceStates) {
    EXPECT_GE(s, 0);
    // Every reported ICE state must lie between 0 and 7.
    EXPECT_LE(s, 7);
  }
  ASSERT_FALSE(answerer.localCandidates.empty());
  // Every local candidate must carry the loopback address.
  for (auto& c : answerer.localCandidates) EXPECT_NE(c.find(" 127.0.0.1 "), std::string::npos) << c;
}

TEST_F(ConnectedPair, ClosingFromInsideCallbacksNeitherDeadlocksNorCallsBackAfterwards) {
  // A channel handler closes its own channel on the first message.
  std::atomic<int> after_close{0};
  std::atomic<bool> closed{false};
  // The handler closes its own channel on the first message; after_close counts any delivery that
  // comes after the close.
  offerer.OnMessage([&](const std::string& label, std::string_view) {
    if (label != "DataChannel_x") return;
    if (closed) after_close++;
    EXPECT_EQ(offerer.CloseChannel("DataChannel_x"), 0);
    closed = true;
  });
  // Twenty messages are sent so that more are queued behind the one that triggers the close.
  for (int i = 0; i < 20; i++) answerer.SendText("DataChannel_x", "ping");
  ASSERT_TRUE(WaitFor([&] { return closed.load(); }));

  // The viewer's connection closes itself from inside a callback.
  std::atomic<bool> pc_closed{false};
  std::atomic<int> calls_after{0};
  answerer.OnMessage([&](const std::string& label, std::string_view) {
    if (label != "host-ctrl") return;
    if (pc_closed) {
      calls_after++;
      return;
    }
    // The connection is closed from inside the message callback; calls_after counts any later call
    // to the handler.
    EXPECT_EQ(answerer.CloseConnection(), 0);
    pc_closed = true;
  });
  for (int i = 0; i < 20; i++) offerer.SendText("host-ctrl", "bye");
  ASSERT_TRUE(WaitFor([&] { return pc_closed.load(); }));
  // Waits 500 ms so that any stray callbacks would have been counted before the checks.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(calls_after.load(), 0);
  EXPECT_EQ(after_close.load(), 0);
}

}  // namespace
