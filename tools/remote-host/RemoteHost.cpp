#include "RemoteHost.h"

#ifdef QORA_REMOTE_HOST_XINPUT
#include "session/input/QRTCXTestInjector.h"
#endif

#include "ClipboardText.h"
#include "FileProgressLines.h"
#include "HostEnvironment.h"
#include "XScreen.h"

#include "session/engine/FrameStamp.h"
#include "session/engine/RTCTPeerClass.h"
#include "support/UNA_Utf8.h"
#include "session/files/QRTCControllerFileLink.h"
#include "session/files/QRTCFileTypes.h"
#include "session/protocol/QRTCPacketCodec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace rhost {

using namespace std::chrono_literals;
using qrtc::IPeer;
using qrtc::TWebrtcState;

namespace {

std::string StateText(TWebrtcState s)
{
    switch (s) {
    case TWebrtcState::CHECKING: return "checking";
    case TWebrtcState::CLOSED: return "closed";
    case TWebrtcState::COMPLETED: return "completed";
    case TWebrtcState::CONNECTING: return "connecting";
    case TWebrtcState::CONNECTED: return "connected";
    case TWebrtcState::DISCONNECTED: return "disconnected";
    case TWebrtcState::FAILED: return "failed";
    case TWebrtcState::RNEW: return "new";
    case TWebrtcState::MAX: break;
    }
    return "unknown";
}

bool IsCloseReason(const std::string& reason)
{
    for (const char* r : {"CClose", "CCloseTU", "CCloseTR", "CCloseIS", "CCloseDS", "CCloseRS", "CCloseCI"})
        if (reason == r)
            return true;
    return false;
}

// The starting size: the X screen's own for a display, else the option.
DesktopModel MakeDesktop(const THostOptions& o)
{
    int w = o.width, h = o.height;
    if (!o.display.empty())
        XScreenSize(o.display, w, h);
    return DesktopModel(o.monitors, w, h, !o.display.empty());
}

// Wraps a client event so that we see it before the controller does.
template <typename Event, typename Before>
void Chain(Event& event, Before before)
{
    Event after = event;
    event = [after, before](const auto&... args) {
        before(args...);
        if (after)
            after(args...);
    };
}

// The test desktop's input replay: only the pointer moves (it is what the
// host reports back as its pointer position).
class TestDesktopInjector : public qrtc::IInputInjector {
public:
    TestDesktopInjector(TestPointer& pointer, DesktopModel& desktop) : m_pointer(pointer), m_desktop(desktop) {}
    qrtc::TScreenArea Screen() override
    {
        const TDisplayMode size = m_desktop.ActiveSize();
        return {0, 0, size.width, size.height};
    }
    void MovePointer(int x, int y) override { m_pointer.Move(x, y); }
    void Button(qrtc::TMouseButton, bool) override {}
    void Wheel(int) override {}
    bool KeyByKeysym(uint32_t, bool) override { return true; }
    void KeyByKeycode(uint32_t, bool) override {}
    void TypeText(std::string_view) override {}

private:
    TestPointer& m_pointer;
    DesktopModel& m_desktop;
};

} // namespace

RemoteHost::RemoteHost(THostOptions options, TLineWriter& out, TLog log)
    : m_options(std::move(options)), m_out(out), m_log(std::move(log)), m_desktop(MakeDesktop(m_options))
{
    m_desktop.SetMotionScene(m_options.motionScene);
}

RemoteHost::~RemoteHost() { Stop(); }

void RemoteHost::Event(const std::string& what, Json members) { m_out.Write(EventLine(what, std::move(members))); }

IPeer RemoteHost::Peer() const
{
    IPeer peer;
    if (m_client)
        m_client->GetPeer(m_options.peerId, peer);
    return peer;
}

