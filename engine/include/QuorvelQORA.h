/*
 * QuorvelQORA.h - C interface of the WebRTC engine library (libQuorvelQORA.so).
 *
 * The viewer binds every name below at run time (dlopen + dlsym); the
 * function-pointer typedefs at the end (rtc_xxx_fn) exist for that purpose.
 *
 * Conventions
 *  - Handles are opaque 64-bit values, 0 = none. A stale or wrong-kind handle
 *    is refused (0 / false / -1), never dereferenced.
 *  - Strings are UTF-8, zero-terminated. Buffers passed for results are filled
 *    up to their size minus one and always zero-terminated.
 *  - "Boolean" results are int: non-zero = true.
 *  - Callback records are copied when passed in; the caller's record may go
 *    away afterwards. Every function pointer in them may be null.
 *  - Every callback runs on an engine-owned thread: one FIFO delivery thread
 *    per peer connection (connection, description, candidate, stats events),
 *    one per data channel (messages), one per video track (frames). Never on a
 *    GStreamer streaming thread, so a handler may block; it delays only its
 *    own queue.
 *  - After rtc_close(pc) / rtc_close_datachannel(ch) returns, no callback for
 *    that object starts. Both may be called from inside any callback.
 *  - Descriptions and candidates handed out or created stay valid until the
 *    connection they were used with is closed, or until many newer ones have
 *    been made (rtc_destroy_sdp / rtc_destroy_candidate free one earlier).
 *
 * Environment
 *  - QORA_ICE_LOCAL_ADDRESSES=a,b  only these local addresses gather ICE
 *    candidates, and remote candidates outside them are dropped.
 *  - QORA_AUDIO_OUTPUT=null       remote audio is decoded but not played.
 *  - QORA_ENGINE_DEBUG=1          short diagnostic lines on stderr.
 */
#ifndef QUORVEL_QORA_H
#define QUORVEL_QORA_H

#include <stdint.h>

#if defined(_WIN32)
#define QORA_API __declspec(dllexport)
#else
#define QORA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Callback records ---------------------------------------------------- */

/* ICE connection states reported by icestate_changed. */
enum {
  RTC_ICE_NEW = 0,
  RTC_ICE_CHECKING = 1,
  RTC_ICE_CONNECTED = 2,
  RTC_ICE_COMPLETED = 3,
  RTC_ICE_FAILED = 4,
  RTC_ICE_DISCONNECTED = 5,
  RTC_ICE_CLOSED = 6,
  RTC_ICE_MAX = 7
};

/* ICE gathering states reported by icegathering_changed. */
enum { RTC_GATHERING_NEW = 0, RTC_GATHERING_GATHERING = 1, RTC_GATHERING_COMPLETE = 2 };

typedef struct PeerConnectionCallback {
  void* arg;
  /* A remote stream arrived (video track index 0, audio track index 1). */
  void (*add_stream)(void* arg, uint64_t stream);
  /* The remote stream went away (connection closed by the remote). */
  void (*remove_stream)(void* arg, uint64_t stream);
  /* The remote side opened a data channel; call rtc_datachannel_observe. */
  void (*open_datachannel)(void* arg, uint64_t channel);
  /* state: RTC_ICE_* (0..7). */
  void (*icestate_changed)(void* arg, int state);
  /* A local candidate to send to the remote (read with rtc_get_candidate_var). */
  void (*generate_icecandidate)(void* arg, uint64_t candidate);
  /* state: RTC_GATHERING_*. */
  void (*icegathering_changed)(void* arg, int state);
} PeerConnectionCallback;

/* kind for create_sdp / set_sdp: 0 = success, 1 = failure. */
enum { RTC_SDP_SUCCESS = 0, RTC_SDP_FAILURE = 1 };

typedef struct SDPCallback {
  void* arg;
  /* An offer or answer was made (kind 0) or could not be made (kind 1, sdp 0). */
  void (*create_sdp)(void* arg, uint64_t sdp, int kind);
  /* rtc_set_sdp finished: kind 0 = applied, 1 = refused. */
  void (*set_sdp)(void* arg, int kind);
} SDPCallback;

typedef struct DCCallback {
  void* arg;
  /* One whole message, binary-safe (text messages arrive as their UTF-8 bytes). */
  void (*receive_message)(void* arg, const uint8_t* data, int length);
} DCCallback;

