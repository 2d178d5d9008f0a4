// The remote host's own clipboard text: how it goes to the viewer by this
// host's version, and how received clipboard bytes are reported.
#pragma once

#include <cstdint>
#include <string>

namespace rhost {

// The body of a "4" message for this host's version: UTF-8 up to 40301001,
// else UTF-16LE, with one filler byte in front above 40504004 (the viewer
// strips two bytes from such a peer).
std::string ClipboardTextBody(const std::string& utf8, int64_t ownVersion);

std::string Base64(const std::string& bytes);

} // namespace rhost
