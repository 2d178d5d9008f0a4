/*
 * Builds GStreamer sending branches from text pipeline descriptions and links each one to a new
 * sink pad of the connection's webrtcbin, on a transceiver set to send only. A video branch is a
 * FrameSink: its source calls on_frame with BGRA frames, which are pushed without copying into an
 * appsrc, converted to I420, optionally overlaid with a text message, encoded as VP8 or H264 and
 * packetised to RTP. An audio branch is a fixed sine tone encoded as Opus, and its volume element
 * is handed to the track. All element pointers of a video branch are guarded by mu_. Once detach
 * has run, on_frame and set_bitrate_kbps do nothing.
 */
#include "media_send.h"

#include "log.h"

namespace qora {

// Adds the branch described by desc and links it to a new webrtcbin sink
// pad; returns the branch bin (a new reference) or null.
static GstElement* link_to_webrtcbin(GstElement* pipe, GstElement* webrtcbin, const std::string& desc) {
  GError* err = nullptr;
  // TRUE ghosts the bin's unlinked pads, so the final capsfilter's output becomes the bin's "src"
  // pad that is looked up below.
  GstElement* bin = gst_parse_bin_from_description(desc.c_str(), TRUE, &err);
  if (!bin) {
    QLOG("send branch: %s", err ? err->message : "?");
    g_clear_error(&err);
    return nullptr;
  }
  // err can be set even when a bin came back, so it is cleared on success too.
  g_clear_error(&err);
  gst_bin_add(GST_BIN(pipe), bin);
  GstPad* src = gst_element_get_static_pad(bin, "src");
  // Each branch requests its own sink pad, so each sent track gets its own transceiver.
  GstPad* sink = gst_element_request_pad_simple(webrtcbin, "sink_%u");
  bool ok = sink && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
  gst_object_unref(src);
  if (!ok) {
    if (sink) gst_object_unref(sink);
    // Removing the bin drops the pipeline's reference, which destroys the branch that was just
    // parsed.
    gst_bin_remove(GST_BIN(pipe), bin);
    return nullptr;
  }
  GstWebRTCRTPTransceiver* tr = nullptr;
  g_object_get(sink, "transceiver", &tr, nullptr);
  if (tr) {
    // This side only sends on its own tracks.
    g_object_set(tr, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "do-nack", TRUE, nullptr);
    gst_object_unref(tr);
  }
  gst_object_unref(sink);
  // The pipeline is already PLAYING when tracks are added, so the new bin has to catch up to its
  // parent's state by itself.
  gst_element_sync_state_with_parent(bin);
  // The caller gets its own reference, which stays valid while it looks up named elements; the
  // pipeline keeps the reference that gst_bin_add took.
  return GST_ELEMENT(gst_object_ref(bin));
}

std::shared_ptr<VideoSendBranch> VideoSendBranch::create(GstElement* pipe, GstElement* webrtcbin,
                                                         const std::shared_ptr<Track>& track, const std::string& codec) {
  // With no source the rate is assumed to be 30 fps. The key-frame interval is four seconds of
  // frames, for example 30 fps gives a gop of 120.
  const int fps = track->source ? track->source->fps() : 30;
  const int gop = fps * 4;
  const bool overlay = element_available("textoverlay");
  std::string enc;
  // Any codec name other than "VP8", including an empty one, selects H264.
  std::string c = codec == "VP8" ? "VP8" : "H264";
  if (c == "VP8")
    enc = "vp8enc name=enc deadline=1 cpu-used=8 threads=1 end-usage=cbr target-bitrate=4000000 lag-in-frames=0 "
          "keyframe-max-dist=" + std::to_string(gop) +
          " error-resilient=partitions ! rtpvp8pay pt=96 picture-id-mode=15-bit "
          "! capsfilter caps=\"application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000\"";
  else
    enc = "x264enc name=enc tune=zerolatency speed-preset=ultrafast bitrate=4000 key-int-max=" + std::to_string(gop) +
          " threads=1 ! video/x-h264,profile=constrained-baseline ! rtph264pay pt=102 config-interval=-1 "
          "aggregate-mode=zero-latency ! capsfilter caps=\"application/x-rtp,media=video,encoding-name=H264,"
          "payload=102,clock-rate=90000,packetization-mode=(string)1\"";
  // At most two frames wait before conversion, the oldest dropped first: a
  // converter or encoder slower than the source (a loaded machine) would
  // otherwise queue seconds of stale pictures.
  std::string desc = "appsrc name=src is-live=true format=time do-timestamp=true max-bytes=67108864 "
                     "max-buffers=2 leaky-type=downstream "
                     "! videoconvert ! video/x-raw,format=I420 ! ";
  // The overlay is inserted only when its element factory is installed; otherwise overlay_ stays
  // null and messages are not drawn.
  if (overlay)
    desc += "textoverlay name=ov silent=true valignment=center halignment=center font-desc=\"Sans 24\" "
            "wait-text=false ! ";
  // This leaky queue sits between conversion and the encoder and drops the oldest frames when the
  // encoder falls behind, in the same way as the appsrc limit above.
  desc += "queue max-size-buffers=3 leaky=downstream ! " + enc;
  // The branch exists before linking. If linking fails, it is destroyed when it goes out of scope
  // and the caller gets null.
  auto branch = std::shared_ptr<VideoSendBranch>(new VideoSendBranch(track, c));
  GstElement* bin = link_to_webrtcbin(pipe, webrtcbin, desc);
  if (!bin) return nullptr;
  // gst_bin_get_by_name returns new references; the branch owns them until detach.
  branch->appsrc_ = gst_bin_get_by_name(GST_BIN(bin), "src");
  branch->encoder_ = gst_bin_get_by_name(GST_BIN(bin), "enc");
  branch->overlay_ = overlay ? gst_bin_get_by_name(GST_BIN(bin), "ov") : nullptr;
  // Only the local reference is dropped; the pipeline still holds the bin, and the branch holds
  // its three elements.
  gst_object_unref(bin);
  return branch;
}

VideoSendBranch::~VideoSendBranch() { detach(); }

// Can be called more than once, because each pointer is nulled after its reference is released.
// Setting detached_ under the same mutex makes any later on_frame return at once.
void VideoSendBranch::detach() {
  std::lock_guard<std::mutex> lk(mu_);
  detached_ = true;
  if (appsrc_) gst_object_unref(appsrc_);
  if (encoder_) gst_object_unref(encoder_);
  if (overlay_) gst_object_unref(overlay_);
  appsrc_ = encoder_ = overlay_ = nullptr;
}

uint64_t VideoSendBranch::frames_sent() const {
  // The mutex is taken through a non-const pointer because frames_ is written under it by
  // on_frame.
  auto* self = const_cast<VideoSendBranch*>(this);
  std::lock_guard<std::mutex> lk(self->mu_);
  return frames_;
}

void VideoSendBranch::set_bitrate_kbps(int kbps) {
  // Non-positive rates are ignored. After detach, encoder_ is null and the call does nothing.
  if (kbps <= 0) return;
  std::lock_guard<std::mutex> lk(mu_);
  if (!encoder_) return;
  // vp8enc takes bits per second while x264enc takes kbit/s, so 1500 kbps becomes 1500000 for VP8
  // and 1500 for H264. This matches the 4000000 and 4000 used at creation.
  if (codec_ == "VP8")
    g_object_set(encoder_, "target-bitrate", gint(kbps) * 1000, nullptr);
  else
    g_object_set(encoder_, "bitrate", guint(kbps), nullptr);
}

// Keeps the frame alive for as long as GStreamer holds the buffer wrapped around its pixels; the
// buffer's destroy notify deletes it.
struct FrameRef {
  FramePtr frame;
};

void VideoSendBranch::on_frame(const FramePtr& frame, int fps, const std::string& black_message) {
  std::lock_guard<std::mutex> lk(mu_);
  if (detached_ || !appsrc_ || !frame) return;
  // w_, h_ and fps_ start at 0, so the first frame always sets caps. After that, caps change only
  // when the size or rate changes.
  if (frame->width != w_ || frame->height != h_ || fps != fps_) {
    // A new size mid-stream: new caps, the encoder restarts with a key frame.
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT,
                                        frame->width, "height", G_TYPE_INT, frame->height, "framerate",
                                        GST_TYPE_FRACTION, fps, 1, nullptr);
    gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
    gst_caps_unref(caps);
    w_ = frame->width;
    h_ = frame->height;
    fps_ = fps;
  }
  // The overlay text is set only when it changes. An empty message silences the overlay instead of
  // drawing an empty string.
  if (overlay_ && black_message != shown_message_) {
    g_object_set(overlay_, "text", black_message.c_str(), "silent", black_message.empty() ? TRUE : FALSE, nullptr);
    shown_message_ = black_message;
  }
  FramePtr send = frame;
  // A disabled track still sends frames, as black frames of the same size, so the caps and the
  // encoder keep running.
  if (!track->enabled) send = make_black_frame(frame->width, frame->height);
  auto* ref = new FrameRef{send};
  GstBuffer* buf = gst_buffer_new_wrapped_full(
      GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(send->pixels.data()), send->pixels.size(), 0,
      send->pixels.size(), ref, [](gpointer p) { delete static_cast<FrameRef*>(p); });
  // gst_app_src_push_buffer takes ownership of buf. frames_ counts every push whatever its result.
  gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buf);
  frames_++;
}

// Sends a generated 440 Hz tone, not captured audio. The track's volume element is the only handle
// kept.
bool link_audio_sender(GstElement* pipe, GstElement* webrtcbin, const std::shared_ptr<Track>& track) {
  std::string desc =
      "audiotestsrc is-live=true wave=sine freq=440 volume=0.3 ! audio/x-raw,rate=48000,channels=2 ! audioconvert "
      "! audioresample ! volume name=vol ! opusenc bitrate=64000 frame-size=20 ! rtpopuspay pt=111 "
      "! capsfilter caps=\"application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000\"";
  GstElement* bin = link_to_webrtcbin(pipe, webrtcbin, desc);
  if (!bin) return false;
  GstElement* vol = gst_bin_get_by_name(GST_BIN(bin), "vol");
  if (vol) {
    // set_volume_element takes its own reference, so the one from gst_bin_get_by_name is released
    // right after.
    track->set_volume_element(vol);
    gst_object_unref(vol);
  }
  gst_object_unref(bin);
  return true;
}

}  // namespace qora
