/*
 * Wraps a dynamically loaded WebRTC engine for one client. Create builds the object and runs
 * Construct, which registers the client in the callback registry, loads the engine and creates the
 * audio modules. SetActive then builds the factories, ICE server list and constraints that peers
 * need. AddPeer, the signalling methods and StartStreaming use these through engine handles held
 * in atomics. Engine callbacks return through Do* methods or through static functions that look
 * the client up by its registry token, and each is forwarded as an event with Raise. Peers live in
 * m_peers, and each holds one of kEndPoints endpoint slots until it is removed or closed.
 */
#include "session/engine/WebrtcClientVcl.h"

#include "session/engine/FrameStamp.h"

#include "support/UNA_Events.h"

#include "session/engine/CallbackRegistry.h"
#include "session/engine/SPDCodecUtils.h"

#include <filesystem>
#include <unistd.h>
#include <vector>

namespace qrtc {

namespace {

using una::Raise;

using ClientRegistry = CallbackRegistry<TWebRtcClientVcl>;

// Engine callbacks may hand over null C strings; these become empty strings instead of being
// passed to the std::string constructor.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

size_t CountOccurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The count is non-overlapping because the search resumes after the whole match: "aaaa"
    // contains "aa" twice, not three times.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}


} // namespace

// ---- construction ------------------------------------------------------------

std::string TWebRtcClientVcl::EngineFolder(const std::string& userDataFolder)
{
    // An explicit folder wins. Otherwise the folder of the running executable is read from the
    // /proc/self/exe link, falling back to "." if reading that link fails.
    if (!userDataFolder.empty())
        return userDataFolder;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

std::shared_ptr<TWebRtcClientVcl> TWebRtcClientVcl::Create(const std::string& libraryFolder, una::SystemClock clock)
{
    // Construct runs only after the shared_ptr exists, because it registers weak_from_this(),
    // which would be empty inside the constructor.
    auto client = std::make_shared<TWebRtcClientVcl>(Tag{}, libraryFolder, std::move(clock));
    client->Construct();
    return client;
}

// The constructor only stores the log clock and the resolved engine folder; all engine work waits
// for Construct.
TWebRtcClientVcl::TWebRtcClientVcl(Tag, const std::string& libraryFolder, una::SystemClock clock)
    : m_log(std::move(clock)), m_libraryFolder(EngineFolder(libraryFolder))
{
}

void TWebRtcClientVcl::Construct()
{
    Log("[Constructor] Start");
    m_errors.clear();
    // The token lets the static callbacks (StatsReceived, LocalFrameReceived, CaptureRequested)
    // find this client later. The destructor unregisters it.
    m_token = ClientRegistry::Instance().Register(weak_from_this());

    m_engine = EngineLibrary::Load(m_libraryFolder);
    // Load errors are kept so SetLogFileName can write them after the replayed early lines.
    m_errors = m_engine->Errors();
    // After a failed load nothing else is created, and the destructor skips all engine teardown
    // for this client.
    if (!m_engine->Ok()) {
        Log("[Constructor] End");
        return;
    }
    m_engine->rtc_init();
    m_engine->rtc_set_debug_level(2);
    // Audio modules are created only when the engine reports audio support.
    if (m_engine->HasAudio())
        CreateAudioModules();
    Log("[Constructor] End");
}

void TWebRtcClientVcl::CreateAudioModules()
{
    auto& e = *m_engine;
    // Two modules are made: a loopback module for system sound and a normal module for the
    // microphone and speaker playout.
    m_admSystem = e.rtc_create_loopback_audio_module();
    Log(m_admSystem ? "[Constructor] FAdmSystem (LOOPBACK - audio sistema) creato OK"
                    : "[Constructor] ERRORE: FAdmSystem NON creato!");
    m_admMicrophone = e.rtc_create_audio_module();
    Log(m_admMicrophone ? "[Constructor] FAdmMicrophone (NORMALE - mic + playout) creato OK"
                        : "[Constructor] ERRORE: FAdmMicrophone NON creato!");
    if (m_admSystem) {
        // A module that fails init is destroyed and zeroed at once. Later code tests the handle,
        // so it treats the module as absent instead of using a half-initialized one.
        const int rc = e.rtc_audio_module_init(m_admSystem);
        if (rc != 0) {
            e.rtc_destroy_audio_module(m_admSystem);
            m_admSystem = 0;
            Log("[Constructor] FAdmSystem not initialized (init=" + std::to_string(rc) +
                ") - ADM distrutto, factory usera nil");
        } else {
            Log("[Constructor] FAdmSystem initialized");
        }
    }
    if (m_admMicrophone) {
        if (e.rtc_audio_module_init(m_admMicrophone) != 0) {
            e.rtc_destroy_audio_module(m_admMicrophone);
            m_admMicrophone = 0;
            Log("[Constructor] FAdmMicrophone not initialized");
        } else {
            Log("[Constructor] FAdmMicrophone initialized");
        }
    }
}

TWebRtcClientVcl::~TWebRtcClientVcl()
{
    // Unregistering first means static callbacks that arrive during teardown no longer find this
    // client.
    ClientRegistry::Instance().Unregister(m_token);
    if (!m_engine || !m_engine->Ok())
        return;
    // Peers are closed without the last-connection flag. The render and temp references are
    // dropped under m_refLock before the engine objects are released.
    for (const auto& peer : m_peers.Clear())
        ClosePeerConnection(peer, false);
    {
        std::lock_guard lock(m_refLock);
        m_renderPeer.reset();
        m_tempPeerRef.reset();
    }
    DestroyEngineObjects();
}

void TWebRtcClientVcl::DestroyEngineObjects()
{
    auto& e = *m_engine;
    if (m_inStreaming)
        StopStreaming();
    // exchange(0) takes each handle and zeroes it in one step, so a handle that SetActive(false)
    // already released is not destroyed again.
    if (const auto c = m_pcConstraints.exchange(0))
        e.rtc_destroy_constraints(c);
    if (const auto l = m_iceServersHandle.exchange(0))
        e.rtc_destroy_iceservers(l);
    // Factories are destroyed before the audio modules they were created on.
    if (const auto f = m_factory.exchange(0))
        e.rtc_destroy_factory(f);
    if (const auto f = m_factoryMicrophone.exchange(0))
        e.rtc_destroy_factory(f);
    const bool audio = e.HasAudio();
    if (const auto m = m_admSystem.exchange(0)) {
        // Stop and terminate are called only when the engine has audio functions; destroy runs in
        // both cases.
        if (audio) {
            e.rtc_audio_module_stop_recording(m);
            e.rtc_audio_module_terminate(m);
        }
        e.rtc_destroy_audio_module(m);
    }
    // The microphone module also stops playout, which DoAddRemoteStream may have started.
    if (const auto m = m_admMicrophone.exchange(0)) {
        if (audio) {
            e.rtc_audio_module_stop_recording(m);
            e.rtc_audio_module_stop_playout(m);
            e.rtc_audio_module_terminate(m);
        }
        e.rtc_destroy_audio_module(m);
    }
}

// ---- settings ------------------------------------------------------------------

TVideoConstraints TWebRtcClientVcl::VideoConstraints() const
{
    // Getters return a copy taken under m_configLock, so callers work on a consistent snapshot.
    std::lock_guard lock(m_configLock);
    return m_videoConstraints;
}

void TWebRtcClientVcl::SetVideoConstraints(const TVideoConstraints& v)
{
    std::lock_guard lock(m_configLock);
    m_videoConstraints.Assign(v);
}

TPeerConnectionConstraints TWebRtcClientVcl::PeerConnectionConstraints() const
{
    std::lock_guard lock(m_configLock);
    return m_pcConstraintsValues;
}

void TWebRtcClientVcl::SetPeerConnectionConstraints(const TPeerConnectionConstraints& v)
{
    std::lock_guard lock(m_configLock);
    m_pcConstraintsValues.Assign(v);
}

TIceServers TWebRtcClientVcl::IceServers() const
{
    std::lock_guard lock(m_configLock);
    return m_iceServers;
}

void TWebRtcClientVcl::SetIceServers(const TIceServers& v)
{
    std::lock_guard lock(m_configLock);
    m_iceServers.Assign(v);
}

void TWebRtcClientVcl::SetVoiceCallActive(bool v)
{
    // Setting the current value again does nothing; a change starts or stops the voice call, which
    // decides on the microphone track.
    if (v == m_voiceCallActive)
        return;
    if (v)
        StartVoiceCall();
    else
        StopVoiceCall();
}

IPeer TWebRtcClientVcl::RenderPeer() const
{
    std::lock_guard lock(m_refLock);
    return m_renderPeer;
}

IPeer TWebRtcClientVcl::TempPeerRef() const
{
    std::lock_guard lock(m_refLock);
    return m_tempPeerRef;
}

void TWebRtcClientVcl::RememberPeer(const IPeer& peer)
{
    std::lock_guard lock(m_refLock);
    m_tempPeerRef = peer;
}

void TWebRtcClientVcl::SetLogFileName(const std::string& name)
{
    // The constructor's load errors are passed along so they follow the replayed early lines in
    // the file.
    m_log.SetFileName(name, m_errors);
}

// ---- activation ----------------------------------------------------------------

void TWebRtcClientVcl::LogStep(const std::string& step)
{
    // An empty text from Note means the step is not logged.
    const std::string text = m_steps.Note(step);
    if (!text.empty()) // with the monotonic clock benchmarks compare against other processes
        Log("[Steps] " + text + " (mono " + std::to_string(FrameStamp::NowMicros()) + " us)");
}

void TWebRtcClientVcl::SetActive(bool value)
{
    // Without a usable engine the client is marked inactive, whatever value was requested.
    if (!ReadyForConnection()) {
        m_active = false;
        return;
    }
    const auto activating = std::chrono::steady_clock::now();
    auto& e = *m_engine;
    {
        std::lock_guard lock(m_cs);
        // Peers dropped here are closed too, so the engine frees their
        // connections and their endpoint slots become free again.
        for (const auto& peer : m_peers.Clear()) {
            ClosePeerConnection(peer, false);
            FreeEndPoint(peer->EndPoint());
        }
        if (value) {
            // Without audio, one factory is built on the loopback module. With audio, a microphone
            // factory is built on the normal module. The main factory goes on the normal module
            // for a control client and on the loopback module for a host. MakeAudioTrack builds
            // system tracks from the main factory and microphone tracks from the microphone
            // factory.
            if (const auto old = m_factory.exchange(0)) // activated twice: do not leak the first factory
                e.rtc_destroy_factory(old);
            if (!e.HasAudio()) {
                Log("[SetActive] rtc_create_factory ");
                m_factory = e.rtc_create_factory(m_admSystem);
            } else {
                if (const auto old = m_factoryMicrophone.exchange(0))
                    e.rtc_destroy_factory(old);
                if (m_admMicrophone) {
                    m_factoryMicrophone = e.rtc_create_factory(m_admMicrophone);
                    Log("[SetActive] FactoryMicrophone (NORMALE) creata: " + std::to_string(m_factoryMicrophone));
                } else {
                    Log("[SetActive] FactoryMicrophone NON creata - FAdmMicrophone non presente");
                }
                if (m_isControl) {
                    m_factory = e.rtc_create_factory(m_admMicrophone);
                    Log("[SetActive] Factory (NORMALE) creata: " + std::to_string(m_factory));
                } else {
                    m_factory = e.rtc_create_factory(m_admSystem);
                    Log("[SetActive] Factory (LOOPBACK) creata: " + std::to_string(m_factory));
                }
            }
            // Settings are copied first (each getter takes m_configLock itself), while m_cs stays
            // held.
            const TIceServers servers = IceServers();
            const TPeerConnectionConstraints pcc = PeerConnectionConstraints();
            // The new list takes the old one's place in one step and the old one is destroyed, so
            // a second activation releases it.
            if (const auto old = m_iceServersHandle.exchange(e.rtc_create_iceservers()))
                e.rtc_destroy_iceservers(old);
            // The list is filled after it is installed, so the server entries go into the handle
            // that peers will use.
            for (const auto& s : servers.Items()) // credentials go to the engine only, never to the log
                e.rtc_add_iceserver(m_iceServersHandle, s.Url.c_str(), s.UserName.c_str(), s.Password.c_str());
            if (const auto old = m_pcConstraints.exchange(e.rtc_create_constraints()))
                e.rtc_destroy_constraints(old);
            // The options at index 1 (held as mandatory) get the two receive flags; those at index
            // 0 get the DTLS-SRTP flag.
            const uint64_t mandatory = e.rtc_get_options(m_pcConstraints, 1);
            e.rtc_add_option(mandatory, "OfferToReceiveAudio", EngineOptionText(pcc.ReceiveAudio));
            e.rtc_add_option(mandatory, "OfferToReceiveVideo", EngineOptionText(pcc.ReceiveVideo));
            e.rtc_add_option(e.rtc_get_options(m_pcConstraints, 0), "DtlsSrtpKeyAgreement",
                             EngineOptionText(pcc.DtlsSrtpKeyAgreement));
        } else {
            // Deactivation stops streaming, then releases the constraints, the ICE list and the
            // main factory. The microphone factory and the audio modules stay for a later
            // activation or for the destructor.
            if (m_inStreaming)
                StopStreaming();
            if (const auto c = m_pcConstraints.exchange(0))
                e.rtc_destroy_constraints(c);
            if (const auto l = m_iceServersHandle.exchange(0))
                e.rtc_destroy_iceservers(l);
            if (const auto f = m_factory.exchange(0))
                Log(e.rtc_destroy_factory(f) == 0 ? "[SetActive] rtc_destroy_factory destroyed "
                                                  : "[SetActive] rtc_destroy_factory not destroyed ");
        }
    }
    // m_active changes only after the lock is released. The logged time runs from entry to here,
    // for example 12 ms for a full activation.
    m_active = value;
    if (value)
        Log("[Steps] factory and options ready in " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  activating).count()) +
            " ms, before any offer");
}

