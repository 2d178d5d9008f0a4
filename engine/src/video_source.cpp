/*
 * Holds the newest BGRA frame, whether it was pushed by the caller or by the X capture pipeline,
 * and a ticking thread started by start() hands it to the attached sinks at the current fps. mu_
 * guards the frame, the fresh_/black_/stop_ flags and the sink list, and cv_ wakes the thread on a
 * push or a stop. Callbacks and sinks run with mu_ released, so they may call back into the
 * source. stop() is final: stop_ is never reset, so start() does nothing afterwards.
 */
#include "video_source.h"

#include <chrono>
#include <cstdlib>

#include "gst_common.h"
#include "log.h"

namespace qora {

// The width and height are validated as a pair and both fall back to 640x480; an fps outside
// 1..120 becomes 30.
VideoSource::VideoSource(int width, int height, int fps, const VideoCaptureCallback* cb)
    : width_(frame_size_ok(width, height) ? width : 640),
      height_(frame_size_ok(width, height) ? height : 480),
      fps_(fps > 0 && fps <= 120 ? fps : 30) {
  if (cb) {
    has_cb_ = true;
    cb_ = *cb;
  }
}

VideoSource::~VideoSource() { stop(); }

void VideoSource::start() {
  std::lock_guard<std::mutex> lk(mu_);
  // This is a no-op while the thread runs and after any stop().
  if (thread_.joinable() || stop_) return;
  thread_ = std::thread([this] { run(); });
}

void VideoSource::stop() {
  GstElement* cap = nullptr;
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
    cv_.notify_all();
    // The thread is joined only after mu_ is released, because run() needs mu_ to notice stop_ and
    // exit.
    t = std::move(thread_);
    cap = capture_;
    capture_ = nullptr;
  }
  if (t.joinable()) {
    // stop() called from the ticking thread itself (from a sink or request_frame) detaches,
    // because a thread cannot join itself.
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
  // The pipeline is shut down outside mu_, because its streaming thread may be blocked in push()
  // waiting for mu_.
  if (cap) {
    gst_element_set_state(cap, GST_STATE_NULL);
    gst_object_unref(cap);
  }
}

int VideoSource::push(const uint8_t* bgra, int width, int height, int stride) {
  // The copy into a tightly packed frame happens before locking, so the ticking thread is not held
  // up; a null result gives -1 and keeps the previous frame.
  auto f = make_tight_bgra(bgra, width, height, stride);
  if (!f) return -1;
  std::lock_guard<std::mutex> lk(mu_);
  latest_ = std::move(f);
  fresh_ = true;
  cv_.notify_all();
  return 0;
}

void VideoSource::set_fps(int fps) {
  if (fps > 0 && fps <= 120) fps_ = fps;
}

void VideoSource::set_black(bool on, const std::string& message) {
  std::lock_guard<std::mutex> lk(mu_);
  black_ = on;
  // An empty message becomes " " because sinks read a non-empty message as black screen on.
  black_message_ = on ? (message.empty() ? std::string(" ") : message) : std::string();
}

bool VideoSource::black() const {
  std::lock_guard<std::mutex> lk(mu_);
  return black_;
}

void VideoSource::add_sink(const std::shared_ptr<FrameSink>& sink) {
  std::lock_guard<std::mutex> lk(mu_);
  sinks_.push_back(sink);
}

void VideoSource::remove_sink(const FrameSink* sink) {
  std::lock_guard<std::mutex> lk(mu_);
  for (auto it = sinks_.begin(); it != sinks_.end();) {
    auto s = it->lock();
    // Expired sinks are pruned in the same pass.
    if (!s || s.get() == sink)
      it = sinks_.erase(it);
    else
      ++it;
  }
}

void VideoSource::run() {
  using clock = std::chrono::steady_clock;
  auto next = clock::now();
  std::unique_lock<std::mutex> lk(mu_);
  while (!stop_) {
    int fps = fps_.load();
    // At 30 fps each tick adds 33333 us; fps is re-read every tick, so set_fps takes effect on the
    // next one.
    next += std::chrono::microseconds(1000000 / fps);
    auto now = clock::now();
    if (next < now - std::chrono::milliseconds(200)) next = now;  // fell behind: do not burst
    if (has_cb_ && cb_.request_frame) {
      // The callback is copied and called unlocked, so it can call push(), which takes mu_,
      // without deadlocking.
      VideoCaptureCallback cb = cb_;
      lk.unlock();
      cb.request_frame(cb.arg, handle_, width_, height_);
      lk.lock();
      if (stop_) break;
    }
    // A pushed frame is sent at once; otherwise wait for the next tick.
    cv_.wait_until(lk, next, [&] { return stop_ || fresh_; });
    if (stop_) break;
    fresh_ = false;
    FramePtr f = latest_;
    // Before any frame arrives, a black frame of the configured size is sent.
    if (!f) f = make_black_frame(width_, height_);
    std::string msg = black_message_;
    // The black screen keeps the dimensions of the latest frame.
    if (black_) f = make_black_frame(f->width, f->height);
    std::vector<std::shared_ptr<FrameSink>> sinks;
    for (auto& w : sinks_)
      if (auto s = w.lock()) sinks.push_back(std::move(s));
    lk.unlock();
    // Sinks are held by strong references copied under the lock, so remove_sink during delivery
    // cannot destroy one mid-call.
    for (auto& s : sinks) s->on_frame(f, fps, msg);
    sinks.clear();
    lk.lock();
    // When a push cut the wait short, this waits out the rest of the tick, so at most one frame is
    // delivered per tick.
    if (clock::now() < next) cv_.wait_until(lk, next, [&] { return stop_; });
  }
}

// ---- X display capture

static GstFlowReturn on_capture_sample(GstAppSink* sink, gpointer user) {
  auto* self = static_cast<VideoSource*>(user);
  GstSample* s = gst_app_sink_pull_sample(sink);
  if (!s) return GST_FLOW_EOS;
  GstVideoInfo vi;
  if (gst_video_info_from_caps(&vi, gst_sample_get_caps(s))) {
    GstVideoFrame vf;
    if (gst_video_frame_map(&vf, &vi, gst_sample_get_buffer(s), GST_MAP_READ)) {
      // The plane stride is passed on, so padded rows are repacked by push().
      self->push(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, 0)), vi.width, vi.height,
                 GST_VIDEO_FRAME_PLANE_STRIDE(&vf, 0));
      gst_video_frame_unmap(&vf);
    }
  }
  gst_sample_unref(s);
  return GST_FLOW_OK;
}

