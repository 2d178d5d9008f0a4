/*
 * Checks ReorderVideoCodecs, which rewrites the payload order on each m=video line for a preferred
 * codec. Every other line stays as it was, and line breaks become CR LF. PayloadsOf pulls out the
 * payload list of the first m=video line so that orders can be compared. The cases cover a sample
 * offer, input without video, H264 ranking by fmtp values, the lists for VP9, AV1 and VP8,
 * GetFmtpParam, and RTX placement. A randomised check covers permutation, rank order, RTX order
 * and determinism.
 */
#include "session/engine/SPDCodecUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

using namespace qrtc;

namespace {

// Returns "" when there is no m=video line; only the first such line is read.
std::string PayloadsOf(const std::string& sdp)
{
    std::istringstream in(sdp);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("m=video", 0) == 0) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::istringstream tokens(line);
            std::string t, out;
            // Tokens 0 to 2 are "m=video", the port and the protocol; payload types start at index
            // 3.
            for (int i = 0; tokens >> t; ++i)
                if (i >= 3)
                    out += (out.empty() ? "" : " ") + t;
            return out;
        }
    return {};
}

const char* kExample =
    "v=0\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\n"
    "a=rtpmap:111 opus/48000/2\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99\n"
    "a=rtpmap:96 VP8/90000\n"
    "a=rtpmap:97 rtx/90000\n"
    "a=fmtp:97 apt=96\n"
    "a=rtpmap:98 H264/90000\n"
    "a=fmtp:98 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\n"
    "a=rtpmap:99 VP9/90000\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\n";

} // namespace

TEST(ClientSdp, DefinitionExampleH264KeepsEverythingElse)
{
    // H264 98 comes first and VP9 99 next, then VP8 96 with its RTX 97 right after it.
    const std::string out = ReorderVideoCodecs(kExample, TVideoCodec::H264);
    EXPECT_NE(out.find("\r\nm=video 9 UDP/TLS/RTP/SAVPF 98 99 96 97\r\n"), std::string::npos) << out;
    // Only the m=video line changes; line breaks become CR LF.
    std::string expected;
    for (const char* c = kExample; *c; ++c)
        expected += *c == '\n' ? std::string("\r\n") : std::string(1, *c);
    // 11 is the length of "96 97 98 99".
    expected.replace(expected.find("96 97 98 99"), 11, "98 99 96 97");
    EXPECT_EQ(out, expected);
}

TEST(ClientSdp, WithoutVideoOrWithShortLineOnlyLineBreaksChange)
{
    EXPECT_EQ(ReorderVideoCodecs("v=0\nm=audio 9 X 111\na=x\n", TVideoCodec::H264), "v=0\r\nm=audio 9 X 111\r\na=x\r\n");
    // An m=video line without payload types is left as it is.
    EXPECT_EQ(ReorderVideoCodecs("v=0\r\nm=video 9 X\r\n", TVideoCodec::VP9), "v=0\r\nm=video 9 X\r\n");
    EXPECT_EQ(ReorderVideoCodecs("", TVideoCodec::VP9), "");
}

TEST(ClientSdp, H264PacketizationProfileAndLevel)
{
    // Each case sets two H264 payloads apart by a single fmtp difference and gives the expected
    // order; identical fmtp values keep the m-line order.
    struct Case {
        const char* name;
        const char* fmtp96;
        const char* fmtp97;
        const char* order;
    } cases[] = {
        {"mode 1 wins over a better profile", "packetization-mode=0;profile-level-id=640c1f",
         "packetization-mode=1;profile-level-id=42001f", "97 96"},
        {"class 0 before class 3", "packetization-mode=1;profile-level-id=42e01f",
         "packetization-mode=1;profile-level-id=640c1f", "97 96"},
        {"lower level score first", "packetization-mode=1;profile-level-id=42e00a",
         "packetization-mode=1;profile-level-id=42e01f", "97 96"},
        {"equal: line order", "packetization-mode=1;profile-level-id=42e01f",
         "packetization-mode=1;profile-level-id=42e01f", "96 97"},
        {"bad level text scores 255", "packetization-mode=1;profile-level-id=42e0zz",
         "packetization-mode=1;profile-level-id=42e0ff", "97 96"},
    };
    for (const auto& c : cases) {
        // Payload 97 is named "h264" in lower case and is still ranked as H264, so codec names are
        // matched regardless of case.
        const std::string sdp = std::string("m=video 9 P 96 97\na=rtpmap:96 H264/90000\na=fmtp:96 ") + c.fmtp96 +
                                "\na=rtpmap:97 h264/90000\na=fmtp:97 " + c.fmtp97 + "\n";
        EXPECT_EQ(PayloadsOf(ReorderVideoCodecs(sdp, TVideoCodec::H264)), c.order) << c.name;
    }
}