uint64_t TWebRtcClientVcl::CreatePeerConnection(const PeerConnectionCallback& callback)
{
    if (!ReadyForConnection())
        return 0;
    return m_engine->rtc_create_peerconnection(m_factory, m_iceServersHandle, &callback);
}

void TWebRtcClientVcl::AddStream(uint64_t pc)
{
    // Nothing happens before StartStreaming has created a local stream.
    if (ReadyForConnection() && m_localStream)
        m_engine->rtc_add_stream(pc, m_localStream);
}

// ---- peers ---------------------------------------------------------------------

int TWebRtcClientVcl::FindEndPoint() const
{
    std::lock_guard lock(m_endPointsLock);
    // The first free slot wins. kEndPoints itself means all slots are taken.
    for (int i = 0; i < kEndPoints; ++i)
        if (!m_endPoints[static_cast<size_t>(i)])
            return i;
    return kEndPoints;
}

bool TWebRtcClientVcl::EndPointTaken(int endpoint) const
{
    std::lock_guard lock(m_endPointsLock);
    // An out-of-range index counts as not taken instead of faulting.
    return endpoint >= 0 && endpoint < kEndPoints && m_endPoints[static_cast<size_t>(endpoint)];
}

void TWebRtcClientVcl::FreeEndPoint(int endpoint)
{
    std::lock_guard lock(m_endPointsLock);
    if (endpoint >= 0 && endpoint < kEndPoints)
        m_endPoints[static_cast<size_t>(endpoint)] = false;
}

