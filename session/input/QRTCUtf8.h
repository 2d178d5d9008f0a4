// Strict UTF-8 decoding and encoding for input texts (key characters, typed
// text) that arrive from or go to the other side.
#pragma once

#include <string>
#include <string_view>

namespace qrtc {

// False on any malformed sequence (overlong forms and surrogates included).
bool DecodeUtf8(std::string_view text, std::u32string& out);
void AppendUtf8(std::string& out, char32_t c);

} // namespace qrtc
