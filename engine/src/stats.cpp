/*
 * Builds the statistics report from a live webrtcbin in two steps: collect_transport_stats fills a
 * StatsInput with the DTLS state and the ICE agent's selected candidate pair, and
 * stats_report_json turns that input, plus the engine's track and data-channel counters, into one
 * JSON array. Transports are located through find_dtls, which prefers the SCTP association and
 * falls back to the first transceiver receiver that has a transport. The objects in the report
 * refer to each other by fixed ids: "T01" for the transport, "COV" for the video codec, and ids
 * derived from ports for the candidates.
 */
#include "stats.h"

#include <gst/webrtc/icestream.h>
#include <gst/webrtc/icetransport.h>

#include <nlohmann/json.hpp>

namespace qora {

using nlohmann::ordered_json;

// Returns a new reference or null, and the caller unrefs it. The SCTP transport's DTLS comes
// first, so data-only sessions resolve without transceivers.
static GstWebRTCDTLSTransport* find_dtls(GstElement* wb) {
  GstWebRTCDTLSTransport* dtls = nullptr;
  GstWebRTCSCTPTransport* sctp = nullptr;
  g_object_get(wb, "sctp-transport", &sctp, nullptr);
  if (sctp) {
    g_object_get(sctp, "transport", &dtls, nullptr);
    gst_object_unref(sctp);
    if (dtls) return dtls;
  }
  GArray* trs = nullptr;
  g_signal_emit_by_name(wb, "get-transceivers", &trs);
  // Stops at the first receiver that yields a transport, so with bundling every transceiver
  // reports the same DTLS anyway.
  for (guint i = 0; trs && i < trs->len && !dtls; i++) {
    auto* t = g_array_index(trs, GstWebRTCRTPTransceiver*, i);
    GstWebRTCRTPReceiver* r = nullptr;
    g_object_get(t, "receiver", &r, nullptr);
    if (r) {
      g_object_get(r, "transport", &dtls, nullptr);
      gst_object_unref(r);
    }
  }
  if (trs) g_array_unref(trs);
  return dtls;
}

// libnice's transport keeps its stream in a public field right after the
// parent; newer versions also expose it as a property.
struct NiceTransportLayout {
  GstWebRTCICETransport parent;
  GstWebRTCICEStream* stream;
};

// Always returns a new reference or null, whichever branch is taken, so the caller unrefs it
// unconditionally.
static GstWebRTCICEStream* stream_of(GstWebRTCICETransport* t) {
  GstWebRTCICEStream* s = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(t), "stream")) {
    g_object_get(t, "stream", &s, nullptr);
    return s;
  }
  if (g_strcmp0(G_OBJECT_TYPE_NAME(t), "GstWebRTCNiceTransport") == 0) {
    s = reinterpret_cast<NiceTransportLayout*>(t)->stream;
    if (s) gst_object_ref(s);
  }
  return s;
}

// Missing fields fall back to an empty ip, "udp" and "host", so the report never holds a null
// string.
static CandidateInfo info_of(const GstWebRTCICECandidateStats* s) {
  CandidateInfo c;
  c.ip = s->ipaddr ? s->ipaddr : "";
  c.port = s->port;
  c.protocol = s->proto ? s->proto : "udp";
  c.type = s->type ? s->type : "host";
  c.priority = s->prio;
  return c;
}

// The DTLS reference is dropped here and only the ICE transport reference is handed back.
GstWebRTCICETransport* find_ice_transport(GstElement* wb) {
  GstWebRTCDTLSTransport* dtls = find_dtls(wb);
  if (!dtls) return nullptr;
  GstWebRTCICETransport* icet = nullptr;
  g_object_get(dtls, "transport", &icet, nullptr);
  gst_object_unref(dtls);
  return icet;
}

