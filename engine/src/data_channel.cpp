/*
 * Wraps one GStreamer WebRTC data channel. attach() takes a reference to it and connects its
 * signals through weak boxes, and incoming data flows from on_data or on_string to received(),
 * which joins fragments when the remote supports them, and then to received_whole().
 * received_whole() either keeps the message until observe() installs a callback or posts it to the
 * channel's SerialQueue, where deliver() calls the caller. send() splits a message into flagged
 * fragments when a limit applies. State is split across mu_ (channel pointer, callback, backlog),
 * join_mu_, send_mu_ and low_mu_, and close() runs its teardown once, also from the destructor.
 */
#include "data_channel.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "gst_common.h"
#include "log.h"

namespace qora {

using Box = WeakBox<DataChannel>;

// A new reference to the GStreamer channel, taken under our lock and used
// outside it: its own lock is never taken while we hold ours.
static GstWebRTCDataChannel* ref_of(std::mutex& mu, GstWebRTCDataChannel* const& ch) {
  std::lock_guard<std::mutex> lk(mu);
  return ch ? GST_WEBRTC_DATA_CHANNEL(g_object_ref(ch)) : nullptr;
}

DataChannel::DataChannel(std::string l, bool ord, int prio, bool remote)
    : label(std::move(l)), ordered(ord), priority(prio), created_by_remote(remote), queue_("qora-dc") {}

DataChannel::~DataChannel() { close(); }

void DataChannel::attach(GstWebRTCDataChannel* ch) {
  std::lock_guard<std::mutex> lk(mu_);
  // A second attach, or one after close, is ignored, so the first channel keeps its single
  // reference and handler set.
  if (ch_ || closed_) return;
  ch_ = GST_WEBRTC_DATA_CHANNEL(g_object_ref(ch));
  auto self = shared_from_this();
  auto connect = [&](const char* sig, GCallback fn) {
    // Each handler gets its own weak box, freed by Box::destroy when the handler is disconnected;
    // the weak reference keeps the signals from holding this object alive.
    handlers_.push_back(g_signal_connect_data(ch_, sig, fn, Box::make(self), Box::destroy, GConnectFlags(0)));
  };
  connect("on-open", G_CALLBACK(&DataChannel::on_open));
  connect("on-close", G_CALLBACK(&DataChannel::on_close));
  connect("on-message-data", G_CALLBACK(&DataChannel::on_data));
  connect("on-message-string", G_CALLBACK(&DataChannel::on_string));
  connect("on-buffered-amount-low", G_CALLBACK(&DataChannel::on_buffered_low));
  // If the channel opened before the handlers were connected, on-open will not come again, so the
  // current ready-state is read here instead.
  GstWebRTCDataChannelState st;
  g_object_get(ch_, "ready-state", &st, nullptr);
  if (st == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) open_ = true;
}

bool DataChannel::attached() const {
  std::lock_guard<std::mutex> lk(mu_);
  return ch_ != nullptr;
}

int DataChannel::stream_id() const {
  GstWebRTCDataChannel* ch = ref_of(mu_, ch_);
  // Gives -1 before attach and after close, since close() clears ch_.
  if (!ch) return -1;
  gint id = -1;
  g_object_get(ch, "id", &id, nullptr);
  g_object_unref(ch);
  return id;
}

void DataChannel::on_open(GstWebRTCDataChannel*, gpointer box) {
  if (auto self = Box::lock(box)) {
    self->open_ = true;
    QDEBUG("channel '%s' open", self->label.c_str());
  }
}

void DataChannel::on_close(GstWebRTCDataChannel*, gpointer box) {
  if (auto self = Box::lock(box)) {
    self->open_ = false;
    // remote_closed_ tells close() not to close the GStreamer channel a second time.
    self->remote_closed_ = true;
    QDEBUG("channel '%s' closed", self->label.c_str());
  }
}

void DataChannel::on_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer box) {
  auto self = Box::lock(box);
  if (!self) return;
  gsize n = 0;
  // A null payload is passed on as an empty message.
  const void* d = bytes ? g_bytes_get_data(bytes, &n) : nullptr;
  self->received(static_cast<const uint8_t*>(d), n);
}

