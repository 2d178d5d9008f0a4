/*
 * Keeps a remote audio track's playout volume element muted or unmuted from two inputs: the
 * track's enabled flag, and whether its audio module's playout is running. set_volume_element and
 * apply_enabled both work out the state first and then apply it under the track's mutex.
 * refresh_playout walks the module's weak list of tracks, drops the expired ones, and re-applies
 * the mute state to the rest.
 */
#include "objects.h"

#include "gst_common.h"

namespace qora {

Track::~Track() {
  // A video track's frame delivery is closed when the last owner lets go of the track.
  if (delivery) delivery->close();
  if (volume) gst_object_unref(volume);
}

bool Track::audible() const {
  if (!enabled) return false;
  // Remote audio plays only while its module's playout runs.
  if (remote && audio) {
    std::lock_guard<std::mutex> lk(audio->mu);
    return audio->playing;
  }
  return true;
}

void Track::set_volume_element(GstElement* v) {
  // audible takes the module's mutex. It is computed before the track's mutex is locked, so the
  // two are never held together.
  bool on = audible();
  std::lock_guard<std::mutex> lk(mu);
  if (volume) gst_object_unref(volume);
  volume = v ? GST_ELEMENT(gst_object_ref(v)) : nullptr;
  if (volume) g_object_set(volume, "mute", on ? FALSE : TRUE, nullptr);
}

void Track::apply_enabled() {
  bool on = audible();
  std::lock_guard<std::mutex> lk(mu);
  if (volume) g_object_set(volume, "mute", on ? FALSE : TRUE, nullptr);
}

void AudioModule::refresh_playout() {
  // The module's mutex is released before apply_enabled runs, because audible locks the module
  // mutex again for any track that plays through this module.
  std::vector<std::shared_ptr<Track>> tracks;
  {
    std::lock_guard<std::mutex> lk(mu);
    for (auto it = playout_tracks.begin(); it != playout_tracks.end();) {
      if (auto t = it->lock()) {
        tracks.push_back(std::move(t));
        ++it;
      } else {
        it = playout_tracks.erase(it);
      }
    }
  }
  for (auto& t : tracks) t->apply_enabled();
}

// Only these four spellings count as true. "yes" or "on" are false.
bool parse_bool_option(const std::string& v) { return v == "true" || v == "1" || v == "TRUE" || v == "True"; }

}  // namespace qora
