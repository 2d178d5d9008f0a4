// The remote computer's end of documents to print: a document is copied to
// a private spool file (the copy is what is sent and later deleted, never
// the document itself), announced ("CRMFTP"), and sent chunk by chunk as
// the peer asks ("CSMFTP") until it ends it ("ERFTP"). Stop sends "AFTP"
// once to each peer with a document and drops them all.
#pragma once

#include "session/print/QRTCPrintTypes.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qrtc {

struct TPrintSenderDeps {
    std::function<bool(const std::string& peerId, const std::string& text)> SendText;
    // One "8" message body (see BuildPrintChunk).
    std::function<bool(const std::string& peerId, const std::string& body)> SendChunk;
    // A folder of our own for the spool copies.
    std::string SpoolFolder;
    // (peer, id, status, progress %, documents to send, documents being sent)
    std::function<void(const std::string& peerId, const std::string& id, TFileToPrintStatus status, int progress,
                       int toSend, int sending)>
        OnSendingfileToPrint;
    std::function<void(const std::string& text, bool error)> Log;
};

class TFileToPrintSender {
public:
    explicit TFileToPrintSender(TPrintSenderDeps deps);
    ~TFileToPrintSender();
    TFileToPrintSender(const TFileToPrintSender&) = delete;
    TFileToPrintSender& operator=(const TFileToPrintSender&) = delete;

    // Copies the file and announces it to the peer; false with error set
    // (stopped, unreadable, empty, over 999 chunks, announce not sent).
    bool SendFileToControlPrinter(const std::string& peerId, const std::string& path, std::string& error);
    // "CSMFTP" and "ERFTP" from a peer; other commands are ignored.
    void ReceiveCommand(const std::string& peerId, const std::string& name, const std::string& text);
    void StopSendFileToControlPrinter();
    void StartSendFileToControlPrinter();
    bool SendFileControlPrinterStopped() const;
    size_t Pending() const;

private:
    struct TDoc {
        std::string peer, id, spool;
        int64_t size = 0;
        int count = 0;
        int fd = -1;
        bool started = false;
    };
    void SendChunk(const std::string& peerId, const std::string& id, int n);
    void EndDocument(const std::string& peerId, const std::string& id, const std::string& outcome);
    static void Discard(TDoc& doc);
    void Log(const std::string& text, bool error = false) const;
    void Report(const std::string& peer, const std::string& id, TFileToPrintStatus s, int progress, int toSend,
                int sending) const;

    TPrintSenderDeps m_deps;
    mutable std::mutex m_lock;
    std::vector<TDoc> m_docs;
    int m_totalToSend = 0, m_actualSending = 0;
    bool m_stopped = false;
};

} // namespace qrtc