typedef struct VideoRendererCallback {
  void* arg;
  /* Called before the first frame and whenever the size changes. */
  void (*set_size)(void* arg, int width, int height);
  /* pixels: width*height 32-bit BGRA pixels, rows of exactly width*4 bytes,
     top row first, alpha 0xFF. Valid only during the call. */
  void (*render_frame)(void* arg, const uint8_t* pixels, int width, int height);
} VideoRendererCallback;

/* A renderer that keeps frames instead of copying them. lend_frame gets the
   same pixels as render_frame; returning 1 keeps them valid after the call
   until rtc_release_frame(frame) (exactly once, from any thread); returning 0
   leaves them with the engine as render_frame does. */
typedef struct VideoFrameLender {
  void* arg;
  void (*set_size)(void* arg, int width, int height);
  int (*lend_frame)(void* arg, uint64_t frame, const uint8_t* pixels, int width, int height);
} VideoFrameLender;

typedef struct StatsCallback {
  void* arg;
  /* Opaque to the engine; handed back to get_stats and complete. */
  void* pc;
  /* Called once per rtc_get_stats with the whole report as a JSON array of
     W3C-named stats objects in value (id "report", key "report"). */
  void (*get_stats)(void* arg, void* pc, const char* id, int64_t timestamp_us,
                    const char* type, const char* key, const char* value);
  void (*complete)(void* arg, void* pc);
} StatsCallback;

/* Capture callback of rtc_create_virtual_source. The engine calls
   request_frame at the source's frame rate on the source's own thread; the
   caller answers by calling rtc_push_frame (from that thread or any other).
   The caller may also push frames at any time without this callback. */
typedef struct VideoCaptureCallback {
  void* arg;
  void (*request_frame)(void* arg, uint64_t source, int width, int height);
} VideoCaptureCallback;

/* ---- Version and set-up -------------------------------------------------- */

/* Version of this library; major >= 8 means audio modules are available. */
QORA_API void rtc_get_version(int* major, int* minor, int* release, int* build);
/* Initialises GStreamer once; 0 = ready. Safe to call repeatedly. */
QORA_API int rtc_init(void);
/* 0 silent .. 3 verbose (stderr). QORA_ENGINE_DEBUG=1 forces at least 2. */
QORA_API void rtc_set_debug_level(int level);
/* Session number of the running viewer (kept for diagnostics). */
QORA_API void SetSessionNumber(int number);

QORA_API uint64_t rtc_create_factory(uint64_t audio_module);
/* 0 = destroyed. */
QORA_API int rtc_destroy_factory(uint64_t factory);

QORA_API uint64_t rtc_create_iceservers(void);
/* url: "stun:host:port" or "turn:host:port?transport=udp|tcp" (also turns:).
   user/password may be null or empty. 0 = added, -1 = refused. */
QORA_API int rtc_add_iceserver(uint64_t list, const char* url, const char* user,
                               const char* password);
QORA_API void rtc_destroy_iceservers(uint64_t list);

QORA_API uint64_t rtc_create_constraints(void);
/* mandatory 1 = the mandatory list, 0 = the optional list. */
QORA_API uint64_t rtc_get_options(uint64_t constraints, int mandatory);
/* value "true"/"false" or a number ("maxWidth", "maxFrameRate", ...). 0 = ok. */
QORA_API int rtc_add_option(uint64_t options, const char* key, const char* value);
QORA_API void rtc_destroy_constraints(uint64_t constraints);

/* ---- Audio modules ------------------------------------------------------- */

