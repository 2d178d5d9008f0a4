// Entry points: version, set-up, factory, ICE servers, constraints, audio modules.
#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "api_util.h"
#include "gst_common.h"
#include "media_receive.h"
#include "objects.h"

using namespace qora;

namespace {
// Only stored and logged within these files.
std::atomic<int> g_session_number{0};

// The DTLS certificate (an RSA key, generated once per process) costs from a
// few hundred ms to seconds on a loaded machine. Made when the first factory
// is, it is ready before an offer arrives instead of delaying the answer. An
// offer that comes first waits for the same certificate, never a second one.
// OpenSSL is set up first (with options, or it returns before registering
// its clean-up), so the exit handler that waits for the thread runs before
// OpenSSL's own clean-up: exit handlers run last registered first.
std::once_flag g_certificate_once;
std::thread g_certificate_thread;

// Joins only a started thread, so an exit before any factory was created does nothing here.
void join_certificate_thread() {
  if (g_certificate_thread.joinable()) g_certificate_thread.join();
}

void warm_dtls_certificate() {
  std::call_once(g_certificate_once, [] {
    // If OpenSSL setup or the atexit registration fails, no thread starts and call_once still
    // counts as done, so it is not retried.
    if (OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr) != 1 ||
        std::atexit(join_certificate_thread) != 0)
      return;
    g_certificate_thread = std::thread([] {
      // Making a dtlsdec element is what yields the certificate; the floating reference is sunk
      // and dropped at once, because only that side effect is wanted. A missing element factory
      // ends the thread quietly.
      if (GstElement* dec = gst_element_factory_make("dtlsdec", nullptr)) {
        gst_object_ref_sink(dec);
        gst_object_unref(dec);
      }
    });
  });
}
}  // namespace

