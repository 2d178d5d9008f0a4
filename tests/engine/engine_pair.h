// Two engine peer connections in one process, signalled directly through
// the engine's own callbacks (as the viewer and the remote host do through
// their pipe): the offerer streams and opens channels, the answerer answers.
#pragma once

#include <QuorvelQORA.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qora_test {

using namespace std::chrono_literals;
constexpr auto kWait = 30s;  // generous: the machine is shared

struct Message {
  uint64_t channel_arg;  // which channel record delivered it
  std::string bytes;
};

class Peer;

// One DCCallback record per channel so a test knows where a message arrived.
struct ChannelSink {
  Peer* peer = nullptr;
  std::string label;
  std::atomic<uint64_t> handle{0};
  DCCallback record{};
  std::function<void(ChannelSink&, const std::string&)> on_message;  // optional, runs on the channel thread
};

class Peer {
 public:
  // audio_module 0: a null output (tests run without sound).
  Peer(const char* name, bool offerer, uint64_t audio_module = 0);
  ~Peer();

  void connect_to(Peer* other) { other_ = other; }
  uint64_t create_channel(const std::string& label, int priority = 0);
  void start_offer();
  void add_video_source(int width, int height, int fps, bool audio);

  // Waits (bounded) until pred holds under the peer's lock.
  bool wait(const std::function<bool()>& pred, std::chrono::seconds timeout = kWait);
  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mu_); }
  void notify() { cv_.notify_all(); }

  const std::string name;
  const bool offerer;
  uint64_t factory = 0, pc = 0;
  uint64_t source = 0, stream = 0, video_track = 0, audio_track = 0;

  // Recorded under mu_:
  std::vector<int> ice_states;
  std::vector<std::string> local_candidates;
  std::vector<uint64_t> remote_streams;
  std::vector<uint64_t> remote_channels;
  std::map<std::string, ChannelSink*> sinks;  // by label, own and remote
  std::vector<std::pair<std::string, std::string>> messages;  // (label, bytes)
  int set_sdp_failures = 0;
  int create_sdp_failures = 0;
  std::function<void(int)> on_ice_state;  // optional, runs on the connection thread

  ChannelSink* sink_for(const std::string& label);

 private:
  static void cb_add_stream(void* arg, uint64_t stream);
  static void cb_remove_stream(void* arg, uint64_t stream);
  static void cb_open_datachannel(void* arg, uint64_t channel);
  static void cb_icestate(void* arg, int state);
  static void cb_candidate(void* arg, uint64_t cand);
  static void cb_gathering(void* arg, int state);
  static void cb_create_sdp(void* arg, uint64_t sdp, int kind);
  static void cb_set_sdp(void* arg, int kind);
  static void cb_message(void* arg, const uint8_t* data, int length);
  void remote_description(const std::string& type, const std::string& text);
  void remote_candidate(const std::string& mid, int mline, const std::string& text);

  std::mutex mu_;
  std::condition_variable cv_;
  Peer* other_ = nullptr;
  PeerConnectionCallback pcb_{};
  SDPCallback scb_{};
  std::vector<std::unique_ptr<ChannelSink>> owned_sinks_;
};

// A renderer that keeps the frames' sizes and a few sampled pixels.
struct FrameProbe {
  std::mutex mu;
  std::condition_variable cv;
  int frames = 0;
  int width = 0, height = 0;
  std::vector<std::pair<int, int>> sizes_set;  // set_size calls
  std::vector<uint8_t> last;                   // last frame's pixels
  bool tight_ok = true;
  VideoRendererCallback record{};
  FrameProbe();
  ~FrameProbe();  // detaches: the renderer must not outlive the probe
  int attach(uint64_t track);
  uint64_t track = 0;
  bool wait(const std::function<bool()>& pred, std::chrono::seconds timeout = kWait);
  // BGRA of pixel (x, y) of the last frame.
  uint32_t pixel(int x, int y);
};

// Solid two-colour test picture: left half colour a, right half colour b.
std::vector<uint8_t> two_colour_frame(int w, int h, uint32_t bgra_left, uint32_t bgra_right);
bool colour_near(uint32_t got_bgra, uint32_t want_bgra, int tolerance = 40);

}  // namespace qora_test
