/*
 * Builds the scrambled reverse-connection token and reads it back. Both directions combine byte i
 * of the text with key byte i mod 8, so the same key decodes what it encoded. The key comes from
 * the environment when it parses, otherwise from a built-in value.
 */
#include "session/protocol/QRTCRevConnToken.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace qrtc {

namespace {

// Used when QORA_REVCONN_KEY is unset or malformed.
constexpr TRevConnKey kDefaultKey{0x5A, 0x3C, 0x96, 0xE1, 0xB2, 0xD4, 0x78, 0x0F};

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

bool ParseRevConnKey(const std::string& hex, TRevConnKey& key)
{
    if (hex.size() != 16)
        return false;
    // Digits are parsed into a temporary, so on any bad digit the caller's key stays untouched.
    TRevConnKey parsed{};
    for (size_t i = 0; i < 8; ++i) {
        const int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        parsed[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    key = parsed;
    return true;
}

TRevConnKey RevConnKey()
{
    TRevConnKey key = kDefaultKey;
    if (const char* env = std::getenv("QORA_REVCONN_KEY"))
        ParseRevConnKey(env, key);
    return key;
}

std::string MakeRevConnToken(std::chrono::system_clock::time_point utcNow, const std::string& ownId,
                             const std::string& password, const TRevConnKey& key)
{
    const std::time_t expiry = std::chrono::system_clock::to_time_t(utcNow + std::chrono::minutes(60));
    std::tm tm{};
    // The expiry is broken down in UTC, giving 14 digits before the id and password.
    gmtime_r(&expiry, &tm);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    const std::string plain = stamp + ownId + password;
    static const char kHex[] = "0123456789ABCDEF";
    std::string token;
    token.reserve(plain.size() * 2);
    for (size_t i = 0; i < plain.size(); ++i) {
        // The key repeats every 8 bytes; a text byte 0x41 combined with a key byte 0x10 gives
        // 0x51, written "51".
        const uint8_t b = static_cast<uint8_t>(plain[i]) ^ key[i % key.size()];
        token += kHex[b >> 4];
        token += kHex[b & 0x0F];
    }
    return token;
}

std::string DecodeRevConnToken(const std::string& token, const TRevConnKey& key)
{
    std::string plain;
    // A trailing odd character is ignored; any non-hex pair makes the whole result empty.
    // Lower-case hex is accepted.
    for (size_t i = 0; i + 1 < token.size(); i += 2) {
        const int hi = HexValue(token[i]), lo = HexValue(token[i + 1]);
        if (hi < 0 || lo < 0)
            return {};
        plain += static_cast<char>(static_cast<uint8_t>(hi * 16 + lo) ^ key[(i / 2) % key.size()]);
    }
    return plain;
}

} // namespace qrtc
