// One engine peer connection to one remote computer: its four fixed data
// channels plus extra file channels, the callback records it registers, the
// latest remote frame, and the remote computer's attributes.
#pragma once

#include "session/engine/ClipboardAssembler.h"
#include "session/engine/EngineLibrary.h"
#include "session/engine/Frame.h"
#include "session/engine/RTCInterfaces.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qrtc {

// Largest extended-clipboard text we accumulate from a peer (UTF-16LE bytes):
// the controller refuses longer clipboard texts anyway.
constexpr size_t kMaxClipboardCacheBytes = 16u << 20;

class TPeer : public std::enable_shared_from_this<TPeer> {
public:
    // engine may be null (no connection, no channels): tests of routing and frames.
    static IPeer Create(std::weak_ptr<IWebrtcClient> client, std::shared_ptr<EngineLibrary> engine,
                        const std::string& id, int endPoint, const std::string& device, TPeerType type);
    ~TPeer();
    TPeer(const TPeer&) = delete;
    TPeer& operator=(const TPeer&) = delete;

    static std::string ChannelLabel(const char* prefix, const std::string& id) { return prefix + id; }

    const std::string& Id() const { return m_id; }
    int EndPoint() const { return m_endPoint; }
    std::shared_ptr<IWebrtcClient> Client() const { return m_client.lock(); }
    uint64_t Pc() const { return m_pc.load(); }
    void SetPc(uint64_t pc) { m_pc = pc; }
    uint64_t SenderInterface() const { return m_sender.load(); }
    void SetSenderInterface(uint64_t s) { m_sender = s; }
    const SDPCallback* GetSdpObserver() const { return &m_sdpObserver; }

    uint64_t DataChannel() const { return m_dataChannel; }
    uint64_t DataChannelDE() const { return m_dataChannelDE; }
    uint64_t DataChannelFB() const { return m_dataChannelFB; }
    uint64_t DataChannelFT() const { return m_dataChannelFT; }
    uint64_t ReceiveChannel() const { return m_receiveChannel.load(); }

    // Attributes: set by the session controller, read from any thread.
#define QORA_PEER_ATTR(Type, Name)                                                                     \
    Type Get##Name() const { std::lock_guard l(m_attrLock); return m_##Name; }                         \
    void Set##Name(const Type& v) { std::lock_guard l(m_attrLock); m_##Name = v; }
    QORA_PEER_ATTR(TPeerType, PeerType)
    QORA_PEER_ATTR(TPeerConnectionStatus, ConnectionStatus)
    QORA_PEER_ATTR(std::string, Ipaddress_public)
    QORA_PEER_ATTR(std::string, Ipaddress_lan)
    QORA_PEER_ATTR(std::string, Computer_name)
    QORA_PEER_ATTR(std::string, Computer_descr)
    QORA_PEER_ATTR(std::string, Organization_name)
    QORA_PEER_ATTR(std::string, VersionRemote)
    QORA_PEER_ATTR(std::string, Guid)
    QORA_PEER_ATTR(int, FullversionRemote)
    QORA_PEER_ATTR(bool, ShareClipboard)
    QORA_PEER_ATTR(bool, ShareFiles)
    QORA_PEER_ATTR(bool, OnlyWieving)
    QORA_PEER_ATTR(bool, NeedApprovation)
    QORA_PEER_ATTR(bool, PrivateMode)
    QORA_PEER_ATTR(bool, IsSession0)
    QORA_PEER_ATTR(int, ActiveMonitor)
    QORA_PEER_ATTR(int, JSonVer)
#undef QORA_PEER_ATTR
    // An extended-clipboard text is being received (begun, not ended, not stale).
    bool ClipboardInProgress() const;
    // The clock that decides when a partial clipboard text has gone stale.
    void SetClipboardClock(TClipboardAssembler::Clock clock);
    std::string GetDevice() const { return m_device; }
    bool GetAllowJSONFileTransfer() const;

    // Tracks.
    uint64_t LocalAudioTrack() const { return m_localAudioTrack; }
    uint64_t LocalVideoTrack() const { return m_localVideoTrack; }
    uint64_t RemoteAudioTrack() const { return m_remoteAudioTrack; }
    uint64_t RemoteVideoTrack() const { return m_remoteVideoTrack; }
    void SetLocalAudioTrack(uint64_t t) { m_localAudioTrack = t; }
    void SetLocalVideoTrack(uint64_t track); // also makes the video sender
    void SetRemoteAudioTrack(uint64_t t) { m_remoteAudioTrack = t; }
    void SetRemoteVideoTrack(uint64_t t) { m_remoteVideoTrack = t; }

    // The latest remote frame (null before the first). Hold the reference
    // as long as you read the pixels.
    FramePtr GetFrame() const { return m_frames.Latest(); }
    int GetFrameWidth() const;
    int GetFrameHeight() const;
    int64_t GetFrameLength() const;
    FrameStore::Result SetFrame(const uint8_t* pixels, int width, int height, int bpp, int srcStride,
                                FramePtr* stored = nullptr);
    void ClearFrame() { m_frames.Clear(); }

