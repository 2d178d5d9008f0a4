/*
 * Checks that TConnectSteps, on an injected steady clock, reports a step as "name +N ms" from the
 * latest Start only the first time it is noted per connection, and nothing before any Start.
 */
#include "session/engine/ConnectSteps.h"

#include <gtest/gtest.h>

using qrtc::TConnectSteps;

TEST(ConnectSteps, EachStepOnceAConnectionWithItsTimeSinceTheStart)
{
    auto now = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
    TConnectSteps steps([&] { return now; });
    EXPECT_EQ(steps.Note("answer created"), ""); // nothing began yet
    steps.Start();
    now += std::chrono::milliseconds(35);
    EXPECT_EQ(steps.Note("answer created"), "answer created +35 ms");
    now += std::chrono::milliseconds(400);
    EXPECT_EQ(steps.Note("answer created"), "");
    // 435 is the 35 and 400 ms since Start.
    EXPECT_EQ(steps.Note("ice CONNECTED"), "ice CONNECTED +435 ms");

    steps.Start(); // a reconnection counts from its own start
    now += std::chrono::milliseconds(7);
    EXPECT_EQ(steps.Note("answer created"), "answer created +7 ms");
}
