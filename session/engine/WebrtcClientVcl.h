// The viewer's side of the WebRTC engine: binds the library, owns the audio
// modules, the factory and the peers, and turns engine callbacks into events.
//
// Threads: call the methods from one controlling thread (the main thread).
// Events fire on the engine's threads (one per connection for signalling and
// state, one per data channel, one per video track); a subscriber marshals
// to its own thread. Assign the events before SetActive(true).
#pragma once

#include "session/engine/EngineLibrary.h"
#include "session/engine/ConnectSteps.h"
#include "session/engine/Frame.h"
#include "session/engine/RTCInterfaces.h"
#include "session/engine/RTCPeersConnected.h"
#include "session/engine/RTCTIceServers.h"
#include "session/engine/RTCTPeerClass.h"
#include "session/engine/RTCTPeerConnectionConstraints.h"
#include "session/engine/RTCTVideoConstraints.h"
#include "session/engine/QRTCVideQualityParameters.h"
#include "session/engine/WebrtcClientLog.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qrtc {

// Instances live in a shared_ptr: enable_shared_from_this only hands out working shared pointers
// to an object already owned by one, which is why construction goes through Create and the Tag
// parameter.
class TWebRtcClientVcl : public IWebrtcClient, public std::enable_shared_from_this<TWebRtcClientVcl> {
public:
    // Number of endpoint slots: m_endPoints keeps one flag per slot, so at most this many
    // endpoints can be marked taken at the same time.
    static constexpr int kEndPoints = 20;
    // The CameraId value that selects the virtual capture source, the one that raises
    // OnCaptureRequest and takes its frames from PushLocalFrame.
    static constexpr int kCameraVirtual = 1000;

    // Binds folder/libQuorvelQORA.so (the user-data folder; empty: the
    // executable's folder) and, on success, creates the audio modules.
    static std::shared_ptr<TWebRtcClientVcl> Create(const std::string& libraryFolder,
                                                    una::SystemClock clock = una::RealClock());
    ~TWebRtcClientVcl() override;
    // Not copyable: the object holds mutexes, atomics and raw engine handles, and a copy would
    // share the same handles with the original.
    TWebRtcClientVcl(const TWebRtcClientVcl&) = delete;
    TWebRtcClientVcl& operator=(const TWebRtcClientVcl&) = delete;

    // The folder the engine library is looked for in.
    static std::string EngineFolder(const std::string& userDataFolder);

    // ---- events (fire only when set) ----
    std::function<void(const IPeer&, TWebrtcState)> OnStatusChanged;
    // Sender is null for the local preview. Fired after the frame of that
    // size is stored: GetFrame() of the peer is that frame during the call.
    std::function<void(const IPeer&, bool local, bool yuvFrame, int rotation, const std::string& id, int width,
                       int height)>
        OnRenderFrame;
    // A remote frame just stored in its peer, handed on by reference (the
    // engine's frame thread).
    std::function<void(const IPeer&, const FramePtr&)> OnRemoteFrame;
    // Events are plain std::function members with no lock of their own, read by the engine threads
    // each time they fire.
    std::function<void(const IPeer&, const std::string& error)> OnError;
    std::function<void(const IPeer&, const std::string& sdpType, const std::string& sdp)> OnSdpCreateSuccess;
    std::function<void(const IPeer&, int label, const std::string& mid, const std::string& candidate)> OnIceCandidate;
    // Carries one key and value per call, each tagged with the report id, timestamp and type it
    // belongs to.
    std::function<void(const IPeer&, const std::string& id, int64_t ts, const std::string& type,
                       const std::string& key, const std::string& value)>
        OnGetStats;
    std::function<void(const IPeer&)> OnAddRemoteStream, OnRemoveRemoteStream, OnAddLocalStream;
    std::function<void(const IPeer&, const std::string&)> OnReceiveData;
    using TBytesEvent = std::function<void(const IPeer&, const TBytes&)>;
    TBytesEvent OnReceiveDataByte, OnReceiveFilesList, OnReceiveDesktopEvent, OnReceiveCliBoard,
        OnReceiveCliBoardHDROP, OnReceiveChatMessage, OnReceiveCustomScreenIcon, OnReceiveFilesToDelete,
        OnReceiveFilesDeleted, OnReceiveFilesToSend;
    // The same byte payload as the file-list events, with a one-character listType passed before
    // it.
    std::function<void(const IPeer&, char listType, const TBytes&)> OnReceiveFilesListFOO;
    // Every clipboard message as it arrived, before any joining: kind '4'
    // (the text after its prefix), 'C' (one fragment, flag first) or '9'.
    std::function<void(const IPeer&, char kind, const TBytes&)> OnClipboardMessage;
    // One chunk of a file to print, identified by idfile, with its position among numchunk chunks,
    // its chunkSize and checksum as received.
    std::function<void(const IPeer&, const std::string& idfile, int chunk, int numchunk, int chunkSize,
                       const std::string& checksum, const TBytes& data)>
        OnReceiveFileToPrint;
    // Virtual capture source (CameraId 1000) asks for a frame: answer with PushLocalFrame.
    std::function<void(uint64_t source, int width, int height)> OnCaptureRequest;

