/*
 * Builds receive chains for incoming RTP pads: each chain is parsed into a bin, added to the
 * pipeline and linked to the pad, with a probe on its sink pad counting packets and bytes into the
 * Track. Video chains decode to BGRA into an appsink whose callback turns samples into Frames and
 * publishes them to the track's FrameDelivery. Audio chains decode Opus through a volume element
 * to an output sink. Callbacks and probes reach the Track through weak boxes, so a chain outliving
 * its track does nothing.
 */
#include "media_receive.h"

#include <cstdlib>
#include <cstring>

#include "frame.h"
#include "log.h"

namespace qora {

using TrackBox = WeakBox<Track>;

// A converted decoder buffer kept mapped while a frame shows it.
struct MappedSample {
  // Null until mapping succeeds, which tells the destructor whether there is anything to unmap.
  GstSample* sample = nullptr;
  GstVideoFrame vf{};
  ~MappedSample() {
    if (!sample) return;  // never mapped
    gst_video_frame_unmap(&vf);
    gst_sample_unref(sample);
  }
};

// The frame the renderer gets: the converter's own output buffer, mapped and
// lent, when its rows are already tight (the usual case), so a frame is not
// copied into a fresh allocation on every decode. videoconvert writes alpha
// 0xFF into BGRA made from the decoders' alpha-less formats.
static std::shared_ptr<Frame> frame_from_sample(GstSample* s, const GstVideoInfo& vi) {
  auto mapped = std::make_shared<MappedSample>();
  if (!gst_video_frame_map(&mapped->vf, &vi, gst_sample_get_buffer(s), GST_MAP_READ)) return nullptr;
  // The sample reference is taken only after a successful map; on failure mapped is dropped with
  // sample still null.
  mapped->sample = gst_sample_ref(s);
  const auto* px = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->vf, 0));
  const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->vf, 0);
  // Example: width 1366 with a 5464-byte stride is tight and borrowed; a padded stride such as
  // 5472 is copied into a tight frame, and the mapping is freed when mapped goes out of scope.
  if (GST_VIDEO_INFO_FORMAT(&vi) != GST_VIDEO_FORMAT_BGRA || stride != vi.width * 4)
    return make_tight_bgra(px, vi.width, vi.height, stride);
  auto f = std::make_shared<Frame>();
  f->width = vi.width;
  f->height = vi.height;
  f->borrowed = px;
  // The frame now owns the mapping and sample; both are released when the last holder of the frame
  // drops it.
  f->keeper = std::move(mapped);
  return f;
}

static GstFlowReturn on_video_sample(GstAppSink* sink, gpointer box) {
  GstSample* s = gst_app_sink_pull_sample(sink);
  // No sample means the sink is ending.
  if (!s) return GST_FLOW_EOS;
  auto track = TrackBox::lock(box);
  GstVideoInfo vi;
  if (track && gst_video_info_from_caps(&vi, gst_sample_get_caps(s))) {
    // frames counts decoded samples, including refused sizes and frames not shown.
    track->frames++;
    // Sizes come from the wire: refuse absurd ones before touching memory.
    if (!frame_size_ok(vi.width, vi.height)) {
      QLOG("frame %dx%d refused", vi.width, vi.height);
    } else {
      // The size is recorded even when the track is disabled or has no renderer.
      track->width = vi.width;
      track->height = vi.height;
      if (track->enabled && track->delivery) {
        if (auto f = frame_from_sample(s, vi)) track->delivery->publish(std::move(f));
      }
    }
  }
  // A borrowed frame holds its own sample reference, so this unref does not end its mapping.
  gst_sample_unref(s);
  return GST_FLOW_OK;
}

static GstPadProbeReturn count_rtp(GstPad*, GstPadProbeInfo* info, gpointer box) {
  auto track = TrackBox::lock(box);
  if (!track) return GST_PAD_PROBE_OK;
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    track->packets++;
    // A buffer list counts each of its buffers as one packet.
    track->bytes += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
  } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* l = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    guint n = gst_buffer_list_length(l);
    track->packets += n;
    track->bytes += gst_buffer_list_calculate_size(l);
  }
  return GST_PAD_PROBE_OK;
}

static GstElement* add_chain(GstElement* pipe, GstPad* pad, const std::string& desc) {
  GError* err = nullptr;
  // TRUE ghosts the bin's unlinked pads, so its first element's sink pad appears as the bin's
  // "sink".
  GstElement* bin = gst_parse_bin_from_description(desc.c_str(), TRUE, &err);
  if (!bin) {
    QLOG("receive chain '%s': %s", desc.c_str(), err ? err->message : "?");
    g_clear_error(&err);
    return nullptr;
  }
  g_clear_error(&err);
  gst_bin_add(GST_BIN(pipe), bin);
  GstPad* sink = gst_element_get_static_pad(bin, "sink");
  GstPadLinkReturn lr = gst_pad_link(pad, sink);
  gst_object_unref(sink);
  if (lr != GST_PAD_LINK_OK) {
    QLOG("receive chain link failed (%d)", int(lr));
    // Removing the bin drops the pipeline's hold on it.
    gst_bin_remove(GST_BIN(pipe), bin);
    return nullptr;
  }
  // Brings the new bin up to the pipeline's current state, needed when pads appear while it is
  // playing.
  gst_element_sync_state_with_parent(bin);
  return bin;
}

