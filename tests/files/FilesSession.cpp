/*
 * Runs a viewer-side file-transfer engine in this process and connects it over loopback to a host
 * process. The test relays the host's signalling lines into the WebRTC client, and the client's
 * SDP and ICE candidates back to the host. TRecordingLink wraps the real link: it records every
 * outgoing text and may drop it before it reaches the inner link. Wire hooks the controller's
 * incoming command, chunk, list and peer-status callbacks, so all that arrives is recorded under
 * m_lock, optionally filtered, then passed to the engine. Start must succeed before Download,
 * Upload or the raw senders, since it creates client, control, link and files.
 */
#include "FilesSession.h"

#include "session/files/QRTCFileCommands.h"
#include "session/protocol/QRTCPacketCodec.h"

#include "LoopLink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace ftest {

using namespace qrtc;

// Returns copies taken under the lock, so a test can inspect them while the engine keeps sending.
std::vector<std::string> TRecordingLink::Sent(const std::string& name)
{
    std::lock_guard lock(m_lock);
    std::vector<std::string> out;
    for (const auto& t : m_sent)
        if (CommandName(t) == name)
            out.push_back(t);
    return out;
}

void TRecordingLink::Clear()
{
    std::lock_guard lock(m_lock);
    m_sent.clear();
}

// The text is recorded before FilterText runs, so Sent shows what the engine meant to send, not
// what the filter made of it.
bool TRecordingLink::SendText(const std::string& peerId, const std::string& text)
{
    std::string t = text;
    {
        std::lock_guard lock(m_lock);
        m_sent.push_back(t);
    }
    // A dropped text still reports success, so the engine carries on as if the message was lost on
    // the network.
    if (FilterText && !FilterText(t))
        return true;
    return m_inner->SendText(peerId, t);
}

TFilesSession::TFilesSession(const std::string& name) : dirs(name)
{
    desktop = dirs.Sub("desktop");
    served = dirs.Sub("served");
    down = dirs.Sub("down");
    local = dirs.Sub("local");
    outside = dirs.Sub("outside");
}

// files is reset first because every callback set in Wire checks files before using it, so late
// callbacks then skip the engine. The host is asked to quit only if Start launched it.
TFilesSession::~TFilesSession()
{
    files.reset();
    if (m_started)
        host.Quit(std::chrono::milliseconds(10000));
    if (client) {
        client->CloseCall(kSessionHostId, true);
        client->SetActive(false);
    }
    control.reset();
}

void TFilesSession::Wire()
{
    auto& c = *control;
    // The filter may rewrite t or drop it. Only file-transfer command names reach the engine, and
    // only when a peer is given.
    c.OnFileCommand = [this](const IPeer& peer, const std::string& name, const std::string& text) {
        std::string t = text;
        {
            std::lock_guard lock(m_lock);
            m_received.push_back(t);
        }
        if (FilterIncoming && !FilterIncoming(name, t))
            return;
        if (files && peer && IsFileTransferCommand(name))
            files->ReceiveFileCommand(peer->Id(), name, t);
    };
    c.OnWriteChunkReceived = [this](const IPeer& peer, const TBytes& chunk) {
        // Chunk numbers are recorded only for chunks ParseFileChunk accepts. The delay comes
        // before the engine sees the chunk, which slows reception as a whole.
        if (const auto h = ParseFileChunk(chunk)) {
            std::lock_guard lock(m_lock);
            m_chunks.push_back(h->chunkNumber);
        }
        if (const int d = ChunkDelayMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(d));
        if (files && peer)
            files->ReceiveFileChunk(peer->Id(), chunk);
    };
    // Every list is recorded as "list <type> <data>", but only type 'S' is forwarded. The last
    // argument is true for any device other than "PC".
    c.OnReceiveFileList = [this](const IPeer& peer, char type, const TBytes& data) {
        {
            std::lock_guard lock(m_lock);
            m_received.push_back(std::string("list ") + type + " " + data);
        }
        if (files && peer && type == 'S')
            files->ReceiveFileList(peer->Id(), type, data, peer->GetDevice() != "PC");
    };
    // A closed or failed connection tells the engine the peer is gone, so its transfers can end.
    c.OnPeerConnectionStatusChange = [this](const std::string& id, TPeerConnectionStatus s) {
        if (files && (s == TPeerConnectionStatus::pcCLOSED || s == TPeerConnectionStatus::pcFAILED))
            files->PeerGone(id);
    };
}