/* Microphone + playout on the default output (PulseAudio/ALSA). */
QORA_API uint64_t rtc_create_audio_module(void);
/* System-audio loopback (recording the output); playout is a null output. */
QORA_API uint64_t rtc_create_loopback_audio_module(void);
/* Reads audio from a file (recording side only); playout is a null output. */
QORA_API uint64_t rtc_create_file_audio_module(const char* path);
/* Playout to a null output: remote audio is decoded and discarded. */
QORA_API uint64_t rtc_create_null_audio_module(void);
QORA_API int rtc_audio_module_init(uint64_t module);               /* 0 = ready */
QORA_API int rtc_audio_module_is_playing(uint64_t module);         /* 1 = playing */
QORA_API int rtc_audio_module_is_recording(uint64_t module);       /* 1 = recording */
QORA_API int rtc_audio_module_init_playout(uint64_t module);       /* 0 = ok */
QORA_API int rtc_audio_module_start_playout(uint64_t module);      /* 0 = ok */
QORA_API int rtc_audio_module_stop_playout(uint64_t module);       /* 0 = ok */
QORA_API int rtc_audio_module_init_recording(uint64_t module);     /* 0 = ok */
QORA_API int rtc_audio_module_start_recording(uint64_t module);    /* 0 = ok */
QORA_API int rtc_audio_module_stop_recording(uint64_t module);     /* 0 = ok */
QORA_API int rtc_audio_module_terminate(uint64_t module);          /* 0 = ok */
QORA_API void rtc_destroy_audio_module(uint64_t module);
QORA_API int rtc_audio_source_count(uint64_t module);
/* name: a buffer of at least 256 bytes; 0 = filled, -1 = no such source. */
QORA_API int rtc_audio_source_name(uint64_t module, char* name, int index);
QORA_API int rtc_set_audio_source(uint64_t module, int index);      /* 0 = ok */

/* ---- Peer connection ----------------------------------------------------- */

QORA_API uint64_t rtc_create_peerconnection(uint64_t factory, uint64_t iceservers,
                                            const PeerConnectionCallback* callback);
/* Adds a local stream's tracks to be sent (0 = ok; stream 0 = nothing). */
QORA_API int rtc_add_stream(uint64_t pc, uint64_t stream);
/* Closes and frees the connection and its channels; last_connection 1 also
   lets the engine release process-wide resources it no longer needs. */
QORA_API int rtc_close(uint64_t pc, int last_connection);
/* 0 = the report will be delivered through callback. */
QORA_API int rtc_get_stats(uint64_t pc, const StatsCallback* callback);
QORA_API uint64_t rtc_get_sender_for_track(uint64_t pc, uint64_t track);
/* kbit/s; max_framerate in frames per second (0 = unchanged). 0 = ok. */
QORA_API int rtc_set_video_bitrate(uint64_t sender, int min_bitrate, int max_bitrate,
                                   int max_framerate);
QORA_API int rtc_setBitrate(uint64_t pc, int start_bitrate, int min_bitrate,
                            int max_bitrate);
/* Adds a track on its own (outside a stream). Returns its sender or 0. */
QORA_API uint64_t rtc_add_track_to_peerconnection(uint64_t pc, uint64_t track);

/* ---- Descriptions -------------------------------------------------------- */

/* Results come through callback->create_sdp. Bitrates in kbit/s (0 = default).
   0 = started. */
QORA_API int rtc_create_offer(uint64_t pc, const SDPCallback* callback, int start_bitrate,
                              int min_bitrate, int max_bitrate);
QORA_API int rtc_create_answer(uint64_t pc, const SDPCallback* callback, int start_bitrate,
                               int min_bitrate, int max_bitrate);
/* type: "offer", "answer", "pranswer" or "rollback". 0 on a malformed text. */
QORA_API uint64_t rtc_create_sdp(const char* type, const char* text);
/* local 1 = set as the local description, 0 = as the remote one. 0 = started,
   the result comes through callback->set_sdp. */
QORA_API int rtc_set_sdp(uint64_t pc, uint64_t sdp, int local, const SDPCallback* callback);
/* Lengths in bytes without the terminating zero; -1 on a bad handle. */
QORA_API int rtc_get_sdpTypeSize(uint64_t sdp);
QORA_API int rtc_get_sdpSize(uint64_t sdp);
QORA_API int rtc_get_sdp_var(uint64_t sdp, char* type, int type_size, char* text,
                             int text_size);
/* The text alone; returns its full length (-1 on a bad handle). */
QORA_API int rtc_get_sdp(uint64_t sdp, char* text, int text_size);
/* The connection's current local (1) or remote (0) description text. */
QORA_API int rtc_get_pc_sdp(uint64_t pc, int local, char* text, int text_size);
QORA_API void rtc_destroy_sdp(uint64_t sdp);

/* ---- Candidates ---------------------------------------------------------- */

