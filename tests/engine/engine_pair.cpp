/*
 * Runs two engine connections against each other in one process, signalled through the engine's C
 * callbacks. Each Peer registers static callbacks whose arg is the Peer itself. The description
 * and candidate callbacks hand their text to the peer set by connect_to, which applies it and, for
 * an offer, answers, so one start_offer drives the whole exchange. Results are kept in vectors
 * under mu_, and waiters in wait() are woken through cv_.
 */
#include "engine_pair.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace qora_test {

Peer::Peer(const char* n, bool off, uint64_t audio_module) : name(n), offerer(off) {
  rtc_init();
  factory = rtc_create_factory(audio_module ? audio_module : rtc_create_null_audio_module());
  pcb_.arg = this;
  pcb_.add_stream = cb_add_stream;
  pcb_.remove_stream = cb_remove_stream;
  pcb_.open_datachannel = cb_open_datachannel;
  pcb_.icestate_changed = cb_icestate;
  pcb_.generate_icecandidate = cb_candidate;
  pcb_.icegathering_changed = cb_gathering;
  scb_.arg = this;
  scb_.create_sdp = cb_create_sdp;
  scb_.set_sdp = cb_set_sdp;
  uint64_t ice = rtc_create_iceservers();
  pc = rtc_create_peerconnection(factory, ice, &pcb_);
  rtc_destroy_iceservers(ice);
}

// The connection is closed before the source, stream and factory it was built from are destroyed.
Peer::~Peer() {
  if (pc) rtc_close(pc, 1);
  if (source) rtc_destroy_source(source);
  if (stream) rtc_destroy_stream(stream);
  rtc_destroy_factory(factory);
}

// Callers hold the peer's lock. There is one sink per label, so a local channel and a remote
// channel with the same label share a sink, and its handle is whichever was set last. Sinks sit
// behind unique_ptrs, so the record address given to the engine does not change when the vector
// grows.
ChannelSink* Peer::sink_for(const std::string& label) {
  auto it = sinks.find(label);
  if (it != sinks.end()) return it->second;
  owned_sinks_.push_back(std::make_unique<ChannelSink>());
  ChannelSink* s = owned_sinks_.back().get();
  s->peer = this;
  s->label = label;
  s->record.arg = s;
  s->record.receive_message = cb_message;
  sinks[label] = s;
  return s;
}

// Only the sink lookup is locked. The engine call runs outside the lock, which callbacks such as
// cb_message also take.
uint64_t Peer::create_channel(const std::string& label, int priority) {
  ChannelSink* s;
  {
    auto lk = lock();
    s = sink_for(label);
  }
  s->handle = rtc_create_datachannel(pc, label.c_str(), &s->record, 1, priority);
  return s->handle;
}

void Peer::add_video_source(int width, int height, int fps, bool audio) {
  source = rtc_create_virtual_source(width, height, fps, nullptr);
  stream = rtc_create_stream(factory, "ARDAMS");
  video_track = rtc_create_videotrack(factory, source, "ARDAMSv0");
  rtc_add_videotrack(stream, video_track);
  if (audio) {
    audio_track = rtc_create_audiotrack(factory, "ARDAMSa0");
    rtc_add_audiotrack(stream, audio_track);
  }
  rtc_add_stream(pc, stream);
}

void Peer::start_offer() { rtc_create_offer(pc, &scb_, 0, 0, 0); }

bool Peer::wait(const std::function<bool()>& pred, std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> lk(mu_);
  return cv_.wait_for(lk, timeout, pred);
}

void Peer::cb_add_stream(void* arg, uint64_t stream) {
  auto* p = static_cast<Peer*>(arg);
  auto lk = p->lock();
  p->remote_streams.push_back(stream);
  p->notify();
}

void Peer::cb_remove_stream(void*, uint64_t) {}

void Peer::cb_open_datachannel(void* arg, uint64_t channel) {
  auto* p = static_cast<Peer*>(arg);
  char label[256];
  rtc_get_datachannel_label(channel, label, sizeof label);
  ChannelSink* s;
  {
    auto lk = p->lock();
    s = p->sink_for(label);
    s->handle = channel;
    p->remote_channels.push_back(channel);
  }
  rtc_datachannel_observe(channel, &s->record);
  p->notify();
}

void Peer::cb_icestate(void* arg, int state) {
  auto* p = static_cast<Peer*>(arg);
  {
    auto lk = p->lock();
    p->ice_states.push_back(state);
  }
  p->notify();
  if (p->on_ice_state) p->on_ice_state(state);
}

void Peer::cb_gathering(void*, int) {}

// An empty mid (size 0) is accepted, but an empty candidate text is not. Each buffer gets one byte
// beyond the reported size, which resize then drops: for a 40-character candidate the buffer holds
// 41 bytes and the string ends at 40.
void Peer::cb_candidate(void* arg, uint64_t cand) {
  auto* p = static_cast<Peer*>(arg);
  int mid_n = rtc_get_CandidateMidSize(cand), text_n = rtc_get_CandidateSize(cand);
  if (mid_n < 0 || text_n <= 0) return;
  std::string mid(size_t(mid_n) + 1, '\0'), text(size_t(text_n) + 1, '\0');
  int mline = -1;
  if (!rtc_get_candidate_var(cand, &mline, mid.data(), mid_n + 1, text.data(), text_n + 1)) return;
  mid.resize(size_t(mid_n));
  text.resize(size_t(text_n));
  {
    auto lk = p->lock();
    p->local_candidates.push_back(text);
  }
  if (p->other_) p->other_->remote_candidate(mid, mline, text);
}