// Leaves the input untouched when no DTLS transport exists yet, so it keeps its defaults ("new",
// no pair).
void collect_transport_stats(GstElement* wb, StatsInput* in) {
  GstWebRTCDTLSTransport* dtls = find_dtls(wb);
  if (!dtls) return;
  GstWebRTCDTLSTransportState ds;
  GstWebRTCICETransport* icet = nullptr;
  g_object_get(dtls, "state", &ds, "transport", &icet, nullptr);
  static const char* kDtls[] = {"new", "closed", "failed", "connecting", "connected"};
  // An enum value outside 0..4 keeps the previous dtls_state instead of indexing past the table.
  if (int(ds) >= 0 && int(ds) <= 4) in->dtls_state = kDtls[int(ds)];
  gst_object_unref(dtls);
  if (!icet) return;
  GstWebRTCICEStream* stream = stream_of(icet);
  gst_object_unref(icet);
  GstWebRTCICE* ice = nullptr;
  g_object_get(wb, "ice-agent", &ice, nullptr);
  if (ice && stream) {
    GstWebRTCICECandidateStats *l = nullptr, *r = nullptr;
    // have_pair is set only when the call succeeds and both candidates came back; whichever
    // candidate was returned is freed below either way.
    if (gst_webrtc_ice_get_selected_pair(ice, stream, &l, &r) && l && r) {
      in->local = info_of(l);
      in->remote = info_of(r);
      in->have_pair = true;
    }
    if (l) gst_webrtc_ice_candidate_stats_free(l);
    if (r) gst_webrtc_ice_candidate_stats_free(r);
  }
  if (stream) gst_object_unref(stream);
  if (ice) gst_object_unref(ice);
}

// The timestamp arrives in microseconds and is written in milliseconds, so 1500000 becomes 1500.0.
static ordered_json candidate_json(const char* type, const std::string& id, const CandidateInfo& c, int64_t ts) {
  ordered_json j;
  j["id"] = id;
  j["type"] = type;
  j["timestamp"] = double(ts) / 1000.0;
  j["transportId"] = "T01";
  j["ip"] = c.ip;
  j["address"] = c.ip;
  j["port"] = c.port;
  j["protocol"] = c.protocol;
  j["candidateType"] = c.type;
  j["priority"] = c.priority;
  return j;
}

static ordered_json inbound_json(const char* kind, const Track& t, int64_t ts) {
  ordered_json j;
  // The id is "IT01V" for video and "IT01A" for audio, chosen by the first letter of kind.
  j["id"] = std::string("IT01") + (kind[0] == 'v' ? "V" : "A");
  j["type"] = "inbound-rtp";
  j["timestamp"] = double(ts) / 1000.0;
  j["kind"] = kind;
  j["mediaType"] = kind;
  j["transportId"] = "T01";
  j["packetsReceived"] = t.packets.load();
  j["bytesReceived"] = t.bytes.load();
  if (kind[0] == 'v') {
    // This links to the codec object emitted with id "COV" in stats_report_json.
    j["codecId"] = "COV";
    j["framesReceived"] = t.frames.load();
    // The same frame counter fills both the received and decoded counts.
    j["framesDecoded"] = t.frames.load();
    j["frameWidth"] = t.width.load();
    j["frameHeight"] = t.height.load();
  }
  return j;
}

