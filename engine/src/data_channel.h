// One data channel: its messages reach the caller's DCCallback in order on
// the channel's own delivery thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../include/QuorvelQORA.h"
#include "dispatcher.h"
#include "gst_common.h"
#include "message_fragments.h"
#include "registry.h"

namespace qora {

class PeerConnection;

constexpr int64_t kSendHighWaterMark = 16 * 1024 * 1024;
// The largest message sent or put back together in fragments (see
// message_fragments.h); without fragments webrtcbin's own limit (64 KiB
// unless the remote announces more) applies.
constexpr int kMaxMessageSize = 4 * 1024 * 1024;
// Messages that arrive before anyone observes the channel wait here, up to:
constexpr size_t kMaxUnobservedBytes = 64 * 1024 * 1024;

class DataChannel : public Object, public std::enable_shared_from_this<DataChannel> {
 public:
  DataChannel(std::string label, bool ordered, int priority, bool created_by_remote);
  ~DataChannel() override;

  // Connects the GStreamer channel; must run synchronously where it is
  // announced so no early message is missed.
  void attach(GstWebRTCDataChannel* ch);
  void observe(const DCCallback* cb);
  bool send(const uint8_t* data, int length, bool as_text);
  int64_t buffered_amount() const;
  // Sleeps until the buffered amount is below low (woken by the channel's
  // low-water signal) or limit_ms passes: 1 below, 0 not yet, -1 closed.
  int wait_buffered_below(int64_t low, int limit_ms);
  int state() const;
  void statistics(int64_t* max_queue, int64_t* msgs_sent, int64_t* msgs_recv, int64_t* bytes_sent,
                  int64_t* bytes_recv) const;
  void close();
  bool closed() const { return closed_.load(); }
  bool attached() const;
  int stream_id() const;

  const std::string label;
  const bool ordered;
  const int priority;
  const bool created_by_remote;
  uint64_t handle = 0;
  std::weak_ptr<PeerConnection> owner;
  // The largest message the remote engine puts back together from
  // fragments (0: it does not); set by the connection from the remote
  // description, before any message can travel.
  std::shared_ptr<const std::atomic<int64_t>> remote_fragments;

 private:
  static void on_open(GstWebRTCDataChannel*, gpointer box);
  static void on_close(GstWebRTCDataChannel*, gpointer box);
  static void on_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer box);
  static void on_string(GstWebRTCDataChannel*, gchar* str, gpointer box);
  static void on_buffered_low(GstWebRTCDataChannel*, gpointer box);
  void received(const uint8_t* data, size_t n);
  void received_whole(std::shared_ptr<std::vector<uint8_t>> msg);
  int64_t fragment_limit() const;
  bool send_fragments(GstWebRTCDataChannel* ch, const uint8_t* data, size_t length);
  void deliver(std::shared_ptr<std::vector<uint8_t>> msg);

  mutable std::mutex mu_;
  GstWebRTCDataChannel* ch_ = nullptr;
  std::vector<unsigned long> handlers_;
  bool has_cb_ = false;
  DCCallback cb_{};
  std::deque<std::shared_ptr<std::vector<uint8_t>>> unobserved_;
  size_t unobserved_bytes_ = 0;
  std::atomic<bool> closed_{false};
  std::atomic<bool> open_{false};
  std::atomic<bool> remote_closed_{false};
  std::atomic<int64_t> msgs_sent_{0}, msgs_recv_{0}, bytes_sent_{0}, bytes_recv_{0};
  SerialQueue queue_;
  std::mutex send_mu_;  // one message's fragments are never interleaved with another's
  std::mutex join_mu_;
  FragmentJoiner joiner_{size_t(kMaxMessageSize)};
  std::mutex low_mu_;
  std::condition_variable low_cv_;
  uint64_t low_signals_ = 0;
};

}  // namespace qora
