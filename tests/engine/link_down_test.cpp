// A connection whose path dies (loopback taken down inside the test's own
// network namespace) must end as ICE failed, so the viewer's watchdog gets
// to reconnect; without connectivity-check keep-alives it stays
// "connected" for good. Needs the private namespace (root): else exit 77.
#include "EnginePair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace {

using namespace std::chrono_literals;
using qora::test::Connect;
using qora::test::Peer;

bool Reached(const Peer& p, int state)
{
    return std::find(p.iceStates.begin(), p.iceStates.end(), state) != p.iceStates.end();
}

TEST(EngineLinkDown, ADeadPathEndsAsIceFailed)
{
    Peer offerer{"host"};
    Peer answerer{"viewer"};
    Connect(offerer, answerer);
    ASSERT_NE(answerer.CreateChannel("DataChannelTXT", 3), 0u);
    ASSERT_NE(offerer.CreateChannel("DataChannelTXT_h"), 0u);
    offerer.StartOffer();
    ASSERT_TRUE(answerer.WaitFor([&] { return Reached(answerer, RTC_ICE_CONNECTED) || Reached(answerer, RTC_ICE_COMPLETED); }));
    ASSERT_EQ(std::system("ip link set lo down"), 0);
    const bool failed = answerer.WaitFor([&] { return Reached(answerer, RTC_ICE_FAILED); }, 120s);
    std::system("ip link set lo up");
    EXPECT_TRUE(failed) << "the viewer's side never reported ICE failed";
}

} // namespace

int main(int argc, char** argv)
{
    const char* inNetns = std::getenv("QORA_IN_NETNS");
    if (!inNetns || std::string(inNetns) != "1") {
        std::cout << "needs a private network namespace (root): skipped\n";
        return 77;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
