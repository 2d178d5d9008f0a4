// What the C++ layer over the engine adds to the C interface: ownership that
// moves, and handler state that lives until the handler returns even when
// the handler destroys its own object.
#include <QuorvelQORA.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include "Wait.h"

namespace {

namespace rtc = qora::cpp;
using qora::test::WaitFor;

TEST(EngineCppLayer, MovedFromHandlesAreEmptyAndAMoveAssignmentClosesWhatItReplaces) {
  const rtc::Engine engine;
  ASSERT_EQ(engine.Init(), 0);
  rtc::Factory factory = engine.CreateFactory();
  rtc::PeerConnection pc = factory.CreatePeerConnection({});
  ASSERT_TRUE(pc);

  rtc::DataChannel first = pc.CreateDataChannel("first");
  const uint64_t firstHandle = first.Handle();
  ASSERT_NE(firstHandle, 0u);
  rtc::DataChannel moved(std::move(first));
  EXPECT_FALSE(first) << "a moved-from channel is empty";
  EXPECT_EQ(first.Close(), -1) << "and closes nothing";
  EXPECT_EQ(moved.Handle(), firstHandle);
  EXPECT_EQ(rtc_get_datachannel_state(firstHandle), RTC_DC_CONNECTING) << "the channel itself lives on";

  moved = pc.CreateDataChannel("second");
  EXPECT_EQ(rtc_get_datachannel_state(firstHandle), -1) << "the replaced channel was closed";
  EXPECT_EQ(moved.Label(), "second");

  rtc::Factory other(std::move(factory));
  EXPECT_FALSE(factory);
  EXPECT_TRUE(other.CreateStream("s")) << "the moved-to factory still makes things";

  const uint64_t pcHandle = pc.Handle();
  rtc::PeerConnection kept = std::move(pc);
  EXPECT_FALSE(pc);
  EXPECT_EQ(pc.Close(), -1);
  EXPECT_EQ(kept.Close(), 0);
  EXPECT_EQ(rtc_close(pcHandle, 0), -1) << "closed exactly once";
}

TEST(EngineCppLayer, AConnectionDestroyedInsideItsOwnHandlerKeepsTheHandlerAliveUntilItReturns) {
  const rtc::Engine engine;
  ASSERT_EQ(engine.Init(), 0);
  rtc::Factory factory = engine.CreateFactory();
  std::optional<rtc::PeerConnection> pc;
  auto token = std::make_shared<int>(0);  // lives exactly as long as the handler
  const std::weak_ptr<int> handlerState = token;
  std::atomic<bool> ran{false}, aliveAfterDestroy{false};

  rtc::PeerEvents events;
  events.OnDescriptionCreated = [&, token, handlerState](rtc::Sdp offer) {
    EXPECT_TRUE(offer);
    pc.reset();  // the connection and its handlers' owner go, here on its own thread
    aliveAfterDestroy = !handlerState.expired();
    ran = true;
  };
  token.reset();
  pc.emplace(factory.CreatePeerConnection(std::move(events)));
  rtc::DataChannel channel = pc->CreateDataChannel("c");  // gives the offer something to carry
  ASSERT_EQ(pc->CreateOffer(), 0);

  ASSERT_TRUE(WaitFor([&] { return ran.load(); }));
  EXPECT_TRUE(aliveAfterDestroy) << "the handler's state went while it ran";
  EXPECT_TRUE(WaitFor([&] { return handlerState.expired(); })) << "the handler's state is never freed";
}

}  // namespace