void DataChannel::on_string(GstWebRTCDataChannel*, gchar* str, gpointer box) {
  auto self = Box::lock(box);
  if (!self) return;
  // The length stops at the first NUL; a null string becomes an empty message.
  self->received(reinterpret_cast<const uint8_t*>(str), str ? std::strlen(str) : 0);
}

void DataChannel::on_buffered_low(GstWebRTCDataChannel*, gpointer box) {
  if (auto self = Box::lock(box)) {
    {
      // The counter changes under low_mu_ so the waiter's predicate, checked under the same lock,
      // sees it.
      std::lock_guard<std::mutex> lk(self->low_mu_);
      ++self->low_signals_;
    }
    self->low_cv_.notify_all();
  }
}

int DataChannel::wait_buffered_below(int64_t low, int limit_ms) {
  GstWebRTCDataChannel* ch = ref_of(mu_, ch_);
  // Not attached or already closed gives -1 at once.
  if (!ch || closed_) {
    if (ch) g_object_unref(ch);
    return -1;
  }
  // Negative thresholds become 0; GStreamer fires on-buffered-amount-low when the amount drops to
  // this threshold.
  g_object_set(ch, "buffered-amount-low-threshold", guint64(low > 0 ? low : 0), nullptr);
  auto below = [&] {
    guint64 b = 0;
    g_object_get(ch, "buffered-amount", &b, nullptr);
    return int64_t(b) < low;
  };
  // A limit of 0 or less makes the deadline now: one check of the amount, then 0 if it is not
  // below.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms > 0 ? limit_ms : 0);
  int result = 0;
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lk(low_mu_);
      // The counter is read before the amount is checked, so a signal arriving between the check
      // and the wait changes it and the wait returns at once instead of sleeping past it.
      seen = low_signals_;
    }
    // The channel's own lock is never taken while we hold ours.
    if (below()) {
      result = 1;
      break;
    }
    std::unique_lock<std::mutex> lk(low_mu_);
    // False means timeout with no new signal and no close; a new signal loops back to re-read the
    // amount, since the signal alone does not prove it is below low.
    if (!low_cv_.wait_until(lk, deadline, [&] { return low_signals_ != seen || closed_.load(); })) break;
    if (closed_) break;
  }
  g_object_unref(ch);
  // A close during the wait wins over a result already found.
  return closed_ ? -1 : result;
}

int64_t DataChannel::fragment_limit() const {
  // Fragments need the order kept: an unordered channel sends as it is.
  if (!ordered || !remote_fragments) return 0;
  // Example: a remote limit of 1 MiB gives 1 MiB, while 8 MiB is capped at kMaxMessageSize, 4 MiB.
  const int64_t remote = remote_fragments->load();
  return remote < kMaxMessageSize ? remote : kMaxMessageSize;
}

void DataChannel::received(const uint8_t* data, size_t n) {
  // Without fragments each wire message is one whole message.
  if (fragment_limit() <= 0) {
    received_whole(std::make_shared<std::vector<uint8_t>>(data, data + n));
    return;
  }
  std::shared_ptr<std::vector<uint8_t>> msg;
  FragmentJoiner::Result r;
  {
    // joiner_ keeps partial state between calls, so join_mu_ serialises the signal threads feeding
    // it; results other than Complete and Dropped deliver nothing.
    std::lock_guard<std::mutex> lk(join_mu_);
    r = joiner_.Add(data, n, &msg);
  }
  if (r == FragmentJoiner::Result::Complete) {
    received_whole(std::move(msg));
  } else if (r == FragmentJoiner::Result::Dropped) {
    QLOG("channel '%s': malformed or oversized message fragment dropped", label.c_str());
  }
}