IPeer TWebRtcClientVcl::AddPeer(const std::string& id, int endpoint, bool peerIsControl, const TPeerValues& values)
{
    try {
        Log("[AddPeer] Start");
        if (endpoint < 0 || endpoint >= kEndPoints) {
            // FindEndPoint's "none free" (20) is not a slot.
            Log("[AddPeer] EX endpoint " + std::to_string(endpoint) + " out of range");
            return nullptr;
        }
        if (!ReadyForConnection()) {
            Log("[AddPeer] EX engine not bound");
            return nullptr;
        }
        Log("[AddPeer] Create Peer");
        m_steps.Start(); // a new connection: its steps count from here
        IPeer peer = TPeer::Create(weak_from_this(), m_engine, id, endpoint, values.Device,
                                   peerIsControl ? TPeerType::TPType_Control : TPeerType::TPType_Host);
        // A peer whose engine connection could not be made is discarded before it enters m_peers
        // or takes a slot.
        if (peer->Pc() == 0) {
            Log("[AddPeer] EX rtc_create_peerconnection failed");
            return nullptr;
        }
        LogStep("peer created");
        peer->SetIpaddress_public(values.Ipaddress_public);
        peer->SetIpaddress_lan(values.Ipaddress_lan);
        peer->SetComputer_name(values.Computer_name);
        peer->SetComputer_descr(values.Computer_descr);
        peer->SetOrganization_name(values.Organization_name);
        peer->SetVersionRemote(values.VersionRemote);
        peer->SetFullversionRemote(values.FullRemoteVersion);
        peer->SetShareFiles(values.ShareFiles);
        peer->SetShareClipboard(values.ShareClipboard);
        peer->SetOnlyWieving(values.AllowOnlyWieving);
        peer->SetNeedApprovation(values.NeedApprovation);
        peer->SetIsSession0(values.isSession0);
        peer->SetGuid(values.Guid);
        peer->SetPrivateMode(values.PrivateMode);
        peer->SetJSonVer(values.JSONVer);
        Log("[AddPeer] AddOrReplace");
        // AddOrReplace returns the earlier peer with the same id, if any.
        if (IPeer old = m_peers.AddOrReplace(peer)) {
            // A peer of the same id is replaced: its connection must not linger.
            ClosePeerConnection(old, false);
            // The old slot is freed only when it differs; a shared slot is marked taken again
            // below.
            if (old->EndPoint() != endpoint)
                FreeEndPoint(old->EndPoint());
        }
        // Only control peers receive the local tracks, and the audio track also needs audio calls
        // enabled.
        if (peerIsControl) {
            Log("[AddPeer] isControl");
            if (m_localVideoTrack) {
                Log("[AddPeer] setLocalVideoTrack ");
                peer->SetLocalVideoTrack(m_localVideoTrack);
            }
            if (m_audioCallEnabled && m_localAudioTrack) {
                Log("[AddPeer] setLocalAudioTrack (FAudioCallEnabled)  ");
                peer->SetLocalAudioTrack(m_localAudioTrack);
            }
        }
        Log("[AddPeer] set endpoint");
        {
            // The slot is marked taken only after the peer is stored in m_peers.
            std::lock_guard lock(m_endPointsLock);
            m_endPoints[static_cast<size_t>(endpoint)] = true;
        }
        return peer;
    } catch (const std::exception& ex) {
        Log(std::string("[AddPeer] EX ") + ex.what());
        return nullptr;
    }
}

