// The one UTF-8 encoder of the code base, and the one UTF-8 to UTF-16LE
// conversion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace una {

// Appends the UTF-8 bytes of one code point (callers pass valid code points).
void AppendUtf8(std::string& out, uint32_t cp);

// UTF-16LE bytes of a UTF-8 text; an invalid sequence becomes U+FFFD.
std::string Utf8ToUtf16LE(std::string_view text);

} // namespace una
