/*
 * Initialises GStreamer once per process and remembers the result; element_available checks
 * whether a named element factory is registered, releasing the reference the lookup returns.
 */
#include "gst_common.h"

#include <mutex>

#include "log.h"

namespace qora {

bool ensure_gstreamer() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    GError* err = nullptr;
    // An already initialised GStreamer counts as success.
    ok = gst_is_initialized() || gst_init_check(nullptr, nullptr, &err);
    if (!ok) {
      QLOG("GStreamer initialisation failed: %s", err ? err->message : "?");
      g_clear_error(&err);
    }
  });
  return ok;
}

bool element_available(const char* factory) {
  if (!ensure_gstreamer()) return false;
  GstElementFactory* f = gst_element_factory_find(factory);
  if (!f) return false;
  gst_object_unref(f);
  return true;
}

}  // namespace qora
