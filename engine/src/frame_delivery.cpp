/*
 * publish() stores the newest frame in pending_ and posts at most one deliver() to the track's
 * SerialQueue. deliver() takes the frame and callbacks under mu_ and calls them outside it with
 * in_call_ set, while set_renderer and set_lender wait on idle_ for that call to end. Lent frames
 * go into the registry as LentFrame handles that keep the frame alive until released.
 */
#include "frame_delivery.h"

#include "registry.h"

namespace qora {

namespace {
struct LentFrame : Object {
  explicit LentFrame(FramePtr f) : frame(std::move(f)) {}
  FramePtr frame;
};
}  // namespace

// True when the handle named a lent frame that take() removed.
bool release_lent_frame(uint64_t handle) { return take<LentFrame>(handle) != nullptr; }

FrameDelivery::FrameDelivery(const char* thread_name) : queue_(thread_name) {}

FrameDelivery::~FrameDelivery() { close(); }

void FrameDelivery::set_renderer(const VideoRendererCallback* cb) {
  std::unique_lock<std::mutex> lk(mu_);
  // The wait is skipped on the queue's own thread, where in_call_ belongs to the current caller
  // and waiting would never end.
  if (!queue_.on_own_thread()) idle_.wait(lk, [&] { return !in_call_; });
  has_renderer_ = cb != nullptr;
  cb_ = cb ? *cb : VideoRendererCallback{};
  // Renderer and lender exclude each other: setting one clears the other.
  lender_ = VideoFrameLender{};
  last_w_ = last_h_ = 0;  // the new renderer learns the size first
}

void FrameDelivery::set_lender(const VideoFrameLender* lender) {
  std::unique_lock<std::mutex> lk(mu_);
  if (!queue_.on_own_thread()) idle_.wait(lk, [&] { return !in_call_; });
  has_renderer_ = lender != nullptr;
  cb_ = VideoRendererCallback{};
  lender_ = lender ? *lender : VideoFrameLender{};
  last_w_ = last_h_ = 0;
}

void FrameDelivery::publish(FramePtr frame) {
  if (!frame) return;
  std::lock_guard<std::mutex> lk(mu_);
  if (closed_ || !has_renderer_) return;
  // A newer frame replaces the unsent one; scheduled_ means a deliver() is already queued and will
  // pick it up.
  pending_ = std::move(frame);
  if (scheduled_) return;
  scheduled_ = true;
  std::weak_ptr<FrameDelivery> weak = weak_from_this();
  queue_.post([weak] {
    if (auto self = weak.lock()) self->deliver();
  });
}

void FrameDelivery::deliver() {
  FramePtr f;
  VideoRendererCallback cb;
  VideoFrameLender lender;
  bool size_changed;
  {
    std::lock_guard<std::mutex> lk(mu_);
    scheduled_ = false;
    if (closed_ || !has_renderer_) return;
    f = std::move(pending_);
    cb = cb_;
    lender = lender_;
    if (!f) return;
    // Example: after 640x480, a 1280x720 frame makes set_size run before render_frame.
    size_changed = f->width != last_w_ || f->height != last_h_;
    last_w_ = f->width;
    last_h_ = f->height;
    in_call_ = true;
  }
  if (size_changed && cb.set_size) cb.set_size(cb.arg, f->width, f->height);
  if (cb.render_frame) cb.render_frame(cb.arg, f->data(), f->width, f->height);
  if (size_changed && lender.set_size) lender.set_size(lender.arg, f->width, f->height);
  if (lender.lend_frame) {
    // The handle holds the frame (and its decoder buffer) until released.
    const uint64_t handle = registry_add(std::make_shared<LentFrame>(f));
    // A lender that does not return 1 has declined, so the handle is released at once.
    if (lender.lend_frame(lender.arg, handle, f->data(), f->width, f->height) != 1) release_lent_frame(handle);
  }
  delivered_++;
  std::lock_guard<std::mutex> lk(mu_);
  in_call_ = false;
  idle_.notify_all();
}

void FrameDelivery::close() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    closed_ = true;
    // Dropping pending_ frees the held frame now; queue_.close() then stops scheduled deliveries.
    pending_.reset();
  }
  queue_.close();
}

}  // namespace qora