void TWebRtcClientVcl::ClosePeerConnection(const IPeer& peer, bool lastConnection)
{
    if (!peer)
        return;
    // The engine close is skipped when the engine is not ready or the peer has no connection; the
    // local references are cleared in every case.
    if (ReadyForConnection() && peer->Pc())
        m_engine->rtc_close(peer->Pc(), lastConnection ? 1 : 0);
    std::lock_guard lock(m_refLock);
    if (m_renderPeer == peer) {
        m_renderPeer.reset();
        // Only the render peer's stream handle is forgotten; it is zeroed, not destroyed, here.
        m_remoteStream = 0; // closed with its connection
    }
    if (m_tempPeerRef == peer)
        m_tempPeerRef.reset();
}

bool TWebRtcClientVcl::CloseCall(const std::string& id, bool lastConnection)
{
    // ExtractById removes the peer from m_peers, so a second call with the same id returns false.
    IPeer peer = m_peers.ExtractById(id);
    if (!peer)
        return false;
    ClosePeerConnection(peer, lastConnection);
    FreeEndPoint(peer->EndPoint());
    // Subscribers hear of the removal only after the slot is free again.
    Raise(OnRemoveRemoteStream, peer);
    return true;
}

void TWebRtcClientVcl::RemovePeer(const std::string& id)
{
    // This works like CloseCall without the last-connection flag, and it swallows every exception.
    try {
        IPeer peer = m_peers.ExtractById(id);
        if (!peer)
            return;
        ClosePeerConnection(peer, false);
        FreeEndPoint(peer->EndPoint());
        Raise(OnRemoveRemoteStream, peer);
    } catch (...) {
    }
}

// ---- signalling ----------------------------------------------------------------

void TWebRtcClientVcl::CreateOffer(const std::string& peerId)
{
    IPeer peer;
    // Unknown peer ids and an unready engine are ignored without a log line.
    if (!ReadyForConnection() || !m_peers.TryGetPeer(peerId, peer))
        return;
    const auto vc = VideoConstraints();
    // A snapshot of the video constraints supplies the start, minimum and maximum bitrates for the
    // offer.
    m_engine->rtc_create_offer(peer->Pc(), peer->GetSdpObserver(), BitsToKbits(vc.StartBitRate),
                               BitsToKbits(vc.MinBitRate), BitsToKbits(vc.MaxBitRate));
}

void TWebRtcClientVcl::CreateAnswer(const std::string& peerId, const std::string& sdpType, const std::string& sdp)
{
    IPeer peer;
    if (!ReadyForConnection() || !m_peers.TryGetPeer(peerId, peer))
        return;
    LogStep("offer received");
    // The remote offer must be set before the answer is asked for. The returned, possibly
    // reordered text is not needed here.
    SetAndReorderRemoteSDP(peerId, sdpType, sdp);
    LogStep("offer set");
    const auto vc = VideoConstraints();
    m_engine->rtc_create_answer(peer->Pc(), peer->GetSdpObserver(), BitsToKbits(vc.StartBitRate),
                                BitsToKbits(vc.MinBitRate), BitsToKbits(vc.MaxBitRate));
    LogStep("answer asked");
}

std::string TWebRtcClientVcl::SetAndReorderRemoteSDP(const std::string& peerId, const std::string& sdpType,
                                                     const std::string& sdp)
{
    IPeer peer;
    if (!ReadyForConnection() || !m_peers.TryGetPeer(peerId, peer))
        return sdp;
    // Codecs are reordered only while video calls are enabled. The text returned is the one
    // actually handed to the engine.
    const std::string text = m_videoCallEnabled ? ReorderVideoCodecs(sdp, m_videoCodec) : sdp;
    const uint64_t description = m_engine->rtc_create_sdp(sdpType.c_str(), text.c_str());
    if (!description) {
        Log("[SetAndReorderRemoteSDP] rtc_create_sdp refused the description");
        // On refusal the connection is left untouched, but the text is still returned.
        return text;
    }
    m_engine->rtc_set_sdp(peer->Pc(), description, 0, peer->GetSdpObserver());
    return text;
}

void TWebRtcClientVcl::AddIceCandidate(const std::string& peerId, const std::string& aid, const std::string& alabel,
                                       const std::string& acandidate)
{
    try {
        IPeer peer;
        if (!ReadyForConnection() || !m_peers.TryGetPeer(peerId, peer))
            return;
        size_t used = 0;
        // stoi throws on non-numeric text, which the catch below absorbs. used rejects trailing
        // characters, so "1" is accepted and "1x" is dropped.
        const int label = std::stoi(alabel, &used);
        if (used != alabel.size())
            return;
        const uint64_t cand = m_engine->rtc_create_candidate(aid.c_str(), label, acandidate.c_str());
        // A candidate the engine cannot build is skipped silently.
        if (cand)
            m_engine->rtc_add_candidate(peer->Pc(), cand);
    } catch (...) {
    }
}

void TWebRtcClientVcl::DoCreateSuccess(const IPeer& peer, uint64_t description)
{
    LogStep("answer created");
    auto& e = *m_engine;
    // Sizes come first so each buffer can hold its text plus a terminator: a type of size 6 gets a
    // 7-byte buffer, passed as 7.
    const int typeLen = e.rtc_get_sdpTypeSize(description);
    const int textLen = e.rtc_get_sdpSize(description);
    if (typeLen <= 0 || textLen <= 0) {
        Log("[DoCreateSuccess] sdp length 0 ");
        return;
    }
    std::vector<char> type(static_cast<size_t>(typeLen) + 1, '\0'), text(static_cast<size_t>(textLen) + 1, '\0');
    if (!e.rtc_get_sdp_var(description, type.data(), typeLen + 1, text.data(), textLen + 1)) {
        Log("[DoCreateSuccess] rtc_get_sdp_var false ");
        return;
    }
    const std::string sdpType(type.data());
    std::string sdp(text.data());
    Log("[SDP VERIFICATION] ========================================");
    Log("[SDP TYPE] " + sdpType);
    // This counts the m=audio sections; two means both system and microphone audio were offered.
    Log("[SDP AUDIO COUNT] Numero sezioni m=audio trovate: " + std::to_string(CountOccurrences(sdp, "m=audio")));
    Log(sdp.find("ARDAMSa0_system") != std::string::npos
            ? "[SDP AUDIO] Track SISTEMA (ARDAMSa0_system) TROVATA in SDP"
            : "[SDP AUDIO] Track SISTEMA (ARDAMSa0_system) MANCANTE in SDP - PROBLEMA!");
    Log(sdp.find("ARDAMSa0_mic") != std::string::npos ? "[SDP AUDIO] Track MICROFONO (ARDAMSa0_mic) TROVATA in SDP"
                                                       : "[SDP AUDIO] Track MICROFONO (ARDAMSa0_mic) MANCANTE in SDP");
    Log("[SDP VERIFICATION] ========================================");
    // Reordering happens after the checks, so the log describes the engine's SDP while only the
    // event gets the reordered text.
    if (m_videoCallEnabled)
        sdp = ReorderVideoCodecs(sdp, m_videoCodec);
    Raise(OnSdpCreateSuccess, peer, sdpType, sdp);
}