void Peer::remote_candidate(const std::string& mid, int mline, const std::string& text) {
  uint64_t c = rtc_create_candidate(mid.c_str(), mline, text.c_str());
  rtc_add_candidate(pc, c);
}

// A nonzero kind or a null description counts as a failure. Otherwise the description is set on
// this connection with flag 1, where remote_description uses 0, and its text goes to the other
// peer.
void Peer::cb_create_sdp(void* arg, uint64_t sdp, int kind) {
  auto* p = static_cast<Peer*>(arg);
  if (kind != 0 || !sdp) {
    auto lk = p->lock();
    p->create_sdp_failures++;
    p->notify();
    return;
  }
  rtc_set_sdp(p->pc, sdp, 1, &p->scb_);
  int tn = rtc_get_sdpTypeSize(sdp), sn = rtc_get_sdpSize(sdp);
  std::string type(size_t(tn) + 1, '\0'), text(size_t(sn) + 1, '\0');
  if (!rtc_get_sdp_var(sdp, type.data(), tn + 1, text.data(), sn + 1)) return;
  type.resize(size_t(tn));
  text.resize(size_t(sn));
  if (p->other_) p->other_->remote_description(type, text);
}

void Peer::cb_set_sdp(void* arg, int kind) {
  auto* p = static_cast<Peer*>(arg);
  if (kind == 0) return;
  auto lk = p->lock();
  p->set_sdp_failures++;
  p->notify();
}

// Applying an offer makes this peer answer. The answer comes back through cb_create_sdp to the
// offerer, which applies it and stops there because its type is not "offer".
void Peer::remote_description(const std::string& type, const std::string& text) {
  uint64_t d = rtc_create_sdp(type.c_str(), text.c_str());
  rtc_set_sdp(pc, d, 0, &scb_);
  if (type == "offer") rtc_create_answer(pc, &scb_, 0, 0, 0);
}

// The bytes are copied before the lock is taken, and on_message gets the copy only after the lock
// is released.
void Peer::cb_message(void* arg, const uint8_t* data, int length) {
  auto* s = static_cast<ChannelSink*>(arg);
  std::string bytes(reinterpret_cast<const char*>(data), size_t(length));
  {
    auto lk = s->peer->lock();
    s->peer->messages.emplace_back(s->label, bytes);
  }
  s->peer->notify();
  if (s->on_message) s->on_message(*s, bytes);
}

// ---- frames

static void probe_set_size(void* arg, int w, int h) {
  auto* p = static_cast<FrameProbe*>(arg);
  std::lock_guard<std::mutex> lk(p->mu);
  p->sizes_set.emplace_back(w, h);
}

// Rows are read as tightly packed 4-byte pixels, so a 320 by 240 frame is 307200 bytes. Once any
// byte at index 3, 7, 11 and so on is not 0xFF, tight_ok stays false.
static void probe_frame(void* arg, const uint8_t* px, int w, int h) {
  auto* p = static_cast<FrameProbe*>(arg);
  std::vector<uint8_t> copy(px, px + size_t(w) * size_t(h) * 4);  // reads the whole tight frame
  std::lock_guard<std::mutex> lk(p->mu);
  for (size_t i = 3; i < copy.size(); i += 4)
    if (copy[i] != 0xFF) {
      p->tight_ok = false;
      break;
    }
  p->frames++;
  p->width = w;
  p->height = h;
  p->last = std::move(copy);
  p->cv.notify_all();
}

FrameProbe::FrameProbe() {
  record.arg = this;
  record.set_size = probe_set_size;
  record.render_frame = probe_frame;
}

FrameProbe::~FrameProbe() {
  if (track) rtc_add_renderer(track, nullptr);
}

int FrameProbe::attach(uint64_t t) {
  track = t;
  return rtc_add_renderer(t, &record);
}

bool FrameProbe::wait(const std::function<bool()>& pred, std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> lk(mu);
  return cv.wait_for(lk, timeout, pred);
}

// The offset is 4 bytes per pixel in rows of the last frame's width: x 1, y 2 at width 320 gives
// (640 + 1) * 4 = 2564.
uint32_t FrameProbe::pixel(int x, int y) {
  std::lock_guard<std::mutex> lk(mu);
  uint32_t v;
  std::memcpy(&v, last.data() + (size_t(y) * size_t(width) + size_t(x)) * 4, 4);
  return v;
}

std::vector<uint8_t> two_colour_frame(int w, int h, uint32_t left, uint32_t right) {
  std::vector<uint8_t> f(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint32_t v = x < w / 2 ? left : right;
      std::memcpy(&f[(size_t(y) * size_t(w) + size_t(x)) * 4], &v, 4);
    }
  return f;
}

// Compares the three low-order bytes, each to within tol, and ignores the top byte. For example,
// 0x102030 against 0x153040 differs by 16, 16 and 5, so it passes at 40.
bool colour_near(uint32_t got, uint32_t want, int tol) {
  for (int i = 0; i < 3; i++) {
    int g = int((got >> (8 * i)) & 0xFF), w = int((want >> (8 * i)) & 0xFF);
    if (std::abs(g - w) > tol) return false;
  }
  return true;
}

}  // namespace qora_test