bool TFilesSession::Start(const std::vector<std::string>& hostArgs)
{
    // The last "--device" value wins. A trailing "--device" with no value is ignored by the i + 1
    // bound.
    for (size_t i = 0; i + 1 < hostArgs.size(); ++i)
        if (hostArgs[i] == "--device")
            hostDevice = hostArgs[i + 1];
    client = TWebRtcClientVcl::Create(FILES_ENGINE_DIR);
    if (!client->ReadyForConnection()) {
        ADD_FAILURE() << client->Errors();
        return false;
    }
    client->OnSdpCreateSuccess = [this](const IPeer&, const std::string& type, const std::string& sdp) {
        host.Send(Json{{"type", type}, {"sdp", sdp}});
    };
    client->OnIceCandidate = [this](const IPeer&, int label, const std::string& mid, const std::string& cand) {
        host.Send(Json{{"type", "candidate"}, {"id", mid}, {"label", label}, {"candidate", cand}});
    };
    control = TQRTCDesktopControl::Create(client);
    // The existing render handler is kept and chained, so counting frames does not replace it.
    auto render = client->OnRenderFrame;
    client->OnRenderFrame = [this, render](const IPeer& p, bool local, bool yuv, int rotation, const std::string& id,
                                           int w, int h) {
        ++frames;
        if (render)
            render(p, local, yuv, rotation, id, w, h);
    };
    control->SetID(kSessionViewerId);
    // The engine talks through the recording link wrapped around the controller link. It reads
    // time from the test clock, so clock.Advance moves the engine's time forward.
    auto inner = std::make_shared<TControllerFileLink>(control, client);
    link = std::make_shared<TRecordingLink>(inner);
    TFileTransferDeps deps;
    deps.Link = link;
    deps.Policy = std::make_shared<TViewerFilePolicy>(desktop);
    deps.Now = clock.Fn();
    deps.Dispatcher = dispatcher;
    files = TQRTCFileTransfer::Create(deps);
    events.Attach(*files);
    // Errors are always printed to stderr; other messages only when QORA_FILES_TEST_DEBUG is set.
    files->OnLog = [](const std::string& text, bool error) {
        if (error || std::getenv("QORA_FILES_TEST_DEBUG"))
            std::fprintf(stderr, "viewer files%s: %s\n", error ? " error" : "", text.c_str());
    };
    Wire();
    client->SetIsControl(true);
    client->SetActive(true);
    if (!client->Active())
        return false;
    control->Connect();

    // Set before host.Start, so no line from the host is missed. It runs on the host's reader
    // thread. In the identity message, missing fields default to "PC" and "0". The candidate label
    // is passed on as a string.
    host.OnLine = [this](const Json& j) {
        const std::string type = j.value("type", "");
        if (type == "identity") {
            // The remote computer as the host application describes it.
            const Json& p = j["peer"];
            TPeerValues v;
            v.Device = p.value("device", "PC");
            v.FullRemoteVersion = std::stoi(p.value("fullremoteversion", "0"));
            v.JSONVer = std::stoi(p.value("JSONVer", "0"));
            control->AddPeer(kSessionHostId, client->FindEndPoint(), false, 0, v);
        } else if (type == "offer") {
            client->CreateAnswer(kSessionHostId, j["payload"].value("type", ""), j["payload"].value("sdp", ""));
        } else if (type == "candidate") {
            client->AddIceCandidate(kSessionHostId, j["payload"].value("id", ""),
                                    std::to_string(j["payload"].value("label", 0)), j["payload"].value("candidate", ""));
        }
    };
    // Defaults come first and the test's extra arguments are appended after them.
    std::vector<std::string> args = {"--files-dir", served, "--engine-dir", FILES_ENGINE_DIR, "--heartbeat-ms", "0"};
    args.insert(args.end(), hostArgs.begin(), hostArgs.end());
    if (!(m_started = host.Start(FILES_REMOTE_HOST, args)))
        return false;
    const bool connected = host.WaitFor(
        [](const Json& j) {
            return j.value("type", "") == "status" &&
                   (j.value("state", "") == "connected" || j.value("state", "") == "completed");
        },
        60s);
    if (!connected)
        return false;
    // Our side sees the connection too, and the command channel is open.
    return Eventually([this] {
        const auto p = link->FindPeer(kSessionHostId);
        return p && p->Up && control->SendText(kSessionHostId, "|NOP|", 100);
    });
}

