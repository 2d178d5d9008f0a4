// Putting messages back together from wire fragments: whole messages, split
// ones, and what a faulty or hostile remote engine can send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message_fragments.h"

using namespace qora;

namespace {

// One wire message is a single flag byte followed by the payload, so an empty payload still gives
// a one-byte message.
std::string Wire(uint8_t flag, const std::string& payload)
{
    return std::string(1, char(flag)) + payload;
}

struct Case {
    const char* name;
    std::vector<std::string> wire;
    std::vector<std::string> delivered;
};

TEST(MessageFragments, JoinerDeliversWholeMessagesAndDropsBadOnes)
{
    // With a limit of 10, five plus five bytes is delivered, while six plus five (11) is dropped
    // up to the next last fragment. tooLongWire starts with a valid last flag, so only its length
    // of kWireMessageMax + 1 makes it bad.
    const size_t limit = 10;
    const std::string tooLongWire(kWireMessageMax + 1, char(kFragmentLast));
    const std::vector<Case> cases = {
        {"whole", {Wire(kFragmentLast, "abc")}, {"abc"}},
        {"empty payload", {Wire(kFragmentLast, "")}, {""}},
        {"split in three", {Wire(kFragmentMore, "ab"), Wire(kFragmentMore, "cd"), Wire(kFragmentLast, "e")}, {"abcde"}},
        {"exactly the limit", {Wire(kFragmentMore, "12345"), Wire(kFragmentLast, "67890")}, {"1234567890"}},
        // Over the limit: the rest of that message is skipped, the next one arrives.
        {"over the limit",
         {Wire(kFragmentMore, "123456"), Wire(kFragmentMore, "7890a"), Wire(kFragmentLast, "b"), Wire(kFragmentLast, "ok")},
         {"ok"}},
        {"unknown flag",
         {Wire(kFragmentMore, "ab"), Wire(7, "x"), Wire(kFragmentLast, "rest"), Wire(kFragmentLast, "ok")},
         {"ok"}},
        {"empty wire message", {Wire(kFragmentMore, "ab"), "", Wire(kFragmentLast, "rest"), Wire(kFragmentLast, "ok")}, {"ok"}},
        {"wire message over 64 KiB", {tooLongWire, Wire(kFragmentLast, "ok")}, {"ok"}},
    };
    for (const auto& c : cases) {
        // A new joiner per case means a skipped or half-built message cannot carry into the next
        // case. msg is read only when Add reports Complete.
        FragmentJoiner joiner(limit);
        std::vector<std::string> got;
        for (const auto& w : c.wire) {
            std::shared_ptr<std::vector<uint8_t>> msg;
            if (joiner.Add(reinterpret_cast<const uint8_t*>(w.data()), w.size(), &msg) ==
                FragmentJoiner::Result::Complete)
                got.emplace_back(msg->begin(), msg->end());
        }
        EXPECT_EQ(got, c.delivered) << c.name;
    }
}

} // namespace
