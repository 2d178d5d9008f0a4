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
#include <type_traits>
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

// A handle with the table to call it through; copies freely, owns nothing.
class View {
public:
    View() = default;
    View(const Api& api, uint64_t handle) : m_api(&api), m_handle(handle) {}
    uint64_t Handle() const { return m_handle; }
    explicit operator bool() const { return m_handle != 0; }

protected:
    const Api& Entries() const { return *m_api; }
    const Api* m_api = nullptr;
    uint64_t m_handle = 0;
};

// A view that owns its handle: Free releases it on destruction; a move
// leaves an empty view behind, and a move-assignment frees what it replaces.
// A class adding callback state destroys in its own destructor, so the
// handle goes before the state its callbacks use.
template <class Base, class Free>
class Owning : public Base {
public:
    Owning() = default;
    Owning(const Api& api, uint64_t handle) : Base(api, handle) {}
    ~Owning() { Destroy(); }
    Owning(Owning&& other) noexcept : Base(other) { other.m_handle = 0; }
    Owning& operator=(Owning&& other) noexcept
    {
        if (this != &other) {
            Destroy();
            Base::operator=(other);
            other.m_handle = 0;
        }
        return *this;
    }
    // Frees it now: what the C call returned, -1 when empty. Empty afterwards.
    int Destroy() { return this->m_handle ? Free::Call(*this->m_api, std::exchange(this->m_handle, 0)) : -1; }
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

// An owning handle with the callback state its C records point at. The
// handle goes before the state: on destruction, and on a move-assignment
// (the base is assigned before the members).
template <class Free, class State>
class OwningWithSlot : public Owning<View, Free> {
public:
    using Owning<View, Free>::Owning;
    OwningWithSlot() = default;
    ~OwningWithSlot() { this->Destroy(); }
    OwningWithSlot(OwningWithSlot&&) noexcept = default;
    OwningWithSlot& operator=(OwningWithSlot&&) noexcept = default;

protected:
    std::shared_ptr<Slot<State>> m_slot;
};

// The message handler of a channel; replaced under its lock.
struct ChannelMessages {
    std::mutex lock;
    std::shared_ptr<const std::function<void(std::string_view bytes)>> onMessage;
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
class Sdp : public detail::View {
public:
    using View::View;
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
};

// An ICE candidate made or accepted by the engine (owned like an Sdp).
class Candidate : public detail::View {
public:
    using View::View;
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
};

// One whole message, binary-safe; the bytes are valid during the call only.
using MessageHandler = std::function<void(std::string_view bytes)>;

struct ChannelStatistics {
    int64_t maxSendQueueSize = 0, messagesSent = 0, messagesReceived = 0, bytesSent = 0, bytesReceived = 0;
};

class DataChannel : public detail::OwningWithSlot<detail::FreeChannel, detail::ChannelMessages> {
public:
    DataChannel() = default;
    // Takes over a channel handle, e.g. one the remote side opened.
    DataChannel(const Api& api, uint64_t handle) : OwningWithSlot(api, handle)
    {
        m_slot = std::make_shared<MessageSlot>();
    }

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
        return m_api->rtc_datachannel_observe(m_handle, &record);
    }
    // Binary (rtc_send_dataByte) or text (rtc_send_data); true when queued.
    bool Send(std::string_view bytes) const
    {
        return m_api->rtc_send_dataByte(m_handle, reinterpret_cast<const uint8_t*>(bytes.data()),
                                        static_cast<int>(bytes.size())) != 0;
    }
    bool SendText(std::string_view text) const
    {
        return m_api->rtc_send_data(m_handle, text.data(), static_cast<int>(text.size())) != 0;
    }
    int State() const { return m_api->rtc_get_datachannel_state(m_handle); }
    std::string Label() const
    {
        return detail::ReadText(m_api->rtc_get_datachannel_label(m_handle, nullptr, 0),
                                [&](char* buf, int size) { m_api->rtc_get_datachannel_label(m_handle, buf, size); });
    }
    int64_t BufferedAmount() const { return m_api->rtc_get_buffered_amount(m_handle); }
    std::optional<ChannelStatistics> Statistics() const
    {
        ChannelStatistics s;
        if (!m_api->rtc_get_dc_statistics(m_handle, &s.maxSendQueueSize, &s.messagesSent, &s.messagesReceived,
                                           &s.bytesSent, &s.bytesReceived))
            return std::nullopt;
        return s;
    }
    // 0 = closed; -1 when the engine refused (or nothing was open). Empty afterwards.
    int Close() { return Destroy(); }

private:
    friend class PeerConnection;
    using MessageSlot = detail::Slot<detail::ChannelMessages>;
    DCCallback Record() const { return DCCallback{m_slot.get(), &DataChannel::OnMessage}; }
    static void OnMessage(void* arg, const uint8_t* data, int length)
    {
        const auto slot = MessageSlot::Hold(arg);
        std::shared_ptr<const MessageHandler> handler;
        {
            std::lock_guard lock(slot->state.lock);
            handler = slot->state.onMessage;
        }
        if (handler && *handler)
            (*handler)(std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(length)));
    }
};

