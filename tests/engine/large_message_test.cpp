// Messages larger than 64 KiB (print chunks of 102400 bytes, file listings
// of several hundred KiB) arrive whole, in order and byte for byte, both ways
// between two engines.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "EnginePair.h"

using namespace qora::test;

namespace {

// The same seed always gives the same bytes, and each char is the low byte of one draw. Seeds 3
// and 7 make the two 102400-byte messages differ, so swapped messages fail the comparison.
std::string Pattern(size_t size, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

std::string Sizes(const std::vector<std::pair<std::string, std::string>>& messages)
{
    std::string out;
    for (const auto& m : messages) out += std::to_string(m.second.size()) + " ";
    return out;
}

void ExpectSentWhole(Peer& from, Peer& to, const std::vector<size_t>& sizes)
{
    std::vector<std::string> sent;
    for (size_t i = 0; i < sizes.size(); ++i) {
        sent.push_back(Pattern(sizes[i], uint32_t(i + 1)));
        ASSERT_TRUE(from.Send("big", sent.back())) << from.Name() << " could not send " << sizes[i] << " bytes";
    }
    size_t expectedBytes = 0;
    for (size_t s : sizes) expectedBytes += s;
    // Waits until the received byte total reaches the sum of the sizes, which is 1646600 for the
    // list below, before count and contents are checked under the lock.
    to.WaitFor([&] {
        size_t got = 0;
        for (const auto& m : to.messages) got += m.second.size();
        return got >= expectedBytes;
    });
    auto lock = to.Lock();
    ASSERT_EQ(to.messages.size(), sent.size()) << "sizes received by " << to.Name() << ": " << Sizes(to.messages);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(to.messages[i].second.size(), sent[i].size()) << "message " << i;
        EXPECT_TRUE(to.messages[i].second == sent[i]) << "message " << i << " differs";
    }
    // Cleared so that each call leaves its receiver with an empty list.
    to.messages.clear();
}

TEST(EngineLargeMessages, ArriveWholeAndInOrderBothWays)
{
    Peer host("host"), viewer("viewer");
    Connect(host, viewer);
    ASSERT_NE(host.CreateChannel("big"), 0u);
    host.StartOffer();
    ASSERT_TRUE(host.WaitOpen({"big"}));
    ASSERT_TRUE(viewer.WaitOpen({"big"}));

    // 65536 is exactly 64 KiB and 65537 is one byte past it. 1 << 20 is 1048576 bytes, and 7
    // checks a small message after the large ones.
    const std::vector<size_t> sizes = {65536, 65537, 102400, 262144, 1 << 20, 7, 102400};
    ExpectSentWhole(host, viewer, sizes);
    ExpectSentWhole(viewer, host, sizes);
}

} // namespace