    // ---- properties ----
    bool ReadyForConnection() const { return m_engine && m_engine->Ok(); }
    // A reference to m_errors itself, valid for as long as the client lives.
    const std::string& Errors() const { return m_errors; }
    // Gives a default-constructed version when no engine library is held, so callers need not
    // check Engine() first.
    TEngineVersion LibraryVersion() const { return m_engine ? m_engine->Version() : TEngineVersion{}; }
    // Hands out shared ownership: a caller's copy keeps the library object alive even after the
    // client has released its own.
    std::shared_ptr<EngineLibrary> Engine() const { return m_engine; }

    // These three are returned and taken by value: the values sit beside m_configLock and are not
    // atomics, so a caller gets a copy rather than a reference into them.
    TVideoConstraints VideoConstraints() const;
    void SetVideoConstraints(const TVideoConstraints& v);
    TPeerConnectionConstraints PeerConnectionConstraints() const;
    void SetPeerConnectionConstraints(const TPeerConnectionConstraints& v);
    TIceServers IceServers() const;
    void SetIceServers(const TIceServers& v);

    // Each simple property below reads or writes one atomic field, so any thread may call it
    // without a lock, but no two of them change together as one step.
    bool Vp8HardwareAcceleration() const { return m_vp8Hw; }
    void SetVp8HardwareAcceleration(bool v) { m_vp8Hw = v; }
    TVideoCodec VideoCodec() const { return m_videoCodec; }
    void SetVideoCodec(TVideoCodec v) { m_videoCodec = v; }
    TAudioCodec AudioCodec() const { return m_audioCodec; }
    void SetAudioCodec(TAudioCodec v) { m_audioCodec = v; }
    int AudioBitrate() const { return m_audioBitrate; }
    void SetAudioBitrate(int v) { m_audioBitrate = v; }
    bool VideoCallEnabled() const { return m_videoCallEnabled; }
    void SetVideoCallEnabled(bool v) { m_videoCallEnabled = v; }
    bool AudioCallEnabled() const { return m_audioCallEnabled; }
    void SetAudioCallEnabled(bool v) { m_audioCallEnabled = v; }
    bool SystemAudioEnabled() const { return m_systemAudioEnabled; }
    void SetSystemAudioEnabled(bool v) { m_systemAudioEnabled = v; }
    bool VoiceCallActive() const { return m_voiceCallActive; }
    void SetVoiceCallActive(bool v);
    int CameraId() const { return m_cameraId; }
    // Storing kCameraVirtual here selects the virtual capture source; the value is only stored by
    // this setter.
    void SetCameraId(int v) { m_cameraId = v; }
    bool IsControl() const { return m_isControl; }
    void SetIsControl(bool v) { m_isControl = v; }
    bool RemoteAudioMuted() const { return m_remoteAudioMuted; }
    bool InStreaming() const { return m_inStreaming; }
    // Engine handles kept as plain integers; each starts at 0, meaning none has been created yet.
    uint64_t LocalVideoTrack() const { return m_localVideoTrack; }
    uint64_t LocalAudioTrack() const { return m_localAudioTrack; }
    uint64_t WindowToExclude() const { return m_windowToExclude; }
    void SetWindowToExclude(uint64_t w) { m_windowToExclude = w; }
    bool ForceCGICapture() const { return m_forceCGICapture; }
    void SetForceCGICapture(bool v) { m_forceCGICapture = v; }
    // Like the track handles, these read atomics that stay 0 until the matching engine object
    // exists.
    uint64_t Factory() const { return m_factory; }
    uint64_t AdmSystem() const { return m_admSystem; }
    uint64_t AdmMicrophone() const { return m_admMicrophone; }
    uint64_t RemoteStream() const { return m_remoteStream; }
    // Returned by value because the two references behind them are written from engine threads
    // under m_refLock; a reference handed out could change under the caller.
    IPeer RenderPeer() const;
    IPeer TempPeerRef() const;
    // A reference to the live peer list, not a snapshot; GetPeer, ContainPeer and CountPeer read
    // the same list.
    const TPeersConnected& PeersList() const { return m_peers; }

