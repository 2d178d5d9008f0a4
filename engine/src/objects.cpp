#include "objects.h"

#include "gst_common.h"

namespace qora {

Track::~Track() {
  if (delivery) delivery->close();
  if (volume) gst_object_unref(volume);
}

void Track::set_volume_element(GstElement* v) {
  std::lock_guard<std::mutex> lk(mu);
  if (volume) gst_object_unref(volume);
  volume = v ? GST_ELEMENT(gst_object_ref(v)) : nullptr;
  if (volume) g_object_set(volume, "mute", enabled ? FALSE : TRUE, nullptr);
}

void Track::apply_enabled() {
  std::lock_guard<std::mutex> lk(mu);
  if (volume) g_object_set(volume, "mute", enabled ? FALSE : TRUE, nullptr);
}

bool parse_bool_option(const std::string& v) { return v == "true" || v == "1" || v == "TRUE" || v == "True"; }

}  // namespace qora