void DataChannel::received_whole(std::shared_ptr<std::vector<uint8_t>> msg) {
  const size_t n = msg->size();
  // Counts are taken before the closed check, so a message dropped because of close is still
  // counted.
  msgs_recv_++;
  bytes_recv_ += int64_t(n);
  std::lock_guard<std::mutex> lk(mu_);
  if (closed_) return;
  if (!has_cb_) {
    // Nobody observes yet (a channel the remote opened): keep it for the
    // observer instead of losing it.
    if (unobserved_bytes_ + n > kMaxUnobservedBytes) {
      QLOG("channel '%s': message dropped, nobody observes the channel", label.c_str());
      return;
    }
    unobserved_bytes_ += n;
    unobserved_.push_back(std::move(msg));
    return;
  }
  // Posting under mu_ places these messages after any backlog that observe() posts under the same
  // lock, so arrival order is kept.
  std::weak_ptr<DataChannel> weak = weak_from_this();
  queue_.post([weak, msg] {
    if (auto self = weak.lock()) self->deliver(msg);
  });
}

void DataChannel::deliver(std::shared_ptr<std::vector<uint8_t>> msg) {
  DCCallback cb;
  {
    // The callback is copied under mu_ and called outside it, so a handler may call observe() or
    // close() without deadlocking on mu_.
    std::lock_guard<std::mutex> lk(mu_);
    if (closed_ || !has_cb_) return;
    cb = cb_;
  }
  if (cb.receive_message) cb.receive_message(cb.arg, msg->data(), int(msg->size()));
}

void DataChannel::observe(const DCCallback* cb) {
  std::lock_guard<std::mutex> lk(mu_);
  if (closed_) return;
  // A null cb detaches the observer, and later messages go back to the backlog.
  has_cb_ = cb != nullptr;
  cb_ = cb ? *cb : DCCallback{};
  if (!has_cb_) return;
  std::weak_ptr<DataChannel> weak = weak_from_this();
  // The backlog is posted in arrival order before mu_ is released, so it reaches the new callback
  // ahead of later messages.
  while (!unobserved_.empty()) {
    auto msg = std::move(unobserved_.front());
    unobserved_.pop_front();
    queue_.post([weak, msg] {
      if (auto self = weak.lock()) self->deliver(msg);
    });
  }
  unobserved_bytes_ = 0;
}

bool DataChannel::send(const uint8_t* data, int length, bool as_text) {
  if (!data || length <= 0 || length > kMaxMessageSize) return false;
  const int64_t fragments = fragment_limit();
  // Example: with a 1 MiB fragment limit a 2 MiB message is refused, since the remote could not
  // rebuild it.
  if (fragments > 0 && length > fragments) return false;
  GstWebRTCDataChannel* ch;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (closed_ || !ch_ || !open_) return false;
    // A reference is taken under mu_ and the lock dropped, so close() can proceed while GStreamer
    // sends; ch stays valid until the unref below.
    ch = GST_WEBRTC_DATA_CHANNEL(g_object_ref(ch_));
  }
  bool ok = false;
  GstWebRTCDataChannelState st;
  guint64 buffered = 0;
  std::unique_lock<std::mutex> sending(send_mu_, std::defer_lock);
  // Only fragmented sends take send_mu_; a whole message goes out as one wire message.
  if (fragments > 0) sending.lock();
  g_object_get(ch, "ready-state", &st, "buffered-amount", &buffered, nullptr);
  // Back-pressure: 15.5 MiB buffered plus a 1 MiB message exceeds the 16 MiB kSendHighWaterMark,
  // so send returns false and nothing is queued.
  if (st == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN && int64_t(buffered) + length <= kSendHighWaterMark) {
    if (fragments > 0) {
      ok = send_fragments(ch, data, size_t(length));
    } else {
      GError* err = nullptr;
      // A string message cannot carry NUL and must be UTF-8; anything else
      // goes as binary so no byte is lost.
      bool text = as_text && !std::memchr(data, 0, size_t(length)) &&
                  g_utf8_validate(reinterpret_cast<const gchar*>(data), length, nullptr);
      if (text) {
        // The copy adds the terminating NUL that the string send needs, since data is not
        // terminated.
        std::string s(reinterpret_cast<const char*>(data), size_t(length));
        ok = gst_webrtc_data_channel_send_string_full(ch, s.c_str(), &err);
      } else {
        GBytes* b = g_bytes_new(data, size_t(length));
        ok = gst_webrtc_data_channel_send_data_full(ch, b, &err);
        g_bytes_unref(b);
      }
      if (!ok) QDEBUG("channel '%s' send failed: %s", label.c_str(), err ? err->message : "?");
      g_clear_error(&err);
    }
  }
  g_object_unref(ch);
  if (ok) {
    msgs_sent_++;
    // Counters move only for messages GStreamer accepted.
    bytes_sent_ += length;
  }
  return ok;
}