struct FrameHandlers {
    // Before the first frame and whenever the size changes.
    std::function<void(int width, int height)> OnSize;
    // width*height BGRA pixels, tight rows, top row first; valid during the call only.
    std::function<void(const uint8_t* pixels, int width, int height)> OnFrame;
};

// A renderer attached to a video track (the handle is the track's); detached
// on destruction. A track has one renderer: attaching another replaces it
// (and detaching either ends both). False when the engine refused it.
class Renderer : public detail::OwningWithSlot<detail::DetachRenderer, FrameHandlers> {
public:
    int Detach() { return Destroy(); }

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
};

// A track: owned by its stream or connection, never destroyed on its own.
class Track : public detail::View {
public:
    using View::View;
    // 1 = on, 0 = off (see rtc_track_setstate). 0 = ok.
    int SetEnabled(bool on) const { return m_api->rtc_track_setstate(m_handle, on ? 1 : 0); }
    Renderer AddRenderer(FrameHandlers handlers) const
    {
        Renderer r;
        r.m_slot = std::make_shared<detail::Slot<FrameHandlers>>(std::move(handlers));
        const VideoRendererCallback record{r.m_slot.get(), &Renderer::OnSize, &Renderer::OnFrame};
        if (m_api->rtc_add_renderer(m_handle, &record) == 0)
            static_cast<detail::View&>(r) = *this;
        return r;
    }
};

// The tracks of a stream; a remote stream belongs to its connection.
class StreamView : public detail::View {
public:
    using View::View;
    // index 0 for the video track, 1 for the audio track (as in the C interface).
    Track VideoTrack(int index = 0) const { return Track(*m_api, m_api->rtc_get_videotrack(m_handle, index)); }
    Track AudioTrack(int index = 1) const { return Track(*m_api, m_api->rtc_get_audiotrack(m_handle, index)); }
};

// A local stream, destroyed with this object.
class Stream : public detail::Owning<StreamView, detail::FreeStream> {
public:
    using Owning::Owning;
    int AddVideoTrack(const Track& t) const { return m_api->rtc_add_videotrack(m_handle, t.Handle()); }
    int AddAudioTrack(const Track& t) const { return m_api->rtc_add_audiotrack(m_handle, t.Handle()); }
    int StopStreaming() const { return m_api->rtc_stop_streaming(m_handle); }
};

// A video source (a virtual one fed by Push, or an X display), destroyed
// with this object.
// The engine asks a virtual source for a frame of this size at its rate.
using FrameRequestHandler = std::function<void(int width, int height)>;

class VideoSource : public detail::OwningWithSlot<detail::FreeSource, FrameRequestHandler> {
public:

    // bgra: height rows of stride bytes (0 = width*4). 0 = accepted.
    int Push(const uint8_t* bgra, int width, int height, int stride = 0) const
    {
        return m_api->rtc_push_frame(m_handle, bgra, width, height, stride);
    }
    int SetFps(int fps) const { return m_api->rtc_set_fps(m_handle, fps); }
    int SetMonitor(int monitor) const { return m_api->rtc_set_monitor(m_handle, monitor); }
    int ActivateBlackScreen(const char* message, const char* windowTitle) const
    {
        return m_api->rtc_set_activate_BlackScreen(m_handle, message, windowTitle);
    }
    int DeactivateBlackScreen() const { return m_api->rtc_set_deactivate_BlackScreen(m_handle); }
    int BlackScreenStatus() const { return m_api->rtc_get_blackScreen_status(m_handle); }

private:
    friend class Engine;
    static void OnRequest(void* arg, uint64_t, int width, int height)
    {
        const auto slot = detail::Slot<FrameRequestHandler>::Hold(arg);
        if (slot->state)
            slot->state(width, height);
    }
};