    // m_active is atomic, so this read needs no lock even while SetActive holds m_cs.
    bool Active() const { return m_active; }
    void SetActive(bool value);

    // The own log: set only in debug mode. Lines before it wait in memory.
    void SetLogFileName(const std::string& name);
    std::string LogFileName() const { return m_log.FileName(); }
    void Log(const std::string& text) { m_log.Log(text); }
    const WebrtcClientLog& ClientLog() const { return m_log; }

    // ---- peers and signalling ----
    IPeer AddPeer(const std::string& id, int endpoint, bool peerIsControl, const TPeerValues& values);
    // Both are const yet able to lock, because m_endPointsLock is mutable; an endpoint here is a
    // slot of m_endPoints.
    int FindEndPoint() const;
    bool EndPointTaken(int endpoint) const;
    void CreateOffer(const std::string& peerId);
    void CreateAnswer(const std::string& peerId, const std::string& sdpType, const std::string& sdp);
    std::string SetAndReorderRemoteSDP(const std::string& peerId, const std::string& sdpType, const std::string& sdp);
    void AddIceCandidate(const std::string& peerId, const std::string& aid, const std::string& alabel,
                         const std::string& acandidate);
    bool CloseCall(const std::string& id, bool lastConnection);
    void GetStats(const std::string& peerId);
    int64_t GetDCBufferedAmount(uint64_t dc);
    bool GetDcStatistics(uint64_t dc, int64_t& maxSendQueueSize, int64_t& messagesSent, int64_t& messagesReceived,
                         int64_t& bytesSent, int64_t& bytesReceived);
    void ApplyBitrate(const IPeer& peer, const TVideoConstraints& constraints);
    void MuteRemoteSystemAudio(bool mute);

    // ---- audio devices ----
    int GetAudioSourceCount();
    std::string GetAudioSourceName(int index);
    void SetAudioSource(int index);
    void SessionNumber(int n);

    // ---- local capture (host role) ----
    void StartStreaming();
    void StopStreaming();
    void EnableSystemAudio();
    void DisableSystemAudio();
    void StartVoiceCall();
    void StopVoiceCall();
    bool ChangeVideoQuality(const IPeer& peer, const TQRTCVideoQualityParameter& vParameter);
    bool ChangeFPS(int fps);
    bool ChangeMonitor(int numMonitor);
    bool ActivateBlackScreen(const std::string& messageToShow, const std::string& windowTitle);
    bool DeActivateBlackScreen();
    bool GetBlackScreenStatus();
    // Feeds the virtual capture source; false without one.
    bool PushLocalFrame(const uint8_t* bgra, int width, int height, int stride);
    // Returns the newest frame held in m_localFrames without waiting for a new one.
    FramePtr LocalFrame() const { return m_localFrames.Latest(); }

    // ---- IWebrtcClient ----
    void RemovePeer(const std::string& id) override;
    void DoReceiveData(const IPeer& peer, const std::string& text) override;
    void DoReceiveDataByte(const IPeer& peer, const TBytes& data) override;
    void DoReceiveFilesList(const IPeer& peer, const TBytes& data) override;
    void DoReceiveFilesListFOO(const IPeer& peer, char listType, const TBytes& data) override;
    void DoReceiveFilesToDelete(const IPeer& peer, const TBytes& data) override;
    void DoReceiveFilesDeleted(const IPeer& peer, const TBytes& data) override;
    void DoReceiveFilesToSend(const IPeer& peer, const TBytes& data) override;
    void DoReceiveDesktopEvent(const IPeer& peer, const TBytes& data) override;
    void DoReceiveClipboard(const IPeer& peer, const TBytes& data) override;
    void DoReceiveClipboardEX(const IPeer& peer, const TBytes& data) override;
    void DoReceiveClipboardHDROP(const IPeer& peer, const TBytes& data) override;
    void DoReceiveChatMessage(const IPeer& peer, const TBytes& data) override;
    void DoReceiveCustomScreenIcon(const IPeer& peer, const TBytes& data) override;
    void DoStatusChanged(const IPeer& peer, TWebrtcState state) override;
    void DoReceiveFileToPrint(const IPeer& peer, const std::string& idfile, int chunk, int numchunk, int chunkSize,
                              const std::string& checksum, const TBytes& data) override;
    void DoCreateSuccess(const IPeer& peer, uint64_t description) override;
    void DoAddRemoteStream(const IPeer& peer, uint64_t stream) override;
    void AddStream(uint64_t pc) override;
    void DoAddIceCandidate(const IPeer& peer, uint64_t candidate) override;
    uint64_t CreatePeerConnection(const PeerConnectionCallback& callback) override;
    void DoRemoteFrame(const IPeer& peer, const uint8_t* pixels, int width, int height) override;
    void DoRemoteFrameStored(const IPeer& peer, const FramePtr& frame) override;
    // These three only forward to m_peers, adding no locking of their own here.
    bool GetPeer(const std::string& peerId, IPeer& peer) override { return m_peers.TryGetPeer(peerId, peer); }
    bool ContainPeer(const std::string& peerId) override { return m_peers.Exists(peerId); }
    int CountPeer() override { return m_peers.Count(); }
    // Public, unlike RaiseRenderFrame, which takes the peer explicitly instead.
    void RenderFrame(bool local, bool yuvFrame, int rotation, const std::string& id, int width, int height);

private:
    // A private key type: code outside the class cannot name it, which steers construction towards
    // members such as Create while the constructor itself stays public.
    struct Tag {};

public:
    TWebRtcClientVcl(Tag, const std::string& libraryFolder, una::SystemClock clock);

private:
    void Construct();
    void CreateAudioModules();
    void DestroyEngineObjects();
    void ClosePeerConnection(const IPeer& peer, bool lastConnection);
    void FreeEndPoint(int endpoint);
    void RememberPeer(const IPeer& peer);
    uint64_t MakeAudioTrack(bool system);
    void RaiseRenderFrame(const IPeer& peer, bool local, const std::string& id, int width, int height);

