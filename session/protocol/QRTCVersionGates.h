// Which protocol variant a peer speaks, from its full version (one integer),
// its device text and its JSON protocol version. Every threshold is "strictly
// greater than".
#pragma once

#include <string>

namespace qrtc {

constexpr int kVersionJsonFileTransfer = 40704005;
constexpr int kVersionNewChunkProcedure = 40301001;
constexpr int kVersionClipboardUtf16 = 40301001;
constexpr int kVersionClipboardTwoBytePrefix = 40504004;

inline bool AcceptsJsonFileTransfer(int fullVersion, const std::string& device, int jsonVersion)
{
    return (fullVersion > kVersionJsonFileTransfer && device == "PC") || jsonVersion > 0;
}

inline bool UsesNewChunkProcedure(int fullVersion, const std::string& device, int jsonVersion)
{
    return (fullVersion > kVersionNewChunkProcedure && device == "PC") ||
           AcceptsJsonFileTransfer(fullVersion, device, jsonVersion);
}

inline bool ClipboardIsUtf16(int fullVersion) { return fullVersion > kVersionClipboardUtf16; }
inline bool ClipboardHasTwoBytePrefix(int fullVersion) { return fullVersion > kVersionClipboardTwoBytePrefix; }
// Towards such a peer clipboard text goes out as extended clipboard ("C").
inline bool ClipboardUsesExtended(int fullVersion) { return fullVersion > kVersionClipboardTwoBytePrefix; }

} // namespace qrtc
