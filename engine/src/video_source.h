// A video source of the offering side: frames pushed by the caller (virtual
// source) or captured from the X display. A ticking thread of its own repeats
// the newest frame at the frame rate to every attached sink (encoders, local
// preview), or a black frame while the black screen is on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../include/QuorvelQORA.h"
#include "frame.h"
#include "registry.h"

typedef struct _GstElement GstElement;

namespace qora {

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // fps is the source's current rate; message non-empty while black screen.
  virtual void on_frame(const FramePtr& frame, int fps, const std::string& black_message) = 0;
};

class VideoSource : public Object {
 public:
  VideoSource(int width, int height, int fps, const VideoCaptureCallback* cb);
  ~VideoSource() override;

  // Starts an X display capture; false when there is no display to capture.
  bool start_x_capture(int monitor);
  void start();
  void stop();

  int push(const uint8_t* bgra, int width, int height, int stride);
  void set_fps(int fps);
  int fps() const { return fps_.load(); }
  void set_black(bool on, const std::string& message);
  bool black() const;
  void add_sink(const std::shared_ptr<FrameSink>& sink);
  void remove_sink(const FrameSink* sink);
  void set_handle(uint64_t h) { handle_ = h; }

 private:
  void run();
  void capture_sample(const uint8_t* data, int w, int h, int stride);

  const int width_, height_;
  std::atomic<int> fps_;
  bool has_cb_ = false;
  VideoCaptureCallback cb_{};
  uint64_t handle_ = 0;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  FramePtr latest_;
  bool fresh_ = false;
  bool black_ = false;
  std::string black_message_;
  bool stop_ = false;
  std::vector<std::weak_ptr<FrameSink>> sinks_;
  std::thread thread_;
  GstElement* capture_ = nullptr;  // X capture pipeline
};

int x_capturer_count();

}  // namespace qora
