/*
 * Prepares clipboard text for sending. ClipboardTextBody picks the byte encoding that the host's
 * own version calls for, and Base64 turns any bytes into standard padded base64 text.
 */
#include "ClipboardText.h"

#include "session/engine/QRTCVersionGates.h"
#include "support/UNA_Utf8.h"

namespace rhost {

std::string ClipboardTextBody(const std::string& utf8, int64_t ownVersion)
{
    // Versions this gate rejects get the UTF-8 bytes back unchanged; the rest are re-encoded as
    // UTF-16LE.
    if (!qrtc::ClipboardIsUtf16(static_cast<int>(ownVersion)))
        return utf8;
    std::string body = una::Utf8ToUtf16LE(utf8);
    if (qrtc::ClipboardHasTwoBytePrefix(ownVersion))
        body.insert(body.begin(), '\0');
    return body;
}

std::string Base64(const std::string& bytes)
{
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // The loop above took only full triples, so one or two bytes may be left, and they are padded
    // with '=': "M" gives "TQ==", and "Ma" gives "TWE=".
    if (i < bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= uint8_t(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace rhost
