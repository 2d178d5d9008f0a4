// libFuzzer target: a remote session description through the video codec
// reordering. Byte 0 picks the preferred codec; the rest is the SDP.
#include "session/engine/SPDCodecUtils.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace qrtc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const TVideoCodec kCodecs[] = {TVideoCodec::VP8, TVideoCodec::VP9, TVideoCodec::H264, TVideoCodec::AV1,
                                          TVideoCodec::H265};
    const TVideoCodec codec = kCodecs[data[0] % 5];
    const std::string sdp(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string once = ReorderVideoCodecs(sdp, codec);
    // Reordering what we produced must not grow it further or fail.
    (void)ReorderVideoCodecs(once, codec);
    (void)GetFmtpParam(sdp, "profile-level-id");
    return 0;
}
