// One host session: the WebRTC client in its offering role with one
// controlling peer (the viewer), the desktop it streams, the protocol
// answers and the recorder. Signalling goes out through the line writer and
// comes in through HandleLine().
#pragma once

#include "DesktopModel.h"
#include "HostOptions.h"
#include "HostProtocolResponder.h"
#include "InputRecorder.h"
#include "SignalRelay.h"

#include "session/engine/WebrtcClientVcl.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace rhost {

class RemoteHost {
public:
    using TLog = std::function<void(const std::string&)>;
    RemoteHost(THostOptions options, TLineWriter& out, TLog log);
    ~RemoteHost();
    RemoteHost(const RemoteHost&) = delete;
    RemoteHost& operator=(const RemoteHost&) = delete;

    // Binds the engine, starts streaming, writes the identity and makes the offer.
    bool Start(std::string& error);
    // One line of standard input; false when the session should end.
    bool HandleLine(const std::string& line);
    void Stop();

private:
    void Subscribe();
    void OnCaptureRequest(int width, int height);
    void OnText(const qrtc::IPeer& peer, const std::string& text);
    void OnStatus(qrtc::TWebrtcState state);
    void RunAction(const Json& action);
    void HeartBeatLoop();
    // Sends one text command, retrying while the channel opens (3000 ms);
    // gives up at once when the connection failed or closed.
    bool SendText(const std::string& text);
    bool SendChat(const std::string& text);
    bool PeerGone() const;
    qrtc::IPeer Peer() const;
    bool Allowed() const { return !m_options.viewOnly; }
    void Event(const std::string& what, Json members = Json::object());

    THostOptions m_options;
    TLineWriter& m_out;
    TLog m_log;
    DesktopModel m_desktop;
    InputRecorder m_recorder;
    std::unique_ptr<HostProtocolResponder> m_responder;
    std::shared_ptr<qrtc::TWebRtcClientVcl> m_client;

    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_state{-1}; // last qrtc::TWebrtcState, -1 none

    std::mutex m_frameLock; // the paint buffer, used on the capture thread
    std::vector<uint8_t> m_pixels;

    std::mutex m_beatLock;
    std::condition_variable m_beatWake;
    std::thread m_heartbeat;
};

} // namespace rhost