class AudioModule : public detail::Owning<detail::View, detail::FreeAudioModule> {
public:
    using Owning::Owning;
    // 0 = ok for each, as in the C interface.
    int Init() const { return m_api->rtc_audio_module_init(m_handle); }
    int InitPlayout() const { return m_api->rtc_audio_module_init_playout(m_handle); }
    int StartPlayout() const { return m_api->rtc_audio_module_start_playout(m_handle); }
    int StopPlayout() const { return m_api->rtc_audio_module_stop_playout(m_handle); }
    int Terminate() const { return m_api->rtc_audio_module_terminate(m_handle); }
    bool IsPlaying() const { return m_api->rtc_audio_module_is_playing(m_handle) == 1; }
};

class IceServers : public detail::Owning<detail::View, detail::FreeIceServers> {
public:
    using Owning::Owning;
    // 0 = added, -1 = refused.
    int Add(const char* url, const char* user = nullptr, const char* password = nullptr) const
    {
        return m_api->rtc_add_iceserver(m_handle, url, user, password);
    }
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

namespace detail {
struct ConnectionEvents {
    const Api* api;
    PeerEvents handlers;
};
} // namespace detail

// A peer connection; closed (with its channels) on destruction.
class PeerConnection : public detail::OwningWithSlot<detail::FreeConnection, detail::ConnectionEvents> {
public:

    int AddStream(const StreamView& stream) const { return m_api->rtc_add_stream(m_handle, stream.Handle()); }
    // Bitrates in kbit/s (0 = default). 0 = started; the result comes to OnDescriptionCreated.
    int CreateOffer(int startBitrate = 0, int minBitrate = 0, int maxBitrate = 0) const
    {
        const SDPCallback record = SdpRecord();
        return m_api->rtc_create_offer(m_handle, &record, startBitrate, minBitrate, maxBitrate);
    }
    int CreateAnswer(int startBitrate = 0, int minBitrate = 0, int maxBitrate = 0) const
    {
        const SDPCallback record = SdpRecord();
        return m_api->rtc_create_answer(m_handle, &record, startBitrate, minBitrate, maxBitrate);
    }
    // 0 = started; the result comes to OnDescriptionSet.
    int SetLocalDescription(const Sdp& sdp) const { return SetDescription(sdp, 1); }
    int SetRemoteDescription(const Sdp& sdp) const { return SetDescription(sdp, 0); }
    // 0 = accepted, -1 = refused.
    int AddCandidate(const Candidate& candidate) const { return m_api->rtc_add_candidate(m_handle, candidate.Handle()); }
    // Opens in-band; an empty handler leaves messages waiting for Observe().
    DataChannel CreateDataChannel(const std::string& label, MessageHandler onMessage = {}, bool ordered = true,
                                  int priority = 0) const
    {
        auto slot = std::make_shared<DataChannel::MessageSlot>();
        const bool observed = static_cast<bool>(onMessage);
        if (observed)
            slot->state.onMessage = std::make_shared<const MessageHandler>(std::move(onMessage));
        const DCCallback record{slot.get(), &DataChannel::OnMessage};
        DataChannel channel(*m_api, m_api->rtc_create_datachannel(m_handle, label.c_str(), observed ? &record : nullptr,
                                                                  ordered ? 1 : 0, priority));
        channel.m_slot = std::move(slot);
        return channel;
    }
    // 0 = closed; lastConnection lets the engine release process-wide state. Empty afterwards.
    int Close(bool lastConnection = false)
    {
        return m_handle ? m_api->rtc_close(std::exchange(m_handle, 0), lastConnection ? 1 : 0) : -1;
    }

private:
    friend class FactoryView;
    using EventSlot = detail::Slot<detail::ConnectionEvents>;
    SDPCallback SdpRecord() const { return SDPCallback{m_slot.get(), &OnCreated, &OnSet}; }
    int SetDescription(const Sdp& sdp, int local) const
    {
        const SDPCallback record = SdpRecord();
        return m_api->rtc_set_sdp(m_handle, sdp.Handle(), local, &record);
    }

