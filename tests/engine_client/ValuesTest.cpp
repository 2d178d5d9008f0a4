/*
 * Checks fixed values: the quality presets per TQRTCVideoQualty level, copying a preset into
 * TVideoConstraints, ICE server URLs and list copies, the default peer connection constraints, and
 * the mapping of ICE state numbers to TWebrtcState.
 */
#include "session/engine/QRTCVideQualityParameters.h"
#include "session/engine/RTCTIceServers.h"
#include "session/engine/RTCTPeerConnectionConstraints.h"
#include "session/engine/RTCTypes.h"

#include <gtest/gtest.h>

using namespace qrtc;

TEST(ClientValues, VideoQualityPresetsAsTabled)
{
    using Q = TQRTCVideoQualty;
    // Levels outside the enum, 6 and -1, get the same five numbers as VQ_NONE.
    const struct {
        Q level;
        TQRTCVideoQualityParameter p;
    } table[] = {
        {Q::VQ_NONE, {5, 30, 1000000, 5000000, 300000}},      {Q::VQ_Poor, {1, 5, 300000, 800000, 200000}},
        {Q::VQ_Lower, {2, 10, 800000, 1500000, 400000}},      {Q::VQ_Medium, {10, 15, 1500000, 2000000, 1000000}},
        {Q::VQ_Highest, {10, 30, 2000000, 3000000, 1000000}}, {Q::VQ_Ultra, {15, 30, 5000000, 8000000, 3000000}},
        {static_cast<Q>(6), {5, 30, 1000000, 5000000, 300000}}, {static_cast<Q>(-1), {5, 30, 1000000, 5000000, 300000}},
    };
    for (const auto& row : table)
        EXPECT_EQ(VideoQualitySettings().GetVideoParameters(row.level), row.p) << static_cast<int>(row.level);
}

TEST(ClientValues, PresetCopiesIntoConstraintsByName)
{
    TVideoConstraints c;
    c.MaxWidth = 1920;
    CopyPresetToConstraints(VideoQualitySettings().GetVideoParameters(TQRTCVideoQualty::VQ_Medium), c);
    // The Medium numbers land by field name, not by position: 10, 15, 1500000, 2000000, 1000000
    // appear as 15, 10, 1500000, 1000000, 2000000. MaxWidth keeps the 1920 set before, and the
    // next field stays 0.
    const TVideoConstraints expected{1920, 0, 15, 10, 1500000, 1000000, 2000000};
    EXPECT_EQ(c, expected);
    TVideoConstraints copy;
    copy.Assign(c);
    EXPECT_EQ(copy, c);
    // Plain division by 1000.
    EXPECT_EQ(BitsToKbits(1500000), 1500);
    EXPECT_EQ(BitsToKbits(0), 0);
}

TEST(ClientValues, IceServerUrls)
{
    EXPECT_EQ(BuildIceServerUrl("turn", "10.0.0.1", 3478, "udp"), "turn:10.0.0.1:3478?transport=udp");
    // Port 0 and an empty transport are both left out of the URL.
    EXPECT_EQ(BuildIceServerUrl("stun", "h.example", 0, ""), "stun:h.example");
    EXPECT_EQ(BuildIceServerUrl("turns", "h", 0, "tcp"), "turns:h?transport=tcp");
    TIceServers list;
    // Add returns a reference to the new entry, assigned here in place; its third string is the
    // Password checked below.
    list.Add() = {"stun:a", "", ""};
    list.Add() = {"turn:b", "u", "p"};
    TIceServers copy;
    copy.Assign(list);
    ASSERT_EQ(copy.Count(), 2);
    // DisplayName gives the URL here.
    EXPECT_EQ(copy.Item(1).DisplayName(), "turn:b");
    EXPECT_EQ(copy.Item(1).Password, "p");
}

TEST(ClientValues, NewPeerConnectionConstraintsAreAllTrue)
{
    const TPeerConnectionConstraints c;
    EXPECT_STREQ(EngineOptionText(c.ReceiveAudio), "true");
    EXPECT_STREQ(EngineOptionText(c.ReceiveVideo), "true");
    EXPECT_STREQ(EngineOptionText(c.DtlsSrtpKeyAgreement), "true");
    EXPECT_STREQ(EngineOptionText(false), "false");
}

TEST(ClientValues, IceStateMapping)
{
    const TWebrtcState expected[] = {TWebrtcState::RNEW,      TWebrtcState::CHECKING,     TWebrtcState::CONNECTED,
                                     TWebrtcState::COMPLETED, TWebrtcState::FAILED,       TWebrtcState::DISCONNECTED,
                                     TWebrtcState::CLOSED,    TWebrtcState::MAX};
    // The numbers 0 to 7 map in the order of expected, MAX included.
    for (int i = 0; i < 8; ++i) {
        TWebrtcState s = TWebrtcState::CONNECTING;
        ASSERT_TRUE(MapIceState(i, s));
        EXPECT_EQ(s, expected[i]) << i;
    }
    TWebrtcState s = TWebrtcState::CONNECTING;
    EXPECT_FALSE(MapIceState(8, s));
    EXPECT_FALSE(MapIceState(-1, s));
    // A rejected number leaves the output untouched.
    EXPECT_EQ(s, TWebrtcState::CONNECTING);
}
