// The library, loaded the way the viewer loads it (dlopen + dlsym by name),
// exports every entry point its header declares and every name the viewer binds.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// Keeps each identifier that follows QORA_API and a return type and is followed directly by an
// opening parenthesis. For "QORA_API int rtc_close(" the capture is rtc_close, never int. An
// unreadable header gives an empty set, which the caller's size check rejects.
std::set<std::string> header_names() {
  std::ifstream in(QORA_ENGINE_HEADER);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  std::set<std::string> names;
  std::regex decl(R"(QORA_API\s+[A-Za-z_0-9 \*]+?\b([A-Za-z_][A-Za-z_0-9]*)\s*\()");
  for (std::sregex_iterator it(text.begin(), text.end(), decl), end; it != end; ++it) names.insert((*it)[1]);
  return names;
}

// Every name the viewer's client binds; binding fails if one is missing.
const char* const kBound[] = {
    "rtc_create_peerconnection", "rtc_add_stream", "rtc_close", "rtc_get_stats", "rtc_get_sender_for_track",
    "rtc_set_video_bitrate", "rtc_setBitrate", "rtc_create_offer", "rtc_create_answer", "rtc_create_sdp",
    "rtc_set_sdp", "rtc_get_sdpTypeSize", "rtc_get_sdpSize", "rtc_get_sdp_var", "rtc_create_candidate",
    "rtc_add_candidate", "rtc_get_CandidateMidSize", "rtc_get_CandidateSize", "rtc_get_candidate_var",
    "rtc_create_datachannel", "rtc_datachannel_observe", "rtc_send_data", "rtc_send_dataByte",
    "rtc_get_buffered_amount", "rtc_get_dc_statistics", "rtc_close_datachannel", "rtc_get_videotrack",
    "rtc_get_audiotrack", "rtc_add_renderer", "rtc_track_setstate", "rtc_create_stream", "rtc_capturer_count",
    "rtc_create_source", "rtc_create_source_exclude_form", "rtc_create_virtual_source", "rtc_create_videotrack",
    "rtc_create_audiotrack", "rtc_add_videotrack", "rtc_add_audiotrack", "rtc_destroy_source",
    "rtc_destroy_video_source", "rtc_destroy_stream", "rtc_set_fps", "rtc_set_monitor",
    "rtc_set_activate_BlackScreen", "rtc_set_deactivate_BlackScreen", "rtc_get_blackScreen_status",
    "rtc_stop_streaming", "rtc_enum_video_source", "rtc_add_track_to_peerconnection", "rtc_remove_videotrack",
    "rtc_remove_audiotrack", "rtc_get_candidate", "rtc_get_sdp", "rtc_get_pc_sdp", "rtc_create_file_audio_module",
    "rtc_capturer_name", "rtc_capturer_profile_count", "rtc_capturer_profile", "rtc_audio_module_is_recording",
    "rtc_create_audio_module", "rtc_create_loopback_audio_module", "rtc_audio_module_init",
    "rtc_audio_module_is_playing", "rtc_audio_module_init_playout", "rtc_audio_module_start_playout",
    "rtc_audio_module_stop_playout", "rtc_audio_module_init_recording", "rtc_audio_module_start_recording",
    "rtc_audio_module_stop_recording", "rtc_audio_module_terminate", "rtc_destroy_audio_module",
    "rtc_audio_source_count", "rtc_audio_source_name", "rtc_set_audio_source", "rtc_init", "rtc_set_debug_level",
    "rtc_create_factory", "rtc_destroy_factory", "rtc_create_iceservers", "rtc_add_iceserver",
    "rtc_destroy_iceservers", "rtc_create_constraints", "rtc_get_options", "rtc_add_option",
    "rtc_destroy_constraints", "SetSessionNumber", "rtc_get_version"};

// RTLD_NOW resolves every undefined symbol at load, so a missing dependency fails here rather than
// at first call. RTLD_LOCAL keeps the library's symbols out of the global scope, so lookups go
// through this handle.
TEST(EngineExports, EveryHeaderAndBoundNameResolves) {
  void* lib = dlopen(QORA_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto names = header_names();
  // The lower bound catches a pattern that stops matching the header's declarations, which would
  // otherwise leave the export loop with little to check.
  ASSERT_GT(names.size(), 90u) << "header parse found too few declarations";
  for (const char* n : kBound) EXPECT_TRUE(names.count(n)) << n << " missing from the header";
  for (const auto& n : names) EXPECT_NE(dlsym(lib, n.c_str()), nullptr) << n << " not exported";
  // Bound names are looked up on their own, so a bound name missing from the header is still
  // reported as exported or not.
  for (const char* n : kBound) EXPECT_NE(dlsym(lib, n), nullptr) << n << " not exported";
  // Internals stay hidden: only C names are exported.
  EXPECT_EQ(dlsym(lib, "_ZN4qora12registry_addESt10shared_ptrINS_6ObjectEE"), nullptr);

  auto version = reinterpret_cast<void (*)(int*, int*, int*, int*)>(dlsym(lib, "rtc_get_version"));
  // Each output starts at a value the checks below reject, so an output left unwritten fails:
  // major 0 is below 8 and minor -1 is below 0.
  int major = 0, minor = -1, release = -1, build = -1;
  version(&major, &minor, &release, &build);
  EXPECT_GE(major, 8) << "audio needs major 8 or later";
  EXPECT_GE(minor, 0);
  version(nullptr, nullptr, nullptr, nullptr);  // null outputs are tolerated
  dlclose(lib);
}

}  // namespace
