// Entry points: peer connections, descriptions, candidates, statistics.
#include "api_util.h"
#include "peer_connection.h"

using namespace qora;

extern "C" {

// A nonzero factory handle must resolve; 0 gives a connection with no factory. Servers are copied
// under the list's lock, so later additions do not reach this connection, and an unknown list
// means none.
uint64_t rtc_create_peerconnection(uint64_t factory, uint64_t iceservers, const PeerConnectionCallback* callback) {
  QORA_GUARD(0, {
    auto f = lookup<Factory>(factory);
    if (factory && !f) return 0;  // a stale factory is a caller error, not "no factory"
    std::vector<IceServer> servers;
    if (auto l = lookup<IceServers>(iceservers)) {
      std::lock_guard<std::mutex> lk(l->mu);
      servers = l->servers;
    }
    auto pc = std::make_shared<PeerConnection>(f, servers, callback);
    if (!pc->start()) {
      // A connection whose start fails is closed and never registered, so 0 is returned and no
      // handle leaks.
      pc->close();
      return 0;
    }
    pc->handle = registry_add(pc);
    return pc->handle;
  })
}

int rtc_close(uint64_t pc, int last_connection) {
  (void)last_connection;  // GStreamer keeps its one-time state for the process
  QORA_GUARD(-1, {
    auto p = take<PeerConnection>(pc);
    if (!p) return -1;
    p->close();
    return 0;
  })
}

// A zero stream is a no-op that succeeds; remote streams are rejected, otherwise add_stream's
// result is returned.
int rtc_add_stream(uint64_t pc, uint64_t stream) {
  QORA_GUARD(-1, {
    auto p = lookup<PeerConnection>(pc);
    if (!p) return -1;
    if (!stream) return 0;
    auto s = lookup<MediaStream>(stream);
    if (!s || s->remote) return -1;
    return p->add_stream(s);
  })
}

// Each successful call makes a new Sender with its own handle, even for a track already added; 0
// means failure.
uint64_t rtc_add_track_to_peerconnection(uint64_t pc, uint64_t track) {
  QORA_GUARD(0, {
    auto p = lookup<PeerConnection>(pc);
    auto t = lookup<Track>(track);
    if (!p || !t || p->add_track(t) != 0) return 0;
    auto s = std::make_shared<Sender>();
    s->pc = p;
    s->track = t;
    return registry_add_loose(s);
  })
}

int rtc_get_stats(uint64_t pc, const StatsCallback* callback) {
  QORA_GUARD(-1, {
    auto p = lookup<PeerConnection>(pc);
    if (!p || !callback) return -1;
    return p->get_stats(callback);
  })
}

// Only tracks the connection already sends qualify, and each call again creates a fresh Sender and
// handle.
uint64_t rtc_get_sender_for_track(uint64_t pc, uint64_t track) {
  QORA_GUARD(0, {
    auto p = lookup<PeerConnection>(pc);
    auto t = lookup<Track>(track);
    if (!p || !t || !p->sends_track(t.get())) return 0;
    auto s = std::make_shared<Sender>();
    s->pc = p;
    s->track = t;
    return registry_add_loose(s);
  })
}

// The sender keeps only a weak link to its connection, so a closed connection gives -1. A positive
// max_framerate also retunes the track's source; the start bitrate is always passed as 0.
int rtc_set_video_bitrate(uint64_t sender, int min_bitrate, int max_bitrate, int max_framerate) {
  QORA_GUARD(-1, {
    auto s = lookup<Sender>(sender);
    if (!s) return -1;
    auto p = std::dynamic_pointer_cast<PeerConnection>(s->pc.lock());
    if (!p) return -1;
    if (max_framerate > 0 && s->track && s->track->source) s->track->source->set_fps(max_framerate);
    return p->set_bitrate(s->track.get(), 0, min_bitrate, max_bitrate);
  })
}

// Passing no track makes set_bitrate treat the call as connection-wide, with the start bitrate
// included.
int rtc_setBitrate(uint64_t pc, int start_bitrate, int min_bitrate, int max_bitrate) {
  QORA_GUARD(-1, {
    auto p = lookup<PeerConnection>(pc);
    if (!p) return -1;
    return p->set_bitrate(nullptr, start_bitrate, min_bitrate, max_bitrate);
  })
}

// ---- descriptions

int rtc_create_offer(uint64_t pc, const SDPCallback* callback, int, int, int) {
  // The three trailing integers are ignored here and in rtc_create_answer.
  QORA_GUARD(-1, {
    auto p = lookup<PeerConnection>(pc);
    return p ? p->create_offer(callback) : -1;
  })
}

int rtc_create_answer(uint64_t pc, const SDPCallback* callback, int, int, int) {
  QORA_GUARD(-1, {
    auto p = lookup<PeerConnection>(pc);
    return p ? p->create_answer(callback) : -1;
  })
}

// Only the four listed types are accepted. Text may never be null, and may be empty only for
// rollback: ("rollback", "") is accepted, ("offer", "") returns 0.
uint64_t rtc_create_sdp(const char* type, const char* text) {
  QORA_GUARD(0, {
    std::string t = str_or_empty(type);
    if (t != "offer" && t != "answer" && t != "pranswer" && t != "rollback") return 0;
    if (!text || (t != "rollback" && !*text)) return 0;
    auto d = std::make_shared<SessionDescription>();
    d->type = t;
    d->text = text;
    return registry_add_loose(d);
  })
}

int rtc_set_sdp(uint64_t pc, uint64_t sdp, int local, const SDPCallback* callback) {
  QORA_GUARD(-1, {
    auto p = lookup<PeerConnection>(pc);
    auto d = lookup<SessionDescription>(sdp);
    if (!p || !d) return -1;
    return p->set_description(d, local != 0, callback);
  })
}

int rtc_get_sdpTypeSize(uint64_t sdp) {
  QORA_GUARD(-1, {
    auto d = lookup<SessionDescription>(sdp);
    return d ? int(d->type.size()) : -1;
  })
}

int rtc_get_sdpSize(uint64_t sdp) {
  QORA_GUARD(-1, {
    auto d = lookup<SessionDescription>(sdp);
    return d ? int(d->text.size()) : -1;
  })
}

// Both copies are attempted before the result is combined; 1 only when each succeeded.
int rtc_get_sdp_var(uint64_t sdp, char* type, int type_size, char* text, int text_size) {
  QORA_GUARD(0, {
    auto d = lookup<SessionDescription>(sdp);
    if (!d) return 0;
    bool a = copy_out(d->type, type, type_size);
    bool b = copy_out(d->text, text, text_size);
    return a && b ? 1 : 0;
  })
}

int rtc_get_sdp(uint64_t sdp, char* text, int text_size) {
  QORA_GUARD(-1, {
    auto d = lookup<SessionDescription>(sdp);
    if (!d) return -1;
    copy_out(d->text, text, text_size);
    return int(d->text.size());
  })
}

// local chooses the local or remote description; the full text length is returned.
int rtc_get_pc_sdp(uint64_t pc, int local, char* text, int text_size) {
  QORA_GUARD(-1, {
    auto p = lookup<PeerConnection>(pc);
    if (!p) return -1;
    std::string s = p->description_text(local != 0);
    copy_out(s, text, text_size);
    return int(s.size());
  })
}

void rtc_destroy_sdp(uint64_t sdp) {
  try {
    take<SessionDescription>(sdp);
  } catch (...) {
  }
}

// ---- candidates

uint64_t rtc_create_candidate(const char* mid, int mline_index, const char* text) {
  // A null mid becomes empty, while null text or a negative m-line index returns 0.
  QORA_GUARD(0, {
    if (!text || mline_index < 0) return 0;
    auto c = std::make_shared<Candidate>();
    c->mid = str_or_empty(mid);
    c->mline_index = mline_index;
    c->text = text;
    return registry_add_loose(c);
  })
}

int rtc_add_candidate(uint64_t pc, uint64_t candidate) {
  QORA_GUARD(-1, {
    auto p = lookup<PeerConnection>(pc);
    auto c = lookup<Candidate>(candidate);
    if (!p || !c) return -1;
    return p->add_candidate(c);
  })
}

int rtc_get_CandidateMidSize(uint64_t candidate) {
  QORA_GUARD(-1, {
    auto c = lookup<Candidate>(candidate);
    return c ? int(c->mid.size()) : -1;
  })
}

int rtc_get_CandidateSize(uint64_t candidate) {
  QORA_GUARD(-1, {
    auto c = lookup<Candidate>(candidate);
    return c ? int(c->text.size()) : -1;
  })
}

// mline_index may be null and is then skipped; 1 only when both string copies succeeded.
int rtc_get_candidate_var(uint64_t candidate, int* mline_index, char* mid, int mid_size, char* text, int text_size) {
  QORA_GUARD(0, {
    auto c = lookup<Candidate>(candidate);
    if (!c) return 0;
    if (mline_index) *mline_index = c->mline_index;
    bool a = copy_out(c->mid, mid, mid_size);
    bool b = copy_out(c->text, text, text_size);
    return a && b ? 1 : 0;
  })
}

int rtc_get_candidate(uint64_t candidate, char* text, int text_size) {
  QORA_GUARD(-1, {
    auto c = lookup<Candidate>(candidate);
    if (!c) return -1;
    copy_out(c->text, text, text_size);
    return int(c->text.size());
  })
}

void rtc_destroy_candidate(uint64_t candidate) {
  try {
    take<Candidate>(candidate);
  } catch (...) {
  }
}

}  // extern "C"
