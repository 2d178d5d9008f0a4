// QuorvelQORA.hpp - a thin C++ layer over the engine's C interface.
//
// Owning, move-only classes that close or destroy their engine object in
// their destructor, and callbacks as std::function. Nothing more: each method
// is one C call and returns what the C call returns.
//
// Threads. Every handler runs on an engine-owned thread: one FIFO thread per
// peer connection (streams, channels announced, ICE, candidates,
// descriptions), one per data channel (messages), one per video track
// (frames), one per virtual source (frame requests). Never on a GStreamer
// streaming thread, so a handler may block; it delays only its own queue.
// Guard what a handler shares with the rest of the program.
//
// Closing. An object may be closed or destroyed from inside any handler,
// its own included: the engine does not wait for the running callback then,
// and the handler's state is held until it returns. Closed from any other
// thread, the close waits for a running callback of that object, and no
// callback of it starts afterwards; so handlers never outlive their object.
//
// Binding. The classes call through an Api table: Api::Linked() for a
// program linked with libQuorvelQORA.so, Api::From(table) for a run-time
// binding (dlopen + dlsym) whose members carry the C names. An entry point
// such a binding lacks is null; check it before calling what needs it. The
// table must outlive every object made through it.
#pragma once

#include "QuorvelQORA.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qora::cpp {

// Every entry point of QuorvelQORA.h, in its order.
#define QORA_CPP_ENTRY_POINTS(X)                                                                        \
    X(rtc_get_version) X(rtc_init) X(rtc_set_debug_level) X(SetSessionNumber) X(rtc_create_factory)    \
    X(rtc_destroy_factory) X(rtc_create_iceservers) X(rtc_add_iceserver) X(rtc_destroy_iceservers)      \
    X(rtc_create_constraints) X(rtc_get_options) X(rtc_add_option) X(rtc_destroy_constraints)           \
    X(rtc_create_audio_module) X(rtc_create_loopback_audio_module) X(rtc_create_file_audio_module)      \
    X(rtc_create_null_audio_module) X(rtc_audio_module_init) X(rtc_audio_module_is_playing)             \
    X(rtc_audio_module_is_recording) X(rtc_audio_module_init_playout) X(rtc_audio_module_start_playout) \
    X(rtc_audio_module_stop_playout) X(rtc_audio_module_init_recording)                                 \
    X(rtc_audio_module_start_recording) X(rtc_audio_module_stop_recording)                              \
    X(rtc_audio_module_terminate) X(rtc_destroy_audio_module) X(rtc_audio_source_count)                 \
    X(rtc_audio_source_name) X(rtc_set_audio_source) X(rtc_create_peerconnection) X(rtc_add_stream)     \
    X(rtc_close) X(rtc_get_stats) X(rtc_get_sender_for_track) X(rtc_set_video_bitrate) X(rtc_setBitrate) \
    X(rtc_add_track_to_peerconnection) X(rtc_create_offer) X(rtc_create_answer) X(rtc_create_sdp)       \
    X(rtc_set_sdp) X(rtc_get_sdpTypeSize) X(rtc_get_sdpSize) X(rtc_get_sdp_var) X(rtc_get_sdp)          \
    X(rtc_get_pc_sdp) X(rtc_destroy_sdp) X(rtc_create_candidate) X(rtc_add_candidate)                   \
    X(rtc_get_CandidateMidSize) X(rtc_get_CandidateSize) X(rtc_get_candidate_var) X(rtc_get_candidate)  \
    X(rtc_destroy_candidate) X(rtc_create_datachannel) X(rtc_datachannel_observe) X(rtc_send_data)      \
    X(rtc_send_dataByte) X(rtc_get_buffered_amount) X(rtc_get_dc_statistics) X(rtc_close_datachannel)   \
    X(rtc_get_datachannel_state) X(rtc_get_datachannel_label) X(rtc_get_videotrack)                     \
    X(rtc_get_audiotrack) X(rtc_add_renderer) X(rtc_track_setstate) X(rtc_create_stream)               \
    X(rtc_destroy_stream) X(rtc_stop_streaming) X(rtc_capturer_count) X(rtc_capturer_name)              \
    X(rtc_capturer_profile_count) X(rtc_capturer_profile) X(rtc_enum_video_source) X(rtc_create_source) \
    X(rtc_create_source_exclude_form) X(rtc_create_virtual_source) X(rtc_push_frame)                    \
    X(rtc_destroy_source) X(rtc_destroy_video_source) X(rtc_set_fps) X(rtc_set_monitor)                 \
    X(rtc_set_activate_BlackScreen) X(rtc_set_deactivate_BlackScreen) X(rtc_get_blackScreen_status)     \
    X(rtc_create_videotrack) X(rtc_create_audiotrack) X(rtc_add_videotrack) X(rtc_add_audiotrack)       \
    X(rtc_remove_videotrack) X(rtc_remove_audiotrack) X(rtc_set_video_codec)

