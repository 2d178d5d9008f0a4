// One place for the GStreamer includes the engine uses.
#pragma once

#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API 1
#endif
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <memory>
#include <string>

namespace qora {

// Initialises GStreamer once for the process; false when it cannot.
bool ensure_gstreamer();
bool element_available(const char* factory);

// Holder for a weak reference passed as GLib user data.
template <class T>
struct WeakBox {
  std::weak_ptr<T> ref;
  static gpointer make(const std::shared_ptr<T>& p) { return new WeakBox{p}; }
  static void destroy(gpointer d, GClosure* = nullptr) { delete static_cast<WeakBox*>(d); }
  static void destroy_notify(gpointer d) { delete static_cast<WeakBox*>(d); }
  static std::shared_ptr<T> lock(gpointer d) { return static_cast<WeakBox*>(d)->ref.lock(); }
};

inline std::string take_gstr(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

}  // namespace qora
