// Entry points: streams, tracks, renderers, video sources.
#include "api_util.h"
#include "gst_common.h"
#include "objects.h"
#include "video_source.h"

using namespace qora;

namespace {

// Reads the track and its handle under the stream's mutex, the same lock set_stream_track holds
// while changing both, so the pair always matches. An unknown stream returns null and leaves
// *handle as it was; an empty slot returns null with handle 0.
std::shared_ptr<Track> stream_track(uint64_t stream, TrackKind kind, uint64_t* handle) {
  auto s = lookup<MediaStream>(stream);
  if (!s) return nullptr;
  std::lock_guard<std::mutex> lk(s->mu);
  *handle = kind == TrackKind::Video ? s->video_handle : s->audio_handle;
  return kind == TrackKind::Video ? s->video : s->audio;
}

// The local preview of a video track: the source's frames go to the track's
// renderer as well.
class PreviewSink : public FrameSink {
 public:
  explicit PreviewSink(std::shared_ptr<FrameDelivery> d) : delivery_(std::move(d)) {}
  // The frame index and string arguments are ignored; every frame goes straight to the track's
  // delivery.
  void on_frame(const FramePtr& f, int, const std::string&) override { delivery_->publish(f); }

 private:
  std::shared_ptr<FrameDelivery> delivery_;
};

// A track made from a local video source; preview stays null until the first rtc_add_renderer
// creates it.
struct LocalVideoTrack : Track {
  std::shared_ptr<PreviewSink> preview;
  // add_sink was handed a shared pointer, so without this removal the source would keep the sink
  // and go on publishing into this track's delivery after the track is gone.
  ~LocalVideoTrack() override {
    if (preview && source) source->remove_sink(preview.get());
  }
};

}  // namespace