TEST(ClientSdp, PreferenceListsVp9ProfilesAndAv1)
{
    const std::string sdp =
        "m=video 9 P 100 101 102 103 104 105\n"
        "a=rtpmap:100 VP8/90000\n"
        "a=rtpmap:101 VP9/90000\na=fmtp:101 profile-id=0\n"
        "a=rtpmap:102 VP9/90000\na=fmtp:102 profile-id=2\n"
        "a=rtpmap:103 AV1X/90000\na=fmtp:103 profile=1\n"
        "a=rtpmap:104 AV1/90000\na=fmtp:104 profile=0;level-idx=5\n"
        "a=rtpmap:105 H264/90000\na=fmtp:105 packetization-mode=1\n";
    // VP9 profile 2 comes ahead of profile 0 in each list. With VP8 preferred, H264 and both VP9
    // payloads still come before VP8, so the preferred codec is not always first.
    EXPECT_EQ(PayloadsOf(ReorderVideoCodecs(sdp, TVideoCodec::VP9)), "102 101 105 103 104 100");
    EXPECT_EQ(PayloadsOf(ReorderVideoCodecs(sdp, TVideoCodec::AV1)), "103 104 105 102 101 100");
    EXPECT_EQ(PayloadsOf(ReorderVideoCodecs(sdp, TVideoCodec::VP8)), "105 102 101 100 103 104");
}

TEST(ClientSdp, GetFmtpParamReadsFirstMatchTrimmed)
{
    // The first occurrence of the key wins, with spaces around key and value trimmed.
    EXPECT_EQ(GetFmtpParam(" apt = 96 ; APT=97", "apt"), "96");
    // A key without '=' and an absent key both give "".
    EXPECT_EQ(GetFmtpParam("flag;x=1", "flag"), "");
    EXPECT_EQ(GetFmtpParam("x=1", "y"), "");
    // Only the first '=' separates, so the value keeps the rest of the text.
    EXPECT_EQ(GetFmtpParam("a=b=c", "a"), "b=c");
}

// RTX listed before the payload it repairs, unknown codecs sharing the last
// rank with AV1 (H264 list), a second video section, junk tokens and lines.
TEST(ClientSdp, FixtureWithRtxAndUnknownCodecs)
{
    const std::string sdp =
        "v=0\r\n"
        "m=video 9 P 120 45 121 46 35 122 abc 96 97\r\n"
        "a=rtpmap:120 rtx/90000\r\na=fmtp:120 apt=45\r\n"    // RTX of AV1, listed before it
        "a=rtpmap:45 AV1/90000\r\na=fmtp:45 profile=0\r\n"
        "a=rtpmap:121 red/90000\r\n"
        "a=rtpmap:46 rtx/90000\r\na=fmtp:46 apt=35\r\n"     // RTX of a later AV1
        "a=rtpmap:35 AV1/90000\r\na=fmtp:35 profile=2\r\n"  // better profile than 45
        "a=rtpmap:122 ulpfec/90000\r\n"
        "a=rtpmap:96 VP8/90000\r\n"
        "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n"
        "a=rtpmap:99999999999999 junk/1\r\n"
        "m=video 9 P 97 96\r\n"
        "a=rtpmap:96 H264/90000\r\n"
        "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n";
    const std::string out = ReorderVideoCodecs(sdp, TVideoCodec::H264);
    // VP8 (rank 2) first; then the rank-3 bucket: the two AV1 gather at the
    // first AV1's place, better profile first, each followed by an RTX that
    // was listed before it; other codecs keep their line order.
    EXPECT_NE(out.find("m=video 9 P 96 35 46 45 120 121 122 abc 97\r\n"), std::string::npos) << out;
    // The second section is reordered on its own: H264 96 first, with its RTX 97 after it.
    EXPECT_NE(out.find("m=video 9 P 96 97\r\n"), std::string::npos) << out;
}