bool RemoteHost::Start(std::string& error)
{
    if (!m_options.recordFile.empty() && !m_recorder.Open(m_options.recordFile, error))
        return false;
    if (!m_options.hostileTable.empty()) {
        std::ifstream in(m_options.hostileTable, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        THostileContext context{m_options.id, m_options.peerId, "LNX", [](const std::string& name) {
                                    const char* value = std::getenv(name.c_str());
                                    return std::string(value ? value : "");
                                }};
        auto cases = in ? ParseHostileTable(text.str(), context, m_options.hostileCases, error) : std::nullopt;
        if (!cases) {
            error = "--hostile " + m_options.hostileTable + ": " + (error.empty() ? "cannot be read" : error);
            return false;
        }
        m_hostileCases = std::move(*cases);
    }
    if (!m_options.display.empty())
        ::setenv("DISPLAY", m_options.display.c_str(), 1); // the engine's X capture reads $DISPLAY
    ::setenv("QORA_AUDIO_OUTPUT", "null", 0);              // we never play the viewer's audio

    m_client = qrtc::TWebRtcClientVcl::Create(m_options.engineFolder);
    if (!m_client->ReadyForConnection()) {
        error = "the engine library cannot be used: " + m_client->Errors();
        return false;
    }
    m_engineEntries = qora::cpp::Api::From(*m_client->Engine());
    if (!m_options.display.empty() && Engine().CapturerCount() < 1) {
        error = "X display " + m_options.display + " cannot be captured";
        return false;
    }
    m_controller = qrtc::TQRTCDesktopControl::Create(m_client); // subscribes to the client first
    Subscribe();
    SubscribeController();
    if (m_options.hostileTable.empty())
        StartFileTransfer();
    StartPrinting();

    const TDisplayMode size = m_desktop.ActiveSize();
    qrtc::TVideoConstraints vc;
    vc.MaxWidth = size.width;
    vc.MaxHeight = size.height;
    vc.MaxFramerate = m_options.fps;
    vc.MinFramerate = 1;
    vc.StartBitRate = 1500000;
    vc.MinBitRate = 300000;
    vc.MaxBitRate = 6000000;
    m_client->SetVideoConstraints(vc);
    m_client->SetCameraId(m_options.display.empty() ? qrtc::TWebRtcClientVcl::kCameraVirtual : 0);
    m_client->SetAudioCallEnabled(false);
    m_client->SetSystemAudioEnabled(m_options.audio);
    m_client->SetIsControl(false);
    m_client->SetActive(true);
    if (!m_client->Active()) {
        error = "the engine refused to start";
        return false;
    }
    // An older engine lacks the codec choice altogether.
    if (!m_options.codec.empty() &&
        (!m_engineEntries.rtc_set_video_codec ||
         Engine().BorrowFactory(m_client->Factory()).SetVideoCodec(m_options.codec.c_str()) != 0))
        m_log("codec " + m_options.codec + " not available; the engine's default is used");

    // The identity comes first: the relay attaches it to every later line.
    m_out.Write(IdentityLine(m_options, size.width, size.height, m_desktop.MonitorCount(), m_desktop.ActiveMonitor()));

    m_controller->SetID(m_options.id);
    m_controller->Connect();
    // The viewer is a Linux program; with --json-ver 0 we treat it as a
    // text-only peer too, so both ends speak the older protocol.
    m_viewerValues.Device = "LNX";
    m_viewerValues.JSONVer = m_options.jsonVer;
    m_viewerValues.AllowOnlyWieving = m_options.viewOnly;
    m_viewerValues.ShareFiles = m_options.shareFiles;
    m_viewerValues.PrivateMode = m_options.privateMode;
    if (!Offer()) {
        error = m_client->LocalVideoTrack() ? "the peer connection could not be made" : "no video track could be made";
        return false;
    }
    if (m_options.heartbeatMs > 0)
        m_heartbeat = std::thread([this] { HeartBeatLoop(); });
    StartPointerReports();
    m_log("offering to " + m_options.peerId + (m_options.display.empty() ? " with the test desktop "
                                                                         : " with X display " + m_options.display + " ") +
          std::to_string(size.width) + "x" + std::to_string(size.height));
    return true;
}

bool RemoteHost::Offer()
{
    m_connected = false;
    if (m_client->ContainPeer(m_options.peerId))
        m_client->CloseCall(m_options.peerId, false);
    // A controlling peer: the controller starts streaming before the first peer is made.
    const IPeer peer = m_controller->AddPeer(m_options.peerId, m_client->FindEndPoint(), true,
                                             m_desktop.ActiveMonitor(), m_viewerValues);
    if (!peer || !m_client->LocalVideoTrack())
        return false;
    if (m_options.sendInit)
        m_out.Write(Json{{"type", "init"}, {"payload", Json::object()}});
    m_client->CreateOffer(m_options.peerId);
    return true;
}

void RemoteHost::Subscribe()
{
    auto& c = *m_client;
    c.OnSdpCreateSuccess = [this](const IPeer&, const std::string& type, const std::string& sdp) {
        m_out.Write(OfferLine(type, sdp));
    };
    c.OnIceCandidate = [this](const IPeer&, int label, const std::string& mid, const std::string& candidate) {
        m_out.Write(CandidateLine(mid, label, candidate));
    };
    c.OnCaptureRequest = [this](uint64_t, int width, int height) { OnCaptureRequest(width, height); };
    Chain(c.OnStatusChanged, [this](const IPeer& peer, TWebrtcState state) {
        if (peer && peer->Id() == m_options.peerId)
            OnStatus(state);
    });
    // Everything the viewer sends is recorded before the controller acts on
    // it; "allowed" says whether the sender may control (input of a
    // view-only peer is never carried out).
    auto record = [this](const char* channel) {
        return [this, channel](const IPeer& peer, const qrtc::TBytes& data) {
            const bool allowed = peer && !peer->GetOnlyWieving();
            m_recorder.Record(channel, peer ? peer->Id() : std::string(), data, allowed);
            if (m_options.debug)
                m_log(std::string(channel) + " received " + data.substr(0, 200));
        };
    };
    Chain(c.OnReceiveData, record("command"));
    // The clipboard requests a test waits for.
    Chain(c.OnReceiveData, [this](const IPeer&, const std::string& text) {
        if (text == "|ImAlive|") {
            std::lock_guard lock(m_aliveLock);
            ++m_alives;
            m_aliveWake.notify_all();
        }
        if (text == "|RECBR|")
            Event("recbr");
        else if (text == "|GetClip|")
            Event("getclip");
    });
    // Each clipboard message as it arrived, with its exact bytes.
    c.OnClipboardMessage = [this](const IPeer&, char kind, const qrtc::TBytes& bytes) {
        Event("clipboard", Json{{"kind", std::string(1, kind)}, {"size", bytes.size()}, {"bytes", Base64(bytes)}});
        if (kind == '9') {
            std::lock_guard lock(m_clipLock);
            m_viewerClipFiles = qrtc::Utf16LEToUtf8(bytes);
        }
    };
    // "UAreFreezed" asks for a fresh stream. The controller's restart would
    // destroy the source and make a new track that this connection never
    // sends (that needs a new offer), leaving the viewer frozen for good; we
    // keep the track and give the source a fresh picture at once instead.
    decltype(c.OnReceiveData) toController = c.OnReceiveData;
    c.OnReceiveData = [this, toController](const IPeer& peer, const std::string& text) {
        if (text == "|UAreFreezed|") {
            Event("restart", Json{{"peer", peer ? peer->Id() : std::string()}});
            int width = 0, height = 0;
            OnCaptureRequest(width, height);
            return;
        }
        if (toController)
            toController(peer, text);
    };
    Chain(c.OnReceiveDesktopEvent, record("input"));
    StartInputReplay();
    Chain(c.OnReceiveChatMessage, record("chat"));
    Chain(c.OnReceiveCliBoard, record("clipboard"));
    Chain(c.OnReceiveDataByte, record("data"));
}

void RemoteHost::StartPointerReports()
{
    if (!m_options.display.empty()) {
        m_xPointer = XPointer::Open(m_options.display);
        if (!m_xPointer)
            m_log("pointer reports unavailable on " + m_options.display + " (no XFixes)");
    }
    PointerReporter::Hooks hooks;
    hooks.read = [this]() -> std::optional<TPointerState> {
        if (!m_options.display.empty())
            return m_xPointer ? m_xPointer->Read() : std::nullopt;
        return m_testPointer.State();
    };
    hooks.sendIcon = [this](const std::string& body) {
        uint64_t channel = 0;
        return !m_stopping && m_controller &&
               m_controller->SecureSendPackToPeer(m_options.peerId, TPackType::PkT_Icon, {}, channel, false, body);
    };
    hooks.sendText = [this](const std::string& text) { return SendText(text); };
    hooks.connected = [this] { return m_connected.load() && !m_stopping; };
    m_pointerReporter = std::make_unique<PointerReporter>(std::move(hooks));
}

void RemoteHost::StartInputReplay()
{
    std::shared_ptr<qrtc::IInputInjector> injector;
    if (m_options.display.empty()) {
        injector = std::make_shared<TestDesktopInjector>(m_testPointer, m_desktop);
    } else {
#ifdef QORA_REMOTE_HOST_XINPUT
        try {
            injector = std::make_shared<qrtc::QRTCXTestInjector>(m_options.display);
        } catch (const std::exception& e) {
            m_log(std::string("input replay unavailable: ") + e.what());
            return;
        }
#else
        return;
#endif
    }
    auto client = m_client;
    auto rights = [client](const std::string& id) {
        qrtc::IPeer peer;
        return client && client->GetPeer(id, peer) ? qrtc::PeerInputRights(peer) : qrtc::TPeerInputRights{};
    };
    qrtc::TReplayHooks hooks;
    hooks.rights = rights;
    std::weak_ptr<qrtc::TQRTCDesktopControl> controller = m_controller;
    hooks.onDropPath = [controller](const std::string& id) {
        if (auto c = controller.lock())
            c->DropPathExecuted(id);
    };
    hooks.log = [this](const std::string& line) {
        if (m_options.debug)
            m_log(line);
    };
    m_replay = std::make_unique<qrtc::TTDesktopEvent>(injector, hooks);
    m_inputReceiver = std::make_unique<qrtc::QRTCInputReceiver>(*m_replay, rights);
    // The controller checks the sender's right to control, names the last
    // acting peer and raises its notice before the input is queued.
    m_controller->OnReceiveDesktopEvent = [this](const IPeer& peer, const qrtc::TBytes& data) {
        m_inputReceiver->ReceiveDesktopEvent(peer->Id(), data);
    };
    m_controller->OnSimulateInput = [this](const IPeer& peer, const std::string& json) {
        m_inputReceiver->ReceiveSimulateInput(peer->Id(), json);
    };
    if (!m_options.display.empty())
        m_log("replaying input on " + m_options.display);
}

void RemoteHost::SubscribeController()
{
    auto& k = *m_controller;
    auto notify = [this](const std::string& what, const std::string& detail) {
        Event(what, Json{{"detail", detail}});
    };
    std::function<bool(int)> captureSwitch;
    if (!m_options.display.empty())
        captureSwitch = [this](int monitor) { return m_client && m_client->ChangeMonitor(monitor); };
    qrtc::THostEnvironment env = MakeHostEnvironment(m_desktop, captureSwitch, notify);
    env.GetClipboardText = [this] {
        std::lock_guard lock(m_clipLock);
        return m_clipboardText;
    };
    k.SetHostEnvironment(env);
    k.OnActiveMonitorChange = [this](int monitor) { Event("monitor", Json{{"index", monitor}}); };
    k.OnPeerEvent = [this](const std::string& peerId, TPerrEvent e) {
        if (e == TPerrEvent::TPE_DropPath)
            AnswerDropPath(peerId);
    };
    k.OnScreenResolutionChange = [this](int monitor, const ::TQRTCScreenResolution& r) {
        const TDisplayMode s = m_desktop.ActiveSize();
        Event("resolution", Json{{"monitor", monitor}, {"id", r.id}, {"width", s.width}, {"height", s.height}});
    };
    k.OnReceiveCMDAppMessage = [this](const std::string& peerId, const std::string& command) {
        Event("exec", Json{{"peer", peerId}, {"command", command}});
        if (command == "CCall" && peerId == m_options.peerId && m_client) {
            m_log("the viewer closed the call");
            m_connected = false;
            m_client->CloseCall(peerId, true);
        }
    };
    if (m_options.debug)
        k.OnLog = [this](const std::string& text, bool error) { m_log((error ? "controller error: " : "controller: ") + text); };
    else
        k.OnLog = [this](const std::string& text, bool error) {
            if (error)
                m_log("controller error: " + text);
        };
}

void RemoteHost::StartFileTransfer()
{
    qrtc::TFileTransferDeps deps;
    m_fileHold = std::make_shared<THoldingFileLink>(std::make_shared<qrtc::TControllerFileLink>(m_controller, m_client));
    deps.Link = m_fileHold;
    deps.Policy = std::make_shared<qrtc::TMappedFolderPolicy>(m_options.filesDir, m_options.device);
    m_files = qrtc::TQRTCFileTransfer::Create(deps);
    m_files->SetOwnDevice(m_options.device);
    m_files->SetDebugOn(m_options.debug);
    m_files->OnLog = [this](const std::string& text, bool error) {
        if (error || m_options.debug)
            m_log((error ? "files error: " : "files: ") + text);
    };
    auto fileEvent = [this](const std::string& event, Json members) {
        members["event"] = event;
        Event("file", std::move(members));
    };
    // Progress comes once per chunk: a few lines a second say as much.
    auto progressLines = std::make_shared<TFileProgressLines>();
    m_files->OnTrasnferFileHostEvent = [this, fileEvent, progressLines](const qrtc::TFileHostEvent& e) {
        static const char* const kEvents[] = {"add", "progress", "complete"};
        if (e.OnClipboard && e.Event == qrtc::TFT_Event::TFT_Complete &&
            e.FileStatus != qrtc::TQRTCFileTrasnferStatus::FTS_Verifying &&
            e.FileStatus != qrtc::TQRTCFileTrasnferStatus::FTS_Transferring)
            PasteEnded(e.IdFile, qrtc::StatusText(e.FileStatus));
        if (e.Event == qrtc::TFT_Event::TFT_Progress &&
            !progressLines->Wanted(e.IdFile, e.TotalBytesSendedOfFile, e.FileSize))
            return;
        if (e.Event == qrtc::TFT_Event::TFT_Complete)
            progressLines->Forget(e.IdFile);
        fileEvent(kEvents[static_cast<int>(e.Event)],
                  Json{{"id", e.IdFile},
                       {"name", e.FileName},
                       {"status", qrtc::StatusText(e.FileStatus)},
                       {"done", e.TotalBytesSendedOfFile},
                       {"size", e.FileSize},
                       {"direction", e.TransferType == qrtc::TTRansferType::TTSend ? "send" : "receive"}});
    };
    m_files->OnSendBytes = [fileEvent, progressLines](const std::string& id, int64_t, int64_t size, int64_t done) {
        if (progressLines->Wanted(id, done, size))
            fileEvent("sent", Json{{"id", id}, {"done", done}, {"size", size}, {"direction", "send"}});
    };
    m_files->OnReceiveBytes = [fileEvent, progressLines](const std::string& id, int64_t, int64_t size, int64_t done) {
        if (progressLines->Wanted(id, done, size))
            fileEvent("received", Json{{"id", id}, {"done", done}, {"size", size}, {"direction", "receive"}});
    };
    m_files->OnFileComplete = [fileEvent, progressLines](const std::string& id, const std::string&, int64_t size,
                                                         const std::string& name, int,
                                                         qrtc::TQRTCFileTrasnferStatus status, int) {
        progressLines->Forget(id);
        fileEvent("complete", Json{{"id", id}, {"name", name}, {"status", qrtc::StatusText(status)}, {"size", size}});
    };
    m_files->OnStopReceiveClipboardFiles = [this] { PastesStopped(); };
    qrtc::ConnectFileTransfer(*m_controller, m_files);
    StartFileBrowsing(deps.Link);
    if (!m_options.filesDir.empty())
        m_log("serving files of " + m_options.filesDir);
}

void RemoteHost::StartFileBrowsing(std::shared_ptr<qrtc::IFilePeerLink> link)
{
    m_browserLink = std::move(link);
    m_browser = std::make_shared<qrtc::TQRTCHostFileBrowser>(
        *m_browserLink, m_options.filesDir, m_options.device, [this](const std::string& text, bool error) {
            if (error || m_options.debug)
                m_log((error ? "browse error: " : "browse: ") + text);
        });
    std::weak_ptr<qrtc::TQRTCHostFileBrowser> weak = m_browser;
    auto command = m_controller->OnFileCommand;
    m_controller->OnFileCommand = [weak, command](const qrtc::IPeer& peer, const std::string& name,
                                                  const std::string& text) {
        if (command)
            command(peer, name, text);
        if (auto b = weak.lock(); b && peer)
            b->ReceiveCommand(peer->Id(), name, text);
    };
    // "R" lists come in this end's form: lines for "PC", "#" otherwise.
    const bool otherSystemForm = m_options.device != "PC";
    auto list = m_controller->OnReceiveFileList;
    m_controller->OnReceiveFileList = [weak, list, otherSystemForm](const qrtc::IPeer& peer, char type,
                                                                    const qrtc::TBytes& data) {
        if (list)
            list(peer, type, data);
        auto b = weak.lock();
        if (!b || !peer || type != 'R')
            return;
        if (const auto items = qrtc::SplitListItems(data, otherSystemForm))
            b->ReceiveDeleteList(peer->Id(), *items, otherSystemForm);
    };
}

bool RemoteHost::SendFile(const std::string& relative, const std::string& dest)
{
    if (!m_files || m_options.filesDir.empty() || relative.empty())
        return false;
    const auto path = qrtc::CanonicalInside(qrtc::TServedFolderPolicy(m_options.filesDir).Root(),
                                            m_options.filesDir + "/" + relative, true);
    struct stat st {};
    if (!path || ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    m_files->StartThreadPrepareToTransferLocalFiles({*path}, m_options.peerId, dest, m_options.device, "LNX", false,
                                                    false);
    return true;
}

void RemoteHost::StartPrinting()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvel-print-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        m_log("no spool folder for documents to print");
        return;
    }
    m_spoolFolder = pattern;
    qrtc::TPrintSenderDeps deps;
    deps.SpoolFolder = m_spoolFolder;
    std::weak_ptr<qrtc::TQRTCDesktopControl> control = m_controller;
    deps.SendText = [control](const std::string& peer, const std::string& text) {
        auto c = control.lock();
        return c && c->SendText(peer, text);
    };
    deps.SendChunk = [this, control](const std::string& peer, const std::string& body) {
        auto c = control.lock();
        uint64_t channel = 0;
        std::string sent = body;
        if (body.size() > 30 && m_corruptNextChunk.exchange(false))
            sent[30] = static_cast<char>(sent[30] ^ 0x55); // the MD5 no longer matches
        return c && c->SecureSendPackToPeer(peer, TPackType::PkT_FileToPrintChunk, {}, channel, false, sent);
    };
    deps.OnSendingfileToPrint = [this](const std::string& peer, const std::string& id, qrtc::TFileToPrintStatus s,
                                       int progress, int toSend, int sending) {
        static const char* const kStatus[] = {"Queded", "Sending", "Error", "Aborted", "Complete"};
        Event("OnSendingfileToPrint", Json{{"peer", peer},
                                           {"id", id},
                                           {"status", kStatus[static_cast<int>(s)]},
                                           {"progress", progress},
                                           {"toSend", toSend},
                                           {"sending", sending}});
    };
    deps.Log = [this](const std::string& text, bool error) {
        if (error || m_options.debug)
            m_log((error ? "print error: " : "print: ") + text);
    };
    m_printer = std::make_shared<qrtc::TFileToPrintSender>(deps);
    std::weak_ptr<qrtc::TFileToPrintSender> weak = m_printer;
    auto command = m_controller->OnFileCommand;
    m_controller->OnFileCommand = [weak, command](const qrtc::IPeer& peer, const std::string& name,
                                                  const std::string& text) {
        if (command)
            command(peer, name, text);
        if (auto p = weak.lock(); p && peer && (name == "CSMFTP" || name == "ERFTP"))
            p->ReceiveCommand(peer->Id(), name, text);
    };
}

