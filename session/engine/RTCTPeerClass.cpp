/*
 * TPeer wraps one engine peer connection for the IWebrtcClient, which it holds weakly. Create
 * builds it, then Init registers a token in CallbackRegistry and opens the connection and four
 * data channels. The token is passed as arg to the static On* callbacks, which look the peer up
 * through the registry. Outgoing messages carry a one-character kind, and ReceiveMessage
 * dispatches incoming ones on that character to the client. Remote frames either arrive as pixels
 * valid during the call or are lent and adopted into the peer's FrameStore.
 */
#include "session/engine/RTCTPeerClass.h"

#include "session/engine/CallbackRegistry.h"
#include "session/engine/QRTCVersionGates.h"
#include "support/UNA_LocalTime.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace qrtc {

namespace {

using Registry = CallbackRegistry<TPeer>;

// A null peer gives a null client; otherwise the result is whatever peer->Client() returns.
std::shared_ptr<IWebrtcClient> ClientOf(const IPeer& peer) { return peer ? peer->Client() : nullptr; }

bool AllDigits(const TBytes& s)
{
    // An empty field counts as not digits, so the print header is rejected before std::stoi could
    // throw on it.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// This runs only on fields that passed AllDigits, at most 6 digits, so the value fits an int.
int DigitsValue(const TBytes& s) { return std::stoi(s); }

} // namespace

TPeer::TPeer(std::weak_ptr<IWebrtcClient> client, std::shared_ptr<EngineLibrary> engine, std::string id, int endPoint,
             std::string device, TPeerType type)
    : m_client(std::move(client)), m_engine(std::move(engine)), m_id(std::move(id)), m_endPoint(endPoint),
      m_device(std::move(device)), m_PeerType(type)
{
}

IPeer TPeer::Create(std::weak_ptr<IWebrtcClient> client, std::shared_ptr<EngineLibrary> engine, const std::string& id,
                    int endPoint, const std::string& device, TPeerType type)
{
    // Init uses weak_from_this and shared_from_this, which only work once a shared_ptr owns the
    // object, so it cannot run inside the constructor.
    IPeer peer(new TPeer(std::move(client), std::move(engine), id, endPoint, device, type));
    peer->Init();
    return peer;
}

void TPeer::Init()
{
    // The token is registered first so every observer below carries it as the callback argument.
    m_token = Registry::Instance().Register(weak_from_this());
    m_sdpObserver = {m_token, &TPeer::OnCreateSdp, nullptr};
    m_pcObserver = {m_token, &TPeer::OnAddStream, &TPeer::OnRemoveStream, &TPeer::OnOpenDataChannel,
                    &TPeer::OnIceStateChanged, &TPeer::OnIceCandidate, nullptr};
    m_dcObserver = {m_token, &TPeer::OnMessage};

    auto client = m_client.lock();
    // On any early return the connection and channel handles stay 0, no status is reported, and
    // later sends fail their channel check.
    if (!client || !m_engine || !m_engine->Ok())
        return;
    m_pc = client->CreatePeerConnection(m_pcObserver);
    if (m_pc == 0)
        return;
    // The main and desktop-event channels get priority 3, and the other two get 0; each label ends
    // in the peer id.
    if (!m_dataChannel)
        m_dataChannel = MakeChannel(ChannelLabel("DataChannel_", m_id), 3);
    if (!m_dataChannelDE)
        m_dataChannelDE = MakeChannel(ChannelLabel("DataChannelDE_", m_id), 3);
    if (!m_dataChannelFB)
        m_dataChannelFB = MakeChannel(ChannelLabel("DataChannelFB_", m_id), 0);
    if (!m_dataChannelFT)
        m_dataChannelFT = MakeChannel(ChannelLabel("DataChannelFT_", m_id), 0);
    client->AddStream(m_pc);
    // CONNECTING is reported only after the stream is added.
    client->DoStatusChanged(shared_from_this(), TWebrtcState::CONNECTING);
}

TPeer::~TPeer()
{
    // Unregistering happens first, before the frames and channels are torn down.
    Registry::Instance().Unregister(m_token);
    m_frames.Clear();
    if (m_engine && m_engine->Ok()) {
        std::lock_guard lock(m_channelsLock);
        // Only channels made by CreateDataChannelOrdered are closed here, newest first.
        for (auto it = m_fileTransferChannels.rbegin(); it != m_fileTransferChannels.rend(); ++it)
            if (*it)
                m_engine->rtc_close_datachannel(*it);
    }
}

uint64_t TPeer::MakeChannel(const std::string& label, int priority)
{
    return m_engine->rtc_create_datachannel(m_pc, label.c_str(), &m_dcObserver, 1, priority);
}

bool TPeer::GetAllowJSONFileTransfer() const
{
    std::lock_guard l(m_attrLock);
    // Locked so version, device and JSON version are read together; the full version is narrowed
    // to int for the gate.
    return AcceptsJsonFileTransfer(static_cast<int>(m_FullversionRemote), m_device, m_JSonVer);
}

void TPeer::SetLocalVideoTrack(uint64_t track)
{
    m_localVideoTrack = track;
    // Without an open connection, only the track is kept and no sender is looked up.
    if (m_engine && m_engine->Ok() && m_pc)
        m_sender = m_engine->rtc_get_sender_for_track(m_pc, track);
}

int TPeer::GetFrameWidth() const
{
    // Each getter reads the latest frame on its own, so width and height from two calls may come
    // from different frames.
    auto f = m_frames.Latest();
    return f ? f->Width() : 0;
}

int TPeer::GetFrameHeight() const
{
    auto f = m_frames.Latest();
    return f ? f->Height() : 0;
}

int64_t TPeer::GetFrameLength() const
{
    auto f = m_frames.Latest();
    return f ? static_cast<int64_t>(f->ByteSize()) : 0;
}

FrameStore::Result TPeer::SetFrame(const uint8_t* pixels, int width, int height, int bpp, int srcStride,
                                   FramePtr* stored)
{
    // Busy means another copy is under way and this frame is dropped.
    return m_frames.Store(pixels, width, height, bpp, srcStride, stored);
}

VideoRendererCallback TPeer::RemoteRenderer() const
{
    // The renderer carries the token, which OnRenderFrame gets back as arg.
    return {m_token, nullptr, &TPeer::OnRenderFrame};
}

VideoFrameLender TPeer::RemoteLender() const
{
    return {m_token, nullptr, &TPeer::OnLendFrame};
}

// ---- channels and sends ----------------------------------------------------

uint64_t TPeer::CreateDataChannelOrdered(std::string& label, TQRTCDataChannelPriority priority)
{
    // Low maps to 1, Medium to 2, High to 3, and any other priority to 0.
    int number = 0;
    switch (priority) {
    case TQRTCDataChannelPriority::DPC_kLow: number = 1; break;
    case TQRTCDataChannelPriority::DPC_kMedium: number = 2; break;
    case TQRTCDataChannelPriority::DPC_kHigh: number = 3; break;
    default: number = 0; break;
    }
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
    // One generator per thread, seeded once, so no lock is needed.
    thread_local std::mt19937 rng{std::random_device{}()};
    // sizeof counts the terminating NUL, so subtracting 2 picks among the 62 letters and digits,
    // indices 0..61.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(kChars)) - 2);
    const auto t = una::ToLocalTime(std::chrono::system_clock::now());
    char stamp[32];
    // The timestamp has 4 + 5 * 2 + 3 = 17 digits, so the label has 18 characters.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.msec);
    // The label is set even when no channel is made below.
    label = std::string(1, kChars[pick(rng)]) + stamp;
    if (!m_engine || !m_engine->Ok() || !m_pc)
        return 0;
    const uint64_t channel = MakeChannel(label, number);
    // Only channels that were created are tracked, for the destructor to close.
    if (channel) {
        std::lock_guard lock(m_channelsLock);
        m_fileTransferChannels.push_back(channel);
    }
    return channel;
}

void TPeer::CloseDataChannel(uint64_t channel)
{
    // The channel leaves the list even when the engine is gone.
    if (m_engine && m_engine->Ok() && channel)
        m_engine->rtc_close_datachannel(channel);
    std::lock_guard lock(m_channelsLock);
    std::erase(m_fileTransferChannels, channel);
}

std::vector<uint64_t> TPeer::FileTransferChannels() const
{
    std::lock_guard lock(m_channelsLock);
    // A copy, so the caller can iterate it without holding the lock.
    return m_fileTransferChannels;
}

bool TPeer::SendBytes(uint64_t channel, const TBytes& message)
{
    // The engine takes an int length, so longer messages are refused; a nonzero engine result
    // counts as sent.
    if (!m_engine || !m_engine->Ok() || !channel || message.size() > 0x7fffffff)
        return false;
    return m_engine->rtc_send_dataByte(channel, reinterpret_cast<const uint8_t*>(message.data()),
                                       static_cast<int>(message.size())) != 0;
}

bool TPeer::SendText(uint64_t channel, const TBytes& message)
{
    if (!m_engine || !m_engine->Ok() || !channel || message.size() > 0x7fffffff)
        return false;
    return m_engine->rtc_send_data(channel, message.data(), static_cast<int>(message.size())) != 0;
}

bool TPeer::SendDataToPeer(const std::string& text) { return SendText(m_dataChannel, "0" + text); }

// The framed message is returned whether or not the send succeeded.
std::string TPeer::SendDataToPeerC(const std::string& text)
{
    const std::string message = "0" + text;
    SendText(m_dataChannel, message);
    return message;
}

bool TPeer::SendDataToPeer(const TBytes& data, uint64_t channel) { return SendBytes(channel, "1" + data); }

bool TPeer::SendFileListToPeer(const std::vector<std::string>& list, char listType)
{
    // Each item ends in CRLF, so an empty list sends only the two leading characters.
    std::string body = "2" + std::string(1, listType);
    for (const auto& item : list)
        body += item + "\r\n";
    return SendText(m_dataChannelFB, body);
}

bool TPeer::SendFileListToPeerOO(const std::vector<std::string>& list, char listType)
{
    std::string body = "7" + std::string(1, listType);
    // Items are joined by '#' with no trailing separator: {a, b} with type L gives 7La#b.
    for (size_t i = 0; i < list.size(); ++i)
        body += (i ? "#" : "") + list[i];
    return SendText(m_dataChannelFB, body);
}

// The body must already start with its kind.
bool TPeer::SendFileListToPeer(const TBytes& framedBody) { return SendText(m_dataChannelFB, framedBody); }
bool TPeer::SendFileToPrinter(const TBytes& body) { return SendText(m_dataChannel, "8" + body); }
// Desktop events use their own channel; the other kinds go on the main one.
bool TPeer::SendDesktopEvent(const TBytes& data) { return SendBytes(m_dataChannelDE, "3" + data); }
bool TPeer::SendClipboard(const TBytes& data) { return SendBytes(m_dataChannel, "4" + data); }
bool TPeer::SendClipboardHDROP(const TBytes& data) { return SendBytes(m_dataChannel, "9" + data); }
bool TPeer::SendChatMessage(const TBytes& data) { return SendBytes(m_dataChannel, "5" + data); }
bool TPeer::SendIconToPeer(const TBytes& data) { return SendBytes(m_dataChannel, "6" + data); }

bool TPeer::SednClipboardEX(const TBytes& data, bool last, std::string& error)
{
    error.clear();
    // "CE" / "CC" in UTF-16LE, then the fragment.
    TBytes message{'C', '\0', last ? 'E' : 'C', '\0'};
    message += data;
    try {
        return SendBytes(m_dataChannel, message);
    } catch (const std::exception& e) {
        // An exception from the send is turned into a false result with its text in error.
        error = e.what();
        return false;
    }
}

// ---- receiving -------------------------------------------------------------

void TPeer::ReceiveClipboardEX(const TBytes& body)
{
    // body: UTF-16LE, flag character first.
    if (body.size() < 2)
        return;
    // An E flag marks the final fragment; any other flag means more fragments follow.
    const bool last = body[0] == 'E' && body[1] == '\0';
    // A trailing odd byte is dropped: a body of 7 bytes gives a 4-byte fragment.
    const size_t fragment = (body.size() - 2) & ~size_t(1); // whole UTF-16 units only
    std::optional<TBytes> whole;
    {
        std::lock_guard l(m_clipboardLock);
        // Add yields the whole text only when the final fragment completes it.
        whole = m_clipboard.Add(body.data() + 2, fragment, last);
    }
    if (!whole)
        return;
    // The client is called after the lock is released, so its handler may call ClipboardInProgress
    // without blocking on m_clipboardLock.
    if (auto client = m_client.lock())
        client->DoReceiveClipboard(shared_from_this(), *whole);
}

bool TPeer::ClipboardInProgress() const
{
    std::lock_guard l(m_clipboardLock);
    return m_clipboard.InProgress();
}

void TPeer::SetClipboardClock(TClipboardAssembler::Clock clock)
{
    std::lock_guard l(m_clipboardLock);
    m_clipboard.SetClock(std::move(clock));
}

void TPeer::ReceiveMessage(const uint8_t* data, size_t length)
{
    auto client = m_client.lock();
    // Without a client, or for an empty message, the message is dropped.
    if (!client || !data || length == 0)
        return;
    const TBytes msg(reinterpret_cast<const char*>(data), length);
    const IPeer self = shared_from_this();
    const char kind = msg[0];
    switch (kind) {
    case '0': client->DoReceiveData(self, msg.substr(1)); break;
    case '1': client->DoReceiveDataByte(self, msg.substr(1)); break;
    case '2': {
        const char type = msg.size() >= 2 ? msg[1] : '\0';
        if (type == 'D')
            client->DoReceiveFilesDeleted(self, msg.substr(2));
        else if (type == 'L')
            client->DoReceiveFilesList(self, msg.substr(2));
        else if (type == 'R')
            client->DoReceiveFilesToDelete(self, msg.substr(2));
        else if (type == 'S')
            client->DoReceiveFilesToSend(self, msg.substr(2));
        else
            client->DoReceiveFilesList(self, msg.substr(1));
        break;
    }
    case '3': client->DoReceiveDesktopEvent(self, msg.substr(1)); break;
    case '4': {
        // Newer peers put one more byte after the kind.
        const size_t strip = ClipboardHasTwoBytePrefix(GetFullversionRemote()) ? 2 : 1;
        if (msg.size() >= strip)
            client->DoReceiveClipboard(self, msg.substr(strip));
        break;
    }
    case '5': client->DoReceiveChatMessage(self, msg.substr(1)); break;
    case '6': client->DoReceiveCustomScreenIcon(self, msg.substr(1)); break;
    case '7':
        // A type of X is dropped.
        if (msg.size() >= 2 && msg[1] != 'X')
            client->DoReceiveFilesListFOO(self, msg[1], msg.substr(2));
        break;
    case '8': {
        // id 18, chunk 3, chunks 3, length 6, data, checksum.
        const TBytes body = msg.substr(1);
        if (body.size() < 30)
            break;
        const TBytes chunk = body.substr(18, 3), chunks = body.substr(21, 3), size = body.substr(24, 6);
        if (!AllDigits(chunk) || !AllDigits(chunks) || !AllDigits(size))
            break;
        const size_t n = static_cast<size_t>(DigitsValue(size));
        // A declared length longer than what follows the header is dropped, which keeps the substr
        // calls in range.
        if (n > body.size() - 30)
            break;
        client->DoReceiveFileToPrint(self, body.substr(0, 18), DigitsValue(chunk), DigitsValue(chunks),
                                     static_cast<int>(n), body.substr(30 + n), body.substr(30, n));
        break;
    }
    case '9': client->DoReceiveClipboardHDROP(self, msg.substr(1)); break;
    case 'C':
        // This skips C and the byte after it, so the client gets the fragment from its flag
        // character on.
        if (msg.size() >= 2)
            client->DoReceiveClipboardEX(self, msg.substr(2));
        break;
    default: break; // unknown kind: dropped
    }
}

// ---- engine callbacks (engine threads) -------------------------------------

void TPeer::OnAddStream(void* arg, uint64_t stream)
{
    // Every callback swallows exceptions so that none reaches the engine's thread.
    try {
        if (auto peer = Registry::Instance().Find(arg))
            if (auto client = ClientOf(peer))
                client->DoAddRemoteStream(peer, stream);
    } catch (...) {
    }
}

void TPeer::OnRemoveStream(void* arg, uint64_t)
{
    try {
        if (auto peer = Registry::Instance().Find(arg))
            if (auto client = ClientOf(peer))
                client->RemovePeer(peer->Id());
    } catch (...) {
    }
}

void TPeer::OnOpenDataChannel(void* arg, uint64_t channel)
{
    try {
        auto peer = Registry::Instance().Find(arg);
        if (!peer || !peer->m_engine || !peer->m_engine->Ok())
            return;
        // The channel the remote opened becomes the receive channel, watched by the same message
        // observer.
        peer->m_receiveChannel = channel;
        peer->m_engine->rtc_datachannel_observe(channel, &peer->m_dcObserver);
    } catch (...) {
    }
}

void TPeer::OnIceStateChanged(void* arg, int state)
{
    try {
        TWebrtcState mapped;
        // ICE states that MapIceState does not map are ignored.
        if (!MapIceState(state, mapped))
            return;
        if (auto peer = Registry::Instance().Find(arg))
            if (auto client = ClientOf(peer))
                client->DoStatusChanged(peer, mapped);
    } catch (...) {
    }
}

void TPeer::OnIceCandidate(void* arg, uint64_t candidate)
{
    try {
        if (auto peer = Registry::Instance().Find(arg))
            if (auto client = ClientOf(peer))
                client->DoAddIceCandidate(peer, candidate);
    } catch (...) {
    }
}

void TPeer::OnCreateSdp(void* arg, uint64_t sdp, int kind)
{
    try {
        // Only successful, nonzero descriptions are applied to this connection and then reported.
        if (kind != RTC_SDP_SUCCESS || sdp == 0)
            return;
        auto peer = Registry::Instance().Find(arg);
        if (!peer || !peer->m_engine || !peer->m_engine->Ok())
            return;
        peer->m_engine->rtc_set_sdp(peer->m_pc, sdp, 1, &peer->m_sdpObserver);
        if (auto client = ClientOf(peer))
            client->DoCreateSuccess(peer, sdp);
    } catch (...) {
    }
}

void TPeer::OnMessage(void* arg, const uint8_t* data, int length)
{
    // Non-positive lengths are dropped before the registry lookup.
    if (length <= 0)
        return;
    if (auto peer = Registry::Instance().Find(arg)) {
        try {
            peer->ReceiveMessage(data, static_cast<size_t>(length));
        } catch (...) {
            // A handler's failure must not reach the engine's thread.
        }
    }
}

void TPeer::OnRenderFrame(void* arg, const uint8_t* pixels, int width, int height)
{
    // The pixels are valid only during this call, so the client must copy what it keeps.
    try {
        if (auto peer = Registry::Instance().Find(arg))
            if (auto client = ClientOf(peer))
                client->DoRemoteFrame(peer, pixels, width, height);
    } catch (...) {
    }
}

int TPeer::OnLendFrame(void* arg, uint64_t lent, const uint8_t* pixels, int width, int height)
{
    // 1 only once a frame owns the loan: from then on the engine keeps the
    // pixels until that frame's release, whatever happens to the event.
    FramePtr frame;
    try {
        auto peer = Registry::Instance().Find(arg);
        auto client = peer ? ClientOf(peer) : nullptr;
        auto engine = peer ? peer->m_engine : nullptr;
        // Without a client, an engine or the engine's release function, nothing is adopted and 0
        // is returned.
        if (!client || !engine || !engine->rtc_release_frame)
            return 0;
        // The release captures the engine's shared_ptr, keeping it alive until the frame lets the
        // pixels go.
        auto release = [engine, lent] { engine->rtc_release_frame(lent); };
        // Adopt sets frame only on Stored; on any other result the release is not kept and 0 is
        // returned.
        if (peer->m_frames.Adopt(pixels, width, height, Frame::kBytesPerPixel, release, &frame) !=
            FrameStore::Result::Stored)
            return 0;
        // frame is already set, so an exception from the client still returns 1.
        client->DoRemoteFrameStored(peer, frame);
    } catch (...) {
    }
    return frame ? 1 : 0;
}

} // namespace qrtc
