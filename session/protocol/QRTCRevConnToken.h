// The reverse-connection token the viewer hands to the host ("Exec" with
// "CInvCon"): the UTC time one hour ahead ("yyyymmddhhnnss"), the viewer's
// own id and password, each byte combined with an 8-byte key and written as
// two upper-case hex digits. The receiving application must use the same key.
//
// This is scrambling, not encryption: anyone with the key reads the password.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace qrtc {

using TRevConnKey = std::array<uint8_t, 8>;

// The key: QORA_REVCONN_KEY (16 hex digits) when set and well formed, else
// the built-in default.
TRevConnKey RevConnKey();
// Parses 16 hex digits; false for anything else.
bool ParseRevConnKey(const std::string& hex, TRevConnKey& key);

std::string MakeRevConnToken(std::chrono::system_clock::time_point utcNow, const std::string& ownId,
                             const std::string& password, const TRevConnKey& key);
// The inverse, for the receiving side (and tests).
std::string DecodeRevConnToken(const std::string& token, const TRevConnKey& key);

} // namespace qrtc