bool RemoteHost::Print(const std::string& path)
{
    if (!m_printer || path.empty())
        return false;
    m_printer->StartSendFileToControlPrinter();
    std::string error;
    if (m_printer->SendFileToControlPrinter(m_options.peerId, path, error))
        return true;
    m_log("print " + path + ": " + error);
    return false;
}

void RemoteHost::AnswerDropPath(const std::string& peerId)
{
    const std::string folder = DropPathAnswer(m_options);
    Event("drop-path", Json{{"peer", peerId}, {"folder", folder}});
    if (folder.empty() || m_stopping || !m_controller) {
        m_log("no drop folder to answer with");
        return;
    }
    if (!m_controller->SendText(peerId, "|DropPath|" + folder + "|"))
        m_log("DropPath not sent");
}

bool RemoteHost::StartBlast(int64_t bytes)
{
    const IPeer peer = Peer();
    if (!peer || !m_client || m_blasting.exchange(true))
        return false;
    if (m_blast.joinable())
        m_blast.join();
    m_blast = std::thread([this, peer, bytes] {
        auto engine = m_client->Engine();
        // One channel for every blast, left open: a closed channel's stream
        // id may be reused by a channel the viewer opens next, and the
        // pending reset of that id then closes the new one.
        if (!m_blastChannel) {
            std::string label;
            m_blastChannel = peer->CreateDataChannelOrdered(label, qrtc::TQRTCDataChannelPriority::DPC_kVeryLow);
        }
        const uint64_t channel = m_blastChannel;
        for (int i = 0; i < 1000 && !m_stopping && engine->rtc_get_datachannel_state(channel) != RTC_DC_OPEN; ++i)
            std::this_thread::sleep_for(10ms);
        // 60000 bytes behind a kind byte the viewer does not know: it drops them unread.
        std::string message(60001, 'x');
        message[0] = 'Z';
        const auto start = std::chrono::steady_clock::now();
        int64_t sent = 0;
        while (sent < bytes && !m_stopping) {
            if (engine->rtc_send_dataByte(channel, reinterpret_cast<const uint8_t*>(message.data()),
                                          static_cast<int>(message.size())))
                sent += 60000;
            else
                std::this_thread::sleep_for(1ms);
        }
        while (!m_stopping && engine->rtc_get_buffered_amount(channel) > 0)
            std::this_thread::sleep_for(1ms);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Event("blast", Json{{"bytes", sent}, {"seconds", seconds}});
        m_blasting = false;
    });
    return true;
}