std::string TFilesSession::DownloadId(const std::string& remotePath, const std::string& dest) const
{
    // An empty dest means the down folder, the same default Download uses, so ids for the same
    // call agree.
    return MakeFileId(remotePath, dest.empty() ? down : dest, "LNX", kSessionViewerId, kSessionHostId);
}

std::string TFilesSession::UploadId(const std::string& localPath, const std::string& remoteFolder) const
{
    return MakeFileId(localPath, remoteFolder.empty() ? served : remoteFolder, hostDevice, kSessionViewerId,
                      kSessionHostId);
}

std::string TFilesSession::Download(const std::string& remotePath, int64_t size, const std::string& dest)
{
    // Each request item is "path|size", for example "/a.txt|5".
    files->StartThreadPrepareToRequestRemoteFiles({remotePath + "|" + std::to_string(size)}, kSessionHostId,
                                                  dest.empty() ? down : dest, hostDevice, true, false);
    return DownloadId(remotePath, dest);
}

std::string TFilesSession::Upload(const std::string& localPath, const std::string& remoteFolder)
{
    files->StartThreadPrepareToTransferLocalFiles({localPath}, kSessionHostId,
                                                  remoteFolder.empty() ? served : remoteFolder, "LNX", hostDevice,
                                                  true, false);
    return UploadId(localPath, remoteFolder);
}

std::vector<std::string> TFilesSession::Received(const std::string& name)
{
    std::lock_guard lock(m_lock);
    std::vector<std::string> out;
    for (const auto& t : m_received)
        if (t.rfind("list ", 0) == 0 ? name == "list" : CommandName(t) == name)
            out.push_back(t);
    return out;
}

std::vector<int64_t> TFilesSession::ReceivedChunks()
{
    std::lock_guard lock(m_lock);
    return m_chunks;
}

void TFilesSession::ClearReceived()
{
    std::lock_guard lock(m_lock);
    m_received.clear();
    m_chunks.clear();
}

bool TFilesSession::SendRawText(const std::string& text) { return control->SendText(kSessionHostId, text); }

bool TFilesSession::SendRawChunk(const std::string& body)
{
    const IPeer peer = control->GetPeer(kSessionHostId);
    // The body gets a "1" prefix and goes on the peer's file data channel, waiting up to 3000 ms.
    // It returns false when there is no peer.
    return peer && link->SendChunkMessage(kSessionHostId, peer->DataChannelFT(), "1" + body, 3000ms);
}

bool TFilesSession::WaitHostFile(const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit)
{
    // Only "event" lines whose "what" is "file" reach match. The host keeps every line, so an
    // event that came before this call still counts.
    return host.WaitFor(
        [&](const Json& j) { return j.value("type", "") == "event" && j.value("what", "") == "file" && match(j); },
        limit);
}

bool TFilesSession::HostAlive()
{
    // A command the remote answers: an unknown file's "IsVerifyEnded" is answered "FileComplete".
    const std::string id = Md5Hex("alive", 5);
    // The count is taken before sending, so an earlier FileComplete cannot make the check pass.
    const size_t before = Received("FileComplete").size();
    SendRawText("|IsVerifyEnded|C|" + id + "|");
    return Eventually([&] { return Received("FileComplete").size() > before; }, 20s);
}

} // namespace ftest