void TWebRtcClientVcl::DoAddIceCandidate(const IPeer& peer, uint64_t candidate)
{
    auto& e = *m_engine;
    const int midLen = e.rtc_get_CandidateMidSize(candidate);
    const int textLen = e.rtc_get_CandidateSize(candidate);
    if (midLen <= 0 || textLen <= 0) {
        Log("[DoAddIceCandidate] candidate size 0 ");
        return;
    }
    // Same sizing as DoCreateSuccess: each buffer is one byte longer than the reported length.
    std::vector<char> mid(static_cast<size_t>(midLen) + 1, '\0'), text(static_cast<size_t>(textLen) + 1, '\0');
    int lineIndex = 0;
    if (!e.rtc_get_candidate_var(candidate, &lineIndex, mid.data(), midLen + 1, text.data(), textLen + 1)) {
        Log("[DoAddIceCandidate] rtc_get_candidate_var false ");
        return;
    }
    Raise(OnIceCandidate, peer, lineIndex, std::string(mid.data()), std::string(text.data()));
}

// ---- state, streams, frames --------------------------------------------------------

void TWebRtcClientVcl::DoStatusChanged(const IPeer& peer, TWebrtcState state)
{
    // Only these three ICE states are logged as steps.
    if (state == TWebrtcState::CHECKING || state == TWebrtcState::CONNECTED || state == TWebrtcState::COMPLETED)
        LogStep(state == TWebrtcState::CHECKING    ? "ICE checking"
                : state == TWebrtcState::CONNECTED ? "ICE connected"
                                                   : "ICE completed");
    // Bitrate limits are applied on completion only when this is the only peer.
    if (state == TWebrtcState::COMPLETED && m_peers.Count() == 1)
        ApplyBitrate(peer, VideoConstraints());
    Raise(OnStatusChanged, peer, state);
}

void TWebRtcClientVcl::ApplyBitrate(const IPeer& peer, const TVideoConstraints& c)
{
    if (!peer || !ReadyForConnection())
        return;
    if (peer->SenderInterface())
        m_engine->rtc_set_video_bitrate(peer->SenderInterface(), BitsToKbits(c.MinBitRate), BitsToKbits(c.MaxBitRate),
                                        c.MaxFramerate);
    m_engine->rtc_setBitrate(peer->Pc(), BitsToKbits(c.StartBitRate), BitsToKbits(c.MinBitRate),
                             BitsToKbits(c.MaxBitRate));
}

void TWebRtcClientVcl::DoAddRemoteStream(const IPeer& peer, uint64_t stream)
{
    LogStep("remote stream");
    auto& e = *m_engine;
    // exchange keeps the newest stream. A different previous stream is destroyed, while the same
    // stream announced again is kept.
    const uint64_t old = m_remoteStream.exchange(stream);
    if (old && old != stream)
        e.rtc_destroy_stream(old);
    {
        std::lock_guard lock(m_refLock);
        // The peer whose stream arrived becomes the render peer, replacing any earlier one.
        m_renderPeer = peer;
    }
    if (const uint64_t video = e.rtc_get_videotrack(stream, 0)) {
        peer->SetRemoteVideoTrack(video);
        // An engine that lends its decoded frames saves one copy per frame.
        const VideoFrameLender lender = peer->RemoteLender();
        // Lending is used only when the engine exports both the lend and release functions and
        // accepts the lender by returning 0. Otherwise a copying renderer is attached.
        if (!e.rtc_add_frame_lender || !e.rtc_release_frame || e.rtc_add_frame_lender(video, &lender) != 0) {
            const VideoRendererCallback renderer = peer->RemoteRenderer();
            e.rtc_add_renderer(video, &renderer);
        }
    }
    if (!e.HasAudio()) {
        Log("[DoAddRemoteStream] Audio functions not enabled DLL version < 8");
    } else if (const uint64_t audio = e.rtc_get_audiotrack(stream, 1)) {
        peer->SetRemoteAudioTrack(audio);
        // The remembered mute state is applied to each new remote audio track.
        if (m_remoteAudioMuted)
            e.rtc_track_setstate(audio, 0);
        if (!PeerConnectionConstraints().ReceiveAudio) {
            // The operator did not enable the remote's audio: a remote that
            // sends it anyway is not heard.
            e.rtc_track_setstate(audio, 0);
            Log("[DoAddRemoteStream] remote audio not enabled: not played");
        } else if (const uint64_t adm = m_admMicrophone) {
            Log("[DoAddRemoteStream] FAdmMicrophone assigned, attempting init_playout...");
            Log(e.rtc_audio_module_is_playing(adm) == 1 ? "[DoAddRemoteStream] WARNING: Playout already active!"
                                                         : "[DoAddRemoteStream] Playout not active, proceeding with init...");
            if (e.rtc_audio_module_init_playout(adm) != 0) {
                Log("[DoAddRemoteStream] ERRORE: Playout init failed (return -1) - Check audio output device!");
            } else {
                Log("[DoAddRemoteStream] Init playout SUCCESS on FAdmMicrophone (normal module)");
                Log(e.rtc_audio_module_start_playout(adm) != 0
                        ? "[DoAddRemoteStream] ERRORE: Playout start failed (return -1)"
                        : "[DoAddRemoteStream] Playout started on SPEAKER - READY to play audio!");
            }
        } else {
            Log("[DoAddRemoteStream] ERRORE: FAdmMicrophone not assigned!");
        }
    }
    Raise(OnAddRemoteStream, peer);
}

void TWebRtcClientVcl::DoRemoteFrame(const IPeer& peer, const uint8_t* pixels, int width, int height)
{
    // One copy into an immutable frame; a frame arriving during a copy is
    // dropped and raises nothing, so every event describes a stored frame.
    FramePtr frame;
    if (peer->SetFrame(pixels, width, height, Frame::kBytesPerPixel, 0, &frame) != FrameStore::Result::Stored)
        return;
    // Only frames that were actually stored go on to raise events.
    DoRemoteFrameStored(peer, frame);
}