// Binary wire messages (the receiving engine does not tell text from
// binary), each a flag byte and a slice; the message's one copy is into them.
bool DataChannel::send_fragments(GstWebRTCDataChannel* ch, const uint8_t* data, size_t length) {
  // Example: a message of 2.5 × kFragmentPayloadMax goes as three wire messages flagged more,
  // more, last, the last carrying the half slice.
  size_t at = 0;
  while (at < length) {
    const size_t n = std::min(length - at, kFragmentPayloadMax);
    auto* wire = static_cast<uint8_t*>(g_malloc(n + 1));
    wire[0] = at + n == length ? kFragmentLast : kFragmentMore;
    std::memcpy(wire + 1, data + at, n);
    // g_bytes_new_take owns wire from here, and the unref below frees it once GStreamer is done
    // with it.
    GBytes* b = g_bytes_new_take(wire, n + 1);
    GError* err = nullptr;
    const bool ok = gst_webrtc_data_channel_send_data_full(ch, b, &err);
    g_bytes_unref(b);
    if (!ok) {
      // Only a closing channel refuses here; the remote drops the part sent.
      QDEBUG("channel '%s' send failed: %s", label.c_str(), err ? err->message : "?");
      g_clear_error(&err);
      return false;
    }
    at += n;
  }
  return true;
}

int64_t DataChannel::buffered_amount() const {
  GstWebRTCDataChannel* ch = ref_of(mu_, ch_);
  if (!ch) return 0;
  guint64 b = 0;
  g_object_get(ch, "buffered-amount", &b, nullptr);
  g_object_unref(ch);
  return int64_t(b);
}

int DataChannel::state() const {
  // closed_ is checked first, so a locally closed channel reads closed whatever GStreamer reports.
  if (closed_) return RTC_DC_CLOSED;
  GstWebRTCDataChannel* ch = ref_of(mu_, ch_);
  if (!ch) return RTC_DC_CONNECTING;
  GstWebRTCDataChannelState st;
  g_object_get(ch, "ready-state", &st, nullptr);
  g_object_unref(ch);
  switch (st) {
    // OPEN before on-open has been handled still reads connecting, matching open_, which send()
    // also requires.
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return open_ ? RTC_DC_OPEN : RTC_DC_CONNECTING;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return RTC_DC_CLOSING;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED: return RTC_DC_CLOSED;
    default: return RTC_DC_CONNECTING;
  }
}

void DataChannel::statistics(int64_t* max_queue, int64_t* msgs_sent, int64_t* msgs_recv, int64_t* bytes_sent,
                             int64_t* bytes_recv) const {
  // max_queue reports the fixed send high-water mark; null out-pointers are skipped.
  if (max_queue) *max_queue = kSendHighWaterMark;
  if (msgs_sent) *msgs_sent = msgs_sent_.load();
  if (msgs_recv) *msgs_recv = msgs_recv_.load();
  if (bytes_sent) *bytes_sent = bytes_sent_.load();
  if (bytes_recv) *bytes_recv = bytes_recv_.load();
}

void DataChannel::close() {
  GstWebRTCDataChannel* ch = nullptr;
  std::vector<unsigned long> handlers;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // The exchange lets one caller run the teardown; later or concurrent calls return at once.
    if (closed_.exchange(true)) return;
    ch = ch_;
    ch_ = nullptr;
    handlers.swap(handlers_);
    unobserved_.clear();
    has_cb_ = false;
  }
  // Stops deliveries: pending ones are dropped and a running one is waited for unless close() runs
  // on that queue's thread.
  queue_.close();
  { std::lock_guard<std::mutex> lk(low_mu_); }
  low_cv_.notify_all();
  if (ch) {
    // Disconnecting frees each weak box and stops further signal callbacks before the channel is
    // closed and the reference from attach() released.
    for (auto h : handlers) g_signal_handler_disconnect(ch, h);
    if (!remote_closed_) gst_webrtc_data_channel_close(ch);
    g_object_unref(ch);
  }
}

}  // namespace qora