struct Api {
#define QORA_CPP_MEMBER(name) name##_fn name = nullptr;
    QORA_CPP_ENTRY_POINTS(QORA_CPP_MEMBER)
#undef QORA_CPP_MEMBER

    // The library this program is linked with.
    static const Api& Linked()
    {
        static const Api linked = [] {
            Api api;
#define QORA_CPP_LINK(name) api.name = &::name;
            QORA_CPP_ENTRY_POINTS(QORA_CPP_LINK)
#undef QORA_CPP_LINK
            return api;
        }();
        return linked;
    }

    // The entry points of a binding with members of the same names.
    template <class Table>
    static Api From(const Table& table)
    {
        Api api;
#define QORA_CPP_COPY(name)                      \
    if constexpr (requires { table.name; }) \
        api.name = table.name;
        QORA_CPP_ENTRY_POINTS(QORA_CPP_COPY)
#undef QORA_CPP_COPY
        return api;
    }
};

namespace detail {

// A handle that moves out, leaving 0 behind; Free releases it.
template <class Free>
class Owned {
public:
    Owned() = default;
    Owned(const Api& api, uint64_t handle) : m_api(&api), m_handle(handle) {}
    ~Owned() { Reset(); }
    Owned(Owned&& other) noexcept : m_api(other.m_api), m_handle(std::exchange(other.m_handle, 0)) {}
    Owned& operator=(Owned&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_api = other.m_api;
            m_handle = std::exchange(other.m_handle, 0);
        }
        return *this;
    }
    // The result of the free call, or -1 when there was nothing to free.
    int Reset()
    {
        if (!m_handle)
            return -1;
        return Free::Call(*m_api, std::exchange(m_handle, 0));
    }
    // Lets go without freeing (the caller freed it another way).
    uint64_t Release() { return std::exchange(m_handle, 0); }
    const Api* Entries() const { return m_api; }
    uint64_t Get() const { return m_handle; }

private:
    const Api* m_api = nullptr;
    uint64_t m_handle = 0;
};

#define QORA_CPP_FREE(Name, expression)                  \
    struct Name {                                        \
        static int Call(const Api& api, uint64_t handle) \
        {                                                \
            return expression;                           \
        }                                                \
    };
QORA_CPP_FREE(FreeFactory, api.rtc_destroy_factory(handle))
QORA_CPP_FREE(FreeIceServers, (api.rtc_destroy_iceservers(handle), 0))
QORA_CPP_FREE(FreeAudioModule, (api.rtc_destroy_audio_module(handle), 0))
QORA_CPP_FREE(FreeStream, api.rtc_destroy_stream(handle))
QORA_CPP_FREE(FreeSource, (api.rtc_destroy_source(handle), 0))
QORA_CPP_FREE(FreeChannel, api.rtc_close_datachannel(handle))
QORA_CPP_FREE(FreeConnection, api.rtc_close(handle, 0))
QORA_CPP_FREE(DetachRenderer, api.rtc_add_renderer(handle, nullptr))
#undef QORA_CPP_FREE

// The heap-held state a C callback record points at. A trampoline takes a
// strong reference before anything else, so a handler that destroys its own
// object still runs to its end on live state.
template <class State>
struct Slot : std::enable_shared_from_this<Slot<State>> {
    template <class... Args>
    explicit Slot(Args&&... args) : state{std::forward<Args>(args)...}
    {
    }
    static std::shared_ptr<Slot> Hold(void* arg) { return static_cast<Slot*>(arg)->shared_from_this(); }
    State state;
};

