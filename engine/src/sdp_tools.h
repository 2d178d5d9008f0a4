// Session-description helpers for the answering side.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gst_common.h"

namespace qora {

extern const char* const kTransportCcUri;

// Per m-line of a remote offer: the codecs we decode, in the offer's order,
// as codec-preferences caps (null for m-lines we do not touch), and the
// offer's transport-wide-cc extension id (or -1).
struct AnswerPreferences {
  std::map<unsigned, GstCaps*> caps;
  std::map<unsigned, int> twcc_ids;
  ~AnswerPreferences();
};
void compute_answer_preferences(const GstSDPMessage* offer, AnswerPreferences* out);

// webrtcbin drops every a=extmap from answers: put transport-cc back where
// the offer had it, so a libwebrtc sender gets congestion feedback.
void add_transport_cc(GstSDPMessage* answer, const std::map<unsigned, int>& twcc_ids);

// Messages over 64 KiB in fragments (message_fragments.h): our descriptions
// announce the largest message we put back together; the remote's
// announcement, or 0 when it makes none (a browser, an older engine).
void announce_fragments(GstSDPMessage* sdp, int64_t max_message);
int64_t announced_fragments(const GstSDPMessage* sdp);

// Remote media the peer sends us: whether a video / audio m-line that the
// remote sends on exists.
void remote_sending_media(const GstSDPMessage* sdp, bool* video, bool* audio);

std::string media_mid(const GstSDPMessage* sdp, unsigned mline);

}  // namespace qora