void RemoteHost::OnCaptureRequest(int, int)
{
    std::lock_guard lock(m_frameLock);
    int width = 0, height = 0;
    if (m_stopping || !m_desktop.NextFrame(m_pixels, width, height))
        return;
    if (m_options.stampFrames) // the capture time, as late as possible before the push
        qrtc::FrameStamp::Write(m_pixels.data(), width, height, width * 4, qrtc::FrameStamp::NowMicros());
    m_client->PushLocalFrame(m_pixels.data(), width, height, width * 4);
    // Every captured frame checks the privacy screen; a change is announced
    // to every controlling viewer ("PRVMode").
    if (m_controller)
        m_controller->CheckPrivacyScreenStatus();
}

void RemoteHost::OnStatus(TWebrtcState state)
{
    const bool connected = state == TWebrtcState::CONNECTED || state == TWebrtcState::COMPLETED;
    if (connected && !m_connected && m_pointerReporter)
        m_pointerReporter->Reset(); // a new connection gets the whole pointer again
    m_connected = connected;
    if (connected && !m_options.hostileTable.empty() && !m_hostileStarted.exchange(true))
        m_hostile = std::thread([this] { RunHostile(); });
    m_out.Write(StatusLine(StateText(state)));
    m_log("connection " + StateText(state));
}