// An engine text of a known length (negative: none) read into a string.
template <class Fill>
std::string ReadText(int length, Fill fill)
{
    if (length <= 0)
        return {};
    std::string text(static_cast<size_t>(length) + 1, '\0');
    fill(text.data(), length + 1);
    text.resize(::strnlen(text.data(), static_cast<size_t>(length)));
    return text;
}

} // namespace detail

// A description made or accepted by the engine. It belongs to the engine and
// stays valid until its connection closes (see QuorvelQORA.h).
class Sdp {
public:
    Sdp() = default;
    Sdp(const Api& api, uint64_t handle) : m_api(&api), m_handle(handle) {}
    std::string Type() const
    {
        return detail::ReadText(m_api->rtc_get_sdpTypeSize(m_handle),
                                [&](char* buf, int size) { m_api->rtc_get_sdp_var(m_handle, buf, size, nullptr, 0); });
    }
    std::string Text() const
    {
        return detail::ReadText(m_api->rtc_get_sdpSize(m_handle),
                                [&](char* buf, int size) { m_api->rtc_get_sdp(m_handle, buf, size); });
    }
    uint64_t Handle() const { return m_handle; }
    explicit operator bool() const { return m_handle != 0; }

private:
    const Api* m_api = nullptr;
    uint64_t m_handle = 0;
};

// An ICE candidate made or accepted by the engine (owned like an Sdp).
class Candidate {
public:
    Candidate() = default;
    Candidate(const Api& api, uint64_t handle) : m_api(&api), m_handle(handle) {}
    std::string Mid() const
    {
        return detail::ReadText(m_api->rtc_get_CandidateMidSize(m_handle), [&](char* buf, int size) {
            m_api->rtc_get_candidate_var(m_handle, nullptr, buf, size, nullptr, 0);
        });
    }
    int MLineIndex() const
    {
        int index = -1;
        m_api->rtc_get_candidate_var(m_handle, &index, nullptr, 0, nullptr, 0);
        return index;
    }
    std::string Text() const
    {
        return detail::ReadText(m_api->rtc_get_CandidateSize(m_handle),
                                [&](char* buf, int size) { m_api->rtc_get_candidate(m_handle, buf, size); });
    }
    uint64_t Handle() const { return m_handle; }
    explicit operator bool() const { return m_handle != 0; }

private:
    const Api* m_api = nullptr;
    uint64_t m_handle = 0;
};

// One whole message, binary-safe; the bytes are valid during the call only.
using MessageHandler = std::function<void(std::string_view bytes)>;

struct ChannelStatistics {
    int64_t maxSendQueueSize = 0, messagesSent = 0, messagesReceived = 0, bytesSent = 0, bytesReceived = 0;
};

class DataChannel {
public:
    DataChannel() = default;
    // Takes over a channel handle, e.g. one the remote side opened.
    DataChannel(const Api& api, uint64_t handle)
        : m_owned(api, handle), m_slot(std::make_shared<detail::Slot<Messages>>())
    {
    }
    ~DataChannel() { Close(); }
    DataChannel(DataChannel&&) noexcept = default; // the old channel closes before its state goes
    DataChannel& operator=(DataChannel&&) noexcept = default;

    // Sets (replaces) the message handler. 0 = ok.
    int Observe(MessageHandler onMessage)
    {
        if (!m_slot)
            return -1;
        {
            std::lock_guard lock(m_slot->state.lock);
            m_slot->state.onMessage = std::make_shared<const MessageHandler>(std::move(onMessage));
        }
        const DCCallback record = Record();
        return Entries().rtc_datachannel_observe(Handle(), &record);
    }
    // Binary (rtc_send_dataByte) or text (rtc_send_data); true when queued.
    bool Send(std::string_view bytes) const
    {
        return Entries().rtc_send_dataByte(Handle(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                           static_cast<int>(bytes.size())) != 0;
    }
    bool SendText(std::string_view text) const
    {
        return Entries().rtc_send_data(Handle(), text.data(), static_cast<int>(text.size())) != 0;
    }
    int State() const { return Entries().rtc_get_datachannel_state(Handle()); }
    std::string Label() const
    {
        return detail::ReadText(Entries().rtc_get_datachannel_label(Handle(), nullptr, 0),
                                [&](char* buf, int size) { Entries().rtc_get_datachannel_label(Handle(), buf, size); });
    }
    int64_t BufferedAmount() const { return Entries().rtc_get_buffered_amount(Handle()); }
    std::optional<ChannelStatistics> Statistics() const
    {
        ChannelStatistics s;
        if (!Entries().rtc_get_dc_statistics(Handle(), &s.maxSendQueueSize, &s.messagesSent, &s.messagesReceived,
                                              &s.bytesSent, &s.bytesReceived))
            return std::nullopt;
        return s;
    }
    // 0 = closed; -1 when the engine refused (or nothing was open). Empty afterwards.
    int Close() { return m_owned.Reset(); }
    uint64_t Handle() const { return m_owned.Get(); }
    explicit operator bool() const { return Handle() != 0; }

private:
    friend class PeerConnection;
    struct Messages {
        std::mutex lock;
        std::shared_ptr<const MessageHandler> onMessage;
    };
    const Api& Entries() const { return *m_owned.Entries(); }
    DCCallback Record() const { return DCCallback{m_slot.get(), &DataChannel::OnMessage}; }
    static void OnMessage(void* arg, const uint8_t* data, int length)
    {
        const auto slot = detail::Slot<Messages>::Hold(arg);
        std::shared_ptr<const MessageHandler> handler;
        {
            std::lock_guard lock(slot->state.lock);
            handler = slot->state.onMessage;
        }
        if (handler && *handler)
            (*handler)(std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(length)));
    }

