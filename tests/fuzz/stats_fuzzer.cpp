// libFuzzer target: an engine statistics report (JSON from the engine, whose
// strings come partly from the remote's candidates) through both readers:
// the connection statistics step and the statistics box.
#include "session/core/QRTCConnectionStats.h"
#include "session/display/QRTCStatsOverlay.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string report(reinterpret_cast<const char*>(data), size);
    (void)GF_ExtractConnectionStats(report, [](const std::string&, bool) {});
    (void)ParseOverlayReport(report);
    return 0;
}