bool VideoSource::start_x_capture(int monitor) {
  (void)monitor;  // the whole X screen; per-monitor capture is not offered on X11 here
  // Any earlier return leaves capture_ unset.
  if (!x_capturer_count() || !ensure_gstreamer()) return false;
  // Frames are scaled to the source's fixed size in BGRA at the fps current now; max-buffers=1
  // with drop=true keeps only the newest sample.
  std::string desc = "ximagesrc use-damage=false show-pointer=true ! video/x-raw,framerate=" +
                     std::to_string(fps_.load()) + "/1 ! videoconvert ! videoscale ! video/x-raw,format=BGRA,width=" +
                     std::to_string(width_) + ",height=" + std::to_string(height_) +
                     " ! appsink name=cap sync=false max-buffers=1 drop=true";
  GError* err = nullptr;
  GstElement* pipe = gst_parse_launch(desc.c_str(), &err);
  if (!pipe) {
    QLOG("X capture pipeline: %s", err ? err->message : "?");
    g_clear_error(&err);
    return false;
  }
  g_clear_error(&err);
  GstElement* cap = gst_bin_get_by_name(GST_BIN(pipe), "cap");
  GstAppSinkCallbacks cbs{};
  cbs.new_sample = on_capture_sample;
  // The source is passed as the callback data with no destroy notify, so the pipeline must be torn
  // down (stop()) before the source goes away.
  gst_app_sink_set_callbacks(GST_APP_SINK(cap), &cbs, this, nullptr);
  gst_object_unref(cap);
  if (gst_element_set_state(pipe, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(pipe, GST_STATE_NULL);
    gst_object_unref(pipe);
    return false;
  }
  std::lock_guard<std::mutex> lk(mu_);
  capture_ = pipe;
  return true;
}

int x_capturer_count() {
  const char* d = std::getenv("DISPLAY");
  // Capture is offered only with a non-empty DISPLAY and an available ximagesrc, and then counts
  // as one capturer.
  if (!d || !*d || !element_available("ximagesrc")) return 0;
  return 1;
}

}  // namespace qora
