// Base64 (standard alphabet, '=' padding) for signalling lines that carry
// descriptions and candidates as one word each.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qora::test {

std::string Base64Encode(std::string_view bytes);
// nullopt when text holds anything but the alphabet and trailing padding.
std::optional<std::string> Base64Decode(std::string_view text);

} // namespace qora::test
