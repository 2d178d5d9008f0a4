// One peer connection on a webrtcbin of its own: signalling, ICE, data
// channels, remote media and the local tracks it sends.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../include/QuorvelQORA.h"
#include "data_channel.h"
#include "dispatcher.h"
#include "gst_common.h"
#include "media_send.h"
#include "net_policy.h"
#include "objects.h"

namespace qora {

// shared_from_this works only after the object is owned by a std::shared_ptr, so instances must be
// created that way and must not call it from the constructor.
class PeerConnection : public Object, public std::enable_shared_from_this<PeerConnection> {
 public:
  PeerConnection(std::shared_ptr<Factory> factory, std::vector<IceServer> servers, const PeerConnectionCallback* cb);
  ~PeerConnection() override;

  bool start();
  void close();

  int create_offer(const SDPCallback* cb);
  int create_answer(const SDPCallback* cb);
  int set_description(const std::shared_ptr<SessionDescription>& d, bool local, const SDPCallback* cb);
  int add_candidate(const std::shared_ptr<Candidate>& c);
  std::shared_ptr<DataChannel> create_channel(const std::string& label, const DCCallback* cb, bool ordered,
                                              int priority);
  void forget_channel(const DataChannel* ch);
  int add_stream(const std::shared_ptr<MediaStream>& stream);
  int add_track(const std::shared_ptr<Track>& track);
  int get_stats(const StatsCallback* cb);
  std::string description_text(bool local);
  int set_bitrate(const Track* track, int start_kbps, int min_kbps, int max_kbps);
  bool sends_track(const Track* track);

  // The registry never issues 0 for a live object, so the default value names no registered
  // object.
  uint64_t handle = 0;

 private:
  GstElement* webrtcbin_ref();
  void post_event(std::function<void(const PeerConnectionCallback&)> fn);
  void post_sdp(const SDPCallback& cb, std::function<void(const SDPCallback&)> fn);
  void restrict_ice();
  void apply_ice_servers();
  void materialize_channels();
  void materialize(const std::shared_ptr<DataChannel>& ch);
  void remote_description_applied(bool offer);
  void local_description_applied();
  void ensure_remote_stream(bool video, bool audio);
  std::string build_stats_json();

  // These are static so they can be connected to GObject signals as plain C callbacks. Each gets
  // back, in box, the user data given when it was connected.
  static void on_ice_candidate(GstElement*, guint mline, gchar* cand, gpointer box);
  static void on_ice_state(GstElement*, GParamSpec*, gpointer box);
  static void on_transport_state(GObject*, GParamSpec*, gpointer box);
  void report_ice_state(int v);
  void watch_ice_transport();
  static void on_gathering_state(GstElement*, GParamSpec*, gpointer box);
  static void on_data_channel(GstElement*, GstWebRTCDataChannel* ch, gpointer box);
  static void on_pad_added(GstElement*, GstPad* pad, gpointer box);
  static void on_new_transceiver(GstElement*, GstWebRTCRTPTransceiver* t, gpointer box);

  std::shared_ptr<Factory> factory_;
  std::vector<IceServer> servers_;
  PeerConnectionCallback cb_{};
  AddressPolicy policy_;
  SerialQueue events_;  // the caller's callbacks, in order
  SerialQueue ops_;     // engine work that must not run on GStreamer threads

  std::mutex mu_;
  GstElement* pipe_ = nullptr;
  GstElement* wb_ = nullptr;
  // Holds signal handler ids, of the gulong kind that g_signal_connect returns.
  std::vector<unsigned long> handlers_;
  GObject* ice_transport_ = nullptr;  // watched directly: data-only sessions have no transceiver
  unsigned long ice_transport_handler_ = 0;
  // Atomic, so any thread can test or set it without taking mu_.
  std::atomic<bool> closed_{false};
  bool remote_set_ = false;
  bool local_set_ = false;
  bool offer_made_ = false;
  // Has the same shape as the map that compute_answer_preferences fills and add_transport_cc
  // reads: m-line index to transport-wide congestion control extension id.
  std::map<unsigned, int> twcc_ids_;
  std::vector<std::shared_ptr<Candidate>> early_candidates_;
  std::vector<std::shared_ptr<DataChannel>> channels_;
  // What the remote engine announces it puts back together (0: nothing).
  std::shared_ptr<std::atomic<int64_t>> remote_fragments_ = std::make_shared<std::atomic<int64_t>>(0);
  std::shared_ptr<MediaStream> remote_stream_;
  uint64_t remote_stream_handle_ = 0;
  bool video_linked_ = false, audio_linked_ = false;
  std::vector<std::shared_ptr<VideoSendBranch>> video_branches_;
  std::vector<std::shared_ptr<Track>> sent_tracks_;
  // -1 is not a valid state value, so it stands for nothing reported yet.
  int last_ice_state_ = -1;
  int last_gathering_state_ = -1;
  int channels_opened_ = 0;
};

}  // namespace qora