    // Declared before the state: a move-assignment closes the old channel first.
    detail::Owned<detail::FreeChannel> m_owned;
    std::shared_ptr<detail::Slot<Messages>> m_slot;
};

struct FrameHandlers {
    // Before the first frame and whenever the size changes.
    std::function<void(int width, int height)> OnSize;
    // width*height BGRA pixels, tight rows, top row first; valid during the call only.
    std::function<void(const uint8_t* pixels, int width, int height)> OnFrame;
};

// A renderer attached to a video track; detached on destruction. A track has
// one renderer: attaching another replaces it (and detaching either ends both).
class Renderer {
public:
    Renderer() = default;
    ~Renderer() { Detach(); }
    Renderer(Renderer&&) noexcept = default;
    Renderer& operator=(Renderer&&) noexcept = default;
    int Detach() { return m_owned.Reset(); }
    explicit operator bool() const { return m_owned.Get() != 0; }

private:
    friend class Track;
    static void OnSize(void* arg, int width, int height)
    {
        const auto slot = detail::Slot<FrameHandlers>::Hold(arg);
        if (slot->state.OnSize)
            slot->state.OnSize(width, height);
    }
    static void OnFrame(void* arg, const uint8_t* pixels, int width, int height)
    {
        const auto slot = detail::Slot<FrameHandlers>::Hold(arg);
        if (slot->state.OnFrame)
            slot->state.OnFrame(pixels, width, height);
    }

    detail::Owned<detail::DetachRenderer> m_owned; // the track's handle
    std::shared_ptr<detail::Slot<FrameHandlers>> m_slot;
};

// A track: owned by its stream or connection, never destroyed on its own.
class Track {
public:
    Track() = default;
    Track(const Api& api, uint64_t handle) : m_api(&api), m_handle(handle) {}
    // 1 = on, 0 = off (see rtc_track_setstate). 0 = ok.
    int SetEnabled(bool on) const { return m_api->rtc_track_setstate(m_handle, on ? 1 : 0); }
    // Empty (false) when the engine refused the track.
    Renderer AddRenderer(FrameHandlers handlers) const
    {
        Renderer r;
        r.m_slot = std::make_shared<detail::Slot<FrameHandlers>>(std::move(handlers));
        const VideoRendererCallback record{r.m_slot.get(), &Renderer::OnSize, &Renderer::OnFrame};
        if (m_api->rtc_add_renderer(m_handle, &record) == 0)
            r.m_owned = detail::Owned<detail::DetachRenderer>(*m_api, m_handle);
        return r;
    }
    uint64_t Handle() const { return m_handle; }
    explicit operator bool() const { return m_handle != 0; }

private:
    const Api* m_api = nullptr;
    uint64_t m_handle = 0;
};

