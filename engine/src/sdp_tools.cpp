/*
 * Reads and edits SDP through the GStreamer SDP API. For an incoming offer,
 * compute_answer_preferences collects, for each m-line index, caps for the codecs this side can
 * decode and the transport-wide congestion control extmap id. add_transport_cc later writes that
 * id into the answer's matching m-lines. announce_fragments and announced_fragments write and read
 * the fragments attribute on application m-lines. remote_sending_media reports which media kinds
 * the remote sends, and media_mid returns an m-line's mid.
 */
#include "sdp_tools.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "message_fragments.h"

namespace qora {

const char* const kTransportCcUri = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

// Each non-null caps value in the map is owned here and released once, when the preferences are
// destroyed.
AnswerPreferences::~AnswerPreferences() {
  for (auto& kv : caps)
    if (kv.second) gst_caps_unref(kv.second);
}

// Audio passes only as Opus. Any other kind passes as VP8, as VP9 when profile-id is absent or
// exactly "0", or as H264 only when packetization-mode is exactly "1". An H264 format with no
// packetization-mode is rejected. Every other encoding, or a structure without encoding-name,
// yields false.
static bool decodable(const std::string& kind, const GstStructure* st) {
  const char* enc = gst_structure_get_string(st, "encoding-name");
  if (!enc) return false;
  if (kind == "audio") return g_ascii_strcasecmp(enc, "OPUS") == 0;
  if (g_ascii_strcasecmp(enc, "VP8") == 0) return true;
  if (g_ascii_strcasecmp(enc, "VP9") == 0) {
    const char* prof = gst_structure_get_string(st, "profile-id");
    return !prof || std::strcmp(prof, "0") == 0;  // 8-bit 4:2:0 only
  }
  if (g_ascii_strcasecmp(enc, "H264") == 0) {
    const char* pm = gst_structure_get_string(st, "packetization-mode");
    return pm && std::strcmp(pm, "1") == 0;  // non-interleaved
  }
  return false;
}

void compute_answer_preferences(const GstSDPMessage* offer, AnswerPreferences* out) {
  // The index i keys both output maps, so the entries line up with m-lines of the same position in
  // the answer.
  for (guint i = 0; i < gst_sdp_message_medias_len(offer); i++) {
    const GstSDPMedia* m = gst_sdp_message_get_media(offer, i);
    std::string kind = gst_sdp_media_get_media(m) ? gst_sdp_media_get_media(m) : "";
    if (kind != "video" && kind != "audio") continue;
    // atoi reads only the leading id of the extmap value. For example, "5 <uri>" gives 5. If
    // several extmap lines carry the URI, the last one wins, and a result of 0 or less counts as
    // absent.
    int twcc = -1;
    for (guint a = 0; a < gst_sdp_media_attributes_len(m); a++) {
      const GstSDPAttribute* at = gst_sdp_media_get_attribute(m, a);
      if (at->key && std::strcmp(at->key, "extmap") == 0 && at->value && std::strstr(at->value, kTransportCcUri))
        twcc = std::atoi(at->value);
    }
    // Codecs that pass are moved into prefs by gst_caps_append, which takes ownership. Codecs that
    // fail are unreffed right away, so no caps object leaks either way.
    GstCaps* prefs = gst_caps_new_empty();
    for (guint f = 0; f < gst_sdp_media_formats_len(m); f++) {
      int pt = std::atoi(gst_sdp_media_get_format(m, f));
      GstCaps* c = gst_sdp_media_get_caps_from_media(m, pt);
      if (!c) continue;
      GstStructure* st = gst_caps_get_structure(c, 0);
      // The caps built from the SDP are renamed to application/x-rtp and tagged with the media
      // kind so that they read as RTP caps.
      gst_structure_set_name(st, "application/x-rtp");
      gst_structure_set(st, "media", G_TYPE_STRING, kind.c_str(), nullptr);
      if (decodable(kind, st)) {
        if (twcc > 0)
          gst_structure_set(st, ("extmap-" + std::to_string(twcc)).c_str(), G_TYPE_STRING, kTransportCcUri, nullptr);
        gst_caps_append(prefs, c);
      } else {
        gst_caps_unref(c);
      }
    }
    // The id is recorded before the empty check, so an m-line whose codecs were all rejected still
    // gets the extension added to the answer.
    if (twcc > 0) out->twcc_ids[i] = twcc;
    // Empty caps are freed here and get no map entry, so caps holds only non-empty preferences.
    if (gst_caps_is_empty(prefs)) {
      gst_caps_unref(prefs);
      continue;
    }
    out->caps[i] = prefs;
  }
}

// An entry is skipped when its index is past the answer's m-lines, when its m-line is rejected
// with port 0, or when the m-line already carries the extension. Otherwise it appends, for
// example, "extmap:5 <uri>". The media is cast from const because the attribute is added in place.
void add_transport_cc(GstSDPMessage* answer, const std::map<unsigned, int>& twcc_ids) {
  for (auto& kv : twcc_ids) {
    if (kv.first >= gst_sdp_message_medias_len(answer)) continue;
    auto* m = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(answer, kv.first));
    if (!m || gst_sdp_media_get_port(m) == 0) continue;
    bool present = false;
    for (guint a = 0; a < gst_sdp_media_attributes_len(m); a++) {
      const GstSDPAttribute* at = gst_sdp_media_get_attribute(m, a);
      if (at->key && std::strcmp(at->key, "extmap") == 0 && at->value && std::strstr(at->value, kTransportCcUri))
        present = true;
    }
    if (present) continue;
    std::string v = std::to_string(kv.second) + " " + kTransportCcUri;
    gst_sdp_media_add_attribute(m, "extmap", v.c_str());
  }
}

