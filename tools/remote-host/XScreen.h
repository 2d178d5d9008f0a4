// Size of an X display's screen, so its capture keeps the real proportions.
#pragma once

#include <string>

namespace rhost {

// False when the display cannot be opened (or X11 support is not built in).
bool XScreenSize(const std::string& display, int& width, int& height);

} // namespace rhost