// The tracks of a stream; a remote stream belongs to its connection.
class StreamView {
public:
    StreamView() = default;
    StreamView(const Api& api, uint64_t handle) : m_api(&api), m_handle(handle) {}
    // index 0 for the video track, 1 for the audio track (as in the C interface).
    Track VideoTrack(int index = 0) const { return Track(*m_api, m_api->rtc_get_videotrack(m_handle, index)); }
    Track AudioTrack(int index = 1) const { return Track(*m_api, m_api->rtc_get_audiotrack(m_handle, index)); }
    uint64_t Handle() const { return m_handle; }
    explicit operator bool() const { return m_handle != 0; }

protected:
    const Api* m_api = nullptr;
    uint64_t m_handle = 0;
};

// A local stream, destroyed with this object.
class Stream : public StreamView {
public:
    Stream() = default;
    Stream(const Api& api, uint64_t handle) : StreamView(api, handle), m_owned(api, handle) {}
    Stream(Stream&& other) noexcept : StreamView(other), m_owned(std::move(other.m_owned)) { other.m_handle = 0; }
    Stream& operator=(Stream&& other) noexcept
    {
        m_owned = std::move(other.m_owned);
        StreamView::operator=(other);
        other.m_handle = 0;
        return *this;
    }
    int AddVideoTrack(const Track& t) const { return m_api->rtc_add_videotrack(m_handle, t.Handle()); }
    int AddAudioTrack(const Track& t) const { return m_api->rtc_add_audiotrack(m_handle, t.Handle()); }
    int StopStreaming() const { return m_api->rtc_stop_streaming(m_handle); }

private:
    detail::Owned<detail::FreeStream> m_owned;
};

// A video source (a virtual one fed by Push, or an X display), destroyed
// with this object.
class VideoSource {
public:
    // The engine asks for a frame of this size at the source's rate (virtual sources).
    using RequestHandler = std::function<void(int width, int height)>;

    VideoSource() = default;
    ~VideoSource() { m_owned.Reset(); }
    VideoSource(VideoSource&&) noexcept = default;
    VideoSource& operator=(VideoSource&&) noexcept = default;

    // bgra: height rows of stride bytes (0 = width*4). 0 = accepted.
    int Push(const uint8_t* bgra, int width, int height, int stride = 0) const
    {
        return Entries().rtc_push_frame(Handle(), bgra, width, height, stride);
    }
    int SetFps(int fps) const { return Entries().rtc_set_fps(Handle(), fps); }
    int SetMonitor(int monitor) const { return Entries().rtc_set_monitor(Handle(), monitor); }
    int ActivateBlackScreen(const char* message, const char* windowTitle) const
    {
        return Entries().rtc_set_activate_BlackScreen(Handle(), message, windowTitle);
    }
    int DeactivateBlackScreen() const { return Entries().rtc_set_deactivate_BlackScreen(Handle()); }
    int BlackScreenStatus() const { return Entries().rtc_get_blackScreen_status(Handle()); }
    uint64_t Handle() const { return m_owned.Get(); }
    explicit operator bool() const { return Handle() != 0; }

private:
    friend class Engine;
    const Api& Entries() const { return *m_owned.Entries(); }
    static void OnRequest(void* arg, uint64_t, int width, int height)
    {
        const auto slot = detail::Slot<RequestHandler>::Hold(arg);
        if (slot->state)
            slot->state(width, height);
    }

    detail::Owned<detail::FreeSource> m_owned;
    std::shared_ptr<detail::Slot<RequestHandler>> m_slot;
};

class AudioModule {
public:
    AudioModule() = default;
    AudioModule(const Api& api, uint64_t handle) : m_owned(api, handle) {}
    // 0 = ok for each, as in the C interface.
    int Init() const { return Entries().rtc_audio_module_init(Handle()); }
    int InitPlayout() const { return Entries().rtc_audio_module_init_playout(Handle()); }
    int StartPlayout() const { return Entries().rtc_audio_module_start_playout(Handle()); }
    int StopPlayout() const { return Entries().rtc_audio_module_stop_playout(Handle()); }
    int Terminate() const { return Entries().rtc_audio_module_terminate(Handle()); }
    bool IsPlaying() const { return Entries().rtc_audio_module_is_playing(Handle()) == 1; }
    uint64_t Handle() const { return m_owned.Get(); }
    explicit operator bool() const { return Handle() != 0; }

private:
    const Api& Entries() const { return *m_owned.Entries(); }
    detail::Owned<detail::FreeAudioModule> m_owned;
};

