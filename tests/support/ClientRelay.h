// Two WebRTC clients signalled as the host application relays for them: the
// offering client's descriptions and candidates reach the answering client,
// and the answer and its candidates come back. Header only, for the tests
// that link the client (it is a template over the client's type).
#pragma once

#include <string>

namespace qora::test {

// offeringId: how the answering client names the offering one; answeringId:
// how the offering client names the answering one.
template <class Client>
void RelaySignalling(Client& offering, const std::string& offeringId, Client& answering, const std::string& answeringId)
{
    offering.OnSdpCreateSuccess = [&answering, offeringId](const auto&, const std::string& type, const std::string& sdp) {
        answering.CreateAnswer(offeringId, type, sdp);
    };
    answering.OnSdpCreateSuccess = [&offering, answeringId](const auto&, const std::string& type, const std::string& sdp) {
        offering.SetAndReorderRemoteSDP(answeringId, type, sdp);
    };
    offering.OnIceCandidate = [&answering, offeringId](const auto&, int label, const std::string& mid,
                                                       const std::string& candidate) {
        answering.AddIceCandidate(offeringId, mid, std::to_string(label), candidate);
    };
    answering.OnIceCandidate = [&offering, answeringId](const auto&, int label, const std::string& mid,
                                                        const std::string& candidate) {
        offering.AddIceCandidate(answeringId, mid, std::to_string(label), candidate);
    };
}

} // namespace qora::test
