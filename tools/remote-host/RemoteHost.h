// One host session: the WebRTC client in its offering role with one
// controlling peer (the viewer), the session controller in its host role
// answering the viewer, the desktop it streams and the recorder. Signalling
// goes out through the line writer and comes in through HandleLine().
#pragma once

#include "session/input/QRTCDesktopEventThread.h"

#include "DesktopModel.h"
#include "HostOptions.h"
#include "HostileTable.h"
#include "InputRecorder.h"
#include "PointerReporter.h"
#include "XPointer.h"
#include "SignalRelay.h"

#include "session/engine/WebrtcClientVcl.h"
#include "session/files/QRTCClipboardMemory.h"
#include "HoldingFileLink.h"
#include "session/files/QRTCFileTransfer.h"
#include "session/files/QRTCHostFileBrowser.h"
#include "session/files/QRTCMappedFolderPolicy.h"
#include "session/print/QRTCPrintSender.h"
#include "session/protocol/QRTCDesktopControl.h"

#include <QuorvelQORA.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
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
    void SubscribeController();
    // The file-transfer engine over the controller, serving --files-dir.
    void StartFileTransfer();
    // Listings, renames, deletes and new folders of --files-dir for the viewer.
    void StartFileBrowsing(std::shared_ptr<qrtc::IFilePeerLink> link);
    bool SendFile(const std::string& relative, const std::string& dest);
    // Documents to print: spool copies in a private folder of ours.
    void StartPrinting();
    bool Print(const std::string& path);
    // A viewer's "MouseTrap" was carried out: "DropPath" with our drop folder.
    void AnswerDropPath(const std::string& peerId);
    // Benchmarks: raw data-channel messages the viewer drops, for the raw rate.
    bool StartBlast(int64_t bytes);
    void OnCaptureRequest(int width, int height);
    void OnStatus(qrtc::TWebrtcState state);
    void RunAction(const Json& action);
    void HeartBeatLoop();
    // Adds the viewer as a controlling peer and makes the offer; a peer of
    // that id already there is closed and replaced (a new call).
    bool Offer();
    // Sends one text command (retried for 3000 ms while the channel opens).
    bool SendText(const std::string& text);
    bool SendChat(const std::string& text);
    // Our clipboard text to the viewer, by our version ("4") or as "C" fragments.
    bool SendClipboard(const std::string& text, bool extended);
    // Files of the served folder as our clipboard's description ("9").
    bool SendClipboardFiles(const Json& files);
    // A paste of one of the viewer's clipboard files into our shared memory (RCPFILE).
    bool PasteFile(int entry, const std::string& path, int64_t size);
    void PasteEnded(const std::string& id, const std::string& status);
    void PastesStopped();
    qrtc::IPeer Peer() const;
    void Event(const std::string& what, Json members = Json::object());

    THostOptions m_options;
    TLineWriter& m_out;
    TLog m_log;
    DesktopModel m_desktop;
    InputRecorder m_recorder;
    std::shared_ptr<qrtc::TWebRtcClientVcl> m_client;
    // The client's binding of the engine, for what we ask of it directly
    // (the client keeps the library loaded for as long as we run).
    qora::cpp::Api m_engineEntries;
    qora::cpp::Engine Engine() const { return qora::cpp::Engine(m_engineEntries); }
    std::shared_ptr<qrtc::TQRTCDesktopControl> m_controller;
    std::shared_ptr<qrtc::TQRTCFileTransfer> m_files;
    std::shared_ptr<THoldingFileLink> m_fileHold; // the engine's link, with the tests' brake
    std::shared_ptr<qrtc::IFilePeerLink> m_browserLink;
    std::shared_ptr<qrtc::TQRTCHostFileBrowser> m_browser;
    qrtc::TPeerValues m_viewerValues; // the viewer, and the rights we give it
    std::string m_spoolFolder;
    std::shared_ptr<qrtc::TFileToPrintSender> m_printer;
    std::atomic<bool> m_corruptNextChunk{false}; // tests: the next chunk's data altered after its MD5

    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_connected{false};

    // Our clipboard text, answered to "GetClip" (UTF-8).
    std::mutex m_clipLock;
    std::string m_clipboardText;
    // The viewer's last clipboard description (UTF-8 JSON) and our pastes
    // under way, by file id (their memory is unlinked when they end).
    std::string m_viewerClipFiles;                                   // under m_clipLock
    std::map<std::string, std::pair<int, std::unique_ptr<qrtc::TClipboardMemory>>> m_pastes; // under m_clipLock

    std::mutex m_frameLock; // the paint buffer, used on the capture thread
    std::vector<uint8_t> m_pixels;

    // Replays the viewer's input on the captured X display (--display only).
    void StartInputReplay();
    std::unique_ptr<qrtc::TTDesktopEvent> m_replay;
    std::unique_ptr<qrtc::QRTCInputReceiver> m_inputReceiver;

    // The pointer reported to the viewer: the test desktop's own, or the X display's.
    TestPointer m_testPointer;
    std::unique_ptr<XPointer> m_xPointer;
    std::unique_ptr<PointerReporter> m_pointerReporter;
    void StartPointerReports();
    std::thread m_blast;
    std::atomic<bool> m_blasting{false};
    uint64_t m_blastChannel = 0; // the blast thread's only

    std::mutex m_beatLock;
    std::condition_variable m_beatWake;
    std::thread m_heartbeat;

    // After a close command with "away_ms" the call is closed, as a
    // restarting computer's would be, and a re-offer asked meanwhile is made
    // only once that time is over.
    void GoAway(int awayMs);
    void AwayLoop();
    std::chrono::steady_clock::time_point m_awayUntil{};  // under m_beatLock
    bool m_reofferPending = false;                         // under m_beatLock
    std::thread m_away;

    // --hostile: the table's cases, run once on a thread after the first
    // connection; after each case a heartbeat must bring an "ImAlive".
    void RunHostile();
    bool SendHostile(const qrtc::IPeer& peer, const THostileMessage& message, uint64_t& own, int64_t& sent);
    bool ProbeAlive();
    std::vector<THostileCase> m_hostileCases;
    std::atomic<bool> m_hostileStarted{false};
    std::thread m_hostile;
    std::mutex m_aliveLock;
    std::condition_variable m_aliveWake;
    int64_t m_alives = 0; // "ImAlive" answers seen, under m_aliveLock
};

} // namespace rhost