class IceServers {
public:
    IceServers() = default;
    IceServers(const Api& api, uint64_t handle) : m_owned(api, handle) {}
    // 0 = added, -1 = refused.
    int Add(const char* url, const char* user = nullptr, const char* password = nullptr) const
    {
        return m_owned.Entries()->rtc_add_iceserver(Handle(), url, user, password);
    }
    uint64_t Handle() const { return m_owned.Get(); }

private:
    detail::Owned<detail::FreeIceServers> m_owned;
};

struct PeerEvents {
    std::function<void(StreamView stream)> OnAddStream;
    std::function<void(StreamView stream)> OnRemoveStream;
    // A channel the remote side opened, now owned by the handler (keep it, or
    // it closes). Its messages wait in the engine until it is observed.
    std::function<void(DataChannel channel)> OnDataChannel;
    std::function<void(int state)> OnIceState;       // RTC_ICE_*
    std::function<void(Candidate candidate)> OnCandidate;
    std::function<void(int state)> OnGatheringState; // RTC_GATHERING_*
    // An offer or answer was made; an empty Sdp when it could not be.
    std::function<void(Sdp sdp)> OnDescriptionCreated;
    std::function<void(bool applied)> OnDescriptionSet;
};

// A peer connection; closed (with its channels) on destruction.
class PeerConnection {
public:
    PeerConnection() = default;
    ~PeerConnection() { m_owned.Reset(); }
    PeerConnection(PeerConnection&&) noexcept = default;
    PeerConnection& operator=(PeerConnection&&) noexcept = default;

    int AddStream(const StreamView& stream) const { return Entries().rtc_add_stream(Handle(), stream.Handle()); }
    // Bitrates in kbit/s (0 = default). 0 = started; the result comes to OnDescriptionCreated.
    int CreateOffer(int startBitrate = 0, int minBitrate = 0, int maxBitrate = 0) const
    {
        const SDPCallback record = SdpRecord();
        return Entries().rtc_create_offer(Handle(), &record, startBitrate, minBitrate, maxBitrate);
    }
    int CreateAnswer(int startBitrate = 0, int minBitrate = 0, int maxBitrate = 0) const
    {
        const SDPCallback record = SdpRecord();
        return Entries().rtc_create_answer(Handle(), &record, startBitrate, minBitrate, maxBitrate);
    }
    // 0 = started; the result comes to OnDescriptionSet.
    int SetLocalDescription(const Sdp& sdp) const { return SetDescription(sdp, 1); }
    int SetRemoteDescription(const Sdp& sdp) const { return SetDescription(sdp, 0); }
    // 0 = accepted, -1 = refused.
    int AddCandidate(const Candidate& candidate) const
    {
        return Entries().rtc_add_candidate(Handle(), candidate.Handle());
    }
    // Opens in-band; an empty handler leaves messages waiting for Observe().
    DataChannel CreateDataChannel(const std::string& label, MessageHandler onMessage = {}, bool ordered = true,
                                  int priority = 0) const
    {
        DataChannel channel;
        channel.m_slot = std::make_shared<detail::Slot<DataChannel::Messages>>();
        const DCCallback record = channel.Record();
        const bool observed = static_cast<bool>(onMessage);
        if (observed)
            channel.m_slot->state.onMessage = std::make_shared<const MessageHandler>(std::move(onMessage));
        const uint64_t handle = Entries().rtc_create_datachannel(Handle(), label.c_str(), observed ? &record : nullptr,
                                                                 ordered ? 1 : 0, priority);
        channel.m_owned = detail::Owned<detail::FreeChannel>(Entries(), handle);
        return channel;
    }
    // 0 = closed; lastConnection lets the engine release process-wide state. Empty afterwards.
    int Close(bool lastConnection = false)
    {
        if (!Handle())
            return -1;
        const int result = Entries().rtc_close(Handle(), lastConnection ? 1 : 0);
        static_cast<void>(m_owned.Release());
        return result;
    }
    uint64_t Handle() const { return m_owned.Get(); }
    explicit operator bool() const { return Handle() != 0; }

private:
    friend class FactoryView;
    struct Events {
        const Api* api;
        PeerEvents handlers;
    };
    using EventSlot = detail::Slot<Events>;
    const Api& Entries() const { return *m_owned.Entries(); }
    SDPCallback SdpRecord() const { return SDPCallback{m_slot.get(), &OnCreated, &OnSet}; }
    int SetDescription(const Sdp& sdp, int local) const
    {
        const SDPCallback record = SdpRecord();
        return Entries().rtc_set_sdp(Handle(), sdp.Handle(), local, &record);
    }

