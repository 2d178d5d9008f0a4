// What the connection offers to receive and whether DTLS-SRTP is agreed.
#pragma once

namespace qrtc {

struct TPeerConnectionConstraints {
    bool ReceiveAudio = true;
    bool ReceiveVideo = true;
    bool DtlsSrtpKeyAgreement = true;

    void Assign(const TPeerConnectionConstraints& other) { *this = other; }
};

// The engine's option value for a flag.
inline const char* EngineOptionText(bool value) { return value ? "true" : "false"; }

} // namespace qrtc
