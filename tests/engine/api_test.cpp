// Entry points with bad input, without a connection being negotiated.
#include <QuorvelQORA.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net_policy.h"

namespace {

// Values that no create call returned, used here as forged handles, from zero to all ones.
const uint64_t kBogus[] = {0, 1, 12345, 0xDEADBEEFull, ~0ull};

TEST(EngineApi, StaleForgedAndWrongKindHandlesAreRefused) {
  // Every handle entry point below is expected to refuse these values: int results give -1, handle
  // results 0, and byte-copying or flag results 0.
  ASSERT_EQ(rtc_init(), 0);
  uint64_t factory = rtc_create_factory(0);
  ASSERT_NE(factory, 0u);
  char buf[64];
  int64_t n64 = 0;
  int line = 0;
  uint8_t byte = 0;
  std::vector<uint64_t> handles(std::begin(kBogus), std::end(kBogus));
  // A live factory used as any other kind of object must be refused just as forged values are.
  handles.push_back(factory);  // a live handle of the wrong kind
  for (uint64_t h : handles) {
    SCOPED_TRACE(h);
    // The factory is left out here because it is a valid argument to this call, and zero is left
    // out as well.
    if (h != 0 && h != factory) {
      EXPECT_EQ(rtc_create_peerconnection(h, 0, nullptr), 0u);
    }
    EXPECT_EQ(rtc_close(h, 0), -1);
    EXPECT_EQ(rtc_add_stream(h, 1), -1);
    EXPECT_EQ(rtc_get_stats(h, nullptr), -1);
    EXPECT_EQ(rtc_create_offer(h, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(rtc_create_answer(h, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(rtc_set_sdp(h, h, 0, nullptr), -1);
    EXPECT_EQ(rtc_get_sdpSize(h), -1);
    EXPECT_EQ(rtc_get_sdpTypeSize(h), -1);
    // The accessors that copy into caller buffers report failure as 0, not -1.
    EXPECT_EQ(rtc_get_sdp_var(h, buf, sizeof buf, buf, sizeof buf), 0);
    EXPECT_EQ(rtc_add_candidate(h, h), -1);
    EXPECT_EQ(rtc_get_CandidateSize(h), -1);
    EXPECT_EQ(rtc_get_candidate_var(h, &line, buf, sizeof buf, buf, sizeof buf), 0);
    EXPECT_EQ(rtc_create_datachannel(h, "x", nullptr, 1, 0), 0u);
    EXPECT_EQ(rtc_send_data(h, "x", 1), 0);
    EXPECT_EQ(rtc_send_dataByte(h, &byte, 1), 0);
    EXPECT_EQ(rtc_get_buffered_amount(h), -1);
    EXPECT_EQ(rtc_get_dc_statistics(h, &n64, &n64, &n64, &n64, &n64), 0);
    EXPECT_EQ(rtc_close_datachannel(h), -1);
    EXPECT_EQ(rtc_datachannel_observe(h, nullptr), -1);
    EXPECT_EQ(rtc_get_videotrack(h, 0), 0u);
    EXPECT_EQ(rtc_get_audiotrack(h, 1), 0u);
    EXPECT_EQ(rtc_add_renderer(h, nullptr), -1);
    EXPECT_EQ(rtc_track_setstate(h, 0), -1);
    EXPECT_EQ(rtc_set_fps(h, 30), -1);
    EXPECT_EQ(rtc_push_frame(h, &byte, 1, 1, 0), -1);
    EXPECT_EQ(rtc_get_blackScreen_status(h), -1);
    EXPECT_EQ(rtc_set_activate_BlackScreen(h, "m", "t"), -1);
    EXPECT_EQ(rtc_audio_module_init(h), -1);
    EXPECT_EQ(rtc_audio_module_is_playing(h), 0);
    EXPECT_EQ(rtc_add_iceserver(h, "stun:127.0.0.1:3478", "", ""), -1);
    EXPECT_EQ(rtc_add_option(h, "k", "true"), -1);
    EXPECT_EQ(rtc_set_video_bitrate(h, 1, 2, 3), -1);
    EXPECT_EQ(rtc_setBitrate(h, 1, 2, 3), -1);
    EXPECT_EQ(rtc_get_sender_for_track(h, h), 0u);
    EXPECT_EQ(rtc_destroy_stream(h), -1);
    // These calls return nothing; the test only needs them not to fail on the bogus values. The
    // factory is swapped for 0 in the last three so that only rtc_destroy_source receives it.
    rtc_destroy_source(h);
    rtc_destroy_iceservers(h == factory ? 0 : h);
    rtc_destroy_constraints(h == factory ? 0 : h);
    rtc_destroy_audio_module(h == factory ? 0 : h);
  }
  EXPECT_EQ(rtc_destroy_factory(factory), 0);
  // The first destroy returns 0; the same value afterwards counts as stale and gives -1.
  EXPECT_EQ(rtc_destroy_factory(factory), -1) << "a destroyed handle stays dead";
}

TEST(EngineApi, DescriptionAndCandidateAccessorsTerminateAndReportTruncation) {
  const std::string text = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  // An unknown type, a null type and null text each give handle 0.
  EXPECT_EQ(rtc_create_sdp("bogus", text.c_str()), 0u);
  EXPECT_EQ(rtc_create_sdp(nullptr, text.c_str()), 0u);
  EXPECT_EQ(rtc_create_sdp("offer", nullptr), 0u);
  uint64_t d = rtc_create_sdp("offer", text.c_str());
  ASSERT_NE(d, 0u);
  // The sizes exclude the terminator: "offer" gives 5, and the body size equals text.size().
  EXPECT_EQ(rtc_get_sdpTypeSize(d), 5);
  EXPECT_EQ(rtc_get_sdpSize(d), int(text.size()));
  // Each buffer is one byte larger than its content and filled with 'x', so a missing terminator
  // would show in the compares.
  std::vector<char> type(6, 'x'), body(text.size() + 1, 'x');
  // 1 means both strings fit and were copied whole.
  EXPECT_EQ(rtc_get_sdp_var(d, type.data(), 6, body.data(), int(body.size())), 1);
  EXPECT_STREQ(type.data(), "offer");
  EXPECT_EQ(std::string(body.data()), text);
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(rtc_get_sdp_var(d, type.data(), 6, small, 4), 0) << "a short buffer is reported";
  // The body buffer of 4 still ends in a terminator at its last byte, and the call returns 0.
  EXPECT_EQ(small[3], 0);
  EXPECT_EQ(rtc_get_sdp_var(d, nullptr, 0, nullptr, 0), 0);
  rtc_destroy_sdp(d);
  // After destroy the handle is dead and the size query returns -1.
  EXPECT_EQ(rtc_get_sdpSize(d), -1);

  const std::string cand = "candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host";
  // A negative line index is refused.
  EXPECT_EQ(rtc_create_candidate("0", -1, cand.c_str()), 0u);
  uint64_t c = rtc_create_candidate("video0", 2, cand.c_str());
  ASSERT_NE(c, 0u);
  // 6 is the length of "video0", so mid[7] leaves room for the terminator.
  EXPECT_EQ(rtc_get_CandidateMidSize(c), 6);
  EXPECT_EQ(rtc_get_CandidateSize(c), int(cand.size()));
  int line = -1;
  char mid[7];
  std::vector<char> ctext(cand.size() + 1);
  EXPECT_EQ(rtc_get_candidate_var(c, &line, mid, 7, ctext.data(), int(ctext.size())), 1);
  EXPECT_EQ(line, 2);
  EXPECT_STREQ(mid, "video0");
  EXPECT_EQ(std::string(ctext.data()), cand);
}

TEST(EngineApi, RemoteCandidatesOutsideTheAllowedAddressesAreDropped) {
  setenv("QORA_ICE_LOCAL_ADDRESSES", "127.0.0.1", 1);
  uint64_t f = rtc_create_factory(0);
  uint64_t pc = rtc_create_peerconnection(f, 0, nullptr);
  ASSERT_NE(pc, 0u);
  struct Case {
    const char* text;
    int want;
  } cases[] = {
      {"candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host", 0},
      {"a=candidate:1 1 UDP 2015363327 127.0.0.1 40001 typ host", 0},
      {"candidate:2 1 UDP 2015363327 192.168.1.5 40000 typ host", -1},
      {"candidate:3 1 UDP 2015363327 127.0.0.12 40000 typ host", -1},
      {"candidate:4 1 UDP 2015363327 abcd.local 40000 typ host", -1},
      {"garbage", -1},
      {"", 0},  // end of candidates
  };
  for (auto& c : cases) {
    uint64_t h = rtc_create_candidate("0", 0, c.text);
    EXPECT_EQ(rtc_add_candidate(pc, h), c.want) << c.text;
  }
  EXPECT_EQ(rtc_close(pc, 1), 0);
  // A second close on the same connection gives -1.
  EXPECT_EQ(rtc_close(pc, 1), -1);
  rtc_destroy_factory(f);
}

TEST(EngineApi, AddressPolicyMatchesWholeAddressesOrDeclaredPrefixes) {
  // Entries are comma separated and surrounding spaces are trimmed.
  auto p = qora::parse_address_policy(" 127.0.0.1 , 10.9.,fe80::");
  EXPECT_TRUE(p.allows("127.0.0.1"));
  EXPECT_FALSE(p.allows("127.0.0.10"));
  EXPECT_TRUE(p.allows("10.9.0.2"));
  // The trailing dot in 10.9. keeps it from matching 10.90.x.
  EXPECT_FALSE(p.allows("10.90.0.2"));
  EXPECT_TRUE(p.allows("fe80::1"));
  EXPECT_FALSE(p.allows(""));
  EXPECT_TRUE(qora::parse_address_policy("").allows("8.8.8.8")) << "no list, no restriction";
  EXPECT_EQ(qora::candidate_address("a=candidate:1 1 udp 1 127.0.0.1 5 typ host"), "127.0.0.1");
  EXPECT_EQ(qora::candidate_address("candidate:1 1 udp"), "");
  EXPECT_EQ(qora::candidate_address("hello 1 2 3 4 5"), "");
}

TEST(EngineApi, ObjectsOfTheSetUpBehave) {
  uint64_t list = rtc_create_iceservers();
  // For stun, user and password may be null.
  EXPECT_EQ(rtc_add_iceserver(list, "stun:127.0.0.1:3478", nullptr, nullptr), 0);
  EXPECT_EQ(rtc_add_iceserver(list, "turn:127.0.0.1:3478?transport=udp", "user", "secret"), 0);
  // A URL with another scheme, or a null URL, gives -1.
  EXPECT_EQ(rtc_add_iceserver(list, "http://example.invalid/", "", ""), -1);
  EXPECT_EQ(rtc_add_iceserver(list, nullptr, "", ""), -1);
  rtc_destroy_iceservers(list);

  uint64_t c = rtc_create_constraints();
  // 1 gives the mandatory set and 0 the optional one, as two distinct handles.
  uint64_t mand = rtc_get_options(c, 1), opt = rtc_get_options(c, 0);
  EXPECT_NE(mand, 0u);
  EXPECT_NE(opt, mand);
  EXPECT_EQ(rtc_add_option(mand, "OfferToReceiveVideo", "true"), 0);
  // An empty key is refused.
  EXPECT_EQ(rtc_add_option(opt, "", "true"), -1);
  rtc_destroy_constraints(c);
  EXPECT_EQ(rtc_add_option(mand, "x", "true"), -1) << "options die with their constraints";

  uint64_t m = rtc_create_null_audio_module();
  EXPECT_EQ(rtc_audio_module_init(m), 0);
  EXPECT_EQ(rtc_audio_module_is_playing(m), 0);
  // Playout starts only after init_playout; init alone is not enough.
  EXPECT_EQ(rtc_audio_module_start_playout(m), -1) << "not initialised for playout";
  EXPECT_EQ(rtc_audio_module_init_playout(m), 0);
  EXPECT_EQ(rtc_audio_module_start_playout(m), 0);
  EXPECT_EQ(rtc_audio_module_is_playing(m), 1);
  EXPECT_EQ(rtc_audio_source_count(m), 1);
  char name[256];
  std::memset(name, 'x', sizeof name);
  // The third argument picks the source: 0, the only one, succeeds and leaves a terminated name
  // within the 256 bytes; 5 gives -1.
  EXPECT_EQ(rtc_audio_source_name(m, name, 0), 0);
  EXPECT_LT(std::strlen(name), 256u);
  EXPECT_EQ(rtc_audio_source_name(m, name, 5), -1);
  EXPECT_EQ(rtc_audio_module_terminate(m), 0);
  // Terminate stops playout, so is_playing drops back to 0.
  EXPECT_EQ(rtc_audio_module_is_playing(m), 0);
  rtc_destroy_audio_module(m);
}

TEST(EngineApi, VirtualSourceRefusesBadFramesAndKeepsTheBlackScreenFlag) {
  uint64_t src = rtc_create_virtual_source(64, 48, 30, nullptr);
  ASSERT_NE(src, 0u);
  std::vector<uint8_t> px(64 * 48 * 4, 0x80);
  // A stride of 0 is accepted for a packed 64x48 frame.
  EXPECT_EQ(rtc_push_frame(src, px.data(), 64, 48, 0), 0);
  // 10 bytes is shorter than a 64-pixel row of 256 bytes, so it is refused.
  EXPECT_EQ(rtc_push_frame(src, px.data(), 64, 48, 10), -1) << "stride shorter than a row";
  // A width of 16385, a zero width and null pixels are each refused.
  EXPECT_EQ(rtc_push_frame(src, px.data(), 16385, 1, 0), -1);
  EXPECT_EQ(rtc_push_frame(src, px.data(), 0, 48, 0), -1);
  EXPECT_EQ(rtc_push_frame(src, nullptr, 64, 48, 0), -1);
  EXPECT_EQ(rtc_get_blackScreen_status(src), 0);
  EXPECT_EQ(rtc_set_activate_BlackScreen(src, "Please wait", "title"), 0);
  EXPECT_EQ(rtc_get_blackScreen_status(src), 1);
  EXPECT_EQ(rtc_set_deactivate_BlackScreen(src), 0);
  EXPECT_EQ(rtc_get_blackScreen_status(src), 0);
  // 0 fps is refused; 15 is accepted.
  EXPECT_EQ(rtc_set_fps(src, 0), -1);
  EXPECT_EQ(rtc_set_fps(src, 15), 0);
  rtc_destroy_video_source(src);
  // After destroy the source is dead and its status query returns -1.
  EXPECT_EQ(rtc_get_blackScreen_status(src), -1);
}

}  // namespace
