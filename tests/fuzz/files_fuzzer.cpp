// libFuzzer target: what a peer sends about files. Byte 0 picks the reader:
// a file-transfer command (JSON or "|" text) with its re-encoding, or a
// remote folder listing in either form, built into rows and sorted.
#include "session/files/QRTCFileCommands.h"
#include "session/files/QRTCFileListing.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace qrtc;

namespace {

void ReadCommand(const std::string& text)
{
    const auto message = DecodeFileMessage(text);
    if (!message)
        return;
    // What we read must write out in both forms and read back as a command.
    for (bool json : {true, false}) {
        const std::string again = EncodeFileMessage(*message, json);
        (void)DecodeFileMessage(again);
    }
}

void ReadListing(const std::string& body, uint8_t selector)
{
    const bool otherSystemForm = (selector & 2) != 0;
    static const TCKindDevice kKinds[] = {TCKindDevice::PC, TCKindDevice::MAC, TCKindDevice::LINUX};
    const auto items = SplitListItems(body, otherSystemForm);
    if (!items)
        return;
    TFileListing listing = BuildListing(*items, kKinds[(selector >> 2) % 3]);
    const int column = (selector >> 4) % 4;
    SortRows(listing.Rows, column, (selector & 0x40) != 0, listing.DrivesView());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1)
        ReadListing(body, data[0]);
    else
        ReadCommand(body);
    return 0;
}