/* text: "candidate:..." (an "a=" prefix is accepted). */
QORA_API uint64_t rtc_create_candidate(const char* mid, int mline_index, const char* text);
/* Before the remote description the candidate is kept and applied after it.
   0 = accepted, -1 = refused (bad handle, or address outside the allowed ones). */
QORA_API int rtc_add_candidate(uint64_t pc, uint64_t candidate);
QORA_API int rtc_get_CandidateMidSize(uint64_t candidate);
QORA_API int rtc_get_CandidateSize(uint64_t candidate);
QORA_API int rtc_get_candidate_var(uint64_t candidate, int* mline_index, char* mid,
                                   int mid_size, char* text, int text_size);
/* The text alone; returns its full length (-1 on a bad handle). */
QORA_API int rtc_get_candidate(uint64_t candidate, char* text, int text_size);
QORA_API void rtc_destroy_candidate(uint64_t candidate);

/* ---- Data channels ------------------------------------------------------- */

/* States returned by rtc_get_datachannel_state. */
enum { RTC_DC_CONNECTING = 0, RTC_DC_OPEN = 1, RTC_DC_CLOSING = 2, RTC_DC_CLOSED = 3 };

/* Opens in-band (negotiated by the channel itself, no renegotiation needed).
   ordered 1 = reliable ordered; priority 0 very low, 1 low, 2 medium, 3 high. */
QORA_API uint64_t rtc_create_datachannel(uint64_t pc, const char* label,
                                         const DCCallback* callback, int ordered,
                                         int priority);
/* Sets (replaces) the message callback of a channel. 0 = ok. */
QORA_API int rtc_datachannel_observe(uint64_t channel, const DCCallback* callback);
/* Binary-safe. true when queued; false when the channel is not open, the
   message is empty or larger than the remote takes, or more than 16 MiB are
   already buffered (the high-water mark). Another of these engines takes up
   to 4194304 bytes on an ordered channel (sent in pieces of at most 64 KiB
   and put back together); any other remote what its description's
   max-message-size says (65536 when it names none). */
QORA_API int rtc_send_data(uint64_t channel, const char* data, int length);
QORA_API int rtc_send_dataByte(uint64_t channel, const uint8_t* data, int length);
/* Bytes queued but not yet sent; -1 on a bad handle. */
QORA_API int64_t rtc_get_buffered_amount(uint64_t channel);
/* Blocks until the channel's buffered amount falls below threshold (woken
   by the channel's low-water notification) or timeout_ms passes.
   1 = below, 0 = time-out, -1 = bad handle or closed channel. */
QORA_API int rtc_wait_buffered_amount_low(uint64_t channel, int64_t threshold, int timeout_ms);
QORA_API int rtc_get_dc_statistics(uint64_t channel, int64_t* max_send_queue_size,
                                   int64_t* messages_sent, int64_t* messages_received,
                                   int64_t* bytes_sent, int64_t* bytes_received);
QORA_API int rtc_close_datachannel(uint64_t channel);
/* RTC_DC_*; -1 on a bad handle. */
QORA_API int rtc_get_datachannel_state(uint64_t channel);
/* Returns the label's full length (-1 on a bad handle). */
QORA_API int rtc_get_datachannel_label(uint64_t channel, char* label, int label_size);

/* ---- Media --------------------------------------------------------------- */

/* index: 0 for the video track, 1 for the audio track. 0 = none. */
QORA_API uint64_t rtc_get_videotrack(uint64_t stream, int index);
QORA_API uint64_t rtc_get_audiotrack(uint64_t stream, int index);
/* Remote video track: decoded frames. Local video track: the source's frames.
   Replaces an earlier renderer of the same track. 0 = ok. */
QORA_API int rtc_add_renderer(uint64_t track, const VideoRendererCallback* callback);
/* As rtc_add_renderer, for a lender (replaces the track's renderer or lender;
   null detaches). A kept frame holds one decoder buffer until released.
   0 = ok. */
QORA_API int rtc_add_frame_lender(uint64_t track, const VideoFrameLender* lender);
/* Hands a kept frame back. 0 = released, -1 = unknown or already released. */
QORA_API int rtc_release_frame(uint64_t frame);
/* 1 = on, 0 = off (remote audio muted / remote video not delivered locally;
   a local track sends black / silence). 0 = ok. */