    // Static so they can be handed to the engine as plain function pointers; the void* arg is the
    // context passed back with each call.
    static void StatsReceived(void* arg, void* pc, const char* id, int64_t ts, const char* type, const char* key,
                              const char* value);
    static void LocalFrameReceived(void* arg, const uint8_t* pixels, int width, int height);
    static void CaptureRequested(void* arg, uint64_t source, int width, int height);

    WebrtcClientLog m_log;
    std::string m_libraryFolder;
    std::shared_ptr<EngineLibrary> m_engine;
    std::string m_errors;
    void* m_token = nullptr;

    std::mutex m_cs; // serialises SetActive and the local-capture set-up
    // Atomic so Active() reads it without taking m_cs.
    std::atomic<bool> m_active{false};
    // Engine object handles, 0 until made; atomic so a read from any thread sees a whole value.
    std::atomic<uint64_t> m_admSystem{0}, m_admMicrophone{0}, m_factoryMicrophone{0}, m_factory{0};
    // Engine handles for the ICE servers and peer-connection constraints, distinct from the
    // settings m_iceServers and m_pcConstraintsValues kept beside m_configLock.
    std::atomic<uint64_t> m_iceServersHandle{0}, m_pcConstraints{0};
    std::atomic<uint64_t> m_localAudioTrackSystem{0}, m_localAudioTrack{0}, m_localVideoTrack{0};
    std::atomic<uint64_t> m_remoteStream{0}, m_localStream{0}, m_videoSource{0};

    mutable std::mutex m_endPointsLock;
    // Value-initialised with {}, so every slot starts false, that is, not taken.
    std::array<bool, kEndPoints> m_endPoints{};

    mutable std::mutex m_refLock; // the two peer references written from engine threads
    IPeer m_renderPeer, m_tempPeerRef;

    // Guards the three configuration values below, which are not atomics.
    mutable std::mutex m_configLock;
    TVideoConstraints m_videoConstraints;
    TPeerConnectionConstraints m_pcConstraintsValues;
    TIceServers m_iceServers;

    // Defaults: VP8 hardware acceleration, video and audio calls on; system audio and voice call
    // off; VP8 and OPUS codecs; bitrate 0; camera 0.
    std::atomic<bool> m_vp8Hw{true}, m_videoCallEnabled{true}, m_audioCallEnabled{true};
    std::atomic<bool> m_systemAudioEnabled{false}, m_voiceCallActive{false};
    std::atomic<TVideoCodec> m_videoCodec{TVideoCodec::VP8};
    std::atomic<TAudioCodec> m_audioCodec{TAudioCodec::OPUS};
    std::atomic<int> m_audioBitrate{0};
    std::atomic<int> m_cameraId{0}, m_numberOfCamera{0};
    std::atomic<bool> m_inStreaming{false}, m_remoteAudioMuted{false}, m_isControl{false}, m_forceCGICapture{false};
    std::atomic<uint64_t> m_windowToExclude{0};

    TPeersConnected m_peers;
    // Holds the local preview frames; LocalFrame() returns its latest.
    FrameStore m_localFrames;
    TConnectSteps m_steps; // debug log: when each step of a connection happened
    // Records one connection step in m_steps for the debug log.
    void LogStep(const std::string& step);
};

} // namespace qrtc
