// The names the viewer binds in the engine library, as X-macro lists so the
// binder and the test doubles cannot drift apart. No declarations here.
#pragma once

// Entry points every engine must offer.
#define QORA_ENGINE_REQUIRED(X)                                                                        \
    X(rtc_get_version) X(rtc_init) X(rtc_set_debug_level) X(SetSessionNumber) X(rtc_create_factory)    \
    X(rtc_destroy_factory) X(rtc_create_iceservers) X(rtc_add_iceserver) X(rtc_destroy_iceservers)      \
    X(rtc_create_constraints) X(rtc_get_options) X(rtc_add_option) X(rtc_destroy_constraints)           \
    X(rtc_create_peerconnection) X(rtc_add_stream) X(rtc_close) X(rtc_get_stats)                        \
    X(rtc_get_sender_for_track) X(rtc_set_video_bitrate) X(rtc_setBitrate) X(rtc_create_offer)          \
    X(rtc_create_answer) X(rtc_create_sdp) X(rtc_set_sdp) X(rtc_get_sdpTypeSize) X(rtc_get_sdpSize)     \
    X(rtc_get_sdp_var) X(rtc_create_candidate) X(rtc_add_candidate) X(rtc_get_CandidateMidSize)         \
    X(rtc_get_CandidateSize) X(rtc_get_candidate_var) X(rtc_create_datachannel)                         \
    X(rtc_datachannel_observe) X(rtc_send_data) X(rtc_send_dataByte) X(rtc_get_buffered_amount)         \
    X(rtc_get_dc_statistics) X(rtc_close_datachannel) X(rtc_get_videotrack) X(rtc_get_audiotrack)      \
    X(rtc_add_renderer) X(rtc_track_setstate) X(rtc_create_stream) X(rtc_capturer_count)                \
    X(rtc_create_source) X(rtc_create_source_exclude_form) X(rtc_create_virtual_source)                 \
    X(rtc_create_videotrack) X(rtc_create_audiotrack) X(rtc_add_videotrack) X(rtc_add_audiotrack)       \
    X(rtc_destroy_source) X(rtc_destroy_video_source) X(rtc_destroy_stream) X(rtc_set_fps)              \
    X(rtc_set_monitor) X(rtc_set_activate_BlackScreen) X(rtc_set_deactivate_BlackScreen)               \
    X(rtc_get_blackScreen_status) X(rtc_stop_streaming) X(rtc_enum_video_source)                       \
    X(rtc_add_track_to_peerconnection) X(rtc_remove_videotrack) X(rtc_remove_audiotrack)                \
    X(rtc_get_candidate) X(rtc_get_sdp) X(rtc_get_pc_sdp) X(rtc_capturer_name)                          \
    X(rtc_capturer_profile_count) X(rtc_capturer_profile)

// Required only from engine version 8 on (audio).
#define QORA_ENGINE_AUDIO(X)                                                                            \
    X(rtc_create_audio_module) X(rtc_create_loopback_audio_module) X(rtc_audio_module_init)             \
    X(rtc_audio_module_is_playing) X(rtc_audio_module_init_playout) X(rtc_audio_module_start_playout)   \
    X(rtc_audio_module_stop_playout) X(rtc_audio_module_init_recording)                                 \
    X(rtc_audio_module_start_recording) X(rtc_audio_module_stop_recording)                              \
    X(rtc_audio_module_terminate) X(rtc_destroy_audio_module) X(rtc_audio_source_count)                 \
    X(rtc_audio_source_name) X(rtc_set_audio_source) X(rtc_create_file_audio_module)                    \
    X(rtc_audio_module_is_recording)

// Used when present: frees and extras an older engine may lack.
#define QORA_ENGINE_OPTIONAL(X)                                                                         \
    X(rtc_destroy_sdp) X(rtc_destroy_candidate) X(rtc_push_frame) X(rtc_create_null_audio_module)       \
    X(rtc_get_datachannel_state) X(rtc_get_datachannel_label) X(rtc_set_video_codec)                 \
    X(rtc_wait_buffered_amount_low) X(rtc_add_frame_lender) X(rtc_release_frame)
