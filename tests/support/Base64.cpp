/*
 * Converts between bytes and base64 text through a bit accumulator: 8 bits in per byte and 6 out
 * per character, or the reverse when decoding.
 */
#include "Base64.h"

#include <cstdint>

namespace qora::test {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

std::string Base64Encode(std::string_view bytes)
{
    std::string out;
    // Four characters per three bytes, rounded up, so 4 bytes reserve 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    uint32_t bits = 0;
    int pending = 0; // bits held in `bits`
    for (const unsigned char c : bytes) {
        bits = (bits << 8) | c;
        pending += 8;
        while (pending >= 6) {
            pending -= 6;
            out.push_back(kAlphabet[(bits >> pending) & 0x3F]);
        }
    }
    // Leftover bits are shifted up to fill 6. For 'f', the top 6 bits give Z, the last 2 shifted
    // by 4 give g, and padding makes Zg==.
    if (pending > 0)
        out.push_back(kAlphabet[(bits << (6 - pending)) & 0x3F]);
    while (out.size() % 4)
        out.push_back('=');
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text)
{
    // At most two '=' are stripped; any further '=' fails the alphabet lookup below.
    for (int padding = 0; padding < 2 && !text.empty() && text.back() == '='; ++padding)
        text.remove_suffix(1);
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t bits = 0;
    int pending = 0;
    for (const char c : text) {
        const size_t value = kAlphabet.find(c);
        if (value == std::string_view::npos)
            return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        pending += 6;
        // A byte is emitted once 8 bits are held; fewer than 8 left at the end are dropped.
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<char>((bits >> pending) & 0xFF));
        }
    }
    return out;
}

} // namespace qora::test
