// The small engine objects behind the C handles.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../include/QuorvelQORA.h"
#include "frame_delivery.h"
#include "registry.h"

typedef struct _GstElement GstElement;

namespace qora {

class VideoSource;
struct Track;

enum class AudioModuleKind { Device, Loopback, File, Null };

struct AudioModule : Object {
  AudioModuleKind kind = AudioModuleKind::Device;
  std::string file;
  std::mutex mu;
  bool initialised = false;
  bool playout_initialised = false;
  bool playing = false;
  bool recording_initialised = false;
  bool recording = false;
  int source_index = 0;
  // Output element factory playout uses ("fakesink" when none works).
  std::string output_factory;
  // Remote audio tracks playing through this module (muted while playout is stopped).
  std::vector<std::weak_ptr<Track>> playout_tracks;
  // Re-applies the mute state of every playout track.
  void refresh_playout();
};

struct Factory : Object {
  std::shared_ptr<AudioModule> audio;  // may be null
  std::mutex mu;
  std::string video_codec;  // "H264" or "VP8"
};

struct IceServer {
  std::string url, user, password;
};

struct IceServers : Object {
  std::mutex mu;
  std::vector<IceServer> servers;
};

struct Options : Object {
  std::mutex mu;
  std::map<std::string, std::string> values;
};

struct Constraints : Object {
  std::shared_ptr<Options> mandatory = std::make_shared<Options>();
  std::shared_ptr<Options> optional = std::make_shared<Options>();
  uint64_t mandatory_handle = 0, optional_handle = 0;
};

struct SessionDescription : Object {
  std::string type;  // offer, answer, pranswer, rollback
  std::string text;
};

struct Candidate : Object {
  std::string mid;
  int mline_index = 0;
  std::string text;
};

enum class TrackKind { Video, Audio };

struct Track : Object {
  TrackKind kind = TrackKind::Video;
  bool remote = false;
  std::string label;
  std::atomic<bool> enabled{true};
  std::shared_ptr<FrameDelivery> delivery;  // video only
  std::shared_ptr<VideoSource> source;      // local video only
  std::shared_ptr<AudioModule> audio;       // audio: the module it records from or plays through
  std::mutex mu;
  GstElement* volume = nullptr;  // remote audio: the playout volume (owned ref)
  // Receive counters (remote tracks), filled by the decoding chain.
  std::atomic<uint64_t> frames{0}, bytes{0}, packets{0};
  std::atomic<int> width{0}, height{0};
  std::string codec;  // remote video: the RTP encoding name ("H264", "VP8"), under mu
  ~Track() override;
  void set_volume_element(GstElement* v);
  void apply_enabled();
  bool audible() const;
};

struct MediaStream : Object {
  std::string label;
  bool remote = false;
  std::mutex mu;
  std::shared_ptr<Track> video, audio;
  uint64_t video_handle = 0, audio_handle = 0;
};

struct Sender : Object {
  std::weak_ptr<Object> pc;
  std::shared_ptr<Track> track;
};

bool parse_bool_option(const std::string& v);

}  // namespace qora