static void watch_rtp(GstElement* bin, const std::shared_ptr<Track>& track) {
  GstPad* sink = gst_element_get_static_pad(bin, "sink");
  // The probe sits before depayloading, so it counts RTP packets; destroy_notify frees the box
  // when the probe goes.
  gst_pad_add_probe(sink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), count_rtp,
                    TrackBox::make(track), TrackBox::destroy_notify);
  gst_object_unref(sink);
}

bool link_video_receiver(GstElement* pipe, GstPad* pad, const std::string& enc, const std::shared_ptr<Track>& track) {
  // After a lost packet the depayloader waits for a key frame and asks the
  // sender for one; otherwise the picture stays corrupt until the next
  // periodic key frame.
  const std::string depay_opts = " request-keyframe=true wait-for-keyframe=true";
  std::string dec;
  if (enc == "VP8")
    dec = "rtpvp8depay" + depay_opts + " ! vp8dec threads=1";  // more threads stall on a busy 2-core machine
  else if (enc == "VP9")
    dec = "rtpvp9depay" + depay_opts + " ! vp9dec threads=1";
  else if (enc == "H264")
    dec = "rtph264depay" + depay_opts + " ! h264parse ! avdec_h264";
  else {
    // An unsupported codec is still linked to a sink so the pad's data has somewhere to go.
    link_discard(pipe, pad);
    return false;
  }
  // The unbounded queue decouples decoding from the pad's thread; the appsink keeps at most two
  // samples, dropping old ones, and does not sync to the clock.
  std::string desc = "queue max-size-buffers=0 max-size-time=0 max-size-bytes=0 ! " + dec +
                     " ! videoconvert ! video/x-raw,format=BGRA ! appsink name=vsink sync=false max-buffers=2 drop=true";
  GstElement* bin = add_chain(pipe, pad, desc);
  if (!bin) return false;
  watch_rtp(bin, track);
  GstElement* vs = gst_bin_get_by_name(GST_BIN(bin), "vsink");
  GstAppSinkCallbacks cbs{};
  cbs.new_sample = on_video_sample;
  // The box is freed by destroy_notify when the callbacks are replaced or the sink goes.
  gst_app_sink_set_callbacks(GST_APP_SINK(vs), &cbs, TrackBox::make(track), TrackBox::destroy_notify);
  gst_object_unref(vs);
  return true;
}

bool link_audio_receiver(GstElement* pipe, GstPad* pad, const std::shared_ptr<Track>& track,
                         const std::string& output) {
  // output names a sink element factory; empty or fakesink gives a fakesink that does not sync.
  std::string sink = output == "fakesink" || output.empty() ? "fakesink sync=false async=false"
                                                            : output + " async=false";
  std::string desc = "queue ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! volume name=vol ! " + sink;
  GstElement* bin = add_chain(pipe, pad, desc);
  if (!bin) return false;
  watch_rtp(bin, track);
  GstElement* vol = gst_bin_get_by_name(GST_BIN(bin), "vol");
  track->set_volume_element(vol);
  // gst_bin_get_by_name returned a new reference, released here after the element is handed over.
  gst_object_unref(vol);
  return true;
}

void link_discard(GstElement* pipe, GstPad* pad) { add_chain(pipe, pad, "fakesink sync=false async=false"); }

static bool output_opens(const char* factory) {
  GstElement* e = gst_element_factory_make(factory, nullptr);
  if (!e) return false;
  // Reaching READY opens the device, so success means the output is usable; the element is then
  // returned to NULL and freed.
  bool ok = gst_element_set_state(e, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
  gst_element_set_state(e, GST_STATE_NULL);
  gst_object_unref(e);
  return ok;
}

std::string probe_audio_output() {
  const char* env = std::getenv("QORA_AUDIO_OUTPUT");
  // QORA_AUDIO_OUTPUT=null forces silent output; otherwise PulseAudio is tried before ALSA.
  if (env && std::strcmp(env, "null") == 0) return "fakesink";
  if (!ensure_gstreamer()) return "fakesink";
  if (output_opens("pulsesink")) return "pulsesink";
  if (output_opens("alsasink")) return "alsasink";
  return "fakesink";
}

}  // namespace qora
