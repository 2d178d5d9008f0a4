/*
 * Implements the two-peer harness over the engine's C++ layer. Each Peer builds an engine, a
 * factory and a connection, and turns the connection's events into fields recorded under its
 * Monitor plus calls to its outgoing hooks. An offer goes out through OnLocalDescription to the
 * other side's AcceptDescription, which answers, and the answer comes back the same way;
 * candidates go from OnLocalCandidate to AcceptCandidate. Connection calls are made under the
 * lock, while hooks, message hooks and closes run outside it, so they may call back into either
 * peer.
 */
#include "EnginePair.h"

#include <cstdlib>
#include <cstring>

namespace qora::test {

// The null module is made only when none is given, and it is kept in a member so the factory's
// pointer stays valid; the connection is made last because its events already capture this.
Peer::Peer(std::string name, const rtc::AudioModule* audio) : m_name(std::move(name))
{
    m_engine.Init();
    if (!audio)
        m_nullAudio = m_engine.CreateNullAudioModule();
    m_factory = m_engine.CreateFactory(audio ? audio : &m_nullAudio);
    m_pc = m_factory.CreatePeerConnection(Events());
}

Peer::~Peer()
{
    CloseConnection(); // no handler runs on a half-destroyed peer
}

rtc::PeerEvents Peer::Events()
{
    rtc::PeerEvents e;
    e.OnAddStream = [this](rtc::StreamView stream) {
        m_monitor.Update([&] { remoteStreams.push_back(stream); });
        if (OnRemoteStream)
            OnRemoteStream(stream);
    };
    e.OnDataChannel = [this](rtc::DataChannel channel) {
        const std::string label = channel.Label();
        m_monitor.Update([&] {
            // A remote channel whose label is already in the map replaces that entry's channel and
            // handle; the recorder observes the stored channel.
            Channel& entry = m_channels[label];
            entry.handle = channel.Handle();
            entry.channel = std::move(channel);
            entry.channel.Observe(Recorder(label));
            remoteChannels.push_back(label);
        });
    };
    e.OnIceState = [this](int state) { m_monitor.Update([&] { iceStates.push_back(state); }); };
    e.OnCandidate = [this](rtc::Candidate candidate) {
        const std::string text = candidate.Text();
        // A candidate with empty text is neither recorded nor forwarded.
        if (text.empty())
            return;
        const std::string mid = candidate.Mid();
        const int mline = candidate.MLineIndex();
        m_monitor.Update([&] { localCandidates.push_back(text); });
        if (OnLocalCandidate)
            OnLocalCandidate(mid, mline, text);
    };
    e.OnDescriptionCreated = [this](rtc::Sdp sdp) {
        if (!sdp) {
            m_monitor.Update([&] { ++createDescriptionFailures; });
            return;
        }
        {
            // Only setting the local description is locked. The hook runs after release, so
            // relaying to the other peer never holds this peer's lock while it takes that one's.
            auto lock = Lock();
            m_pc.SetLocalDescription(sdp);
        }
        if (OnLocalDescription)
            OnLocalDescription(sdp.Type(), sdp.Text());
    };
    e.OnDescriptionSet = [this](bool applied) {
        if (!applied)
            m_monitor.Update([&] { ++setDescriptionFailures; });
    };
    return e;
}

const Peer::Channel* Peer::Find(const std::string& label) const
{
    // Callers hold the lock; the returned pointer is read only while it is held.
    const auto it = m_channels.find(label);
    return it == m_channels.end() ? nullptr : &it->second;
}

rtc::MessageHandler Peer::Recorder(const std::string& label)
{
    // The hook is copied under the lock and called after it, so OnMessage may replace it while an
    // older one runs. The hook may also call Send or CloseChannel, which take the same
    // non-recursive lock.
    return [this, label](std::string_view bytes) {
        std::shared_ptr<const MessageHook> hook;
        m_monitor.Update([&] {
            if (m_record)
                messages.emplace_back(label, std::string(bytes));
            hook = m_messageHook;
        });
        if (hook && *hook)
            (*hook)(label, bytes);
    };
}

// The connection is used under the lock (none of these calls waits for a
// handler); only closing happens outside it.
void Peer::AcceptDescription(const std::string& type, const std::string& sdp)
{
    auto lock = Lock();
    m_pc.SetRemoteDescription(m_engine.CreateSdp(type, sdp));
    // An offer is answered at once; the answer returns through OnDescriptionCreated, which sets it
    // locally and passes it to OnLocalDescription.
    if (type == "offer")
        m_pc.CreateAnswer();
}

int Peer::AcceptCandidate(const std::string& mid, int mlineIndex, const std::string& candidate)
{
    auto lock = Lock();
    return m_pc.AddCandidate(m_engine.CreateCandidate(mid, mlineIndex, candidate));
}

void Peer::AddMedia(int width, int height, int fps, const char* audioLabel)
{
    auto lock = Lock();
    m_source = m_engine.CreateVirtualSource(width, height, fps);
    m_stream = m_factory.CreateStream("ARDAMS");
    m_stream.AddVideoTrack(m_factory.CreateVideoTrack(m_source, "ARDAMSv0"));
    if (audioLabel)
        m_stream.AddAudioTrack(m_factory.CreateAudioTrack(audioLabel));
    m_pc.AddStream(m_stream);
}

void Peer::StartOffer()
{
    auto lock = Lock();
    m_pc.CreateOffer();
}

uint64_t Peer::CreateChannel(const std::string& label, int priority)
{
    auto lock = Lock();
    // A repeated label replaces the earlier channel in its entry.
    Channel& entry = m_channels[label];
    entry.channel = m_pc.CreateDataChannel(label, Recorder(label), true, priority);
    entry.handle = entry.channel.Handle();
    return entry.handle;
}

uint64_t Peer::ChannelHandle(const std::string& label) const
{
    auto lock = Lock();
    const Channel* c = Find(label);
    // Unknown labels give 0 here, -1 from ChannelState and BufferedAmount, and false from the
    // senders.
    return c ? c->handle : 0;
}

int Peer::ChannelState(const std::string& label) const
{
    auto lock = Lock();
    const Channel* c = Find(label);
    return c ? c->channel.State() : -1;
}

bool Peer::Send(const std::string& label, std::string_view bytes) const
{
    auto lock = Lock();
    const Channel* c = Find(label);
    return c && c->channel.Send(bytes);
}

bool Peer::SendText(const std::string& label, std::string_view text) const
{
    auto lock = Lock();
    const Channel* c = Find(label);
    return c && c->channel.SendText(text);
}

int64_t Peer::BufferedAmount(const std::string& label) const
{
    auto lock = Lock();
    const Channel* c = Find(label);
    return c ? c->channel.BufferedAmount() : -1;
}

std::optional<rtc::ChannelStatistics> Peer::ChannelStatistics(const std::string& label) const
{
    auto lock = Lock();
    const Channel* c = Find(label);
    return c ? c->channel.Statistics() : std::nullopt;
}

int Peer::CloseChannel(const std::string& label)
{
    rtc::DataChannel closing;
    {
        auto lock = Lock();
        // The channel is moved out, but the entry keeps its handle, so ChannelHandle still reports
        // it after the close.
        const auto it = m_channels.find(label);
        if (it != m_channels.end())
            closing = std::move(it->second.channel);
    }
    // Outside the lock: closed from another thread, the close waits for a
    // running handler, which may be waiting for the lock.
    return closing.Close();
}

void Peer::OnMessage(MessageHook hook)
{
    auto lock = Lock();
    m_messageHook = std::make_shared<const MessageHook>(std::move(hook));
}

bool Peer::WaitOpen(const std::vector<std::string>& labels, std::chrono::milliseconds timeout) const
{
    return qora::test::WaitFor(
        [&] {
            // Each ChannelState call takes the lock, so this must not run while Lock() is held. An
            // empty label list counts as open at once.
            for (const auto& label : labels)
                if (ChannelState(label) != RTC_DC_OPEN)
                    return false;
            return true;
        },
        timeout, 20ms);
}

int Peer::CloseConnection(bool lastConnection)
{
    rtc::PeerConnection closing;
    {
        auto lock = Lock();
        // m_pc is emptied under the lock before the close starts, and the close runs unlocked so a
        // handler waiting for the lock can finish.
        closing = std::move(m_pc);
    }
    return closing.Close(lastConnection);
}

void Connect(Peer& a, Peer& b)
{
    // The lambdas hold references, so both peers must outlive the negotiation; set these before
    // StartOffer.
    a.OnLocalDescription = [&b](const std::string& type, const std::string& sdp) { b.AcceptDescription(type, sdp); };
    b.OnLocalDescription = [&a](const std::string& type, const std::string& sdp) { a.AcceptDescription(type, sdp); };
    a.OnLocalCandidate = [&b](const std::string& mid, int line, const std::string& c) { b.AcceptCandidate(mid, line, c); };
    b.OnLocalCandidate = [&a](const std::string& mid, int line, const std::string& c) { a.AcceptCandidate(mid, line, c); };
}

// ---- frames

bool FrameProbe::Attach(const rtc::Track& track)
{
    rtc::FrameHandlers handlers;
    handlers.OnSize = [this](int w, int h) { m_monitor.Update([&] { sizesSet.emplace_back(w, h); }); };
    handlers.OnFrame = [this](const uint8_t* pixels, int w, int h) {
        // The alpha scan runs on the copy before the lock is taken. Bytes 3, 7, 11 and so on are
        // the alpha bytes, so a 2×1 frame checks bytes 3 and 7 and stops at the first one that is
        // not 0xFF.
        std::vector<uint8_t> copy(pixels, pixels + size_t(w) * size_t(h) * 4); // reads the whole tight frame
        bool opaque = true;
        for (size_t i = 3; i < copy.size() && opaque; i += 4)
            opaque = copy[i] == 0xFF;
        m_monitor.Update([&] {
            // This only ever goes from true to false, so one translucent frame marks the whole
            // run.
            alphaOpaque = alphaOpaque && opaque;
            ++frames;
            width = w;
            height = h;
            last = std::move(copy);
        });
    };
    m_renderer = track.AddRenderer(std::move(handlers));
    return static_cast<bool>(m_renderer);
}

uint32_t FrameProbe::Pixel(int x, int y) const
{
    auto lock = Lock();
    return PixelLocked(x, y);
}

uint32_t FrameProbe::PixelLocked(int x, int y) const
{
    uint32_t v = 0;
    // Example: at width 640, pixel (10, 2) starts at (2·640 + 10)·4 = 5160 and needs 5164 bytes in
    // last; otherwise the result is 0.
    const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
    if (at + 4 <= last.size())
        std::memcpy(&v, last.data() + at, 4);
    return v;
}

std::vector<uint8_t> TwoColourFrame(int width, int height, uint32_t left, uint32_t right)
{
    std::vector<uint8_t> frame(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // width / 2 rounds down, so for width 5, columns 0–1 are left and 2–4 are right.
            const uint32_t v = x < width / 2 ? left : right;
            std::memcpy(&frame[(size_t(y) * size_t(width) + size_t(x)) * 4], &v, 4);
        }
    return frame;
}

bool ColourNear(uint32_t got, uint32_t want, int tolerance)
{
    for (int i = 0; i < 3; i++) {
        // Only the low three bytes are compared. Example: 0x00FF8000 against 0x00F07A00 differs by
        // 0, 6 and 15, all within 40, so the result is true.
        const int g = int((got >> (8 * i)) & 0xFF), w = int((want >> (8 * i)) & 0xFF);
        if (std::abs(g - w) > tolerance)
            return false;
    }
    return true;
}

} // namespace qora::test
