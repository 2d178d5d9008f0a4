// The X keyboard layout name the viewer reports to the remote side.
#pragma once

#include <string>

struct _XDisplay;

namespace qrtc {

// The current layout's X name ("us", "de(nodeadkeys)"...): the layout of the
// active group in the root window's XKB rules names. Empty when the server
// does not tell.
std::string CurrentXkbLayoutName(_XDisplay* display);

} // namespace qrtc
