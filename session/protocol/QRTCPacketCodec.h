// Bodies of the data-channel messages that the session controller builds or
// reads itself. The one-byte kind prefixes are added and stripped by TPeer;
// everything here works on what follows the prefix. Received bodies are
// untrusted: every reader checks lengths first and returns nullopt on
// anything malformed.
#pragma once

#include "support/UNA_Utf8.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qrtc {

using TBytes = std::string;

// Clipboard text travels in fragments of at most this many bytes.
constexpr size_t kClipboardFragmentBytes = 63000;
// A cursor-icon body larger than this is refused (a cursor image is small).
constexpr size_t kMaxCursorIconBytes = 1u << 20;
// Received clipboard text larger than this is refused (UTF-16LE bytes).
constexpr size_t kMaxClipboardTextBytes = 16u << 20;
// A received text message (commands, JSON commands) larger than this is
// refused: nothing we send comes near it, and the engine sends at most this.
constexpr size_t kMaxTextMessageBytes = 256u * 1024u;

// "2" + list type + each item followed by CR LF (the last one too), UTF-8.
TBytes MakePakToSendList(const std::vector<std::string>& items, char listType);
// "7" + list type + items joined by "#", UTF-8.
TBytes MakePakToSendList00(const std::vector<std::string>& items, char listType);

struct TClipboardFragment {
    TBytes bytes;
    bool last = false;
};
// Cuts clipboard text into 63000-byte fragments; only the last is flagged
// last. Empty data gives no fragment.
std::vector<TClipboardFragment> SplitClipboardFragments(const TBytes& data);

// "6" body: 6-byte name, big-endian hot spot x and y, then the PNG bytes.
struct TCursorIcon {
    std::string name;
    uint16_t hotX = 0, hotY = 0;
    TBytes png;
};
constexpr size_t kCursorIconHeaderBytes = 10;
std::optional<TCursorIcon> DecodeCursorIcon(const TBytes& body);
TBytes EncodeCursorIcon(const TCursorIcon& icon);

// "1" body: caller type, 32-character file id, 9-digit chunk number,
// 6-digit length, then exactly that many chunk bytes.
struct TFileChunkHeader {
    char callerType = 'C';
    std::string fileId;
    int chunkNumber = 0;
    size_t length = 0;
};
constexpr size_t kFileChunkHeaderBytes = 48;
std::optional<TFileChunkHeader> ParseFileChunk(const TBytes& body);
TBytes MakeFileChunk(char callerType, const std::string& fileId, int chunkNumber, const TBytes& data);

// File ids name files on disk: exactly 32 upper-case hexadecimal digits.
bool IsValidFileId(const std::string& id);

bool IsValidUtf8(const TBytes& bytes);
// UTF-16LE bytes to UTF-8 text; a dangling byte is ignored, a broken
// surrogate becomes U+FFFD.
std::string Utf16LEToUtf8(const TBytes& bytes);
// UTF-8 text to UTF-16LE bytes: una::Utf8ToUtf16LE.
using una::Utf8ToUtf16LE;

} // namespace qrtc