QORA_API int rtc_track_setstate(uint64_t track, int enabled);

/* ---- Offering role: streams, sources, tracks ----------------------------- */

QORA_API uint64_t rtc_create_stream(uint64_t factory, const char* label);
/* 0 = destroyed. */
QORA_API int rtc_destroy_stream(uint64_t stream);
/* Stops the sources feeding the stream's tracks. 0 = ok. */
QORA_API int rtc_stop_streaming(uint64_t stream);
/* Number of X displays that can be captured (0 or 1). */
QORA_API int rtc_capturer_count(void);
/* name of capturer index: a zero-terminated text; returns its length or -1. */
QORA_API int rtc_capturer_name(int index, char* name, int name_size);
QORA_API int rtc_capturer_profile_count(int index);
/* Fills width, height, fps of a profile; 0 = ok, -1 = none. */
QORA_API int rtc_capturer_profile(int index, int profile, int* width, int* height,
                                  int* fps);
/* Writes "index\tname\n" lines of the capturers; returns the full length. */
QORA_API int rtc_enum_video_source(char* list, int list_size);
/* Captures the X display ($DISPLAY) scaled to width x height at fps.
   camera_id is the capturer index; monitor 0 = the whole screen;
   force_alternative is accepted and ignored. 0 when no display can be opened. */
QORA_API uint64_t rtc_create_source(int width, int height, int fps, int camera_id,
                                    int monitor, int force_alternative);
/* As rtc_create_source; window_to_exclude is accepted (not excluded on X11). */
QORA_API uint64_t rtc_create_source_exclude_form(int width, int height, int fps,
                                                 int camera_id, int monitor,
                                                 uint64_t window_to_exclude,
                                                 int force_alternative);
/* A source fed by the caller. How to feed it:
     src = rtc_create_virtual_source(w, h, fps, &cb);
     rtc_push_frame(src, bgra, width, height, stride);  // any thread, any time
   The last pushed frame is repeated at fps until a new one comes; a pushed
   size different from the last one is a mid-stream size change. callback may
   be null (push only). */
QORA_API uint64_t rtc_create_virtual_source(int width, int height, int fps,
                                            const VideoCaptureCallback* callback);
/* bgra: height rows of stride bytes (stride 0 = width*4), top row first.
   The pixels are copied before returning. 0 = accepted, -1 = refused
   (bad handle, size 0 or above 16384x16384). */
QORA_API int rtc_push_frame(uint64_t source, const uint8_t* bgra, int width, int height,
                            int stride);
QORA_API void rtc_destroy_source(uint64_t source);
QORA_API void rtc_destroy_video_source(uint64_t source);
/* 0 = ok. */
QORA_API int rtc_set_fps(uint64_t source, int fps);
/* Captures another monitor (0 = whole X screen). 0 = ok, -1 = not supported. */
QORA_API int rtc_set_monitor(uint64_t source, int monitor);
/* The source sends a black picture showing message instead of its content. */
QORA_API int rtc_set_activate_BlackScreen(uint64_t source, const char* message,
                                          const char* window_title);
QORA_API int rtc_set_deactivate_BlackScreen(uint64_t source);
/* 1 = black screen active, 0 = not, -1 = bad handle. */
QORA_API int rtc_get_blackScreen_status(uint64_t source);

/* Video track fed by a source: encoded as H264 (x264) by default, or VP8 when
   QORA_VIDEO_CODEC=VP8 (or rtc_set_video_codec). */
QORA_API uint64_t rtc_create_videotrack(uint64_t factory, uint64_t source, const char* label);
/* Audio track from the factory's audio module (a test tone when it has no
   capture device). */
QORA_API uint64_t rtc_create_audiotrack(uint64_t factory, const char* label);
QORA_API int rtc_add_videotrack(uint64_t stream, uint64_t track);   /* 0 = ok */
QORA_API int rtc_add_audiotrack(uint64_t stream, uint64_t track);   /* 0 = ok */
QORA_API int rtc_remove_videotrack(uint64_t stream, uint64_t track); /* 0 = ok */
QORA_API int rtc_remove_audiotrack(uint64_t stream, uint64_t track); /* 0 = ok */
/* codec: "VP8" or "H264"; applies to tracks created afterwards. 0 = ok. */
QORA_API int rtc_set_video_codec(uint64_t factory, const char* codec);

