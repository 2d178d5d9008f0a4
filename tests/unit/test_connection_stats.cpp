// The selected candidate pair from a W3C statistics report.
#include "session/core/QRTCConnectionStats.h"

#include <gtest/gtest.h>

namespace {

// Two transports: the first one's pair is the one in use.
const char* kReport = R"([
  {"id":"T1","type":"transport","selectedCandidatePairId":"P1"},
  {"id":"T2","type":"transport","selectedCandidatePairId":"P2"},
  {"id":"P2","type":"candidate-pair","localCandidateId":"L2","remoteCandidateId":"R2"},
  {"id":"P1","type":"candidate-pair","localCandidateId":"L1","remoteCandidateId":"R1"},
  {"id":"L1","type":"local-candidate","candidateType":"host","ip":"127.0.0.1","protocol":"udp"},
  {"id":"R1","type":"remote-candidate","candidateType":"relay","address":"127.0.0.2","protocol":"tcp"},
  {"id":"L2","type":"local-candidate","candidateType":"srflx","ip":"127.0.0.3","protocol":"udp"},
  {"id":"R2","type":"remote-candidate","candidateType":"prflx","ip":"127.0.0.4","protocol":"udp"}
])";

TEST(ConnectionStats, TheFirstTransportsPairIsTheOneInUse)
{
    // The callback passed here ignores whatever it receives. The pair in use is reached through
    // the first transport's selectedCandidatePairId, even though P2 appears earlier in the array.
    // The remote IP is read from address, because R1 has no ip member.
    const auto r = GF_ExtractConnectionStats(kReport, [](const std::string&, bool) {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->LocalCandidateType, "host");
    EXPECT_EQ(r->LocalCandidateIp, "127.0.0.1");
    EXPECT_EQ(r->RemoteCandidateType, "relay");
    EXPECT_EQ(r->RemoteCandidateIp, "127.0.0.2");
    EXPECT_EQ(r->RemoteCandidateProtocol, "tcp");
}

TEST(ConnectionStats, IncompleteReportsGiveNothing)
{
    // Each report breaks the chain somewhere: it is empty, holds no transport, has a transport
    // without a selected pair, or has a pair that names no candidates. Any broken link gives an
    // empty result rather than partial fields.
    for (const char* report : {"", "{}", "[]", R"([{"type":"transport"}])",
                               R"([{"type":"transport","selectedCandidatePairId":"P"},{"id":"P"}])"})
        EXPECT_FALSE(GF_ExtractConnectionStats(report, [](const std::string&, bool) {})) << report;
}

} // namespace