    static void OnAddStream(void* arg, uint64_t stream)
    {
        const auto slot = EventSlot::Hold(arg);
        if (slot->state.handlers.OnAddStream)
            slot->state.handlers.OnAddStream(StreamView(*slot->state.api, stream));
    }
    static void OnRemoveStream(void* arg, uint64_t stream)
    {
        const auto slot = EventSlot::Hold(arg);
        if (slot->state.handlers.OnRemoveStream)
            slot->state.handlers.OnRemoveStream(StreamView(*slot->state.api, stream));
    }
    static void OnDataChannel(void* arg, uint64_t channel)
    {
        const auto slot = EventSlot::Hold(arg);
        if (slot->state.handlers.OnDataChannel)
            slot->state.handlers.OnDataChannel(DataChannel(*slot->state.api, channel));
    }
    static void OnIceState(void* arg, int state)
    {
        const auto slot = EventSlot::Hold(arg);
        if (slot->state.handlers.OnIceState)
            slot->state.handlers.OnIceState(state);
    }
    static void OnCandidate(void* arg, uint64_t candidate)
    {
        const auto slot = EventSlot::Hold(arg);
        if (slot->state.handlers.OnCandidate)
            slot->state.handlers.OnCandidate(Candidate(*slot->state.api, candidate));
    }
    static void OnGatheringState(void* arg, int state)
    {
        const auto slot = EventSlot::Hold(arg);
        if (slot->state.handlers.OnGatheringState)
            slot->state.handlers.OnGatheringState(state);
    }
    static void OnCreated(void* arg, uint64_t sdp, int kind)
    {
        const auto slot = EventSlot::Hold(arg);
        if (slot->state.handlers.OnDescriptionCreated)
            slot->state.handlers.OnDescriptionCreated(kind == RTC_SDP_SUCCESS ? Sdp(*slot->state.api, sdp) : Sdp());
    }
    static void OnSet(void* arg, int kind)
    {
        const auto slot = EventSlot::Hold(arg);
        if (slot->state.handlers.OnDescriptionSet)
            slot->state.handlers.OnDescriptionSet(kind == RTC_SDP_SUCCESS);
    }

    detail::Owned<detail::FreeConnection> m_owned;
    std::shared_ptr<EventSlot> m_slot;
};

// What a factory makes; FactoryView also serves a factory someone else owns.
class FactoryView {
public:
    FactoryView() = default;
    FactoryView(const Api& api, uint64_t handle) : m_api(&api), m_handle(handle) {}
    // "VP8" or "H264", for tracks made afterwards. 0 = ok.
    int SetVideoCodec(const char* codec) const { return m_api->rtc_set_video_codec(m_handle, codec); }
    // ice may be null: no STUN/TURN servers.
    PeerConnection CreatePeerConnection(PeerEvents events, const IceServers* ice = nullptr) const
    {
        PeerConnection pc;
        pc.m_slot = std::make_shared<PeerConnection::EventSlot>(m_api, std::move(events));
        const PeerConnectionCallback record{pc.m_slot.get(),
                                            &PeerConnection::OnAddStream,
                                            &PeerConnection::OnRemoveStream,
                                            &PeerConnection::OnDataChannel,
                                            &PeerConnection::OnIceState,
                                            &PeerConnection::OnCandidate,
                                            &PeerConnection::OnGatheringState};
        pc.m_owned = detail::Owned<detail::FreeConnection>(
            *m_api, m_api->rtc_create_peerconnection(m_handle, ice ? ice->Handle() : 0, &record));
        return pc;
    }
    Stream CreateStream(const char* label) const { return Stream(*m_api, m_api->rtc_create_stream(m_handle, label)); }
    Track CreateVideoTrack(const VideoSource& source, const char* label) const
    {
        return Track(*m_api, m_api->rtc_create_videotrack(m_handle, source.Handle(), label));
    }
    // From the factory's audio module (a test tone when it has no capture device).
    Track CreateAudioTrack(const char* label) const
    {
        return Track(*m_api, m_api->rtc_create_audiotrack(m_handle, label));
    }
    uint64_t Handle() const { return m_handle; }
    explicit operator bool() const { return m_handle != 0; }

protected:
    const Api* m_api = nullptr;
    uint64_t m_handle = 0;
};

