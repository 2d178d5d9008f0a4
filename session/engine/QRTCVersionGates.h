// Which protocol variant a peer speaks, from its full version (one integer),
// its device text and its JSON protocol version. Every threshold is "strictly
// greater than".
#pragma once

#include <cstdint>
#include <string>

namespace qrtc {

constexpr int kVersionJsonFileTransfer = 40704005;
constexpr int kVersionNewChunkProcedure = 40301001;
constexpr int kVersionClipboardUtf16 = 40301001;
constexpr int kVersionClipboardTwoBytePrefix = 40504004;

// Clipboard on activation: older remotes get our text, newer ones are told
// to read it ("RECBR"); leaving the window fetches the remote clipboard from
// remotes that do not cache it for a later read.
constexpr int kVersionClipboardReadSignal = 40301001;
constexpr int kVersionClipboardCachedRead = 40301002;
// Remotes that speak UTF-8 for a "4" text sent by the host application.
constexpr int kVersionClipboardUtf8Text = 40301001;
// Remotes the operator is advised to update.
constexpr int kVersionAdviceToUpdate = 40301001;

// The video-quality box: five choices for remotes above this version (older
// ones show their level as text); the first choice needs the second one.
constexpr int kVersionQualityBox = 40701001;
constexpr int kVersionQualityResponsive = 40704001;

inline bool ActivationPushesClipboard(int64_t fullVersion) { return fullVersion < kVersionClipboardReadSignal; }
inline bool LeavingFetchesClipboard(int64_t fullVersion) { return fullVersion < kVersionClipboardCachedRead; }
inline bool ClipboardTextIsUtf8(int64_t fullVersion) { return fullVersion == kVersionClipboardUtf8Text; }
inline bool NeedsUpdateAdvice(int64_t fullVersion) { return fullVersion == 0 || fullVersion == kVersionAdviceToUpdate; }

inline bool AcceptsJsonFileTransfer(int fullVersion, const std::string& device, int jsonVersion)
{
    return (fullVersion > kVersionJsonFileTransfer && device == "PC") || jsonVersion > 0;
}

inline bool UsesNewChunkProcedure(int fullVersion, const std::string& device, int jsonVersion)
{
    return (fullVersion > kVersionNewChunkProcedure && device == "PC") ||
           AcceptsJsonFileTransfer(fullVersion, device, jsonVersion);
}

inline bool HasQualityBox(int64_t fullVersion) { return fullVersion > kVersionQualityBox; }
inline bool OffersResponsiveQuality(int64_t fullVersion) { return fullVersion >= kVersionQualityResponsive; }

inline bool ClipboardIsUtf16(int fullVersion) { return fullVersion > kVersionClipboardUtf16; }
inline bool ClipboardHasTwoBytePrefix(int64_t fullVersion) { return fullVersion > kVersionClipboardTwoBytePrefix; }
// Towards such a peer clipboard text goes out as extended clipboard ("C").
inline bool ClipboardUsesExtended(int64_t fullVersion) { return fullVersion > kVersionClipboardTwoBytePrefix; }

} // namespace qrtc
