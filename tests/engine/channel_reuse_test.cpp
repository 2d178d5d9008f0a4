// Channels closed and opened again at once, as request-mode file transfers
// do (one channel per file): a channel opened right after another closed
// (its stream id often the one just freed) stays open at both ends, however
// the two ends' closes and the next open interleave, and the connection
// lives on.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "EnginePair.h"

using namespace qora::test;

namespace {

bool Received(Peer& p, const std::string& label, const std::string& bytes) {
  return p.WaitFor([&] {
    return std::find(p.messages.begin(), p.messages.end(), std::make_pair(label, bytes)) != p.messages.end();
  });
}

bool SeenRemote(Peer& p, const std::string& label) {
  return p.WaitFor(
      [&] { return std::find(p.remoteChannels.begin(), p.remoteChannels.end(), label) != p.remoteChannels.end(); });
}

TEST(EngineChannels, AChannelOpenedRightAfterACloseLivesAtBothEnds) {
  Peer host("host"), viewer("viewer");
  Connect(host, viewer);
  ASSERT_NE(host.CreateChannel("control"), 0u);
  host.StartOffer();
  ASSERT_TRUE(SeenRemote(viewer, "control"));
  ASSERT_TRUE(host.WaitOpen({"control"}));
  ASSERT_TRUE(viewer.WaitOpen({"control"}));

  // Each end in turn opens a channel, both ends use it, then the opener or
  // the other end closes it, and the next one opens straight away.
  struct Round {
    bool viewerOpens, openerCloses;
  };
  const Round kinds[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  for (int round = 0; round < 16; ++round) {
    const Round kind = kinds[round % 4];
    Peer& opener = kind.viewerOpens ? viewer : host;
    Peer& other = kind.viewerOpens ? host : viewer;
    const std::string label = "file" + std::to_string(round);
    ASSERT_NE(opener.CreateChannel(label), 0u) << label;
    ASSERT_TRUE(SeenRemote(other, label)) << label;
    ASSERT_TRUE(opener.WaitOpen({label})) << label;
    ASSERT_TRUE(other.WaitOpen({label})) << label;
    ASSERT_TRUE(opener.Send(label, "to " + label)) << label;
    ASSERT_TRUE(Received(other, label, "to " + label)) << label;
    ASSERT_TRUE(other.Send(label, "from " + label)) << label << " closed at the other end";
    ASSERT_TRUE(Received(opener, label, "from " + label)) << label;
    ASSERT_EQ((kind.openerCloses ? opener : other).CloseChannel(label), 0) << label;
  }

  // The last channel opened stays open once the resets have settled.
  ASSERT_NE(host.CreateChannel("last"), 0u);
  ASSERT_TRUE(SeenRemote(viewer, "last"));
  ASSERT_TRUE(host.WaitOpen({"last"}));
  ASSERT_TRUE(viewer.WaitOpen({"last"}));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(host.ChannelState("last"), RTC_DC_OPEN);
  EXPECT_EQ(viewer.ChannelState("last"), RTC_DC_OPEN);
  EXPECT_TRUE(viewer.Send("last", "still here"));
  EXPECT_TRUE(Received(host, "last", "still here"));
  EXPECT_TRUE(host.SendText("control", "connection alive"));
  EXPECT_TRUE(Received(viewer, "control", "connection alive"));
}

// The same without waiting for the other end: open, send, close at once,
// many times from both ends; every message arrives and the connection lives.
TEST(EngineChannels, QuickOpenSendCloseFromBothEnds) {
  Peer host("host"), viewer("viewer");
  Connect(host, viewer);
  ASSERT_NE(host.CreateChannel("control"), 0u);
  host.StartOffer();
  ASSERT_TRUE(SeenRemote(viewer, "control"));
  ASSERT_TRUE(host.WaitOpen({"control"}));
  ASSERT_TRUE(viewer.WaitOpen({"control"}));
  for (int round = 0; round < 60; ++round) {
    Peer& opener = (round / 3) % 2 ? host : viewer;
    Peer& other = &opener == &host ? viewer : host;
    const std::string label = "q" + std::to_string(round);
    ASSERT_NE(opener.CreateChannel(label), 0u) << label;
    ASSERT_TRUE(opener.WaitOpen({label})) << label;
    ASSERT_TRUE(opener.Send(label, "m" + label)) << label;
    ASSERT_TRUE(Received(other, label, "m" + label)) << label;
    ASSERT_EQ((round % 2 ? opener : other).CloseChannel(label), 0) << label;
  }
  EXPECT_TRUE(host.SendText("control", "connection alive"));
  EXPECT_TRUE(Received(viewer, "control", "connection alive"));
}

// Both ends close a channel (as both ends of a file transfer do), and one
// of them opens the next channel at once.
TEST(EngineChannels, BothEndsCloseThenOneOpensAtOnce) {
  Peer host("host"), viewer("viewer");
  Connect(host, viewer);
  ASSERT_NE(host.CreateChannel("control"), 0u);
  host.StartOffer();
  ASSERT_TRUE(SeenRemote(viewer, "control"));
  ASSERT_TRUE(host.WaitOpen({"control"}));
  ASSERT_TRUE(viewer.WaitOpen({"control"}));
  std::string previous;
  for (int round = 0; round < 40; ++round) {
    Peer& opener = (round / 2) % 2 ? host : viewer;
    Peer& other = &opener == &host ? viewer : host;
    const std::string label = "b" + std::to_string(round);
    if (!previous.empty()) {
      ASSERT_EQ(opener.ChannelState(previous), RTC_DC_OPEN) << previous;
      ASSERT_EQ(other.ChannelState(previous), RTC_DC_OPEN) << previous;
      // The opener closes and opens the next at once; the other end closes
      // its side of the old one just after, its reset crossing ours.
      opener.CloseChannel(previous);
      ASSERT_NE(opener.CreateChannel(label), 0u) << label;
      std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
      other.CloseChannel(previous);
    } else {
      ASSERT_NE(opener.CreateChannel(label), 0u) << label;
    }
    ASSERT_TRUE(SeenRemote(other, label)) << label;
    ASSERT_TRUE(opener.WaitOpen({label})) << label;
    ASSERT_TRUE(other.WaitOpen({label})) << label;
    ASSERT_TRUE(opener.Send(label, "to " + label)) << label;
    ASSERT_TRUE(Received(other, label, "to " + label)) << label;
    ASSERT_TRUE(other.Send(label, "from " + label)) << label;
    ASSERT_TRUE(Received(opener, label, "from " + label)) << label;
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(opener.ChannelState(label), RTC_DC_OPEN) << label;
    ASSERT_EQ(other.ChannelState(label), RTC_DC_OPEN) << label;
    previous = label;
  }
  EXPECT_TRUE(host.SendText("control", "connection alive"));
  EXPECT_TRUE(Received(viewer, "control", "connection alive"));
}

}  // namespace
