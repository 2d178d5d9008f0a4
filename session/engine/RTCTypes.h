// Enumerations and records shared by the WebRTC client, its peers and the
// session controller.
#pragma once

#include <cstdint>
#include <string>

namespace qrtc {

// Engine handles: opaque 64-bit values, 0 = none.
using THandle = uint64_t;

enum class TWebrtcState { CHECKING, CLOSED, COMPLETED, CONNECTING, CONNECTED, DISCONNECTED, FAILED, RNEW, MAX };

enum class TVideoCodec { VP8, VP9, H264, AV1, H265 };
enum class TAudioCodec { OPUS, ISAC, G722, ILBC, PCMU, PCMA };

enum class TPeerType { TPType_Control, TPType_Host };

enum class TPeerConnectionStatus {
    pcNEW, pcCHECKING, pcCLOSED, pcCOMPLETED, pcCONNECTING, pcCONNECTED, pcDISCONNECTED, pcFAILED
};

enum class TQRTCDataChannelPriority { DPC_kVeryLow, DPC_kLow, DPC_kMedium, DPC_kHigh };

// What the host application tells us about the remote computer.
struct TPeerValues {
    std::string Ipaddress_public;
    std::string Ipaddress_lan;
    std::string Computer_name;
    std::string Computer_descr;
    std::string Organization_name;
    std::string Device = "PC";
    std::string VersionRemote = "0";
    int FullRemoteVersion = 0;
    int JSONVer = 0;
    bool UseDefaultICE = false;
    bool isSession0 = false;
    std::string Guid;
    bool IsNotElevated = false;
    bool ShareFiles = true;
    bool ShareClipboard = true;
    bool AllowOnlyWieving = false;
    bool NeedApprovation = false;
    bool PrivateMode = false;
};

// Engine ICE state (0..7) to our state; nullopt-like false for anything else.
bool MapIceState(int engineState, TWebrtcState& out);

const char* WebrtcStateName(TWebrtcState s);

} // namespace qrtc
