// Hands frames of one video track to its renderer on the track's own thread.
// The newest frame wins: at most one delivery is queued, so a slow renderer
// sees fewer frames instead of a growing backlog.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "../include/QuorvelQORA.h"
#include "dispatcher.h"
#include "frame.h"

namespace qora {

class FrameDelivery : public std::enable_shared_from_this<FrameDelivery> {
 public:
  explicit FrameDelivery(const char* thread_name);
  ~FrameDelivery();
  // Once this returns, the previous renderer is not called any more (unless
  // called from inside that renderer).
  void set_renderer(const VideoRendererCallback* cb);
  // As set_renderer, for a renderer that may keep frames (see VideoFrameLender).
  void set_lender(const VideoFrameLender* lender);
  void publish(FramePtr frame);
  void close();
  uint64_t delivered() const { return delivered_.load(); }

 private:
  void deliver();

  std::mutex mu_;
  bool has_renderer_ = false;
  VideoRendererCallback cb_{};
  VideoFrameLender lender_{};
  FramePtr pending_;
  bool scheduled_ = false;
  bool closed_ = false;
  bool in_call_ = false;
  std::condition_variable idle_;
  int last_w_ = 0, last_h_ = 0;
  std::atomic<uint64_t> delivered_{0};
  SerialQueue queue_;
};

// The frame behind a lent handle goes when the handle is released.
bool release_lent_frame(uint64_t handle);

}  // namespace qora