extern "C" {

void rtc_get_version(int* major, int* minor, int* release, int* build) {
  if (major) *major = 8;
  if (minor) *minor = 1;
  if (release) *release = 0;
  if (build) *build = 3;
}

int rtc_init(void) { QORA_GUARD(-1, return ensure_gstreamer() ? 0 : -1;) }

void rtc_set_debug_level(int level) { set_log_level(level); }

void SetSessionNumber(int number) {
  g_session_number = number;
  QDEBUG("session number %d", number);
}

// Only an exact "VP8" in QORA_VIDEO_CODEC selects VP8; unset or any other value gives H264. An
// unknown audio module handle leaves the factory without one.
uint64_t rtc_create_factory(uint64_t audio_module) {
  QORA_GUARD(0, {
    if (!ensure_gstreamer()) return 0;
    warm_dtls_certificate();
    auto f = std::make_shared<Factory>();
    f->audio = lookup<AudioModule>(audio_module);
    const char* codec = std::getenv("QORA_VIDEO_CODEC");
    f->video_codec = codec && std::string(codec) == "VP8" ? "VP8" : "H264";
    return registry_add(f);
  })
}

int rtc_destroy_factory(uint64_t factory) { QORA_GUARD(-1, return take<Factory>(factory) ? 0 : -1;) }

// Only the exact strings VP8 and H264 are accepted, and the codec is changed under the factory's
// lock.
int rtc_set_video_codec(uint64_t factory, const char* codec) {
  QORA_GUARD(-1, {
    auto f = lookup<Factory>(factory);
    std::string c = str_or_empty(codec);
    if (!f || (c != "VP8" && c != "H264")) return -1;
    std::lock_guard<std::mutex> lk(f->mu);
    f->video_codec = c;
    return 0;
  })
}

uint64_t rtc_create_iceservers(void) { QORA_GUARD(0, return registry_add(std::make_shared<IceServers>());) }

// rfind with position 0 is a prefix test, so "turn:host" passes while "TURN:host" or "http:host"
// fails; null user or password become empty.
int rtc_add_iceserver(uint64_t list, const char* url, const char* user, const char* password) {
  QORA_GUARD(-1, {
    auto l = lookup<IceServers>(list);
    std::string u = str_or_empty(url);
    bool known = u.rfind("stun:", 0) == 0 || u.rfind("stuns:", 0) == 0 || u.rfind("turn:", 0) == 0 ||
                 u.rfind("turns:", 0) == 0;
    if (!l || !known) return -1;
    std::lock_guard<std::mutex> lk(l->mu);
    l->servers.push_back({u, str_or_empty(user), str_or_empty(password)});
    return 0;
  })
}

void rtc_destroy_iceservers(uint64_t list) {
  try {
    take<IceServers>(list);
  } catch (...) {
  }
}

// The two option sets get their own handles so rtc_add_option can reach them through
// rtc_get_options; rtc_destroy_constraints removes both again.
uint64_t rtc_create_constraints(void) {
  QORA_GUARD(0, {
    auto c = std::make_shared<Constraints>();
    c->mandatory_handle = registry_add(c->mandatory);
    c->optional_handle = registry_add(c->optional);
    return registry_add(c);
  })
}

uint64_t rtc_get_options(uint64_t constraints, int mandatory) {
  QORA_GUARD(0, {
    auto c = lookup<Constraints>(constraints);
    if (!c) return 0;
    return mandatory ? c->mandatory_handle : c->optional_handle;
  })
}

// A null or empty key fails; a repeated key overwrites the earlier value.
int rtc_add_option(uint64_t options, const char* key, const char* value) {
  QORA_GUARD(-1, {
    auto o = lookup<Options>(options);
    if (!o || !key || !*key) return -1;
    std::lock_guard<std::mutex> lk(o->mu);
    o->values[key] = str_or_empty(value);
    return 0;
  })
}

void rtc_destroy_constraints(uint64_t constraints) {
  try {
    if (auto c = take<Constraints>(constraints)) {
      registry_take(c->mandatory_handle);
      registry_take(c->optional_handle);
    }
  } catch (...) {
  }
}

// ---- audio modules

static uint64_t make_module(AudioModuleKind kind, const std::string& file = "") {
  // file stays empty except for file modules.
  auto m = std::make_shared<AudioModule>();
  m->kind = kind;
  m->file = file;
  return registry_add(m);
}

uint64_t rtc_create_audio_module(void) { QORA_GUARD(0, return make_module(AudioModuleKind::Device);) }
uint64_t rtc_create_loopback_audio_module(void) { QORA_GUARD(0, return make_module(AudioModuleKind::Loopback);) }
uint64_t rtc_create_null_audio_module(void) { QORA_GUARD(0, return make_module(AudioModuleKind::Null);) }
uint64_t rtc_create_file_audio_module(const char* path) {
  QORA_GUARD(0, {
    if (!path || !*path) return 0;
    return make_module(AudioModuleKind::File, path);
  })
}

int rtc_audio_module_init(uint64_t module) {
  QORA_GUARD(-1, {
    auto m = lookup<AudioModule>(module);
    if (!m || !ensure_gstreamer()) return -1;
    std::lock_guard<std::mutex> lk(m->mu);
    m->initialised = true;
    return 0;
  })
}

int rtc_audio_module_is_playing(uint64_t module) {
  QORA_GUARD(0, {
    auto m = lookup<AudioModule>(module);
    if (!m) return 0;
    std::lock_guard<std::mutex> lk(m->mu);
    return m->playing ? 1 : 0;
  })
}

int rtc_audio_module_is_recording(uint64_t module) {
  QORA_GUARD(0, {
    auto m = lookup<AudioModule>(module);
    if (!m) return 0;
    std::lock_guard<std::mutex> lk(m->mu);
    return m->recording ? 1 : 0;
  })
}

// Non-device modules always get fakesink and succeed.
int rtc_audio_module_init_playout(uint64_t module) {
  QORA_GUARD(-1, {
    auto m = lookup<AudioModule>(module);
    if (!m) return -1;
    if (m->kind != AudioModuleKind::Device) {
      std::lock_guard<std::mutex> lk(m->mu);
      m->output_factory = "fakesink";
      m->playout_initialised = true;
      return 0;
    }
    std::string out = probe_audio_output();  // may take a moment: not under the lock
    std::lock_guard<std::mutex> lk(m->mu);
    m->output_factory = out;
    const char* env = std::getenv("QORA_AUDIO_OUTPUT");
    bool null_wanted = env && std::string(env) == "null";
    // Without a working output the device module reports the failure; the
    // null output is only used when asked for.
    m->playout_initialised = out != "fakesink" || null_wanted;
    return m->playout_initialised ? 0 : -1;
  })
}

// The required flag is checked only when switching on, so switching off always succeeds; check and
// write happen under the module's lock.
static int set_flag(uint64_t module, bool AudioModule::*flag, bool value, bool AudioModule::*requires_flag) {
  auto m = lookup<AudioModule>(module);
  if (!m) return -1;
  std::lock_guard<std::mutex> lk(m->mu);
  if (requires_flag && value && !(m.get()->*requires_flag)) return -1;
  m.get()->*flag = value;
  return 0;
}

static int set_playout(uint64_t module, bool on) {
  // Starting needs playout_initialised. refresh_playout runs only on success, after set_flag has
  // released the lock, through a fresh lookup.
  int rc = set_flag(module, &AudioModule::playing, on, on ? &AudioModule::playout_initialised : nullptr);
  if (rc == 0)
    if (auto m = lookup<AudioModule>(module)) m->refresh_playout();
  return rc;
}

int rtc_audio_module_start_playout(uint64_t module) { QORA_GUARD(-1, return set_playout(module, true);) }
int rtc_audio_module_stop_playout(uint64_t module) { QORA_GUARD(-1, return set_playout(module, false);) }
int rtc_audio_module_init_recording(uint64_t module) {
  QORA_GUARD(-1, return set_flag(module, &AudioModule::recording_initialised, true, nullptr);)
}
int rtc_audio_module_start_recording(uint64_t module) {
  QORA_GUARD(-1, return set_flag(module, &AudioModule::recording, true, &AudioModule::recording_initialised);)
}
int rtc_audio_module_stop_recording(uint64_t module) {
  QORA_GUARD(-1, return set_flag(module, &AudioModule::recording, false, nullptr);)
}

// All five flags are cleared under the lock, which is released before refresh_playout runs.
int rtc_audio_module_terminate(uint64_t module) {
  QORA_GUARD(-1, {
    auto m = lookup<AudioModule>(module);
    if (!m) return -1;
    std::unique_lock<std::mutex> lk(m->mu);
    m->playing = m->recording = m->playout_initialised = m->recording_initialised = m->initialised = false;
    lk.unlock();
    m->refresh_playout();
    return 0;
  })
}

void rtc_destroy_audio_module(uint64_t module) {
  try {
    take<AudioModule>(module);
  } catch (...) {
  }
}

// Any known module reports exactly one source.
int rtc_audio_source_count(uint64_t module) {
  QORA_GUARD(0, {
    auto m = lookup<AudioModule>(module);
    // One recording source per module: the default input (or the file).
    return m ? 1 : 0;
  })
}

// At most 256 bytes are copied, so the caller's name buffer must hold that many; only index 0 is
// valid.
int rtc_audio_source_name(uint64_t module, char* name, int index) {
  QORA_GUARD(-1, {
    auto m = lookup<AudioModule>(module);
    if (!m || !name || index != 0) return -1;
    std::string n = m->kind == AudioModuleKind::File       ? m->file
                    : m->kind == AudioModuleKind::Loopback ? "System audio"
                    : m->kind == AudioModuleKind::Null     ? "None"
                                                           : "Default input";
    copy_out(n, name, 256);
    return 0;
  })
}

// Index 0 is the only value ever stored.
int rtc_set_audio_source(uint64_t module, int index) {
  QORA_GUARD(-1, {
    auto m = lookup<AudioModule>(module);
    if (!m || index != 0) return -1;
    std::lock_guard<std::mutex> lk(m->mu);
    m->source_index = index;
    return 0;
  })
}

}  // extern "C"