extern "C" {

// A stream's video is reached only with index 0 and its audio only with index 1; any other index
// returns 0.
uint64_t rtc_get_videotrack(uint64_t stream, int index) {
  QORA_GUARD(0, {
    if (index != 0) return 0;
    uint64_t h = 0;
    return stream_track(stream, TrackKind::Video, &h) ? h : 0;
  })
}

uint64_t rtc_get_audiotrack(uint64_t stream, int index) {
  QORA_GUARD(0, {
    if (index != 1) return 0;
    uint64_t h = 0;
    return stream_track(stream, TrackKind::Audio, &h) ? h : 0;
  })
}

// Setting the renderer works for any video track with a delivery; for a local track the first call
// also hooks a preview sink onto the source, since otherwise no frames would reach that delivery.
int rtc_add_renderer(uint64_t track, const VideoRendererCallback* callback) {
  QORA_GUARD(-1, {
    auto t = lookup<Track>(track);
    if (!t || t->kind != TrackKind::Video || !t->delivery) return -1;
    t->delivery->set_renderer(callback);
    if (auto lt = std::dynamic_pointer_cast<LocalVideoTrack>(t)) {
      // Later calls only replace the renderer, because the existing preview sink already feeds the
      // same delivery.
      if (!lt->preview && lt->source) {
        lt->preview = std::make_shared<PreviewSink>(lt->delivery);
        lt->source->add_sink(lt->preview);
      }
    }
    return 0;
  })
}

// Returns -1 for audio tracks, tracks with no delivery and local tracks; only remote video gets a
// lender.
int rtc_add_frame_lender(uint64_t track, const VideoFrameLender* lender) {
  QORA_GUARD(-1, {
    auto t = lookup<Track>(track);
    // Remote tracks only: local previews are small and copied.
    if (!t || t->kind != TrackKind::Video || !t->delivery || std::dynamic_pointer_cast<LocalVideoTrack>(t))
      return -1;
    t->delivery->set_lender(lender);
    return 0;
  })
}

int rtc_release_frame(uint64_t frame) {
  QORA_GUARD(-1, { return release_lent_frame(frame) ? 0 : -1; })
}

// Any nonzero value enables; the flag is stored first, because apply_enabled acts on what the
// field holds.
int rtc_track_setstate(uint64_t track, int enabled) {
  QORA_GUARD(-1, {
    auto t = lookup<Track>(track);
    if (!t) return -1;
    t->enabled = enabled != 0;
    t->apply_enabled();
    return 0;
  })
}

// ---- streams

uint64_t rtc_create_stream(uint64_t factory, const char* label) {
  // The factory argument is unused; a null label becomes an empty one.
  QORA_GUARD(0, {
    (void)factory;
    auto s = std::make_shared<MediaStream>();
    s->label = str_or_empty(label);
    return registry_add(s);
  })
}

int rtc_destroy_stream(uint64_t stream) {
  QORA_GUARD(-1, {
    auto s = take<MediaStream>(stream);
    // A remote stream belongs to its connection; forgetting the handle is all.
    return s ? 0 : -1;
  })
}

// Only the video track's source is stopped; the audio track is left as it is.
int rtc_stop_streaming(uint64_t stream) {
  QORA_GUARD(-1, {
    auto s = lookup<MediaStream>(stream);
    if (!s) return -1;
    std::lock_guard<std::mutex> lk(s->mu);
    if (s->video && s->video->source) s->video->source->stop();
    return 0;
  })
}

// Remote streams refuse changes. Each kind has one slot, so adding replaces whatever track was
// there; removing succeeds only for the track now in the slot, e.g. removing B while A is held
// returns -1 and A stays. Track and handle change together under the stream mutex.
static int set_stream_track(uint64_t stream, uint64_t track, TrackKind kind, bool add) {
  auto s = lookup<MediaStream>(stream);
  auto t = lookup<Track>(track);
  if (!s || !t || t->kind != kind || s->remote) return -1;
  std::lock_guard<std::mutex> lk(s->mu);
  auto& slot = kind == TrackKind::Video ? s->video : s->audio;
  auto& slot_handle = kind == TrackKind::Video ? s->video_handle : s->audio_handle;
  if (add) {
    slot = t;
    slot_handle = track;
  } else if (slot == t) {
    slot.reset();
    slot_handle = 0;
  } else {
    return -1;
  }
  return 0;
}

int rtc_add_videotrack(uint64_t stream, uint64_t track) {
  QORA_GUARD(-1, return set_stream_track(stream, track, TrackKind::Video, true);)
}
int rtc_add_audiotrack(uint64_t stream, uint64_t track) {
  QORA_GUARD(-1, return set_stream_track(stream, track, TrackKind::Audio, true);)
}
int rtc_remove_videotrack(uint64_t stream, uint64_t track) {
  QORA_GUARD(-1, return set_stream_track(stream, track, TrackKind::Video, false);)
}
int rtc_remove_audiotrack(uint64_t stream, uint64_t track) {
  QORA_GUARD(-1, return set_stream_track(stream, track, TrackKind::Audio, false);)
}

// Needs an existing video source; the track is not attached to it here, because that happens when
// a renderer is added.
uint64_t rtc_create_videotrack(uint64_t factory, uint64_t source, const char* label) {
  QORA_GUARD(0, {
    (void)factory;
    auto src = lookup<VideoSource>(source);
    if (!src) return 0;
    auto t = std::make_shared<LocalVideoTrack>();
    t->kind = TrackKind::Video;
    t->label = str_or_empty(label);
    t->source = src;
    t->delivery = std::make_shared<FrameDelivery>("qora-preview");
    return registry_add(t);
  })
}

// An unknown or zero factory still yields an audio track, only without the factory's audio module.
uint64_t rtc_create_audiotrack(uint64_t factory, const char* label) {
  QORA_GUARD(0, {
    auto f = lookup<Factory>(factory);
    auto t = std::make_shared<Track>();
    t->kind = TrackKind::Audio;
    t->label = str_or_empty(label);
    if (f) t->audio = f->audio;
    return registry_add(t);
  })
}

// ---- sources

int rtc_capturer_count(void) { QORA_GUARD(0, return x_capturer_count();) }

// Only index 0 exists, and only while a capturer is present; the name is built from DISPLAY and
// its full length is returned.
int rtc_capturer_name(int index, char* name, int name_size) {
  QORA_GUARD(-1, {
    if (index != 0 || !x_capturer_count()) return -1;
    std::string n = std::string("X display ") + std::getenv("DISPLAY");
    copy_out(n, name, name_size);
    return int(n.size());
  })
}

// Index 0 offers the three profiles in rtc_capturer_profile's table; every other case reports
// none.
int rtc_capturer_profile_count(int index) { QORA_GUARD(0, return index == 0 && x_capturer_count() ? 3 : 0;) }

// Profile 0 to 2 picks a table row, e.g. profile 1 gives 1280x720 at 30 fps; null output pointers
// are skipped.
int rtc_capturer_profile(int index, int profile, int* width, int* height, int* fps) {
  QORA_GUARD(-1, {
    static const int kProfiles[3][3] = {{1920, 1080, 30}, {1280, 720, 30}, {640, 480, 30}};
    if (index != 0 || profile < 0 || profile > 2 || !x_capturer_count()) return -1;
    if (width) *width = kProfiles[profile][0];
    if (height) *height = kProfiles[profile][1];
    if (fps) *fps = kProfiles[profile][2];
    return 0;
  })
}

// The list holds one "0<tab>name" line when a capturer exists and is empty otherwise; the returned
// length is 0 in the empty case.
int rtc_enum_video_source(char* list, int list_size) {
  QORA_GUARD(-1, {
    std::string s;
    if (x_capturer_count()) s = std::string("0\tX display ") + std::getenv("DISPLAY") + "\n";
    copy_out(s, list, list_size);
    return int(s.size());
  })
}

// Only camera 0 is accepted. A source whose X capture fails is never registered; the handle is set
// on the source before start.
static uint64_t make_capture_source(int width, int height, int fps, int camera_id, int monitor) {
  if (camera_id != 0) return 0;
  auto src = std::make_shared<VideoSource>(width, height, fps, nullptr);
  if (!src->start_x_capture(monitor)) return 0;
  uint64_t h = registry_add(src);
  src->set_handle(h);
  src->start();
  return h;
}

// force_alternative has no effect.
uint64_t rtc_create_source(int width, int height, int fps, int camera_id, int monitor, int force_alternative) {
  (void)force_alternative;
  QORA_GUARD(0, return make_capture_source(width, height, fps, camera_id, monitor);)
}

// The window to exclude and force_alternative have no effect, so this behaves like
// rtc_create_source.
uint64_t rtc_create_source_exclude_form(int width, int height, int fps, int camera_id, int monitor,
                                        uint64_t window_to_exclude, int force_alternative) {
  (void)window_to_exclude;
  (void)force_alternative;
  QORA_GUARD(0, return make_capture_source(width, height, fps, camera_id, monitor);)
}

// GStreamer must be set up first; unlike capture sources, this one gets the caller's callback and
// no X capture.
uint64_t rtc_create_virtual_source(int width, int height, int fps, const VideoCaptureCallback* callback) {
  QORA_GUARD(0, {
    if (!ensure_gstreamer()) return 0;
    auto src = std::make_shared<VideoSource>(width, height, fps, callback);
    uint64_t h = registry_add(src);
    src->set_handle(h);
    src->start();
    return h;
  })
}

// Returns whatever push returns.
int rtc_push_frame(uint64_t source, const uint8_t* bgra, int width, int height, int stride) {
  QORA_GUARD(-1, {
    auto src = lookup<VideoSource>(source);
    if (!src) return -1;
    return src->push(bgra, width, height, stride);
  })
}

// The function returns nothing, so exceptions are swallowed; the handle is taken out before the
// source is stopped.
void rtc_destroy_source(uint64_t source) {
  try {
    if (auto src = take<VideoSource>(source)) src->stop();
  } catch (...) {
  }
}

void rtc_destroy_video_source(uint64_t source) { rtc_destroy_source(source); }

// fps must be between 1 and 120 inclusive.
int rtc_set_fps(uint64_t source, int fps) {
  QORA_GUARD(-1, {
    auto src = lookup<VideoSource>(source);
    if (!src || fps <= 0 || fps > 120) return -1;
    src->set_fps(fps);
    return 0;
  })
}

// Only validates: monitor 0 returns 0 and any other returns -1; the source itself is never
// changed.
int rtc_set_monitor(uint64_t source, int monitor) {
  QORA_GUARD(-1, {
    auto src = lookup<VideoSource>(source);
    if (!src) return -1;
    return monitor == 0 ? 0 : -1;  // one X screen
  })
}

// window_title is ignored and a null message becomes empty.
int rtc_set_activate_BlackScreen(uint64_t source, const char* message, const char* window_title) {
  (void)window_title;
  QORA_GUARD(-1, {
    auto src = lookup<VideoSource>(source);
    if (!src) return -1;
    src->set_black(true, str_or_empty(message));
    return 0;
  })
}

int rtc_set_deactivate_BlackScreen(uint64_t source) {
  QORA_GUARD(-1, {
    auto src = lookup<VideoSource>(source);
    if (!src) return -1;
    src->set_black(false, "");
    return 0;
  })
}

int rtc_get_blackScreen_status(uint64_t source) {
  QORA_GUARD(-1, {
    auto src = lookup<VideoSource>(source);
    return src ? (src->black() ? 1 : 0) : -1;
  })
}

}  // extern "C"
