// An engine peer connection for two-peer tests, on the C++ layer over the
// engine: it signals through two hooks (to another Peer with Connect(), or
// to whatever relays for the test), keeps its channels by label and records
// what it sees. The offering side streams and opens channels; the answering
// side answers every offer it is given.
#pragma once

#include "Wait.h"

#include <QuorvelQORA.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qora::test {

namespace rtc = qora::cpp;

class Peer {
public:
    // audio: the factory's audio module; none = a null output (tests run without sound).
    explicit Peer(std::string name, const rtc::AudioModule* audio = nullptr);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Outgoing signalling; set before anything is negotiated. Run on the
    // connection's thread.
    std::function<void(const std::string& type, const std::string& sdp)> OnLocalDescription;
    std::function<void(const std::string& mid, int mlineIndex, const std::string& candidate)> OnLocalCandidate;
    // A stream the remote side sends, after it is recorded (connection thread).
    std::function<void(rtc::StreamView stream)> OnRemoteStream;
    // Incoming signalling: a description (an offer is answered) and a candidate.
    void AcceptDescription(const std::string& type, const std::string& sdp);
    // The engine's answer: 0 = accepted, -1 = refused.
    int AcceptCandidate(const std::string& mid, int mlineIndex, const std::string& candidate);

    // "VP8" or "H264" for the video made afterwards; 0 = ok.
    int SetVideoCodec(const char* codec) const { return m_factory.SetVideoCodec(codec); }
    // A stream of a virtual video source (and an audio track when audioLabel is given).
    void AddMedia(int width, int height, int fps, const char* audioLabel = nullptr);
    void StartOffer();
    // 0 when the engine refused.
    uint64_t CreateChannel(const std::string& label, int priority = 0);

    // Channels by label, our own and those the remote opened.
    uint64_t ChannelHandle(const std::string& label) const;
    int ChannelState(const std::string& label) const;
    bool Send(const std::string& label, std::string_view bytes) const;     // binary
    bool SendText(const std::string& label, std::string_view text) const; // text
    int64_t BufferedAmount(const std::string& label) const;
    std::optional<rtc::ChannelStatistics> ChannelStatistics(const std::string& label) const;
    // Closes one channel (also from inside its own handler); the result of the close.
    int CloseChannel(const std::string& label);
    // Messages are kept in `messages` unless turned off (benchmarks moving
    // many megabytes); the OnMessage hook runs either way.
    void RecordMessages(bool on) { m_record = on; }
    // Runs after each message (on any channel) is recorded, on its channel's thread.
    void OnMessage(std::function<void(const std::string& label, std::string_view bytes)> hook);
    // Polls (bounded) until every label names an open channel.
    bool WaitOpen(const std::vector<std::string>& labels, std::chrono::milliseconds timeout = kWait) const;

    // Closes the connection (also from inside one of its handlers).
    int CloseConnection(bool lastConnection = false);
    const rtc::PeerConnection& Connection() const { return m_pc; }
    const rtc::VideoSource& Source() const { return m_source; }
    const rtc::Engine& Engine() const { return m_engine; }
    const std::string& Name() const { return m_name; }

    // What was seen, read under Lock() (or inside WaitFor's predicate).
    std::unique_lock<std::mutex> Lock() const { return m_monitor.Lock(); }
    template <class Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds timeout = kWait)
    {
        return m_monitor.WaitFor(pred, timeout);
    }
    std::vector<int> iceStates;
    std::vector<std::string> localCandidates;
    std::vector<rtc::StreamView> remoteStreams;
    std::vector<std::string> remoteChannels;                   // labels, as the engine reports them
    std::vector<std::pair<std::string, std::string>> messages; // (label, bytes)
    int setDescriptionFailures = 0;
    int createDescriptionFailures = 0;

private:
    using MessageHook = std::function<void(const std::string& label, std::string_view bytes)>;
    struct Channel {
        rtc::DataChannel channel;
        uint64_t handle = 0; // kept after a close, for checks on the stale handle
    };
    rtc::PeerEvents Events();
    rtc::MessageHandler Recorder(const std::string& label);
    const Channel* Find(const std::string& label) const;

    const std::string m_name;
    const rtc::Engine m_engine;
    mutable Monitor m_monitor;
    rtc::AudioModule m_nullAudio;
    rtc::Factory m_factory;
    rtc::VideoSource m_source;
    rtc::Stream m_stream;
    rtc::PeerConnection m_pc;
    std::map<std::string, Channel> m_channels;
    std::shared_ptr<const MessageHook> m_messageHook;
    std::atomic<bool> m_record{true};
};

// Each peer's signalling goes straight to the other.
void Connect(Peer& a, Peer& b);

// A renderer that keeps the frames' sizes and the last frame's pixels.
class FrameProbe {
public:
    FrameProbe() = default;
    ~FrameProbe() { m_renderer.Detach(); } // before the state it writes goes
    // True when the engine took the renderer.
    bool Attach(const rtc::Track& track);
    template <class Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds timeout = kWait)
    {
        return m_monitor.WaitFor(pred, timeout);
    }
    std::unique_lock<std::mutex> Lock() const { return m_monitor.Lock(); }
    // BGRA of pixel (x, y) of the last frame (takes the lock).
    uint32_t Pixel(int x, int y) const;
    // The same, for use where the lock is held.
    uint32_t PixelLocked(int x, int y) const;

    // Under Lock():
    int frames = 0;
    int width = 0, height = 0;
    std::vector<std::pair<int, int>> sizesSet; // set_size calls
    std::vector<uint8_t> last;
    bool alphaOpaque = true; // every pixel of every frame had alpha 0xFF

private:
    mutable Monitor m_monitor;
    rtc::Renderer m_renderer;
};

// A frame whose left half is one colour and right half another (BGRA values).
std::vector<uint8_t> TwoColourFrame(int width, int height, uint32_t left, uint32_t right);
bool ColourNear(uint32_t gotBgra, uint32_t wantBgra, int tolerance = 40);

} // namespace qora::test
