// The one UTF-8 encoder of the code base.
#pragma once

#include <cstdint>
#include <string>

namespace una {

// Appends the UTF-8 bytes of one code point (callers pass valid code points).
void AppendUtf8(std::string& out, uint32_t cp);

} // namespace una