bool RemoteHost::SendText(const std::string& text)
{
    return !m_stopping && m_controller && m_controller->SendText(m_options.peerId, text);
}

bool RemoteHost::SendChat(const std::string& text)
{
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const Json msg{{"time", std::to_string(seconds)},
                   {"text", text},
                   {"SenderPeer", m_options.id},
                   {"direction", "R"},
                   {"receiverPeer", m_options.peerId},
                   {"forwardMsg", "false"}};
    uint64_t channel = 0;
    return !m_stopping && m_controller &&
           m_controller->SecureSendPackToPeer(m_options.peerId, TPackType::PkT_ChatMSG, {}, channel, false,
                                              msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool RemoteHost::SendClipboard(const std::string& text, bool extended)
{
    {
        std::lock_guard lock(m_clipLock);
        m_clipboardText = text;
    }
    if (m_stopping || !m_controller || text.empty())
        return false;
    if (extended)
        return m_controller->SecureSendClipboardToPeer(m_options.peerId, una::Utf8ToUtf16LE(text));
    uint64_t channel = 0;
    return m_controller->SecureSendPackToPeer(m_options.peerId, TPackType::PkT_CLipTXT, {}, channel, false,
                                              ClipboardTextBody(text, m_options.fullVersion));
}

bool RemoteHost::SendClipboardFiles(const Json& files)
{
    if (m_stopping || !m_controller || m_options.filesDir.empty() || !files.is_array() || files.empty())
        return false;
    const std::string root = qrtc::TServedFolderPolicy(m_options.filesDir).Root();
    Json description = Json::object();
    int n = 0;
    for (const auto& f : files) {
        const auto path = f.is_string() ? qrtc::CanonicalInside(root, root + "/" + f.get<std::string>(), true)
                                        : std::nullopt;
        struct stat st {};
        if (!path || ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        description["file" + std::to_string(n++)] = Json{{"filename", *path},
                                                         {"relativepath", ""},
                                                         {"folder", ""},
                                                         {"fSize", std::to_string(st.st_size)},
                                                         {"lastWrite", std::to_string(st.st_mtime)},
                                                         {"type", "F"}};
    }
    description["numfiles"] = std::to_string(n);
    uint64_t channel = 0;
    return m_controller->SecureSendPackToPeer(m_options.peerId, TPackType::PkT_ClipFile, {}, channel, false,
                                              una::Utf8ToUtf16LE(description.dump()));
}

bool RemoteHost::PasteFile(int entry, const std::string& path, int64_t size)
{
    if (m_stopping || !m_files)
        return false;
    std::string name = path;
    if (name.empty()) {
        std::string text;
        {
            std::lock_guard lock(m_clipLock);
            text = m_viewerClipFiles;
        }
        const Json d = Json::parse(text, nullptr, false);
        const std::string key = "file" + std::to_string(entry);
        if (!d.is_object() || !d.contains(key) || !d[key].is_object())
            return false;
        name = d[key].value("filename", "");
        size = qrtc::ParseInt64(d[key].value("fSize", "")).value_or(0);
    }
    if (name.empty() || size < 1)
        return false;
    // The id the viewer's push will carry: its path, no destination, our device.
    const std::string id = qrtc::MakeFileId(name, "", m_options.device, m_options.id, m_options.peerId);
    std::string error;
    auto memory = qrtc::TClipboardMemory::Create(id, size, 60000, error);
    if (!memory) {
        m_log("paste: " + error);
        return false;
    }
    {
        std::lock_guard lock(m_clipLock);
        m_pastes[id] = {entry, std::move(memory)};
    }
    return SendText("|RCPFILE|" + name + "|" + m_options.device + "|");
}

void RemoteHost::PasteEnded(const std::string& id, const std::string& status)
{
    std::unique_ptr<qrtc::TClipboardMemory> memory;
    int entry = -1;
    {
        std::lock_guard lock(m_clipLock);
        const auto it = m_pastes.find(id);
        if (it == m_pastes.end())
            return;
        entry = it->second.first;
        memory = std::move(it->second.second);
        m_pastes.erase(it);
    }
    Json e{{"entry", entry}, {"id", id}, {"status", status}};
    if (status == "Completed") {
        const auto bytes = memory->Contents();
        e["size"] = bytes ? static_cast<int64_t>(bytes->size()) : -1;
        e["md5"] = bytes ? qrtc::Md5Hex(bytes->data(), bytes->size()) : std::string();
    }
    Event("paste", std::move(e)); // the memory goes with this scope
}

void RemoteHost::PastesStopped()
{
    {
        std::lock_guard lock(m_clipLock);
        m_pastes.clear();
    }
    Event("paste", Json{{"status", "STRECLI"}});
}

void RemoteHost::HeartBeatLoop()
{
    std::unique_lock lock(m_beatLock);
    while (!m_stopping) {
        m_beatWake.wait_for(lock, std::chrono::milliseconds(m_options.heartbeatMs), [this] { return m_stopping.load(); });
        if (m_stopping)
            break;
        if (!m_connected)
            continue;
        lock.unlock();
        m_controller->SendHeartBeat(m_options.peerId);
        lock.lock();
    }
}

bool RemoteHost::HandleLine(const std::string& line)
{
    if (line.empty())
        return true;
    const TInbound in = ParseInbound(line);
    switch (in.kind) {
    case TInbound::Kind::Answer:
        m_client->SetAndReorderRemoteSDP(m_options.peerId, "answer", in.sdp);
        return true;
    case TInbound::Kind::Candidate:
        m_client->AddIceCandidate(m_options.peerId, in.mid, std::to_string(in.label), in.candidate);
        return true;
    case TInbound::Kind::Quit:
        return false;
    case TInbound::Kind::Action:
        RunAction(in.action);
        return true;
    case TInbound::Kind::Ignored:
        return true;
    case TInbound::Kind::Invalid:
        m_log("input line refused: " + in.error);
        Event("error", Json{{"detail", in.error}});
        return true;
    }
    return true;
}

void RemoteHost::RunAction(const Json& a)
{
    const std::string what = a.value("do", "");
    auto text = [&](const char* key) {
        const auto it = a.find(key);
        return it != a.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto number = [&](const char* key, int def) {
        const auto it = a.find(key);
        if (it == a.end() || !it->is_number_integer())
            return def;
        const auto v = it->get<int64_t>();
        return v < -1000000 || v > 1000000 ? def : static_cast<int>(v);
    };
    auto flag = [&](const char* key, bool def) {
        const auto it = a.find(key);
        return it != a.end() && it->is_boolean() ? it->get<bool>() : def;
    };
    bool ok = false;
    if (what == "close") {
        const std::string reason = text("reason").empty() ? std::string("CClose") : text("reason");
        ok = IsCloseReason(reason) && SendText("|" + reason + "|");
        const int awayMs = number("away_ms", 0);
        if (ok && awayMs > 0)
            GoAway(awayMs);
    } else if (what == "video") {
        const bool on = flag("on", true);
        m_desktop.SetVideoOn(on);
        if (m_client && m_client->LocalVideoTrack())
            Engine().BorrowTrack(m_client->LocalVideoTrack()).SetEnabled(on);
        ok = true;
    } else if (what == "resolution") {
        const int width = number("width", 0), height = number("height", 0);
        ok = m_desktop.Resize(width, height);
        if (ok) {
            m_controller->LoadMonitorsInfo(); // the lists it sends follow the new size
            m_controller->SendChangeResolution(width, height);
            Event("resolution", Json{{"monitor", m_desktop.ActiveMonitor()}, {"width", width}, {"height", height}});
        }
    } else if (what == "monitor") {
        ok = m_controller->ChangeActiveMonitor(number("index", -1), false);
    } else if (what == "reoffer") {
        bool away = false;
        {
            std::lock_guard lock(m_beatLock);
            away = std::chrono::steady_clock::now() < m_awayUntil;
            if (away)
                m_reofferPending = true;
        }
        if (away) {
            m_log("re-offer deferred: away");
            Event("action", Json{{"do", what}, {"ok", true}, {"deferred", true}});
            return;
        }
        ok = Offer();
    } else if (what == "chat") {
        const auto message = a.find("message");
        if (message != a.end() && message->is_object()) {
            uint64_t channel = 0;
            ok = m_controller->SecureSendPackToPeer(m_options.peerId, TPackType::PkT_ChatMSG, {}, channel, false,
                                                    message->dump(-1, ' ', false, Json::error_handler_t::replace));
        } else if (a.contains("raw")) {
            const std::string raw = text("raw");
            uint64_t channel = 0;
            ok = !raw.empty() && m_controller->SecureSendPackToPeer(m_options.peerId, TPackType::PkT_ChatMSG, {},
                                                                    channel, false, raw);
        } else {
            ok = SendChat(text("text"));
        }
    } else if (what == "clipboard" && a.contains("files")) {
        ok = SendClipboardFiles(a["files"]);
    } else if (what == "clipboard") {
        ok = SendClipboard(text("text"), text("as") == "C");
    } else if (what == "paste") {
        const auto size = a.find("size");
        ok = PasteFile(number("entry", -1), text("path"),
                       size != a.end() && size->is_number_integer() ? size->get<int64_t>() : 0);
    } else if (what == "activate") {
        // Our window came to the front: the viewer hands on what it cached.
        ok = SendText("|RECBR|");
    } else if (what == "cursor") {
        // The test desktop's pointer: a standard name, or a built-in image with its hot spot.
        if (m_options.display.empty())
            ok = !text("name").empty() ? m_testPointer.SetName(text("name"))
                                       : m_testPointer.SetImage(text("image"), number("hot_x", 0), number("hot_y", 0));
    } else if (what == "blast") {
        const int mb = number("mb", 0);
        ok = mb > 0 && mb <= 65536 && StartBlast(static_cast<int64_t>(mb) << 20);
    } else if (what == "files") {
        // Tests: hold our chunk sending (after "pass" more) or let it go.
        ok = m_fileHold != nullptr;
        if (ok)
            m_fileHold->SetHold(flag("hold", false), number("pass", 0));
    } else if (what == "sendfile") {
        ok = SendFile(text("name"), text("dest"));
    } else if (what == "print") {
        m_corruptNextChunk = flag("corrupt", false);
        ok = Print(text("file"));
    } else if (what == "print-stop") {
        ok = m_printer != nullptr;
        if (ok)
            m_printer->StopSendFileToControlPrinter();
    } else if (what == "send") {
        const std::string t = text("text");
        ok = !t.empty() && t.size() <= 60000 && SendText(t);
    }
    Event("action", Json{{"do", what}, {"ok", ok}});
    if (!ok)
        m_log("action " + what + " failed");
}

void RemoteHost::GoAway(int awayMs)
{
    // Let the close command leave before the call goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (m_client)
        m_client->CloseCall(m_options.peerId, false);
    m_connected = false;
    {
        std::lock_guard lock(m_beatLock);
        m_awayUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(awayMs);
        m_reofferPending = false;
    }
    Event("away", Json{{"ms", awayMs}});
    if (!m_away.joinable())
        m_away = std::thread([this] { AwayLoop(); });
    m_beatWake.notify_all();
}

void RemoteHost::AwayLoop()
{
    std::unique_lock lock(m_beatLock);
    while (!m_stopping) {
        m_beatWake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stopping.load(); });
        if (m_stopping || !m_reofferPending || std::chrono::steady_clock::now() < m_awayUntil)
            continue;
        m_reofferPending = false;
        lock.unlock();
        const bool ok = Offer();
        Event("action", Json{{"do", "reoffer"}, {"ok", ok}});
        lock.lock();
    }
}

void RemoteHost::Stop()
{
    if (m_stopping.exchange(true))
        return;
    m_beatWake.notify_all();
    m_pointerReporter.reset();
    if (m_heartbeat.joinable())
        m_heartbeat.join();
    if (m_away.joinable())
        m_away.join();
    {
        std::lock_guard lock(m_aliveLock);
        m_aliveWake.notify_all();
    }
    if (m_hostile.joinable())
        m_hostile.join();
    if (m_blast.joinable())
        m_blast.join();
    if (m_fileHold)
        m_fileHold->Release(); // no held chunk keeps an engine thread waiting
    m_files.reset(); // its threads end before the controller and the client go
    m_printer.reset();
    if (!m_spoolFolder.empty())
        ::rmdir(m_spoolFolder.c_str());
    m_browser.reset();
    if (m_controller)
        m_controller->Disconnect();
    if (m_client) {
        m_client->CloseCall(m_options.peerId, true);
        m_client->StopStreaming();
        m_client->SetActive(false);
    }
    {
        std::lock_guard lock(m_frameLock); // no paint is running once we hold it
    }
}


bool RemoteHost::SendHostile(const IPeer& peer, const THostileMessage& message, uint64_t& own, int64_t& sent)
{
    uint64_t channel = 0;
    if (message.channel == "data")
        channel = peer->DataChannel();
    else if (message.channel == "events")
        channel = peer->DataChannelDE();
    else if (message.channel == "files")
        channel = peer->DataChannelFB();
    else if (message.channel == "transfer")
        channel = peer->DataChannelFT();
    else {
        if (!own) {
            std::string label;
            own = peer->CreateDataChannelOrdered(label, qrtc::TQRTCDataChannelPriority::DPC_kLow);
        }
        channel = own;
    }
    auto engine = m_client->Engine();
    for (int i = 0; i < 1000 && !m_stopping && engine->rtc_get_datachannel_state(channel) != RTC_DC_OPEN; ++i)
        std::this_thread::sleep_for(10ms);
    if (!channel || engine->rtc_get_datachannel_state(channel) != RTC_DC_OPEN)
        return false;
    const auto* data = reinterpret_cast<const uint8_t*>(message.bytes.data());
    const int size = static_cast<int>(message.bytes.size());
    for (int64_t n = 0; n < message.repeat && !m_stopping; ++n) {
        // A flood goes as fast as the channel takes it, never piling up here.
        for (int i = 0; i < 30000 && !m_stopping && engine->rtc_get_buffered_amount(channel) > (4 << 20); ++i)
            std::this_thread::sleep_for(1ms);
        bool ok = false;
        for (int i = 0; i < 5000 && !m_stopping && !(ok = engine->rtc_send_dataByte(channel, data, size) != 0); ++i)
            std::this_thread::sleep_for(1ms);
        if (!ok)
            return false;
        ++sent;
    }
    if (message.waitMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(message.waitMs));
    return true;
}

bool RemoteHost::ProbeAlive()
{
    std::unique_lock lock(m_aliveLock);
    const int64_t before = m_alives;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!m_stopping && std::chrono::steady_clock::now() < until) {
        lock.unlock();
        SendText("|HeartBeat|GUI|");
        lock.lock();
        if (m_aliveWake.wait_for(lock, 2s, [&] { return m_stopping || m_alives > before; }) && m_alives > before)
            return true;
    }
    return false;
}

void RemoteHost::RunHostile()
{
    // The viewer settles first (rights, screen information, monitors).
    const bool settled = ProbeAlive();
    const IPeer peer = Peer();
    Json dead = Json::array();
    uint64_t own = 0;
    for (const auto& c : m_hostileCases) {
        if (m_stopping || !settled || !peer)
            break;
        int64_t sent = 0;
        bool ok = true;
        for (const auto& m : c.messages)
            ok = SendHostile(peer, m, own, sent) && ok;
        const bool alive = ProbeAlive();
        if (!alive)
            dead.push_back(c.name);
        if (!alive)
            m_log("hostile case " + c.name + ": no answer to the heartbeat");
        Event("hostile", Json{{"case", c.name}, {"sent", sent}, {"complete", ok}, {"alive", alive}});
    }
    Event("hostile-done", Json{{"cases", m_hostileCases.size()}, {"settled", settled}, {"dead", dead}});
}

} // namespace rhost