// A factory destroyed with this object (connections keep what they need).
class Factory : public FactoryView {
public:
    Factory() = default;
    Factory(const Api& api, uint64_t handle) : FactoryView(api, handle), m_owned(api, handle) {}
    Factory(Factory&& other) noexcept : FactoryView(other), m_owned(std::move(other.m_owned)) { other.m_handle = 0; }
    Factory& operator=(Factory&& other) noexcept
    {
        m_owned = std::move(other.m_owned);
        FactoryView::operator=(other);
        other.m_handle = 0;
        return *this;
    }
    // Destroys it now; 0 = destroyed. Empty afterwards.
    int Destroy()
    {
        m_handle = 0;
        return m_owned.Reset();
    }

private:
    detail::Owned<detail::FreeFactory> m_owned;
};

// The engine library as bound through an Api table: where everything starts.
class Engine {
public:
    explicit Engine(const Api& api = Api::Linked()) : m_api(&api) {}
    const Api& Entries() const { return *m_api; }

    // 0 = ready; safe to call repeatedly.
    int Init() const { return m_api->rtc_init(); }
    int MajorVersion() const
    {
        int major = 0, minor = 0, release = 0, build = 0;
        m_api->rtc_get_version(&major, &minor, &release, &build);
        return major;
    }

    AudioModule CreateAudioModule() const { return AudioModule(*m_api, m_api->rtc_create_audio_module()); }
    AudioModule CreateNullAudioModule() const { return AudioModule(*m_api, m_api->rtc_create_null_audio_module()); }
    // The factory keeps the audio module it is given for as long as it needs it.
    Factory CreateFactory(const AudioModule* audio = nullptr) const
    {
        return Factory(*m_api, m_api->rtc_create_factory(audio ? audio->Handle() : 0));
    }
    IceServers CreateIceServers() const { return IceServers(*m_api, m_api->rtc_create_iceservers()); }

    // A source fed by Push(); onRequest (optional) asks for frames at its rate.
    VideoSource CreateVirtualSource(int width, int height, int fps, VideoSource::RequestHandler onRequest = {}) const
    {
        VideoSource source;
        VideoCaptureCallback record{};
        if (onRequest) {
            source.m_slot = std::make_shared<detail::Slot<VideoSource::RequestHandler>>(std::move(onRequest));
            record = VideoCaptureCallback{source.m_slot.get(), &VideoSource::OnRequest};
        }
        source.m_owned = detail::Owned<detail::FreeSource>(
            *m_api, m_api->rtc_create_virtual_source(width, height, fps, source.m_slot ? &record : nullptr));
        return source;
    }
    // The X display ($DISPLAY) scaled to width x height; monitor 0 = the whole screen.
    VideoSource CreateCaptureSource(int width, int height, int fps, int capturer, int monitor) const
    {
        VideoSource source;
        source.m_owned = detail::Owned<detail::FreeSource>(
            *m_api, m_api->rtc_create_source(width, height, fps, capturer, monitor, 0));
        return source;
    }
    int CapturerCount() const { return m_api->rtc_capturer_count(); }
    std::string CapturerName(int index) const
    {
        return detail::ReadText(m_api->rtc_capturer_name(index, nullptr, 0),
                                [&](char* buf, int size) { m_api->rtc_capturer_name(index, buf, size); });
    }

    // type: "offer", "answer", "pranswer" or "rollback"; empty on a malformed text.
    Sdp CreateSdp(const std::string& type, const std::string& text) const
    {
        return Sdp(*m_api, m_api->rtc_create_sdp(type.c_str(), text.c_str()));
    }
    Candidate CreateCandidate(const std::string& mid, int mlineIndex, const std::string& text) const
    {
        return Candidate(*m_api, m_api->rtc_create_candidate(mid.c_str(), mlineIndex, text.c_str()));
    }

    // Views on objects someone else owns (e.g. a client's factory or track).
    FactoryView BorrowFactory(uint64_t handle) const { return FactoryView(*m_api, handle); }
    Track BorrowTrack(uint64_t handle) const { return Track(*m_api, handle); }

private:
    const Api* m_api;
};

} // namespace qora::cpp