void TWebRtcClientVcl::DoRemoteFrameStored(const IPeer& peer, const FramePtr& frame)
{
    LogStep("first decoded frame");
    // Frames from a peer without an id are stored and logged as a step but raise no events.
    if (peer->Id().empty())
        return;
    Raise(OnRemoteFrame, peer, frame);
    RaiseRenderFrame(peer, false, peer->Id(), frame->Width(), frame->Height());
}

void TWebRtcClientVcl::RaiseRenderFrame(const IPeer& peer, bool local, const std::string& id, int width, int height)
{
    // Frames reported from here are always marked non-YUV with rotation 0.
    Raise(OnRenderFrame, peer, local, false, 0, id, width, height);
}

void TWebRtcClientVcl::RenderFrame(bool local, bool yuvFrame, int rotation, const std::string& id, int width,
                                   int height)
{
    IPeer peer;
    // An empty or unknown id raises the event with a null peer.
    if (!id.empty())
        m_peers.TryGetPeer(id, peer);
    Raise(OnRenderFrame, peer, local, yuvFrame, rotation, id, width, height);
}

void TWebRtcClientVcl::MuteRemoteSystemAudio(bool mute)
{
    // Kept for every remote audio track to come (a reconnection, a press
    // before the audio arrived).
    m_remoteAudioMuted = mute;
    const uint64_t stream = m_remoteStream;
    if (!stream || !ReadyForConnection()) {
        Log("[MuteRemoteSystemAudio] FRemoteStream=0, stream non ancora ricevuto");
        return;
    }
    // The track is looked up again from the current remote stream each time, using index 1 as
    // DoAddRemoteStream does.
    const uint64_t track = m_engine->rtc_get_audiotrack(stream, 1);
    if (!track) {
        Log("[MuteRemoteSystemAudio] audioTrack=0, traccia audio non disponibile");
        return;
    }
    m_engine->rtc_track_setstate(track, mute ? 0 : 1);
    Log(std::string("[MuteRemoteSystemAudio] mute=") + (mute ? "True" : "False"));
}

// ---- statistics and channels -------------------------------------------------------

void TWebRtcClientVcl::GetStats(const std::string& peerId)
{
    IPeer peer;
    if (!ReadyForConnection() || !m_peers.TryGetPeer(peerId, peer))
        return;
    // pc carries the peer's callback token, resolved when the report comes.
    const StatsCallback callback{m_token, peer->CallbackToken(), &TWebRtcClientVcl::StatsReceived, nullptr};
    m_engine->rtc_get_stats(peer->Pc(), &callback);
}

void TWebRtcClientVcl::StatsReceived(void* arg, void* pc, const char* id, int64_t ts, const char* type,
                                     const char* key, const char* value)
{
    try {
        // arg is the client token passed by GetStats. A client gone since then is not found and
        // the report is dropped; exceptions are swallowed so none crosses back into the engine's C
        // callback.
        auto client = ClientRegistry::Instance().Find(arg);
        if (!client)
            return;
        IPeer peer = CallbackRegistry<TPeer>::Instance().Find(pc);
        Raise(client->OnGetStats, peer, Text(id), ts, Text(type), Text(key), Text(value));
    } catch (...) {
    }
}

int64_t TWebRtcClientVcl::GetDCBufferedAmount(uint64_t dc)
{
    // -2 means not ready; any other value comes from the engine.
    if (!ReadyForConnection())
        return -2;
    return m_engine->rtc_get_buffered_amount(dc);
}

bool TWebRtcClientVcl::GetDcStatistics(uint64_t dc, int64_t& maxSendQueueSize, int64_t& messagesSent,
                                       int64_t& messagesReceived, int64_t& bytesSent, int64_t& bytesReceived)
{
    if (!ReadyForConnection())
        return false;
    return m_engine->rtc_get_dc_statistics(dc, &maxSendQueueSize, &messagesSent, &messagesReceived, &bytesSent,
                                           &bytesReceived) != 0;
}

// ---- receive events ----------------------------------------------------------------

void TWebRtcClientVcl::DoReceiveData(const IPeer& p, const std::string& t) { RememberPeer(p); Raise(OnReceiveData, p, t); }
// Each receive handler first records the sender as m_tempPeerRef and then raises its event.
void TWebRtcClientVcl::DoReceiveDataByte(const IPeer& p, const TBytes& d) { RememberPeer(p); Raise(OnReceiveDataByte, p, d); }
void TWebRtcClientVcl::DoReceiveFilesList(const IPeer& p, const TBytes& d) { RememberPeer(p); Raise(OnReceiveFilesList, p, d); }
void TWebRtcClientVcl::DoReceiveFilesListFOO(const IPeer& p, char t, const TBytes& d) { RememberPeer(p); Raise(OnReceiveFilesListFOO, p, t, d); }
void TWebRtcClientVcl::DoReceiveFilesToDelete(const IPeer& p, const TBytes& d) { RememberPeer(p); Raise(OnReceiveFilesToDelete, p, d); }
void TWebRtcClientVcl::DoReceiveFilesDeleted(const IPeer& p, const TBytes& d) { RememberPeer(p); Raise(OnReceiveFilesDeleted, p, d); }
void TWebRtcClientVcl::DoReceiveFilesToSend(const IPeer& p, const TBytes& d) { RememberPeer(p); Raise(OnReceiveFilesToSend, p, d); }
void TWebRtcClientVcl::DoReceiveDesktopEvent(const IPeer& p, const TBytes& d) { RememberPeer(p); Raise(OnReceiveDesktopEvent, p, d); }
namespace {
// Set while a peer hands over an extended-clipboard text it joined.
thread_local bool t_joiningClipboard = false;
} // namespace

void TWebRtcClientVcl::DoReceiveClipboard(const IPeer& p, const TBytes& d)
{
    RememberPeer(p);
    // Outside a joining hand-over, a plain clipboard also raises OnClipboardMessage with kind '4'.
    // During a hand-over only OnReceiveCliBoard fires, because the extended message was already
    // announced with 'C'.
    if (!t_joiningClipboard)
        Raise(OnClipboardMessage, p, '4', d);
    Raise(OnReceiveCliBoard, p, d);
}