/* ---- Function-pointer types for dlsym ------------------------------------ */

typedef void (*rtc_get_version_fn)(int*, int*, int*, int*);
typedef int (*rtc_init_fn)(void);
typedef void (*rtc_set_debug_level_fn)(int);
typedef void (*SetSessionNumber_fn)(int);
typedef uint64_t (*rtc_create_factory_fn)(uint64_t);
typedef int (*rtc_destroy_factory_fn)(uint64_t);
typedef uint64_t (*rtc_create_iceservers_fn)(void);
typedef int (*rtc_add_iceserver_fn)(uint64_t, const char*, const char*, const char*);
typedef void (*rtc_destroy_iceservers_fn)(uint64_t);
typedef uint64_t (*rtc_create_constraints_fn)(void);
typedef uint64_t (*rtc_get_options_fn)(uint64_t, int);
typedef int (*rtc_add_option_fn)(uint64_t, const char*, const char*);
typedef void (*rtc_destroy_constraints_fn)(uint64_t);

typedef uint64_t (*rtc_create_audio_module_fn)(void);
typedef uint64_t (*rtc_create_loopback_audio_module_fn)(void);
typedef uint64_t (*rtc_create_file_audio_module_fn)(const char*);
typedef uint64_t (*rtc_create_null_audio_module_fn)(void);
typedef int (*rtc_audio_module_init_fn)(uint64_t);
typedef int (*rtc_audio_module_is_playing_fn)(uint64_t);
typedef int (*rtc_audio_module_is_recording_fn)(uint64_t);
typedef int (*rtc_audio_module_init_playout_fn)(uint64_t);
typedef int (*rtc_audio_module_start_playout_fn)(uint64_t);
typedef int (*rtc_audio_module_stop_playout_fn)(uint64_t);
typedef int (*rtc_audio_module_init_recording_fn)(uint64_t);
typedef int (*rtc_audio_module_start_recording_fn)(uint64_t);
typedef int (*rtc_audio_module_stop_recording_fn)(uint64_t);
typedef int (*rtc_audio_module_terminate_fn)(uint64_t);
typedef void (*rtc_destroy_audio_module_fn)(uint64_t);
typedef int (*rtc_audio_source_count_fn)(uint64_t);
typedef int (*rtc_audio_source_name_fn)(uint64_t, char*, int);
typedef int (*rtc_set_audio_source_fn)(uint64_t, int);

typedef uint64_t (*rtc_create_peerconnection_fn)(uint64_t, uint64_t,
                                                 const PeerConnectionCallback*);
typedef int (*rtc_add_stream_fn)(uint64_t, uint64_t);
typedef int (*rtc_close_fn)(uint64_t, int);
typedef int (*rtc_get_stats_fn)(uint64_t, const StatsCallback*);
typedef uint64_t (*rtc_get_sender_for_track_fn)(uint64_t, uint64_t);
typedef int (*rtc_set_video_bitrate_fn)(uint64_t, int, int, int);
typedef int (*rtc_setBitrate_fn)(uint64_t, int, int, int);
typedef uint64_t (*rtc_add_track_to_peerconnection_fn)(uint64_t, uint64_t);

typedef int (*rtc_wait_buffered_amount_low_fn)(uint64_t, int64_t, int);
typedef int (*rtc_create_offer_fn)(uint64_t, const SDPCallback*, int, int, int);
typedef int (*rtc_create_answer_fn)(uint64_t, const SDPCallback*, int, int, int);
typedef uint64_t (*rtc_create_sdp_fn)(const char*, const char*);
typedef int (*rtc_set_sdp_fn)(uint64_t, uint64_t, int, const SDPCallback*);
typedef int (*rtc_get_sdpTypeSize_fn)(uint64_t);
typedef int (*rtc_get_sdpSize_fn)(uint64_t);
typedef int (*rtc_get_sdp_var_fn)(uint64_t, char*, int, char*, int);
typedef int (*rtc_get_sdp_fn)(uint64_t, char*, int);
typedef int (*rtc_get_pc_sdp_fn)(uint64_t, int, char*, int);
typedef void (*rtc_destroy_sdp_fn)(uint64_t);