static bool has_attribute(const GstSDPMedia* m, const char* key) {
  for (guint a = 0; a < gst_sdp_media_attributes_len(m); a++) {
    const GstSDPAttribute* at = gst_sdp_media_get_attribute(m, a);
    if (at->key && std::strcmp(at->key, key) == 0) return true;
  }
  return false;
}

static bool is_data_channel_media(const GstSDPMedia* m) {
  const char* kind = gst_sdp_media_get_media(m);
  return kind && std::strcmp(kind, "application") == 0;
}

// Only application m-lines lacking the attribute receive it, with max_message written in decimal,
// so calling this twice adds nothing new.
void announce_fragments(GstSDPMessage* sdp, int64_t max_message) {
  for (guint i = 0; i < gst_sdp_message_medias_len(sdp); i++) {
    auto* m = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, i));
    if (!is_data_channel_media(m) || has_attribute(m, kFragmentsAttribute)) continue;
    gst_sdp_media_add_attribute(m, kFragmentsAttribute, std::to_string(max_message).c_str());
  }
}

// Only the first application m-line is read. The result is 0 when the attribute is missing or the
// value is not wholly numeric; for example, "12x" stops at 'x' and yields 0.
int64_t announced_fragments(const GstSDPMessage* sdp) {
  for (guint i = 0; i < gst_sdp_message_medias_len(sdp); i++) {
    const GstSDPMedia* m = gst_sdp_message_get_media(sdp, i);
    if (!is_data_channel_media(m)) continue;
    const char* v = gst_sdp_media_get_attribute_val(m, kFragmentsAttribute);
    if (!v) return 0;
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    // A message that fits in one wire message needs no fragments.
    return end != v && *end == '\0' && n > int64_t(kWireMessageMax) ? n : 0;
  }
  return 0;
}

// Both outputs are cleared first. An m-line counts unless it is rejected or marked recvonly or
// inactive, so sendrecv, sendonly and m-lines with no direction all count.
void remote_sending_media(const GstSDPMessage* sdp, bool* video, bool* audio) {
  *video = *audio = false;
  for (guint i = 0; i < gst_sdp_message_medias_len(sdp); i++) {
    const GstSDPMedia* m = gst_sdp_message_get_media(sdp, i);
    // Port 0 rejects the m-line, unless it rides on the bundle.
    if (gst_sdp_media_get_port(m) == 0 && !has_attribute(m, "bundle-only")) continue;
    std::string kind = gst_sdp_media_get_media(m) ? gst_sdp_media_get_media(m) : "";
    if (has_attribute(m, "recvonly") || has_attribute(m, "inactive")) continue;
    if (kind == "video") *video = true;
    if (kind == "audio") *audio = true;
  }
}

// Returns an empty string for a null message, an index past the last m-line, or an m-line with no
// mid.
std::string media_mid(const GstSDPMessage* sdp, unsigned mline) {
  if (!sdp || mline >= gst_sdp_message_medias_len(sdp)) return "";
  const char* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp, mline), "mid");
  return mid ? mid : "";
}

}  // namespace qora