    // The remote-frame sink record for rtc_add_renderer (arg = this peer).
    VideoRendererCallback RemoteRenderer() const;
    // The same for rtc_add_frame_lender: frames are kept, not copied.
    VideoFrameLender RemoteLender() const;

    // Channels.
    uint64_t CreateDataChannelOrdered(std::string& label, TQRTCDataChannelPriority priority);
    void CloseDataChannel(uint64_t channel);
    std::vector<uint64_t> FileTransferChannels() const;

    // Sends: the kind byte is added here; true when the engine accepted it.
    bool SendDataToPeer(const std::string& text);
    std::string SendDataToPeerC(const std::string& text);
    bool SendDataToPeer(const TBytes& data, uint64_t channel);
    bool SendFileListToPeer(const std::vector<std::string>& list, char listType);
    bool SendFileListToPeerOO(const std::vector<std::string>& list, char listType);
    bool SendFileListToPeer(const TBytes& framedBody);
    bool SendFileToPrinter(const TBytes& body);
    bool SendDesktopEvent(const TBytes& data);
    bool SendClipboard(const TBytes& data);
    bool SednClipboardEX(const TBytes& data, bool last, std::string& error);
    bool SendClipboardHDROP(const TBytes& data);
    bool SendChatMessage(const TBytes& data);
    bool SendIconToPeer(const TBytes& data);

    // Routes one received message by its kind byte to the client. Untrusted
    // input: every length is checked; a malformed message is dropped.
    void ReceiveMessage(const uint8_t* data, size_t length);
    // One extended-clipboard fragment (flag character first, UTF-16LE):
    // accumulates, and hands the whole text to the client with the last one.
    void ReceiveClipboardEX(const TBytes& body);
    // The token engine callbacks carry for this peer.
    void* CallbackToken() const { return m_token; }

private:
    TPeer(std::weak_ptr<IWebrtcClient> client, std::shared_ptr<EngineLibrary> engine, std::string id, int endPoint,
          std::string device, TPeerType type);
    void Init();
    uint64_t MakeChannel(const std::string& label, int priority);
    bool SendBytes(uint64_t channel, const TBytes& message);
    bool SendText(uint64_t channel, const TBytes& message);

    static void OnAddStream(void* arg, uint64_t stream);
    static void OnRemoveStream(void* arg, uint64_t stream);
    static void OnOpenDataChannel(void* arg, uint64_t channel);
    static void OnIceStateChanged(void* arg, int state);
    static void OnIceCandidate(void* arg, uint64_t candidate);
    static void OnCreateSdp(void* arg, uint64_t sdp, int kind);
    static void OnMessage(void* arg, const uint8_t* data, int length);
    static void OnRenderFrame(void* arg, const uint8_t* pixels, int width, int height);
    static int OnLendFrame(void* arg, uint64_t frame, const uint8_t* pixels, int width, int height);

    const std::weak_ptr<IWebrtcClient> m_client;
    const std::shared_ptr<EngineLibrary> m_engine;
    const std::string m_id;
    const int m_endPoint;
    const std::string m_device;
    void* m_token = nullptr;

    mutable std::mutex m_attrLock;
    TPeerType m_PeerType;
    TPeerConnectionStatus m_ConnectionStatus = TPeerConnectionStatus::pcNEW;
    std::string m_Ipaddress_public, m_Ipaddress_lan, m_Computer_name, m_Computer_descr, m_Organization_name,
        m_VersionRemote, m_Guid;
    int m_FullversionRemote = 0;
    bool m_ShareClipboard = true, m_ShareFiles = true;
    bool m_OnlyWieving = false, m_NeedApprovation = false, m_PrivateMode = false, m_IsSession0 = false;
    int m_ActiveMonitor = 0;
    int m_JSonVer = 0;
    mutable std::mutex m_clipboardLock;
    TClipboardAssembler m_clipboard{kMaxClipboardCacheBytes};

    std::atomic<uint64_t> m_pc{0};
    std::atomic<uint64_t> m_sender{0};
    std::atomic<uint64_t> m_localAudioTrack{0}, m_localVideoTrack{0}, m_remoteAudioTrack{0}, m_remoteVideoTrack{0};
    uint64_t m_dataChannel = 0, m_dataChannelDE = 0, m_dataChannelFB = 0, m_dataChannelFT = 0;
    std::atomic<uint64_t> m_receiveChannel{0};
    mutable std::mutex m_channelsLock;
    std::vector<uint64_t> m_fileTransferChannels;

    PeerConnectionCallback m_pcObserver{};
    SDPCallback m_sdpObserver{};
    DCCallback m_dcObserver{};

    FrameStore m_frames;
};

} // namespace qrtc