// Random sections: the result is a permutation, codec ranks never go down,
// every RTX follows the payload it repairs, and the same input always gives
// the same output (the order is total, so the sort is well defined).
TEST(ClientSdp, RandomSectionsGiveConsistentDeterministicOrder)
{
    // A fixed seed, so each run checks the same 400 sections.
    std::mt19937 rng(12345);
    const char* codecs[] = {"VP8", "VP9", "H264", "AV1", "rtx", "red", "ulpfec", "H265", "foo"};
    const char* fmtps[] = {"", "packetization-mode=1;profile-level-id=42e01f", "packetization-mode=0;profile-level-id=640c1f",
                           "profile-id=2", "profile-id=0", "profile=1;level-idx=8", "profile=0;bit-depth=10"};
    const TVideoCodec prefs[] = {TVideoCodec::VP8, TVideoCodec::VP9, TVideoCodec::H264, TVideoCodec::AV1};
    for (int round = 0; round < 400; ++round) {
        // 1 to 14 payload types numbered from 96 upwards, each with a random codec and fmtp.
        const int n = 1 + static_cast<int>(rng() % 14);
        std::vector<int> pts;
        std::map<int, std::string> codecOf;
        std::map<int, int> aptOf;
        std::string body;
        for (int i = 0; i < n; ++i) {
            const int pt = 96 + i;
            pts.push_back(pt);
            const std::string codec = codecs[rng() % std::size(codecs)];
            codecOf[pt] = codec;
            body += "a=rtpmap:" + std::to_string(pt) + " " + codec + "/90000\n";
            if (codec == "rtx") {
                // apt may point at any payload of the section, including the RTX itself or another
                // RTX; the order check below skips those.
                const int apt = 96 + static_cast<int>(rng() % n);
                aptOf[pt] = apt;
                body += "a=fmtp:" + std::to_string(pt) + " apt=" + std::to_string(apt) + "\n";
            } else {
                body += "a=fmtp:" + std::to_string(pt) + " " + fmtps[rng() % std::size(fmtps)] + "\n";
            }
        }
        // Shuffled so that the m-line order differs from the rtpmap order.
        std::shuffle(pts.begin(), pts.end(), rng);
        std::string mline = "m=video 9 P";
        for (int pt : pts)
            mline += " " + std::to_string(pt);
        const std::string sdp = mline + "\n" + body;
        const TVideoCodec pref = prefs[rng() % std::size(prefs)];

        const std::string out = PayloadsOf(ReorderVideoCodecs(sdp, pref));
        // Two runs on the same input must give the same order.
        ASSERT_EQ(out, PayloadsOf(ReorderVideoCodecs(sdp, pref)));
        std::vector<int> order;
        std::istringstream in(out);
        for (int pt; in >> pt;)
            order.push_back(pt);
        std::vector<int> a = order, b = pts;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        // The sorted copies must match: nothing lost, duplicated or invented.
        ASSERT_EQ(a, b) << sdp;

        const auto list = CodecPreferenceList(pref);
        // Rank is the index of the uppercased name in the preference list, or 3 for any name not
        // in it.
        auto rank = [&](int pt) {
            std::string c = codecOf[pt];
            std::transform(c.begin(), c.end(), c.begin(), ::toupper);
            const auto it = std::find(list.begin(), list.end(), c);
            return it == list.end() ? 3 : static_cast<int>(it - list.begin());
        };
        std::map<int, size_t> where;
        for (size_t i = 0; i < order.size(); ++i) {
            where[order[i]] = i;
            if (i > 0) {
                // Neighbours never step down in rank.
                ASSERT_LE(rank(order[i - 1]), rank(order[i])) << sdp << " -> " << out;
            }
        }
        for (const auto& [rtx, apt] : aptOf)
            if (codecOf[apt] != "rtx" && apt != rtx) {
                ASSERT_GT(where[rtx], where[apt]) << sdp << " -> " << out;
            }
    }
}