typedef uint64_t (*rtc_create_candidate_fn)(const char*, int, const char*);
typedef int (*rtc_add_candidate_fn)(uint64_t, uint64_t);
typedef int (*rtc_get_CandidateMidSize_fn)(uint64_t);
typedef int (*rtc_get_CandidateSize_fn)(uint64_t);
typedef int (*rtc_get_candidate_var_fn)(uint64_t, int*, char*, int, char*, int);
typedef int (*rtc_get_candidate_fn)(uint64_t, char*, int);
typedef void (*rtc_destroy_candidate_fn)(uint64_t);

typedef uint64_t (*rtc_create_datachannel_fn)(uint64_t, const char*, const DCCallback*, int,
                                              int);
typedef int (*rtc_datachannel_observe_fn)(uint64_t, const DCCallback*);
typedef int (*rtc_send_data_fn)(uint64_t, const char*, int);
typedef int (*rtc_send_dataByte_fn)(uint64_t, const uint8_t*, int);
typedef int64_t (*rtc_get_buffered_amount_fn)(uint64_t);
typedef int (*rtc_get_dc_statistics_fn)(uint64_t, int64_t*, int64_t*, int64_t*, int64_t*,
                                        int64_t*);
typedef int (*rtc_close_datachannel_fn)(uint64_t);
typedef int (*rtc_get_datachannel_state_fn)(uint64_t);
typedef int (*rtc_get_datachannel_label_fn)(uint64_t, char*, int);

typedef uint64_t (*rtc_get_videotrack_fn)(uint64_t, int);
typedef uint64_t (*rtc_get_audiotrack_fn)(uint64_t, int);
typedef int (*rtc_add_renderer_fn)(uint64_t, const VideoRendererCallback*);
typedef int (*rtc_add_frame_lender_fn)(uint64_t, const VideoFrameLender*);
typedef int (*rtc_release_frame_fn)(uint64_t);
typedef int (*rtc_track_setstate_fn)(uint64_t, int);

typedef uint64_t (*rtc_create_stream_fn)(uint64_t, const char*);
typedef int (*rtc_destroy_stream_fn)(uint64_t);
typedef int (*rtc_stop_streaming_fn)(uint64_t);
typedef int (*rtc_capturer_count_fn)(void);
typedef int (*rtc_capturer_name_fn)(int, char*, int);
typedef int (*rtc_capturer_profile_count_fn)(int);
typedef int (*rtc_capturer_profile_fn)(int, int, int*, int*, int*);
typedef int (*rtc_enum_video_source_fn)(char*, int);
typedef uint64_t (*rtc_create_source_fn)(int, int, int, int, int, int);
typedef uint64_t (*rtc_create_source_exclude_form_fn)(int, int, int, int, int, uint64_t, int);
typedef uint64_t (*rtc_create_virtual_source_fn)(int, int, int, const VideoCaptureCallback*);
typedef int (*rtc_push_frame_fn)(uint64_t, const uint8_t*, int, int, int);
typedef void (*rtc_destroy_source_fn)(uint64_t);
typedef void (*rtc_destroy_video_source_fn)(uint64_t);
typedef int (*rtc_set_fps_fn)(uint64_t, int);
typedef int (*rtc_set_monitor_fn)(uint64_t, int);
typedef int (*rtc_set_activate_BlackScreen_fn)(uint64_t, const char*, const char*);
typedef int (*rtc_set_deactivate_BlackScreen_fn)(uint64_t);
typedef int (*rtc_get_blackScreen_status_fn)(uint64_t);
typedef uint64_t (*rtc_create_videotrack_fn)(uint64_t, uint64_t, const char*);
typedef uint64_t (*rtc_create_audiotrack_fn)(uint64_t, const char*);
typedef int (*rtc_add_videotrack_fn)(uint64_t, uint64_t);
typedef int (*rtc_add_audiotrack_fn)(uint64_t, uint64_t);
typedef int (*rtc_remove_videotrack_fn)(uint64_t, uint64_t);
typedef int (*rtc_remove_audiotrack_fn)(uint64_t, uint64_t);
typedef int (*rtc_set_video_codec_fn)(uint64_t, const char*);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_QORA_H */
