/*
 * Converts bit/s to whole kbit/s, rounding down; zero or negative rates give 0.
 */
#include "session/engine/RTCTVideoConstraints.h"

namespace qrtc {

int BitsToKbits(int bitsPerSecond)
{
    return bitsPerSecond <= 0 ? 0 : bitsPerSecond / 1000;
}

} // namespace qrtc
