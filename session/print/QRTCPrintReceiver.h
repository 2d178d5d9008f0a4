// The operator's end of documents to print: a remote announces a document
// ("CRMFTP"), we ask for each chunk in turn ("CSMFTP"), check its length
// and MD5, and once the last one is in hand the whole document on
// (OnComplete) and say so ("ERFTP" "O"); a chunk not in within 1500 ms of
// its request ends the document ("ERFTP" "E"). One document at a time: the
// next one waiting starts when the one before ends. "AFTP" drops every
// document of that peer.
//
// Nothing here runs by itself: the session calls Receive* from the engine's
// threads and Poll every few milliseconds (StartTimer does that) so time-outs
// are seen; the clock is injected. Sends go out without the lock held.
#pragma once

#include "session/print/QRTCPrintTypes.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qrtc {

struct TPrintReceiverDeps {
    // A text command to the peer; false when it could not be sent.
    std::function<bool(const std::string& peerId, const std::string& text)> SendText;
    std::function<std::chrono::steady_clock::time_point()> Now; // default: steady clock
    // The whole document; false when it could not be handed on (the
    // sender then hears "E").
    std::function<bool(const std::string& peerId, const std::string& id, const std::string& title,
                       const std::string& data)>
        OnComplete;
    // Queded, Sending, Error and Aborted as they happen (optional; may run
    // under the receiver's lock: it must not call back into it).
    std::function<void(const std::string& peerId, const std::string& id, TFileToPrintStatus)> OnStatus;
    std::function<void(const std::string& text, bool error)> Log;
};

class TFileToPrintReceiver {
public:
    explicit TFileToPrintReceiver(TPrintReceiverDeps deps);
    ~TFileToPrintReceiver();
    TFileToPrintReceiver(const TFileToPrintReceiver&) = delete;
    TFileToPrintReceiver& operator=(const TFileToPrintReceiver&) = delete;

    // "CRMFTP" and "AFTP" (whole command text); other commands are ignored.
    void ReceiveCommand(const std::string& peerId, const std::string& name, const std::string& text);
    // One "8" message, its header already split.
    void ReceiveChunk(const std::string& peerId, const std::string& id, int n, int count, int length,
                      const std::string& checksum, const std::string& data);
    // The peer is gone: its documents are dropped.
    void DropPeer(const std::string& peerId);
    // Ends the document whose chunk is overdue.
    void Poll();
    // Calls Poll every period on a thread of its own until destruction.
    void StartTimer(std::chrono::milliseconds period = std::chrono::milliseconds(10));

    size_t Pending() const;

private:
    struct TDoc {
        std::string peer, id;
        int64_t size = 0;
        int count = 0;
        int requested = 0; // 0: waiting its turn
        std::chrono::steady_clock::time_point deadline{};
        std::string data;
    };
    struct TOut {
        std::string peer, text;
        std::string requestOf; // the document a chunk request belongs to
        int n = 0;
    };
    void Announce(const std::string& peerId, const std::string& text, std::vector<TOut>& out);
    // Asks for the next chunk of the front document when none is asked yet.
    void StartFront(std::vector<TOut>& out);
    // Sends out; a failed request ends its document.
    void Flush(std::vector<TOut> out);
    void Log(const std::string& text, bool error = false) const;
    void Status(const std::string& peer, const std::string& id, TFileToPrintStatus s) const;

    TPrintReceiverDeps m_deps;
    mutable std::mutex m_lock;
    std::deque<TDoc> m_docs; // front: the one being received

    std::mutex m_timerLock;
    std::condition_variable m_timerWake;
    bool m_timerStop = false;
    std::thread m_timer;
};

} // namespace qrtc
