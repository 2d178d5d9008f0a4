// The statistics report: one JSON array of W3C-named stats objects, built
// from the ICE agent's selected pair and the engine's own counters
// (webrtcbin's own report swaps local and remote candidates).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gst_common.h"
#include "objects.h"

namespace qora {

struct CandidateInfo {
  std::string ip, protocol, type;
  unsigned port = 0;
  unsigned priority = 0;
};

struct DataChannelStats {
  std::string label;
  int id = -1;
  int state = 0;
  int64_t messages_sent = 0, messages_received = 0, bytes_sent = 0, bytes_received = 0;
};

struct StatsInput {
  bool have_pair = false;
  CandidateInfo local, remote;
  std::string dtls_state = "new";
  int ice_state = -1;
  std::shared_ptr<Track> remote_video, remote_audio;
  uint64_t video_frames_sent = 0;
  std::vector<DataChannelStats> channels;
};

// The ICE transport carrying the connection (a new reference) or null.
GstWebRTCICETransport* find_ice_transport(GstElement* webrtcbin);
// Fills the selected pair and transport state from a live webrtcbin.
void collect_transport_stats(GstElement* webrtcbin, StatsInput* in);
std::string stats_report_json(const StatsInput& in, int64_t timestamp_us);

}  // namespace qora
