// Steers the video codec the two ends settle on by reordering the payload
// types of every "m=video" line of a session description.
#pragma once

#include "session/engine/RTCTypes.h"

#include <array>
#include <string>
#include <vector>

namespace qrtc {

// What one payload type of a video section tells us, with the neutral values
// of codecs a field does not apply to.
struct TPtInfo {
    int PayloadType = -1;
    std::string Token;  // as written on the m= line
    std::string Codec;  // upper case, normalised (AV1X -> AV1, HEVC -> H265)
    std::string Fmtp;
    int H264PacketizationMode = -1;
    int H264ProfileClass = 5;
    int H264LevelScore = 255;
    int Vp9ProfileRank = 4;
    int Av1ProfileScore = 0;
    int Av1LevelScore = 0;
    int CodecRank = 3;
    int Position = 0;
};

std::array<std::string, 4> CodecPreferenceList(TVideoCodec codec);

// The value of one "name=value" parameter of an fmtp text; empty when absent.
std::string GetFmtpParam(const std::string& params, const std::string& name);

// Reorders one "m=video" line given the lines of its section after it.
std::string ReorderOneVideoSection(const std::string& mLine, const std::vector<std::string>& sectionLines,
                                   TVideoCodec codec);

// Reorders every video section; all line breaks come out as CR LF.
std::string ReorderVideoCodecs(const std::string& sdp, TVideoCodec codec);

} // namespace qrtc