void TWebRtcClientVcl::DoReceiveClipboardHDROP(const IPeer& p, const TBytes& d)
{
    RememberPeer(p);
    Raise(OnClipboardMessage, p, '9', d);
    Raise(OnReceiveCliBoardHDROP, p, d);
}
void TWebRtcClientVcl::DoReceiveChatMessage(const IPeer& p, const TBytes& d) { RememberPeer(p); Raise(OnReceiveChatMessage, p, d); }
void TWebRtcClientVcl::DoReceiveCustomScreenIcon(const IPeer& p, const TBytes& d) { RememberPeer(p); Raise(OnReceiveCustomScreenIcon, p, d); }

void TWebRtcClientVcl::DoReceiveClipboardEX(const IPeer& peer, const TBytes& data)
{
    RememberPeer(peer);
    Raise(OnClipboardMessage, peer, 'C', data);
    // Without an OnReceiveCliBoard subscriber, the fragments are never handed to the peer.
    if (!OnReceiveCliBoard)
        return;
    // The peer accumulates the fragments and raises OnReceiveCliBoard with the whole text so far.
    struct Joining {
        // The guard clears the flag even if ReceiveClipboardEX throws. Being thread_local, it only
        // affects clipboard calls made on this thread.
        Joining() { t_joiningClipboard = true; }
        ~Joining() { t_joiningClipboard = false; }
    } joining;
    peer->ReceiveClipboardEX(data);
}

void TWebRtcClientVcl::DoReceiveFileToPrint(const IPeer& p, const std::string& idfile, int chunk, int numchunk,
                                            int chunkSize, const std::string& checksum, const TBytes& data)
{
    RememberPeer(p);
    Raise(OnReceiveFileToPrint, p, idfile, chunk, numchunk, chunkSize, checksum, data);
}

// ---- audio devices -----------------------------------------------------------------

int TWebRtcClientVcl::GetAudioSourceCount()
{
    // This returns 0 sources when the engine lacks audio or the microphone module failed.
    if (!ReadyForConnection() || !m_engine->HasAudio() || !m_admMicrophone)
        return 0;
    return m_engine->rtc_audio_source_count(m_admMicrophone);
}

std::string TWebRtcClientVcl::GetAudioSourceName(int index)
{
    if (!ReadyForConnection() || !m_engine->HasAudio() || !m_admMicrophone)
        return {};
    char name[256] = {};
    if (m_engine->rtc_audio_source_name(m_admMicrophone, name, index) != 0)
        return {};
    // The last byte is forced to zero in case the engine filled the whole 256-byte buffer.
    name[sizeof name - 1] = '\0';
    return name;
}

void TWebRtcClientVcl::SetAudioSource(int index)
{
    if (ReadyForConnection() && m_engine->HasAudio() && m_admMicrophone)
        m_engine->rtc_set_audio_source(m_admMicrophone, index);
}

void TWebRtcClientVcl::SessionNumber(int n)
{
    if (ReadyForConnection())
        m_engine->SetSessionNumber(n);
}

// ---- local capture (host role) -------------------------------------------------------

uint64_t TWebRtcClientVcl::MakeAudioTrack(bool system)
{
    auto& e = *m_engine;
    // System tracks use the main factory and microphone tracks use the microphone factory. The
    // labels tell them apart, and DoCreateSuccess looks for these same labels in the SDP.
    const uint64_t factory = system ? m_factory.load() : m_factoryMicrophone.load();
    const uint64_t track = e.rtc_create_audiotrack(factory, system ? "ARDAMSa0_system" : "ARDAMSa0_mic");
    // The track is added only if a local stream exists, and it is returned either way.
    if (track && m_localStream)
        e.rtc_add_audiotrack(m_localStream, track);
    return track;
}

void TWebRtcClientVcl::StartStreaming()
{
    if (!ReadyForConnection())
        return;
    auto& e = *m_engine;
    // m_cs is held as in SetActive, so stream setup cannot interleave with factory replacement or
    // peer clearing.
    std::lock_guard lock(m_cs);
    Log("[StartStreaming] rtc_create_stream ");
    if (const auto old = m_localStream.exchange(0))
        e.rtc_destroy_stream(old);
    m_localStream = e.rtc_create_stream(m_factory, "ARDAMS");
    m_numberOfCamera = e.rtc_capturer_count();
    // With no capturer found, video is turned off for camera ids below 998; higher ids keep it on.
    if (m_numberOfCamera == 0 && m_cameraId < 998)
        m_videoCallEnabled = false;
    if (m_videoCallEnabled) {
        const auto vc = VideoConstraints();
        // A constraint of 0 means unset: MaxWidth 0 with MaxHeight 720 captures at 640x720, 30
        // fps.
        const int width = vc.MaxWidth ? vc.MaxWidth : 640;
        const int height = vc.MaxHeight ? vc.MaxHeight : 480;
        const int fps = vc.MaxFramerate ? vc.MaxFramerate : 30;
        if (const auto old = m_videoSource.exchange(0))
            e.rtc_destroy_video_source(old);
        // There are three kinds of source: a virtual one whose frames are requested through
        // CaptureRequested, a capture that excludes a window, or a plain capture.
        if (m_cameraId == kCameraVirtual) {
            const VideoCaptureCallback capture{m_token, &TWebRtcClientVcl::CaptureRequested};
            m_videoSource = e.rtc_create_virtual_source(width, height, fps, &capture);
        } else if (m_windowToExclude) {
            m_videoSource = e.rtc_create_source_exclude_form(width, height, fps, m_cameraId, 0, m_windowToExclude,
                                                             m_forceCGICapture ? 1 : 0);
        } else {
            m_videoSource = e.rtc_create_source(width, height, fps, m_cameraId, 0, m_forceCGICapture ? 1 : 0);
        }
        Log("[StartStreaming] rtc_create_videotrack ");
        m_localVideoTrack = e.rtc_create_videotrack(m_factory, m_videoSource, "ARDAMSv0");
        Log("[StartStreaming] rtc_add_videotrack ");
        e.rtc_add_videotrack(m_localStream, m_localVideoTrack);
    }
    if (!e.HasAudio()) {
        Log("[StartStreaming] Dll not has Audio module");
    } else {
        // Recording starts only on modules that exist; the microphone also needs the voice call
        // active.
        if (m_systemAudioEnabled && m_admSystem) {
            e.rtc_audio_module_init_recording(m_admSystem);
            e.rtc_audio_module_start_recording(m_admSystem);
            Log("[StartStreaming] Recording SISTEMA (loopback) avviato su FAdmSystem");
        }
        if (m_audioCallEnabled && m_voiceCallActive && m_admMicrophone) {
            e.rtc_audio_module_init_recording(m_admMicrophone);
            e.rtc_audio_module_start_recording(m_admMicrophone);
            Log("[StartStreaming] Recording MICROFONO avviato su FAdmMicrophone");
        }
        if (m_systemAudioEnabled) {
            m_localAudioTrackSystem = MakeAudioTrack(true);
            Log("[StartStreaming] Track SISTEMA creata con FFactory (loopback)");
        }
        if (m_audioCallEnabled && m_voiceCallActive) {
            m_localAudioTrack = MakeAudioTrack(false);
            Log("[StartStreaming] Track MICROFONO creata con FFactoryMicrophone (normale)");
        }
    }
    m_inStreaming = true;
    if (m_videoCallEnabled && m_localVideoTrack) {
        Log("[StartStreaming] DoAddLocalStream ");
        // Local preview frames come back through LocalFrameReceived, which finds this client by
        // its token.
        const VideoRendererCallback local{m_token, nullptr, &TWebRtcClientVcl::LocalFrameReceived};
        e.rtc_add_renderer(m_localVideoTrack, &local);
        Raise(OnAddLocalStream, IPeer());
    }
}

