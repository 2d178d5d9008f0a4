/*
 * Translates the engine's ICE state numbers into TWebrtcState values and gives each state its
 * printable name.
 */
#include "session/engine/RTCTypes.h"

namespace qrtc {

bool MapIceState(int engineState, TWebrtcState& out)
{
    // The engine's state number indexes this table directly, so 0 gives RNEW, 4 FAILED and 7 MAX;
    // CONNECTING is never produced here.
    static constexpr TWebrtcState kMap[] = {
        TWebrtcState::RNEW,      TWebrtcState::CHECKING,     TWebrtcState::CONNECTED, TWebrtcState::COMPLETED,
        TWebrtcState::FAILED,    TWebrtcState::DISCONNECTED, TWebrtcState::CLOSED,    TWebrtcState::MAX,
    };
    // Out of range: returns false and leaves out unchanged.
    if (engineState < 0 || engineState > 7)
        return false;
    out = kMap[engineState];
    return true;
}

const char* WebrtcStateName(TWebrtcState s)
{
    switch (s) {
    case TWebrtcState::CHECKING: return "CHECKING";
    case TWebrtcState::CLOSED: return "CLOSED";
    case TWebrtcState::COMPLETED: return "COMPLETED";
    case TWebrtcState::CONNECTING: return "CONNECTING";
    case TWebrtcState::CONNECTED: return "CONNECTED";
    case TWebrtcState::DISCONNECTED: return "DISCONNECTED";
    case TWebrtcState::FAILED: return "FAILED";
    case TWebrtcState::RNEW: return "RNEW";
    case TWebrtcState::MAX: return "MAX";
    }
    // Reached only for a value outside the enumerators, such as one cast from an int.
    return "?";
}

} // namespace qrtc
