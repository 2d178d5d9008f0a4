// libFuzzer target: clipboard fragments from a peer. The input is split at
// 0xFF bytes into fragments ("C" messages, the last one closes the text);
// each whole text, and each fragment as a single clipboard, goes through the
// clipboard flow under the format byte 0 picks, by the sender's version.
#include "session/core/QRTCClipboardFlow.h"
#include "session/engine/ClipboardAssembler.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

using namespace qrtc;

namespace {

TQRTCClipboardFlow& Flow()
{
    static TQRTCClipboardFlow flow(TQRTCClipboardFlow::THooks{
        [](const std::string&) {}, [](const std::string&) {}, [](const std::string&, bool) {}});
    return flow;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const char* const kFormats[] = {"CLIPTXT", "CLIPFILE", "READ", "ACSPEPASTE", "DOSPEPASTE"};
    static const int64_t kVersions[] = {40301000, 40301001, 40301002, 40504004, 40504005};
    const std::string format = kFormats[data[0] % 5];
    TClipSender sender;
    sender.id = "HOST";
    sender.device = (data[1] & 1) ? "PC" : "LNX";
    sender.version = kVersions[(data[1] >> 1) % 5];
    sender.isHost = (data[1] & 0x10) == 0;
    Flow().SetWindowActive((data[1] & 0x20) != 0);

    auto now = std::chrono::steady_clock::time_point{};
    TClipboardAssembler assembler(256 * 1024, [&now] { return now; });
    const char* begin = reinterpret_cast<const char*>(data + 2);
    const char* end = begin + (size - 2);
    for (const char* p = begin; p <= end;) {
        const char* cut = p;
        while (cut < end && static_cast<unsigned char>(*cut) != 0xFF)
            ++cut;
        const bool last = cut == end;
        Flow().OnReceiveClipboard(sender, format, std::string(p, cut));
        if (auto text = assembler.Add(p, size_t(cut - p), last))
            Flow().OnReceiveClipboard(sender, format, *text);
        now += std::chrono::seconds(3);
        p = cut + 1;
    }
    Flow().SetClipboardFromCache(sender.device);
    return 0;
}
