// What the panel shows in each status that has no picture.
#pragma once

#include "session/protocol/QRTCInterfaces.h"


#include <string>

enum class TStatusCursor { Default, Hourglass, Unchanged };

struct TStatusScreen {
    bool showsPicture = false;  // Connected: the remote picture
    bool backgroundOnly = false; // nothing but the background
    std::string text;           // English text; translated before drawing
    TStatusCursor cursor = TStatusCursor::Unchanged;
    bool showsCounter = false;  // the countdown goes in the lower half
    bool showsAttempt = false;  // the reconnection attempt goes in the lower half
    bool stopsConnectionClock = true;
};

TStatusScreen StatusScreenFor(ViewerStatus status);
// The status bar's text for a status (English; the window translates it).
std::string StatusBarText(ViewerStatus status);
const char* ViewerStatusName(ViewerStatus status);