    // The C callback for one PeerEvents member: the handler, when set, gets
    // the callback's arguments, or a Value made from the handle it carries.
    template <auto Member, class Value = void, class... Args>
    static void Forward(void* arg, Args... args)
    {
        const auto slot = EventSlot::Hold(arg);
        const auto& handler = slot->state.handlers.*Member;
        if (!handler)
            return;
        if constexpr (std::is_void_v<Value>)
            handler(args...);
        else
            handler(Value(*slot->state.api, args...));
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
};

// What a factory makes; a FactoryView also serves a factory someone else owns.
class FactoryView : public detail::View {
public:
    using View::View;
    // "VP8" or "H264", for tracks made afterwards. 0 = ok.
    int SetVideoCodec(const char* codec) const { return m_api->rtc_set_video_codec(m_handle, codec); }
    // ice may be null: no STUN/TURN servers.
    PeerConnection CreatePeerConnection(PeerEvents events, const IceServers* ice = nullptr) const
    {
        auto slot = std::make_shared<PeerConnection::EventSlot>(m_api, std::move(events));
        using P = PeerConnection;
        const PeerConnectionCallback record{slot.get(),
                                            &P::Forward<&PeerEvents::OnAddStream, StreamView, uint64_t>,
                                            &P::Forward<&PeerEvents::OnRemoveStream, StreamView, uint64_t>,
                                            &P::Forward<&PeerEvents::OnDataChannel, DataChannel, uint64_t>,
                                            &P::Forward<&PeerEvents::OnIceState, void, int>,
                                            &P::Forward<&PeerEvents::OnCandidate, Candidate, uint64_t>,
                                            &P::Forward<&PeerEvents::OnGatheringState, void, int>};
        PeerConnection pc;
        static_cast<detail::View&>(pc) =
            View(*m_api, m_api->rtc_create_peerconnection(m_handle, ice ? ice->Handle() : 0, &record));
        pc.m_slot = std::move(slot);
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
};

// A factory destroyed with this object (connections keep what they need).
using Factory = detail::Owning<FactoryView, detail::FreeFactory>;

// The engine library as bound through an Api table: where everything starts.
class Engine {
public:
    explicit Engine(const Api& api = Api::Linked()) : m_api(&api) {}
    const Api& Entries() const { return *m_api; }

    // 0 = ready; safe to call repeatedly.
    int Init() const { return m_api->rtc_init(); }

    AudioModule CreateAudioModule() const { return AudioModule(*m_api, m_api->rtc_create_audio_module()); }
    AudioModule CreateNullAudioModule() const { return AudioModule(*m_api, m_api->rtc_create_null_audio_module()); }
    // The factory keeps the audio module it is given for as long as it needs it.
    Factory CreateFactory(const AudioModule* audio = nullptr) const
    {
        return Factory(*m_api, m_api->rtc_create_factory(audio ? audio->Handle() : 0));
    }
    IceServers CreateIceServers() const { return IceServers(*m_api, m_api->rtc_create_iceservers()); }

    // A source fed by Push(); onRequest (optional) asks for frames at its rate.
    VideoSource CreateVirtualSource(int width, int height, int fps, FrameRequestHandler onRequest = {}) const
    {
        VideoSource source;
        VideoCaptureCallback record{};
        if (onRequest) {
            source.m_slot = std::make_shared<detail::Slot<FrameRequestHandler>>(std::move(onRequest));
            record = VideoCaptureCallback{source.m_slot.get(), &VideoSource::OnRequest};
        }
        static_cast<detail::View&>(source) =
            detail::View(*m_api, m_api->rtc_create_virtual_source(width, height, fps, source.m_slot ? &record : nullptr));
        return source;
    }
    // The X display ($DISPLAY) scaled to width x height; monitor 0 = the whole screen.
    VideoSource CreateCaptureSource(int width, int height, int fps, int capturer, int monitor) const
    {
        VideoSource source;
        static_cast<detail::View&>(source) =
            detail::View(*m_api, m_api->rtc_create_source(width, height, fps, capturer, monitor, 0));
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