void TWebRtcClientVcl::StopStreaming()
{
    // The flag is cleared first, so streaming reads as stopped even when the engine is not ready.
    m_inStreaming = false;
    if (!ReadyForConnection())
        return;
    if (const auto source = m_videoSource.exchange(0))
        m_engine->rtc_destroy_video_source(source);
    // The stream handle is zeroed only when the engine reports success with 0. Otherwise it stays,
    // and the next StartStreaming replaces it.
    if (const auto stream = m_localStream.load())
        if (m_engine->rtc_destroy_stream(stream) == 0)
            m_localStream = 0;
}

void TWebRtcClientVcl::EnableSystemAudio()
{
    m_systemAudioEnabled = true;
    // A track is created here only while streaming; otherwise StartStreaming makes it.
    if (m_inStreaming && !m_localAudioTrackSystem && ReadyForConnection() && m_engine->HasAudio())
        m_localAudioTrackSystem = MakeAudioTrack(true);
}

void TWebRtcClientVcl::DisableSystemAudio()
{
    m_systemAudioEnabled = false;
    // Only the stored handle is forgotten; no engine call is made.
    m_localAudioTrackSystem = 0;
}

void TWebRtcClientVcl::StartVoiceCall()
{
    m_voiceCallActive = true;
    if (m_inStreaming && !m_localAudioTrack && ReadyForConnection() && m_engine->HasAudio())
        m_localAudioTrack = MakeAudioTrack(false);
}

void TWebRtcClientVcl::StopVoiceCall()
{
    m_voiceCallActive = false;
    // As with system audio, only the handle is dropped; the next StartVoiceCall while streaming
    // makes a new one.
    m_localAudioTrack = 0;
}

bool TWebRtcClientVcl::ChangeVideoQuality(const IPeer& peer, const TQRTCVideoQualityParameter& p)
{
    // The handle is read once so every check and call below sees the same value.
    const uint64_t source = m_videoSource;
    if (!source || !ReadyForConnection())
        return false;
    TVideoConstraints c = VideoConstraints();
    // The preset is merged into a copy, leaving the stored constraints unchanged. The result
    // reflects only the frame-rate change.
    CopyPresetToConstraints(p, c);
    ApplyBitrate(peer, c);
    return m_engine->rtc_set_fps(source, p.MaxFramerate) == 0;
}

bool TWebRtcClientVcl::ChangeFPS(int fps)
{
    const uint64_t source = m_videoSource;
    return source && ReadyForConnection() && m_engine->rtc_set_fps(source, fps) == 0;
}

bool TWebRtcClientVcl::ChangeMonitor(int numMonitor)
{
    const uint64_t source = m_videoSource;
    return source && ReadyForConnection() && m_engine->rtc_set_monitor(source, numMonitor) == 0;
}

bool TWebRtcClientVcl::ActivateBlackScreen(const std::string& messageToShow, const std::string& windowTitle)
{
    const uint64_t source = m_videoSource;
    return source && ReadyForConnection() &&
           m_engine->rtc_set_activate_BlackScreen(source, messageToShow.c_str(), windowTitle.c_str()) == 0;
}

bool TWebRtcClientVcl::DeActivateBlackScreen()
{
    const uint64_t source = m_videoSource;
    return source && ReadyForConnection() && m_engine->rtc_set_deactivate_BlackScreen(source) == 0;
}

bool TWebRtcClientVcl::GetBlackScreenStatus()
{
    const uint64_t source = m_videoSource;
    // Only a status of 1 counts as active; any other value, or no source, gives false.
    return source && ReadyForConnection() && m_engine->rtc_get_blackScreen_status(source) == 1;
}

bool TWebRtcClientVcl::PushLocalFrame(const uint8_t* bgra, int width, int height, int stride)
{
    const uint64_t source = m_videoSource;
    // The push function pointer is checked because the engine may not export it, and sizes that
    // Frame::ValidSize rejects never reach the engine.
    if (!source || !ReadyForConnection() || !m_engine->rtc_push_frame || !Frame::ValidSize(width, height))
        return false;
    return m_engine->rtc_push_frame(source, bgra, width, height, stride) == 0;
}

void TWebRtcClientVcl::LocalFrameReceived(void* arg, const uint8_t* pixels, int width, int height)
{
    try {
        auto client = ClientRegistry::Instance().Find(arg);
        // A stored local frame raises a render event with local set to true and an empty id;
        // frames that are not stored raise nothing.
        if (client && client->m_localFrames.Store(pixels, width, height, Frame::kBytesPerPixel, 0) ==
                          FrameStore::Result::Stored)
            client->RaiseRenderFrame(IPeer(), true, std::string(), width, height);
    } catch (...) {
    }
}

void TWebRtcClientVcl::CaptureRequested(void* arg, uint64_t source, int width, int height)
{
    try {
        // The request is forwarded with the engine's source handle, so the handler can answer
        // through PushLocalFrame.
        if (auto client = ClientRegistry::Instance().Find(arg))
            Raise(client->OnCaptureRequest, source, width, height);
    } catch (...) {
    }
}

} // namespace qrtc