std::string stats_report_json(const StatsInput& in, int64_t ts) {
  ordered_json report = ordered_json::array();
  const double tms = double(ts) / 1000.0;
  static const char* kIce[] = {"new", "checking", "connected", "completed", "failed", "disconnected", "closed"};
  // The candidate ids come from the ports. A local port of 50000 and a remote port of 3478 give
  // "I50000", "I3478R" and the pair id "CPI50000_I3478R".
  const std::string lid = "I" + std::to_string(in.local.port);
  const std::string rid = "I" + std::to_string(in.remote.port) + "R";
  const std::string pid = "CP" + lid + "_" + rid;
  uint64_t bytes_in = 0, packets_in = 0;
  // The RTP bytes and packets of both remote tracks are summed here and added to the data-channel
  // bytes below.
  if (in.remote_video) bytes_in += in.remote_video->bytes, packets_in += in.remote_video->packets;
  if (in.remote_audio) bytes_in += in.remote_audio->bytes, packets_in += in.remote_audio->packets;
  int64_t dc_in = 0, dc_out = 0;
  int opened = 0, closed = 0;
  for (auto& c : in.channels) {
    dc_in += c.bytes_received;
    dc_out += c.bytes_sent;
    if (c.state == RTC_DC_OPEN) opened++;
    if (c.state == RTC_DC_CLOSED) closed++;
  }

  ordered_json pc;
  pc["id"] = "P";
  pc["type"] = "peer-connection";
  pc["timestamp"] = tms;
  pc["dataChannelsOpened"] = opened;
  pc["dataChannelsClosed"] = closed;
  report.push_back(pc);

  ordered_json tr;
  tr["id"] = "T01";
  tr["type"] = "transport";
  tr["timestamp"] = tms;
  tr["dtlsState"] = in.dtls_state;
  // The default ice_state of -1, or any value past 6, is reported as "new".
  tr["iceState"] = in.ice_state >= 0 && in.ice_state <= 6 ? kIce[in.ice_state] : "new";
  tr["bytesReceived"] = bytes_in + uint64_t(dc_in);
  // Only data-channel bytes count as sent; outgoing media bytes are not tracked here.
  tr["bytesSent"] = dc_out;
  if (in.have_pair) tr["selectedCandidatePairId"] = pid;
  report.push_back(tr);

  // The candidate-pair and both candidate objects are emitted only together with the
  // selectedCandidatePairId above, so the id never dangles.
  if (in.have_pair) {
    ordered_json cp;
    cp["id"] = pid;
    cp["type"] = "candidate-pair";
    cp["timestamp"] = tms;
    cp["transportId"] = "T01";
    cp["localCandidateId"] = lid;
    cp["remoteCandidateId"] = rid;
    cp["state"] = "succeeded";
    cp["nominated"] = true;
    cp["packetsReceived"] = packets_in;
    cp["bytesReceived"] = bytes_in + uint64_t(dc_in);
    cp["bytesSent"] = dc_out;
    report.push_back(cp);
    report.push_back(candidate_json("local-candidate", lid, in.local, ts));
    report.push_back(candidate_json("remote-candidate", rid, in.remote, ts));
  }
  if (in.remote_video) {
    std::string enc;
    {
      // The codec name is read under the track's mutex, since it is a string that is written
      // elsewhere; the atomic counters need no lock.
      std::lock_guard<std::mutex> lk(in.remote_video->mu);
      enc = in.remote_video->codec;
    }
    // The codec object is skipped until a codec name is known, although the inbound object still
    // names "COV".
    if (!enc.empty()) {
      ordered_json c;
      c["id"] = "COV";
      c["type"] = "codec";
      c["timestamp"] = tms;
      c["transportId"] = "T01";
      c["mimeType"] = "video/" + enc;
      // 90000 Hz is the standard RTP clock for video.
      c["clockRate"] = 90000;
      report.push_back(c);
    }
    report.push_back(inbound_json("video", *in.remote_video, ts));
  }
  if (in.remote_audio) report.push_back(inbound_json("audio", *in.remote_audio, ts));
  if (in.video_frames_sent) {
    ordered_json o;
    o["id"] = "OT01V";
    o["type"] = "outbound-rtp";
    o["timestamp"] = tms;
    o["kind"] = "video";
    o["mediaType"] = "video";
    o["framesSent"] = in.video_frames_sent;
    report.push_back(o);
  }
  int n = 0;
  for (auto& c : in.channels) {
    static const char* kState[] = {"connecting", "open", "closing", "closed"};
    ordered_json j;
    // Data-channel ids are positional ("D0", "D1", ...), not the SCTP stream id, which goes into
    // dataChannelIdentifier.
    j["id"] = "D" + std::to_string(n++);
    j["type"] = "data-channel";
    j["timestamp"] = tms;
    j["label"] = c.label;
    j["protocol"] = "";
    j["dataChannelIdentifier"] = c.id;
    j["state"] = c.state >= 0 && c.state <= 3 ? kState[c.state] : "closed";
    j["messagesSent"] = c.messages_sent;
    j["bytesSent"] = c.bytes_sent;
    j["messagesReceived"] = c.messages_received;
    j["bytesReceived"] = c.bytes_received;
    report.push_back(j);
  }
  // The replace handler substitutes invalid UTF-8 in labels or addresses instead of throwing out
  // of dump.
  return report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qora
