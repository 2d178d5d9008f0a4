// Sending branches of the offering side: a local video track (frames from
// its source, encoded VP8 or H264) or a local audio track (Opus), linked
// into one peer connection's webrtcbin.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "gst_common.h"
#include "objects.h"
#include "video_source.h"

namespace qora {

class VideoSendBranch : public FrameSink {
 public:
  // Links the branch; null on failure.
  static std::shared_ptr<VideoSendBranch> create(GstElement* pipe, GstElement* webrtcbin,
                                                 const std::shared_ptr<Track>& track, const std::string& codec);
  ~VideoSendBranch() override;
  void on_frame(const FramePtr& frame, int fps, const std::string& black_message) override;
  void set_bitrate_kbps(int kbps);
  void detach();
  const std::shared_ptr<Track> track;
  uint64_t frames_sent() const;

 private:
  VideoSendBranch(std::shared_ptr<Track> t, std::string codec) : track(std::move(t)), codec_(std::move(codec)) {}
  std::mutex mu_;
  GstElement* appsrc_ = nullptr;
  GstElement* encoder_ = nullptr;
  GstElement* overlay_ = nullptr;
  std::string codec_;
  std::string shown_message_;
  int w_ = 0, h_ = 0, fps_ = 0;
  uint64_t frames_ = 0;
  bool detached_ = false;
};

// Links an Opus test-tone branch for a local audio track.
bool link_audio_sender(GstElement* pipe, GstElement* webrtcbin, const std::shared_ptr<Track>& track);

}  // namespace qora
